#pragma once

#include "DocumentWindow.h"
#include "imagelist/PathListDropComponent.h"
#include "removal/RemovalJob.h"
#include "removal/RestoreJob.h"

class ImageListBox;
class ReviewPanel;

/** The main window's content: the "Remove descriptions" button in a blue
    band at the top and, below it, the drop target that wraps the image table.
    The button is enabled exactly while the image list holds entries.

    The button starts a removal job. While it runs, the band shows its
    progress ("Removing descriptions... N of M", repainted 20 times a second)
    and a Cancel button in the button's place; drops and Open Image Folder
    collect their paths, which are scanned once it has ended. While a scan
    runs the band counts the files read; afterwards it says when a scan
    found nothing, or what a removal did and why files could not be changed.

    Only checked rows are removed. The Edit menu checks rows by the kind of
    their text, all or none, toggles the selected rows (Space), takes the
    last removal back from the undo journal in the background (Ctrl+Z, with
    the same band and Cancel) and holds the "Keep File Modification Times" setting,
    which the settings file stores (off by default).

    It also owns the command manager and the menus: File > "Open Image
    Folder...", Edit, and the About item, in the application menu on macOS
    and in a menu bar across the top of the band elsewhere.

    Message thread only.
*/
class MainComponent : public juce::Component,
                      public juce::ApplicationCommandTarget,
                      public juce::MenuBarModel,
                      private juce::Timer
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // juce::ApplicationCommandTarget
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info) override;

    // juce::MenuBarModel
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    /** Asks for a folder, starting at the one chosen last (or Pictures),
        remembers the choice and scans it as if it had been dropped. */
    void openImageFolder();

    /** Opens the About window, or brings the open one to the front. */
    void openAboutWindow();

    /** Shows a folder dialog starting at initialFolder and later calls back
        with the chosen folder, or with juce::File() when cancelled. */
    using FolderDialog = std::function<void (const juce::File& initialFolder,
                                             std::function<void (const juce::File& chosen)> onResult)>;

    /** Replaces the platform's folder dialog, e.g. to answer for a user. */
    void setFolderDialog (FolderDialog dialog) { folderDialog = std::move (dialog); }

    /** While a removal or a restore runs: asks it to stop after the files
        in progress, calls then once it has ended, and returns true.
        Otherwise returns false and calls nothing. */
    bool stopRunningJobThen (std::function<void()> then);

    bool isRemoving() const noexcept { return removalJob->isRunning(); }
    bool isRestoring() const noexcept { return restoreJob->isRunning(); }

    /** Starts taking the last removal back; false while a removal or a
        restore runs. */
    bool undoRemoval();

    /** The "Keep File Modification Times" setting, as the settings file holds it. */
    static bool keepsModificationTimes();

    /** What the band says after an undo. */
    static juce::String summaryOf (const RestoreJob::Summary& summary);

    /** The band's text: the progress of a scan or removal, or what the last
        one did; empty when there is nothing to say. */
    juce::String getStatusText() const;

    juce::ApplicationCommandManager& getCommandManager() noexcept { return commandManager; }
    qv::PathListDropComponent& getDropComponent() noexcept { return *dropComponent; }
    juce::TextButton& getRemoveButton() noexcept { return *removeButton; }
    juce::TextButton& getCancelButton() noexcept { return *cancelButton; }
    juce::ProgressBar& getProgressBar() noexcept { return *progressBar; }
    RemovalJob& getRemovalJob() noexcept { return *removalJob; }
    RestoreJob& getRestoreJob() noexcept { return *restoreJob; }
    ImageListBox& getImageListBox() noexcept { return *imageListBox; }
    ReviewPanel& getReviewPanel() noexcept { return *reviewPanel; }
    qv::DocumentWindow* getAboutWindow() noexcept { return aboutWindow.get(); }
    juce::MenuBarComponent* getMenuBar() noexcept { return menuBar.get(); }

    /** What the band says after a removal. */
    static juce::String summaryOf (const RemovalJob::Summary& summary);

private:
    void timerCallback() override;
    void startRemoval();
    void removalFinished (const RemovalJob::Summary& summary);
    void restoreFinished (const RestoreJob::Summary& summary);
    bool isBusy() const noexcept
    {
        return (removalJob != nullptr && removalJob->isRunning()) || (restoreJob != nullptr && restoreJob->isRunning());
    }
    void updateBand();
    void showOnBar (const juce::String& text);
    void updateRemoveButton();
    void showNativeFolderDialog (const juce::File& initialFolder, std::function<void (const juce::File&)> onResult);

    std::unique_ptr<qv::DocumentWindow> aboutWindow;
    juce::ApplicationCommandManager commandManager;
    std::unique_ptr<juce::MenuBarComponent> menuBar; // where there is no global menu bar
    std::unique_ptr<qv::PathListDropComponent> dropComponent;
    std::unique_ptr<juce::TextButton> removeButton, cancelButton;
    double progress = 0.0; // read by the progress bar's own timer
    std::unique_ptr<juce::ProgressBar> progressBar;
    std::unique_ptr<juce::Label> statusLabel;
    std::unique_ptr<juce::TooltipWindow> tooltips;
    juce::String restingText, textAfterScan;
    juce::uint32 lastScanCountShown = 0;
    std::function<void()> afterStop;
    std::unique_ptr<RemovalJob> removalJob;
    std::unique_ptr<RestoreJob> restoreJob;
    ReviewPanel* reviewPanel = nullptr;   // owned by the drop component
    ImageListBox* imageListBox = nullptr; // owned by the review panel
    std::unique_ptr<juce::FileChooser> folderChooser;
    FolderDialog folderDialog;
    int modelListenerToken = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

/** "About " + the application's name + "...". */
juce::String aboutMenuItemTitle();
