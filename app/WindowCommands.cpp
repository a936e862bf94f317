/*
 * Turns menu choices and key presses into calls on the window's Actions, the list model and the
 * stored settings. The constructor registers the commands; from then on the command manager asks
 * getCommandInfo() for a command's text, key, tick and active state, and calls perform() to run
 * it. Ticks are not set by hand: perform() alters a setting or a pane, and changed() makes the
 * manager ask again. About bypasses this path as a plain menu item, handled in menuItemSelected().
 */
#include "WindowCommands.h"

#include "AboutWindow.h"
#include "BandText.h"
#include "CommandIDs.h"
#include "metadata/JournalHistory.h"
#include "safefile/FileTimes.h"
#include "settings/AppProperties.h"

#include <sys/stat.h>

namespace
{
    /** What the next Undo takes back, read from the journal again only when
        the file changed: menus and key presses ask often. Message thread. */
    std::optional<JournalHistory::Run> nextRemovalToTakeBack()
    {
        // The last answer, kept with the state of the journal file it was read from, so that a
        // later call can tell whether it still holds.
        struct Seen
        {
            juce::String path;
            struct stat status {};
            bool exists = false;
            std::optional<JournalHistory::Run> next;
        };

        // Lives across calls and has no lock, so calls from two threads would race on it.
        static Seen seen;
        const auto journal = AppProperties::getJournalFile();
        struct stat status {};
        const auto exists = ::stat (journal.getFullPathName().toRawUTF8(), &status) == 0;
        // A missing journal matches a missing one without a look at the status, which holds
        // nothing then. For an existing one, a record appended changes the size, say from 4000 to
        // 4300 bytes, and a new file put in its place shows by its inode even when the size is
        // equal.
        const auto same = seen.path == journal.getFullPathName() && seen.exists == exists
                       && (! exists || (status.st_ino == seen.status.st_ino && status.st_size == seen.status.st_size
                                        && FileTimes::same (FileTimes::of (status).modificationTime,
                                                            FileTimes::of (seen.status).modificationTime)));

        // The status was taken before the journal is read: if the file grows in between, the older
        // status is stored, the next call sees a difference and reads again. Taken after the read,
        // it could hide that change.
        if (! same)
            seen = { journal.getFullPathName(), status, exists,
                     exists ? JournalHistory::nextToTakeBack (RemovalJournal::read (journal)) : std::nullopt };

        return seen.next;
    }
}

WindowCommands::WindowCommands (ImageListModel& modelToChange, Actions& windowActions)
    : model (modelToChange), actions (windowActions)
{
    // Registering calls getAllCommands() and then getCommandInfo() for the IDs at once, so
    // isBusy(), showsTextsView() and showsPreview() are already asked here: the Actions object
    // must be able to answer before this constructor runs.
    commandManager.registerAllCommandsForTarget (this);
    setApplicationCommandManagerToWatch (&commandManager);
    // Commands come straight to this object, whichever component has the keyboard focus.
    commandManager.setFirstCommandTarget (this);

   #if JUCE_MAC
    juce::PopupMenu applicationMenuExtras;
    // A plain item rather than a command item, so choosing it arrives in menuItemSelected().
    applicationMenuExtras.addItem (CommandIDs::about, aboutMenuItemTitle(), true, false);
    juce::MenuBarModel::setMacMainMenu (this, &applicationMenuExtras);
   #endif

    // The listener captures this object, so the token must be kept for the destructor to remove
    // it.
    modelListenerToken = model.addListener ([this] (const ImageListModel*) { changed(); });
}

// Undoes the constructor's connections while the members still exist. The system menu bar, the
// model and the command manager hold pointers to this object, which would dangle otherwise.
WindowCommands::~WindowCommands()
{
   #if JUCE_MAC
    juce::MenuBarModel::setMacMainMenu (nullptr);
   #endif
    model.removeListener (modelListenerToken);
    // The commandManager member is destroyed before the MenuBarModel base, so the base has to let
    // go of it here and not in its own destructor.
    setApplicationCommandManagerToWatch (nullptr);
    commandManager.setFirstCommandTarget (nullptr);
}

juce::ApplicationCommandTarget* WindowCommands::getNextCommandTarget()
{
    return nullptr;
}

// An ID missing here is not registered, and a menu item or key for it has no effect. A new command
// needs its place here and a case in both getCommandInfo() and perform().
void WindowCommands::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.add (CommandIDs::about);
    commands.add (CommandIDs::openImageFolder);
    commands.add (CommandIDs::undoRemoval);
    commands.add (CommandIDs::checkCameraTextAndBlanksOnly);
    commands.add (CommandIDs::checkAll);
    commands.add (CommandIDs::uncheckAll);
    commands.add (CommandIDs::toggleSelectedChecks);
    commands.add (CommandIDs::keepModificationTimes);
    commands.add (CommandIDs::removeMatchingCopies);
    commands.add (CommandIDs::findText);
    commands.add (CommandIDs::showTextsView);
    commands.add (CommandIDs::showPreview);
    commands.add (CommandIDs::checkOnlyCameraTextAtStart);
    commands.add (CommandIDs::quit);
}

