#pragma once

#include "imagelist/ImageListModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The window's commands and menus: File > "Open Image Folder..." and, but
    on macOS (whose application menu has it), Quit; the Edit menu; the View
    menu, which shows or hides the texts view and the preview; and the
    About item (in the application menu on macOS, in a Help menu elsewhere). It owns the command manager, whose key mappings the
    window listens to, and keeps the commands' state current: it listens to
    the model and to the settings it shows.

    What the commands do beyond the list's checks is the window's: it
    answers through Actions. Message thread only.
*/
class WindowCommands : public juce::ApplicationCommandTarget,
                       public juce::MenuBarModel
{
public:
    /** The window's side of the commands. */
    struct Actions
    {
        virtual ~Actions() = default;

        /** A removal or restore runs: the list stays as the run took it. */
        virtual bool isBusy() const = 0;
        virtual void openImageFolder() = 0;
        virtual void openAboutWindow() = 0;
        virtual bool undoRemoval() = 0;
        virtual void toggleSelectedChecks() = 0;

        /** Checks or unchecks the rows shown: a filter or a chosen text
            narrows what Check All and Uncheck All act on. */
        virtual void setChecksOfShownRows (bool shouldBeChecked) = 0;

        /** Moves the keyboard focus to the filter field, showing it. */
        virtual void focusFilter() = 0;

        /** View > Texts and View > Preview: the panes shown. */
        virtual bool showsTextsView() const = 0;
        virtual bool showsPreview() const = 0;
        virtual void setPanesShown (bool textsView, bool preview) = 0;

        /** The application's quit, which lets a run finish its files first. */
        virtual void quit() = 0;
    };

    WindowCommands (ImageListModel& model, Actions& actions);
    ~WindowCommands() override;

    juce::ApplicationCommandManager& getCommandManager() noexcept { return commandManager; }

    /** Menus and key presses ask again whether each command is active. */
    void changed() { commandManager.commandStatusChanged(); }

    // juce::ApplicationCommandTarget
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info) override;

    // juce::MenuBarModel
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

private:
    ImageListModel& model;
    Actions& actions;
    juce::ApplicationCommandManager commandManager;
    int modelListenerToken = 0;

    JUCE_DECLARE_NON_COPYABLE (WindowCommands)
};
