/*
 * Checks the main component's commands from three sides: what each command says about itself, how
 * the menus list the commands, and what happens when they are invoked directly, by key press or
 * through the menu model. Menus are flattened into vectors of plain summaries, so one comparison
 * covers the texts, the IDs and the order. Command IDs appear as literal numbers in the list of
 * all commands and in the menus, so renumbering a command fails here even when its name stays the
 * same.
 */
#include "support/TestSupport.h"

#include "app/CommandIDs.h"
#include "MainComponentFixture.h"

#include <gtest/gtest.h>

namespace
{
    // One menu item cut down to what the tests compare, so that a whole menu can be checked
    // against a literal list.
    struct MenuItemSummary
    {
        int itemId;
        juce::String text;
        int commandId; // the command behind a command item, 0 for a plain item

        bool operator== (const MenuItemSummary& other) const
        {
            return itemId == other.itemId && text == other.text && commandId == other.commandId;
        }

        // GoogleTest prints the items of a failed comparison with this operator; without it they
        // would show as raw bytes.
        friend std::ostream& operator<< (std::ostream& os, const MenuItemSummary& item)
        {
            return os << item.itemId << " \"" << item.text << "\" command " << item.commandId;
        }
    };

    // Lists the menu's own items in order. The iterator is not asked to search recursively, so the
    // items of a submenu would not appear. An item counts as a command item when it carries a
    // command manager, and its item ID is then the command ID: Check All gives 1004 twice, while
    // About in the Help menu gives 1000 and 0.
    std::vector<MenuItemSummary> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuItemSummary> items;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            items.push_back ({ item.itemID, item.text, item.commandManager != nullptr ? item.itemID : 0 });
        }

        return items;
    }

    using CommandsTest = MainComponentFixture;
}

TEST_F (CommandsTest, TheCommandsAndWhatTheySay)
{
    juce::Array<juce::CommandID> ids;
    component->getCommands().getAllCommands (ids);
    // Array equality includes the order, so a new command has to be added at its place in this
    // list as well as to the cases below.
    EXPECT_EQ (ids, juce::Array<juce::CommandID> ({ 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012,
                                                    juce::StandardApplicationCommandIDs::quit }));

    // JUCE's commandModifier is Cmd on macOS and Ctrl elsewhere, so one table of shortcuts serves
    // all platforms.
    const auto command = juce::ModifierKeys::commandModifier;
    const auto commandShift = juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier;
    // A default KeyPress is not valid, which marks the commands that must have no shortcut.
    const juce::KeyPress none;

    struct CommandCase { juce::CommandID id; const char* shortName; const char* category; juce::KeyPress key; };

    for (const auto& c : { CommandCase { CommandIDs::about, "About Lintwick...", "general", none },
                           CommandCase { CommandIDs::openImageFolder, "Open Image Folder...", "general", juce::KeyPress ('o', command, 0) },
                           CommandCase { CommandIDs::undoRemoval, "Undo Remove Descriptions", "edit", juce::KeyPress ('z', command, 0) },
                           CommandCase { CommandIDs::checkCameraTextAndBlanksOnly, "Check Camera Text and Blanks Only", "edit", juce::KeyPress ('k', commandShift, 0) },
                           CommandCase { CommandIDs::checkAll, "Check All", "edit", juce::KeyPress ('a', commandShift, 0) },
                           CommandCase { CommandIDs::uncheckAll, "Uncheck All", "edit", juce::KeyPress ('u', commandShift, 0) },
                           CommandCase { CommandIDs::toggleSelectedChecks, "Toggle Selected Rows", "edit", juce::KeyPress (juce::KeyPress::spaceKey) },
                           CommandCase { CommandIDs::keepModificationTimes, "Keep File Modification Times", "edit", none },
                           CommandCase { CommandIDs::removeMatchingCopies, "Remove Matching XMP and IPTC Copies", "edit", none },
                           CommandCase { CommandIDs::findText, "Filter...", "edit", juce::KeyPress ('f', command, 0) },
                           CommandCase { CommandIDs::showTextsView, "Texts", "view", juce::KeyPress ('t', commandShift, 0) },
                           CommandCase { CommandIDs::showPreview, "Preview", "view", juce::KeyPress ('p', commandShift, 0) },
                           CommandCase { CommandIDs::checkOnlyCameraTextAtStart, "Check Only Camera Text and Blanks at Start", "edit", none },
                           CommandCase { CommandIDs::quit, "Quit", "general", juce::KeyPress ('q', command, 0) } })
    {
        // A new info for each case, so that no text or key press carries over from the command
        // before.
        juce::ApplicationCommandInfo info (c.id);
        component->getCommands().getCommandInfo (c.id, info);

        EXPECT_EQ (info.shortName, c.shortName);
        EXPECT_EQ (info.categoryName, c.category) << c.shortName;
        // The expected size follows from the case: 0 for About, whose key is none, and 1 for Check
        // All. A wrong size ends the whole test, so the commands after it are not checked in that
        // run.
        ASSERT_EQ (info.defaultKeypresses.size(), c.key.isValid() ? 1 : 0) << c.shortName;

        if (c.key.isValid())
        {
            EXPECT_EQ (info.defaultKeypresses[0], c.key) << c.shortName;
        }
    }

    // Unknown IDs leave the info as it was.
    juce::ApplicationCommandInfo untouched (4242);
    component->getCommands().getCommandInfo (4242, untouched);
    EXPECT_EQ (untouched.shortName, "");

    // The chain of command targets ends with this object, and the manager starts its search there
    // too, which is how the invocations in the last test arrive at it.
    EXPECT_EQ (component->getCommands().getNextCommandTarget(), nullptr);
    EXPECT_EQ (component->getCommandManager().getFirstCommandTarget (CommandIDs::openImageFolder), &component->getCommands());
}