void WindowCommands::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    // Cases that don't use this stay active during a run. They have to agree with the exceptions
    // at the top of perform(), or an active item would do nothing when chosen; About is outside
    // that list because perform() has no work for it anyway.
    const auto idle = ! actions.isBusy();

    switch (commandID)
    {
        case CommandIDs::about:
            result.setInfo (aboutMenuItemTitle(), {}, "general", 0);
            break;

        case CommandIDs::openImageFolder:
            result.setInfo ("Open Image Folder...", {}, "general", 0);
            // commandModifier is Command on macOS and Ctrl elsewhere.
            result.addDefaultKeypress ('o', juce::ModifierKeys::commandModifier);
            break;

        case CommandIDs::undoRemoval:
        {
            const auto next = nextRemovalToTakeBack();
            // The label depends on the run to take back, or on null when there is none. setInfo()
            // also replaces the flags, so setActive() and setTicked() must follow it in each case.
            result.setInfo (BandText::undoCommand (next ? &*next : nullptr),
                            "Restores the descriptions of the newest removal not taken back yet, from the undo journal", "edit", 0);
            result.addDefaultKeypress ('z', juce::ModifierKeys::commandModifier);
            result.setActive (idle && next.has_value());
            break;
        }

        case CommandIDs::checkCameraTextAndBlanksOnly:
            result.setInfo ("Check Camera Text and Blanks Only", "Keeps the descriptions that people wrote", "edit", 0);
            result.addDefaultKeypress ('k', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
            result.setActive (idle);
            break;

        case CommandIDs::checkAll:
            result.setInfo ("Check All", {}, "edit", 0);
            result.addDefaultKeypress ('a', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
            result.setActive (idle);
            break;

        case CommandIDs::uncheckAll:
            result.setInfo ("Uncheck All", {}, "edit", 0);
            result.addDefaultKeypress ('u', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
            result.setActive (idle);
            break;

        case CommandIDs::toggleSelectedChecks:
            result.setInfo ("Toggle Selected Rows", "Checks the selected rows, or unchecks them when all are checked", "edit", 0);
            result.addDefaultKeypress (juce::KeyPress::spaceKey, juce::ModifierKeys::noModifiers);
            result.setActive (idle);
            break;

        case CommandIDs::keepModificationTimes:
            result.setInfo ("Keep File Modification Times", "Changed files keep their modification time", "edit", 0);
            // Read from the settings at each query, so no copy of the tick can go stale.
            result.setTicked (AppProperties::getInstance()->keepsModificationTimes());
            result.setActive (idle);
            break;

        case CommandIDs::findText:
            result.setInfo ("Filter...", "Shows only the files whose name, folder or text holds what is typed", "edit", 0);
            result.addDefaultKeypress ('f', juce::ModifierKeys::commandModifier);
            break;

        case CommandIDs::removeMatchingCopies:
            result.setInfo ("Remove Matching XMP and IPTC Copies",
                            "The XMP and IPTC captions that repeat a removed description go with it", "edit", 0);
            result.setTicked (AppProperties::getInstance()->removesMatchingCopies());
            result.setActive (idle);
            break;

        case CommandIDs::checkOnlyCameraTextAtStart:
            result.setInfo ("Check Only Camera Text and Blanks at Start",
                            "A new list starts with the descriptions people wrote unchecked", "edit", 0);
            result.setTicked (AppProperties::getInstance()->checksOnlyCameraTextAtStart());
            break;

        case CommandIDs::showTextsView:
            result.setInfo ("Texts", "The list of distinct descriptions, with the filter, left of the table", "view", 0);
            result.addDefaultKeypress ('t', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
            result.setTicked (actions.showsTextsView());
            break;

        case CommandIDs::showPreview:
            result.setInfo ("Preview", "The selected file's photo and whole description, right of the table", "view", 0);
            result.addDefaultKeypress ('p', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
            result.setTicked (actions.showsPreview());
            break;

        case CommandIDs::quit:
            result.setInfo ("Quit", "Quits Lintwick", "general", 0);
            result.addDefaultKeypress ('q', juce::ModifierKeys::commandModifier);
            break;

        default:
            break;
    }
}

// Returns true when the command counts as handled. That includes one refused during a run, so that
// it isn't offered to another target; false is left for an unknown ID while idle.
bool WindowCommands::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    // The list a removal works on stays as it was taken.
    if (actions.isBusy() && info.commandID != CommandIDs::openImageFolder && info.commandID != CommandIDs::findText
        && info.commandID != CommandIDs::showTextsView && info.commandID != CommandIDs::showPreview
        && info.commandID != CommandIDs::checkOnlyCameraTextAtStart && info.commandID != CommandIDs::quit)
        return true;

    switch (info.commandID)
    {
        case CommandIDs::about:
            break; // the menu item opens the window: see menuItemSelected()

        case CommandIDs::openImageFolder:
            actions.openImageFolder();
            break;

        case CommandIDs::undoRemoval:
            actions.undoRemoval();
            break;

        case CommandIDs::checkCameraTextAndBlanksOnly:
            // Goes to the model with a rule for an entry: a written description gives false and is
            // unchecked, another kind gives true. Check All goes through the window instead, which
            // knows the rows shown.
            model.setChecks ([] (size_t, const ImageListModel::Entry& entry) { return entry.kind != DescriptionKind::written; });
            break;

        case CommandIDs::checkAll:
        case CommandIDs::uncheckAll:
            // One call serves both commands: checkAll passes true, uncheckAll false.
            actions.setChecksOfShownRows (info.commandID == CommandIDs::checkAll);
            break;

        case CommandIDs::findText:
            actions.focusFilter();
            break;

        case CommandIDs::toggleSelectedChecks:
            actions.toggleSelectedChecks();
            break;

        case CommandIDs::keepModificationTimes:
        {
            auto& settings = *AppProperties::getInstance();
            settings.setKeepsModificationTimes (! settings.keepsModificationTimes());
            // A setting is not part of the model, whose listener would otherwise call this;
            // without it the tick's watchers aren't told.
            changed();
            break;
        }

        case CommandIDs::removeMatchingCopies:
        {
            auto& settings = *AppProperties::getInstance();
            settings.setRemovesMatchingCopies (! settings.removesMatchingCopies());
            changed();
            break;
        }

        case CommandIDs::checkOnlyCameraTextAtStart:
        {
            auto& settings = *AppProperties::getInstance();
            settings.setChecksOnlyCameraTextAtStart (! settings.checksOnlyCameraTextAtStart());
            // Reads the setting after it was flipped, and passes its opposite: turned from off to
            // on, the model gets false for written captions. Swapping the two lines would reverse
            // the result.
            model.setChecksWrittenCaptions (! settings.checksOnlyCameraTextAtStart());
            changed();
            break;
        }

        case CommandIDs::showTextsView:
            // Both panes are set in one call, so the other one is passed as it stands: with Texts
            // hidden and Preview shown, this passes true, true.
            actions.setPanesShown (! actions.showsTextsView(), actions.showsPreview());
            changed();
            break;

        case CommandIDs::showPreview:
            actions.setPanesShown (actions.showsTextsView(), ! actions.showsPreview());
            changed();
            break;

        case CommandIDs::quit:
            actions.quit();
            break;

        default:
            return false;
    }

    return true;
}

// getMenuForIndex() finds its menu by these very strings, so a name changed here must change there
// too, or the menu comes up empty.
juce::StringArray WindowCommands::getMenuBarNames()
{
   #if JUCE_MAC
    return { "File", "Edit", "View" };
   #else
    // No application menu here: the About item gets a menu of its own.
    return { "File", "Edit", "View", "Help" };
   #endif
}

juce::PopupMenu WindowCommands::getMenuForIndex (int, const juce::String& menuName)
{
    // Built anew at each call. Command items take their text, key, tick and state from the
    // manager, so none of that is repeated here.
    juce::PopupMenu menu;

    if (menuName == "File")
    {
        menu.addCommandItem (&commandManager, CommandIDs::openImageFolder);

       #if ! JUCE_MAC
        // On macOS the application menu has Quit.
        menu.addSeparator();
        menu.addCommandItem (&commandManager, CommandIDs::quit);
       #endif
    }

    if (menuName == "Edit")
    {
        menu.addCommandItem (&commandManager, CommandIDs::undoRemoval);
        menu.addSeparator();
        menu.addCommandItem (&commandManager, CommandIDs::checkCameraTextAndBlanksOnly);
        menu.addCommandItem (&commandManager, CommandIDs::checkAll);
        menu.addCommandItem (&commandManager, CommandIDs::uncheckAll);
        menu.addCommandItem (&commandManager, CommandIDs::toggleSelectedChecks);
        menu.addCommandItem (&commandManager, CommandIDs::findText);
        menu.addSeparator();
        menu.addCommandItem (&commandManager, CommandIDs::keepModificationTimes);
        menu.addCommandItem (&commandManager, CommandIDs::removeMatchingCopies);
        menu.addCommandItem (&commandManager, CommandIDs::checkOnlyCameraTextAtStart);
    }

    if (menuName == "View")
    {
        menu.addCommandItem (&commandManager, CommandIDs::showTextsView);
        menu.addCommandItem (&commandManager, CommandIDs::showPreview);
    }

   #if ! JUCE_MAC
    if (menuName == "Help")
        menu.addItem (CommandIDs::about, aboutMenuItemTitle(), true, false);
   #endif

    return menu;
}

void WindowCommands::menuItemSelected (int menuItemID, int)
{
    // Chosen command items are reported here too, besides being invoked through the manager.
    // Acting on other IDs would run their commands twice.
    if (menuItemID == CommandIDs::about)
        actions.openAboutWindow();
}
