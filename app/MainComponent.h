#pragma once

#include "DocumentWindow.h"
#include "imagelist/PathListDropComponent.h"

/** The main window's content: the "Remove descriptions" button in a blue
    band at the top and, below it, the drop target that wraps the image table.
    The button is enabled exactly while the image list holds entries.

    It also owns the command manager and the menus: File > "Open Image
    Folder..." and the About item, in the application menu on macOS and in a
    menu bar across the top of the band elsewhere.

    Message thread only.
*/
class MainComponent : public juce::Component,
                      public juce::ApplicationCommandTarget,
                      public juce::MenuBarModel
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

    juce::ApplicationCommandManager& getCommandManager() noexcept { return commandManager; }
    qv::PathListDropComponent& getDropComponent() noexcept { return *dropComponent; }
    juce::TextButton& getRemoveButton() noexcept { return *removeButton; }
    qv::DocumentWindow* getAboutWindow() noexcept { return aboutWindow.get(); }
    juce::MenuBarComponent* getMenuBar() noexcept { return menuBar.get(); }

private:
    void showNativeFolderDialog (const juce::File& initialFolder, std::function<void (const juce::File&)> onResult);

    std::unique_ptr<qv::DocumentWindow> aboutWindow;
    juce::ApplicationCommandManager commandManager;
    std::unique_ptr<juce::MenuBarComponent> menuBar; // where there is no global menu bar
    std::unique_ptr<qv::PathListDropComponent> dropComponent;
    std::unique_ptr<juce::TextButton> removeButton;
    std::unique_ptr<juce::FileChooser> folderChooser;
    FolderDialog folderDialog;
    int modelListenerToken = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

/** "About " + the application's name + "...". */
juce::String aboutMenuItemTitle();
