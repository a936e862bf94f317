#pragma once

#include "AboutWindow.h"
#include "QuietTooltips.h"
#include "ImageFolderChooser.h"
#include "RemovalJob.h"
#include "RestoreJob.h"
#include "StatusBand.h"
#include "WindowCommands.h"
#include "imagelist/PathListDropComponent.h"

class ImageListBox;
class ReviewPanel;

/** The main window's content: the blue band at the top (StatusBand, with the
    menu bar across it where there is no global one) and, below it, the drop
    target that wraps the image table.

    It owns the window's parts and wires them: the band's button starts the
    removal job, Edit > Undo the restore job; the commands (WindowCommands)
    ask it what they cannot do alone. Drops and Open Image Folder during a
    run collect their paths, which the model scans once the run has ended.

    New parts (a view beside the table, a filter field) are members here,
    laid out in resized(); each listens to the model itself.

    Message thread only. The model is the process's ImageListModel, which the
    table shows; it must outlive the component.
*/
class MainComponent : public juce::Component,
                      private WindowCommands::Actions
{
public:
    /** The content area of a first start. */
    static constexpr int firstWidth = 600, firstHeight = 400;

    /** The window's size limits. */
    static constexpr int minimumWidth = 400, minimumHeight = 400, maximumWidth = 2000, maximumHeight = 2000;

    MainComponent();
    explicit MainComponent (ImageListModel& model);
    ~MainComponent() override;

    void resized() override;

    /** Asks for a folder, starting at the one chosen last (or Pictures),
        remembers the choice and scans it as if it had been dropped. */
    void openImageFolder() override;

    /** Opens the About window, or brings the open one to the front. */
    void openAboutWindow() override { aboutWindow.open(); }

    /** Replaces the platform's folder dialog, e.g. to answer for a user. */
    void setFolderDialog (ImageFolderChooser::FolderDialog dialog) { folderChooser.setFolderDialog (std::move (dialog)); }

    /** While a removal or a restore runs: asks it to stop after the files
        in progress, calls then once it has ended (on the message thread),
        and returns true. Otherwise returns false and calls nothing. */
    bool stopRunningJobThen (std::function<void()> then);

    bool isRemoving() const noexcept { return removalJob.isRunning(); }
    bool isRestoring() const noexcept { return restoreJob.isRunning(); }

    /** Starts taking the last removal back; false while a removal or a
        restore runs. */
    bool undoRemoval() override;

    /** The band's text (see StatusBand::getStatusText()). */
    juce::String getStatusText() const { return band.getStatusText(); }
    juce::String getStatusTooltip() const { return band.getStatusTooltip(); }

    WindowCommands& getCommands() noexcept { return commands; }
    juce::ApplicationCommandManager& getCommandManager() noexcept { return commands.getCommandManager(); }
    StatusBand& getBand() noexcept { return band; }
    qv::PathListDropComponent& getDropComponent() noexcept { return *dropComponent; }
    juce::TextButton& getRemoveButton() noexcept { return band.getRemoveButton(); }
    juce::TextButton& getCancelButton() noexcept { return band.getCancelButton(); }
    juce::ProgressBar& getProgressBar() noexcept { return band.getProgressBar(); }
    RemovalJob& getRemovalJob() noexcept { return removalJob; }
    RestoreJob& getRestoreJob() noexcept { return restoreJob; }
    ImageListBox& getImageListBox() noexcept { return *imageListBox; }
    ReviewPanel& getReviewPanel() noexcept { return *reviewPanel; }
    qv::DocumentWindow* getAboutWindow() noexcept { return aboutWindow.get(); }
    juce::MenuBarComponent* getMenuBar() noexcept { return menuBar.get(); }
    QuietTooltips& getTooltips() noexcept { return tooltips; }

private:
    // WindowCommands::Actions
    bool isBusy() const override { return isRemoving() || isRestoring(); }
    void toggleSelectedChecks() override;
    void setChecksOfShownRows (bool shouldBeChecked) override;
    void focusFilter() override;
    bool showsTextsView() const override;
    bool showsPreview() const override;
    void setPanesShown (bool textsView, bool preview) override;
    void quit() override;

    /** The window this wide, or as wide as the screen allows. */
    void widenTo (int wantedWidth);

    void startRemoval();
    void runEnded();

    ImageListModel& model;
    ReviewPanel* reviewPanel = nullptr; // owned by the drop component; before the commands, which ask it
    RemovalJob removalJob { model };
    RestoreJob restoreJob { model };
    StatusBand band { model, removalJob, restoreJob };
    WindowCommands commands { model, *this };
    std::unique_ptr<juce::MenuBarComponent> menuBar; // where there is no global menu bar
    std::unique_ptr<qv::PathListDropComponent> dropComponent;
    ImageListBox* imageListBox = nullptr; // owned by the review panel
    QuietTooltips tooltips { *this }; // the table's cells explain failed files in their tooltips
    AboutWindow aboutWindow;
    ImageFolderChooser folderChooser;
    std::function<void()> afterStop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