TEST_F (CommandsTest, TheMenus)
{
   #if JUCE_MAC
    // No Help menu is expected on macOS, and the File menu has no separator or Quit.
    EXPECT_EQ (component->getCommands().getMenuBarNames(), juce::StringArray ("File", "Edit", "View"));
    const std::vector<MenuItemSummary> file { { 1001, "Open Image Folder...", 1001 } };
   #else
    EXPECT_EQ (component->getCommands().getMenuBarNames(), juce::StringArray ("File", "Edit", "View", "Help"));
    // The next two lines dereference the menu bar, so a missing one has to end the test here.
    ASSERT_NE (component->getMenuBar(), nullptr);
    EXPECT_EQ (component->getMenuBar()->getBounds().getY(), 0);
    EXPECT_EQ (component->getMenuBar()->getHeight(), 24);

    // About is a plain item with command 0, although a command with the same ID exists: choosing
    // it must reach the menu model, because the command itself opens nothing.
    const std::vector<MenuItemSummary> help { { 1000, "About Lintwick...", 0 } };
    EXPECT_EQ (itemsOf (component->getCommands().getMenuForIndex (3, "Help")), help);

    // Quit in the File menu, as the desktop has it (macOS: the application menu's).
    const std::vector<MenuItemSummary> file { { 1001, "Open Image Folder...", 1001 }, { 0, "", 0 },
                                              { juce::StandardApplicationCommandIDs::quit, "Quit", juce::StandardApplicationCommandIDs::quit } };
   #endif

    EXPECT_EQ (itemsOf (component->getCommands().getMenuForIndex (0, "File")), file);
    // The index is right and only the case of the name differs, so the empty result shows that the
    // index alone does not pick a menu.
    EXPECT_TRUE (itemsOf (component->getCommands().getMenuForIndex (0, "file")).empty()) << "names compare exactly";

    // Separators have item ID 0.
    const std::vector<MenuItemSummary> edit { { 1002, "Undo Remove Descriptions", 1002 },
                                              { 0, "", 0 },
                                              { 1003, "Check Camera Text and Blanks Only", 1003 },
                                              { 1004, "Check All", 1004 },
                                              { 1005, "Uncheck All", 1005 },
                                              { 1006, "Toggle Selected Rows", 1006 },
                                              { 1009, "Filter...", 1009 },
                                              { 0, "", 0 },
                                              { 1007, "Keep File Modification Times", 1007 },
                                              { 1008, "Remove Matching XMP and IPTC Copies", 1008 },
                                              { 1012, "Check Only Camera Text and Blanks at Start", 1012 } };
    // The menu's order is not that of the IDs: 1009 stands before 1007 and 1008, and 1012 comes
    // last.
    EXPECT_EQ (itemsOf (component->getCommands().getMenuForIndex (1, "Edit")), edit);

    const std::vector<MenuItemSummary> view { { 1010, "Texts", 1010 }, { 1011, "Preview", 1011 } };
    EXPECT_EQ (itemsOf (component->getCommands().getMenuForIndex (2, "View")), view);
    EXPECT_TRUE (itemsOf (component->getCommands().getMenuForIndex (2, "view")).empty());
}

TEST_F (CommandsTest, CommandsReachTheirActions)
{
    int dialogsShown = 0;
    // Stands in for the real folder dialog: it counts the request and answers at once with an
    // empty file, so no folder is opened. The lambda refers to the local counter while the
    // component belongs to the fixture and outlives it, so nothing may ask for a dialog after the
    // test body has ended.
    component->setFolderDialog ([&] (const juce::File&, std::function<void (const juce::File&)> onResult)
    {
        ++dialogsShown;
        onResult ({}); // cancelled
    });

    auto& commands = component->getCommandManager();

    // The About command itself does nothing; only the menu item opens the window.
    EXPECT_TRUE (commands.invokeDirectly (CommandIDs::about, false));
    EXPECT_EQ (component->getAboutWindow(), nullptr);
    EXPECT_EQ (dialogsShown, 0);

    // The false asks for a synchronous call, so the count can be checked straight away without
    // running the message loop.
    EXPECT_TRUE (commands.invokeDirectly (CommandIDs::openImageFolder, false));
    EXPECT_EQ (dialogsShown, 1);

    // The shortcut, as the window's key listener hears it.
    const juce::KeyPress commandO ('o', juce::ModifierKeys::commandModifier, 'o');
    // This press carries the character 'o', while the command's default key was given with
    // character 0. KeyPress equality lets 0 match any character, so the two still meet.
    EXPECT_TRUE (commands.getKeyMappings()->keyPressed (commandO, component.get()));
    // Nothing is read from the wait itself: if the second dialog does not come, the check after it
    // is what fails.
    TestSupport::runMessageLoopUntil ([&] { return dialogsShown == 2; }, 3000);
    EXPECT_EQ (dialogsShown, 2);

    // The same key without the modifier matches no shortcut. The loop then runs a little longer,
    // so that a dialog opened late would still be counted.
    EXPECT_FALSE (commands.getKeyMappings()->keyPressed (juce::KeyPress ('o'), component.get()));
    TestSupport::runMessageLoopFor (100);
    EXPECT_EQ (dialogsShown, 2);

    // Hands ID 1001 to the menu model directly, past the command manager, so the model has to look
    // at the ID before it opens the About window.
    component->getCommands().menuItemSelected (CommandIDs::openImageFolder, 0);
    EXPECT_EQ (component->getAboutWindow(), nullptr) << "only the About item opens the About window";
}
