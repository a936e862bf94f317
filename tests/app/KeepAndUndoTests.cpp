/*
 * Drives the main window through its commands, keys and button handlers to check which rows a
 * removal takes and that undo brings the files back. The fixture's helpers read the table cells,
 * the model's checks and the Undo menu entry; tests either put made-up entries in the model or
 * scan copies of sample photos. Removal and restore run in the background, so each is started and
 * the message loop is then run until the window reports it done. What undo offers comes from a
 * journal file shared by the tests, which the removal tests delete before they begin.
 */
#include "support/TestSupport.h"

#include "MainComponentFixture.h"
#include "app/CommandIDs.h"
#include "imagelist/ImageListBox.h"
#include "settings/AppProperties.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
    class KeepAndUndo : public MainComponentFixture
    {
    protected:
        KeepAndUndo()
        {
            component->setSize (800, 600);
        }

        ImageListBox& table() { return component->getImageListBox(); }

        /** The cells of a row, as the table makes them. */
        std::pair<std::unique_ptr<juce::Component>, std::unique_ptr<juce::Component>> cellsOf (int row)
        {
            // Passing null as the existing component makes the table's model create a new one,
            // which then belongs to the caller; hence the unique_ptrs. These cells are not the
            // ones on show in the table.
            auto* cells = table().getModel();
            return { std::unique_ptr<juce::Component> (cells->refreshComponentForCell (row, ImageListBox::filenameColumnId, false, nullptr)),
                     std::unique_ptr<juce::Component> (cells->refreshComponentForCell (row, ImageListBox::descriptionColumnId, false, nullptr)) };
        }

        // Looks at direct children and gives null if there is no check box, which is how the test
        // below tells that the description column has none.
        static juce::ToggleButton* checkBoxIn (juce::Component& cell)
        {
            for (auto* child : cell.getChildren())
                if (auto* box = dynamic_cast<juce::ToggleButton*> (child))
                    return box;

            return nullptr;
        }

        std::vector<bool> checks()
        {
            std::vector<bool> result;

            for (const auto& entry : model().getEntries())
                result.push_back (entry.checked);

            return result;
        }

        // The false asks for a synchronous call, so the command's effect can be checked as soon as
        // this returns.
        bool invoke (juce::CommandID id)
        {
            return component->getCommandManager().invokeDirectly (id, false);
        }

        /** What the Edit menu shows for Undo. */
        juce::ApplicationCommandInfo undoInfo()
        {
            // Asks the command target afresh at each call, so the name and flags reflect the state
            // at that moment rather than what a menu last showed.
            juce::ApplicationCommandInfo info (CommandIDs::undoRemoval);
            component->getCommands().getCommandInfo (CommandIDs::undoRemoval, info);
            return info;
        }

        // Goes straight to the key mappings, so no focused component gets the key first. True
        // means that a command took it.
        bool press (const juce::KeyPress& key)
        {
            return component->getCommandManager().getKeyMappings()->keyPressed (key, component.get());
        }

        /** A camera text, a blank one and a written caption, as scanned. */
        void listThreeKinds()
        {
            // The kinds are given here and not worked out from the texts, so tests on this list do
            // not depend on how a scan classifies a description.
            model().setEntries ({ { "/p/olympus.jpg", "OLYMPUS DIGITAL CAMERA", { "OLYMPUS", {}, {} }, DescriptionKind::cameraText },
                                  { "/p/blank.jpg", juce::String::repeatedString (" ", 31), { "NIKON", {}, {} }, DescriptionKind::blank },
                                  { "/p/caption.jpg", "Grandma's 90th birthday", { "Canon", {}, {} }, DescriptionKind::written } });
            // Announces the new entries, since the tests go on to check parts of the window that
            // follow the model, such as the Remove button.
            model().notifyListeners();
        }
    };

    // A file that cannot be read gives an empty block, which compares unequal to the bytes of a
    // real photo, so a missing file fails the comparison.
    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }
}

TEST_F (KeepAndUndo, EachRowShowsItsKindAndACheckBoxInTheTwoColumns)
{
    listThreeKinds();
    ASSERT_EQ (table().getHeader().getNumColumns (true), 2);

    // `grey` stands for a text colour other than black; the exact shade is not checked.
    struct Case { int row; const char* name; const char* text; const char* tag; bool grey; };

    for (const auto& c : { Case { 0, "olympus.jpg", "OLYMPUS DIGITAL CAMERA", "camera text", false },
                           Case { 1, "blank.jpg", "(31 blanks)", "", true },
                           Case { 2, "caption.jpg", "Grandma's 90th birthday", "", false } })
    {
        SCOPED_TRACE (c.name);
        auto [name, description] = cellsOf (c.row);
        // A cast to a reference throws if the cell is no label, so the test fails there instead of
        // going on with a null pointer.
        auto& nameLabel = dynamic_cast<juce::Label&> (*name);
        auto& textLabel = dynamic_cast<juce::Label&> (*description);

        EXPECT_EQ (nameLabel.getText(), c.name);
        // Thirty-one spaces would look like an empty cell, so the blank description is shown as
        // its count, "(31 blanks)", and that row has no tag.
        EXPECT_EQ (textLabel.getText(), c.text);
        EXPECT_EQ (ImageListBox::kindTagFor (model().getEntries()[(size_t) c.row]), c.tag);
        EXPECT_EQ (textLabel.findColour (juce::Label::textColourId) != juce::Colours::black, c.grey);

        auto* box = checkBoxIn (*name);
        ASSERT_NE (box, nullptr);
        EXPECT_TRUE (box->getToggleState()) << "checked by default";
        EXPECT_EQ (checkBoxIn (*description), nullptr);
    }

    // The tag is drawn in the cell, in grey, clear of the text.
    auto [name, description] = cellsOf (0);
    // The cell was made outside the table, so nothing has given it a size, and without one it
    // would paint nothing.
    description->setSize (400, 50);
    juce::Image image (juce::Image::ARGB, 400, 50, true);
    {
        juce::Graphics g (image);
        description->paintEntireComponent (g, false);
    }
    int greyInTheRightQuarter = 0;

    // Counts pixels in x 300 to 399 that are mostly opaque, have equal red and green, and lie
    // between 65 and 199. Black text and a white ground both fall outside that range, so a long
    // description reaching this far would not be taken for the tag.
    for (int y = 0; y < 50; ++y)
        for (int x = 300; x < 400; ++x)
            if (const auto p = image.getPixelAt (x, y); p.getAlpha() > 128 && p.getRed() == p.getGreen() && p.getRed() > 64 && p.getRed() < 200)
                ++greyInTheRightQuarter;

    // More than 20 pixels asks for real strokes, not a stray edge pixel.
    EXPECT_GT (greyInTheRightQuarter, 20);

    // A click on a check box changes the model, and only that row.
    auto [firstName, firstText] = cellsOf (1);
    auto* box = checkBoxIn (*firstName);
    // Sets the state silently and then calls the handler by hand, so the handler finds the new
    // state and runs once, as after a click.
    box->setToggleState (false, juce::dontSendNotification);
    box->onClick();
    EXPECT_EQ (checks(), (std::vector<bool> { true, false, true }));
}

TEST_F (KeepAndUndo, EditCommandsAndSpaceSetTheChecks)
{
    listThreeKinds();

    // The rows are camera text, blank and written, in that order, so the first two are checked and
    // the caption is not.
    EXPECT_TRUE (invoke (CommandIDs::checkCameraTextAndBlanksOnly));
    EXPECT_EQ (checks(), (std::vector<bool> { true, true, false }));

    EXPECT_TRUE (invoke (CommandIDs::uncheckAll));
    EXPECT_EQ (checks(), (std::vector<bool> { false, false, false }));
    EXPECT_FALSE (component->getRemoveButton().isEnabled()) << "nothing checked, nothing to remove";

    EXPECT_TRUE (invoke (CommandIDs::checkAll));
    EXPECT_EQ (checks(), (std::vector<bool> { true, true, true }));
    EXPECT_TRUE (component->getRemoveButton().isEnabled());

    // Selection as in a file manager: a click, then Ctrl-click adds a row.
    table().selectRowsBasedOnModifierKeys (0, {}, false);
    table().selectRowsBasedOnModifierKeys (2, juce::ModifierKeys::commandModifier, false);
    EXPECT_EQ (table().getNumSelectedRows(), 2);

    // Space on the table, and the command's key anywhere else: all selected
    // rows checked turn unchecked, then a mixed selection turns checked.
    EXPECT_TRUE (table().keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    // Rows 0 and 2 were selected and both checked, so both turn off; row 1 was not selected and
    // keeps its check.
    EXPECT_EQ (checks(), (std::vector<bool> { false, true, false }));

    // Shift extends from the row clicked last, 2, to row 1, and row 0 is still selected from
    // before, which makes three.
    table().selectRowsBasedOnModifierKeys (1, juce::ModifierKeys::shiftModifier, false);
    EXPECT_EQ (table().getNumSelectedRows(), 3) << "Shift-click selects the range";
    EXPECT_TRUE (press (juce::KeyPress (juce::KeyPress::spaceKey)));
    // The selection was mixed, with row 1 checked and rows 0 and 2 not, so all three end up
    // checked.
    EXPECT_EQ (checks(), (std::vector<bool> { true, true, true }));

    EXPECT_TRUE (press (juce::KeyPress ('k', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)));
    // The same result as checkCameraTextAndBlanksOnly gave above, now by its key.
    EXPECT_EQ (checks(), (std::vector<bool> { true, true, false }));

}

TEST_F (KeepAndUndo, TheEditMenuSettingsAreStoredWithTheirDefaults)
{
    // `current` reads the setting through its accessor, so the stored value, the accessor and the
    // menu tick are compared with one another.
    struct Setting { juce::CommandID command; const char* key; bool byDefault; std::function<bool()> current; };

    for (const auto& setting : { Setting { CommandIDs::keepModificationTimes, "keepModificationTimes", false, [] { return AppProperties::getInstance()->keepsModificationTimes(); } },
                                 Setting { CommandIDs::removeMatchingCopies, "removeMatchingCopies", true, [] { return AppProperties::getInstance()->removesMatchingCopies(); } } })
    {
        SCOPED_TRACE (setting.key);
        EXPECT_EQ (setting.current(), setting.byDefault);

        // Builds new command info at each call; a stored copy would keep the tick from before the
        // toggle.
        const auto ticked = [&]
        {
            juce::ApplicationCommandInfo info (setting.command);
            component->getCommands().getCommandInfo (setting.command, info);
            return (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
        };

        EXPECT_EQ (ticked(), setting.byDefault);
        EXPECT_TRUE (invoke (setting.command));
        EXPECT_EQ (ticked(), ! setting.byDefault);
        EXPECT_EQ (setting.current(), ! setting.byDefault);

        // In the settings file itself once saved.
        auto& settings = *AppProperties::getInstance()->props;
        settings.save();
        ASSERT_FALSE (settings.needsToBeSaved());
        // A second properties object loads the file from disk, so a value held only in memory
        // would not pass.
        PropsFile reread (AppProperties::makeOptions());
        // The fallback is the default, the opposite of what is expected, so a key missing from the
        // file fails the check.
        EXPECT_EQ (reread.getBoolValue (setting.key, setting.byDefault), ! setting.byDefault);

        // Toggles back, which checks the other direction and leaves the setting at its default for
        // later tests.
        EXPECT_TRUE (invoke (setting.command));
        EXPECT_EQ (setting.current(), setting.byDefault);
    }
}

TEST_F (KeepAndUndo, RemovalTakesTheCheckedRowsOnlyAndUndoBringsEveryByteBack)
{
    // A journal left by an earlier test would offer something to undo and break the next check.
    AppProperties::getJournalFile().deleteFile();
    EXPECT_NE (undoInfo().flags & juce::ApplicationCommandInfo::isDisabled, 0) << "nothing to undo yet";
    TestSupport::TemporaryFolder temp;
    const auto folder = temp.get();
    const auto samples = TestSupport::corpusFolder();

    struct Photo { const char* sample; const char* name; DescriptionKind kind; };

    const Photo photos[] = {
        { "jpg/exif-org/olympus-c960.jpg",  "olympus.jpg",   DescriptionKind::cameraText },
        { "jpg/Konica_Minolta_DiMAGE_Z3.jpg", "konica.jpg",  DescriptionKind::cameraText },
        { "jpg/Nikon_COOLPIX_P1.jpg",        "nikon.jpg",    DescriptionKind::blank },
        { "jpg/long_description.jpg",        "caption.jpg",  DescriptionKind::written },
    };

    std::map<juce::String, juce::MemoryBlock> before;

    for (const auto& p : photos)
    {
        const auto file = folder.getChildFile (p.name);
        ASSERT_TRUE (samples.getChildFile (p.sample).copyFileTo (file));
        ::chmod (file.getFullPathName().toRawUTF8(), 0644);
        // Taken before the folder is scanned, so the later comparisons are with the untouched
        // copy.
        before[file.getFullPathName()] = bytesOf (file);
    }

    // Also used after the undo, when the list must be back to four entries. Checking the size as
    // well keeps the wait from ending before the scan has begun.
    const auto scanned = [&] { return ! model().isScanning() && model().getEntries().size() == std::size (photos); };
    component->getDropComponent().addPaths (juce::StringArray (folder.getFullPathName()));
    ASSERT_TRUE (TestSupport::runMessageLoopUntil (scanned, 60000));

    // Matched by file name, so the test does not rely on the order in which the scan lists the
    // photos.
    for (const auto& entry : model().getEntries())
    {
        for (const auto& p : photos)
        {
            if (entry.path.endsWith (p.name))
            {
                EXPECT_EQ (entry.kind, p.kind) << p.name;
            }
        }
    }

    EXPECT_TRUE (invoke (CommandIDs::checkCameraTextAndBlanksOnly));
    // Calls the button's handler directly. The removal goes on in the background, so the loop has
    // to run until the window says it is over.
    component->getRemoveButton().onClick();
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! component->isRemoving(); }, 60000));

    // The written caption is untouched and still listed, unchecked.
    const auto caption = folder.getChildFile ("caption.jpg");
    // Files whose description was removed leave the list, so of four entries the unchecked caption
    // remains.
    ASSERT_EQ (model().getEntries().size(), 1u) << component->getStatusText();
    EXPECT_EQ (model().getEntries()[0].path, caption.getFullPathName());
    EXPECT_FALSE (model().getEntries()[0].checked);
    EXPECT_EQ (bytesOf (caption), before[caption.getFullPathName()]);

    for (const auto& p : photos)
    {
        if (p.kind != DescriptionKind::written)
        {
            EXPECT_EQ (TestSupport::exiv2CliDescription (folder.getChildFile (p.name)), "") << p.name;
        }
    }

    EXPECT_TRUE (AppProperties::getJournalFile().existsAsFile()) << "the window's removal writes the undo journal";

    // The menu names what Undo takes back.
    const auto offered = undoInfo();
    const juce::String named = offered.shortName;
    // Takes the text after the last ", " and keeps its digits: "12:34)" gives "1234", which has
    // four. How the digits are separated is left open.
    EXPECT_TRUE (named.startsWith ("Undo Remove Descriptions (3 files, ") && named.endsWith (")")
                 && named.fromLastOccurrenceOf (", ", false, false).retainCharacters ("0123456789").length() == 4) << named;
    EXPECT_EQ (offered.flags & juce::ApplicationCommandInfo::isDisabled, 0);

    // Ctrl+Z: in the background, then every file as it was and listed again.
    EXPECT_TRUE (press (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    // A quick restore may be over before this line, so either the running state or its final
    // message will do.
    EXPECT_TRUE (component->isRestoring() || component->getStatusText().startsWith ("Descriptions restored"));
    // The restored files are listed again after the restore itself, so the wait covers both.
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! component->isRestoring() && scanned(); }, 60000))
        << component->getStatusText();

    EXPECT_TRUE (component->getStatusText().startsWith ("Descriptions restored to 3 files")) << component->getStatusText();

    for (const auto& [path, bytes] : before)
        EXPECT_TRUE (bytesOf (juce::File (path)) == bytes) << path;

    // The kept caption stays unchecked in the new list.
    for (const auto& entry : model().getEntries())
        EXPECT_EQ (entry.checked, entry.path != caption.getFullPathName()) << entry.path;

    // Nothing is left to take back: the command says so, and a second undo
    // changes nothing.
    EXPECT_EQ (undoInfo().shortName, "Undo Remove Descriptions");
    EXPECT_NE (undoInfo().flags & juce::ApplicationCommandInfo::isDisabled, 0);
    // Called directly because the menu command is disabled now. It still returns true and ends
    // with the "Nothing to undo." message instead of failing.
    EXPECT_TRUE (component->undoRemoval());
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! component->isRestoring(); }, 60000));
    EXPECT_EQ (component->getStatusText(), "Nothing to undo.");

    for (const auto& [path, bytes] : before)
        EXPECT_TRUE (bytesOf (juce::File (path)) == bytes) << path;
}

TEST_F (KeepAndUndo, ThreeRemovalsComeBackWithThreeUndosAndAFreshWindowListsWhatCameBack)
{
    AppProperties::getJournalFile().deleteFile();
    TestSupport::TemporaryFolder temp;
    const auto folder = temp.get();

    struct Photo { const char* sample; const char* name; DescriptionKind kind; };
    const Photo photos[] = {
        { "jpg/exif-org/olympus-c960.jpg",    "olympus.jpg", DescriptionKind::cameraText },
        { "jpg/Konica_Minolta_DiMAGE_Z3.jpg", "konica.jpg",  DescriptionKind::cameraText },
        { "jpg/Nikon_COOLPIX_P1.jpg",         "nikon.jpg",   DescriptionKind::blank },
        { "jpg/long_description.jpg",         "caption.jpg", DescriptionKind::written },
    };

    // The times are kept beside the bytes because undo has to bring back all three.
    struct Original { juce::MemoryBlock bytes; struct timespec accessed, modified; };
    std::map<juce::String, Original> originals;

    for (const auto& p : photos)
    {
        const auto file = folder.getChildFile (p.name);
        ASSERT_TRUE (TestSupport::corpusFolder().getChildFile (p.sample).copyFileTo (file));

        // From 2015, read last a month later: a read would move the access
        // time, so the test reads the bytes first.
        const struct timespec times[2] { { 1433147400, 111 }, { 1430474400, 222 } };
        // The array's order is fixed by utimensat: access time first, then modification time. The
        // odd nanoseconds, 111 and 222, show whether a restore keeps the part below a second.
        originals[p.name] = { bytesOf (file), times[0], times[1] };
        ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
    }

    component->getDropComponent().addPaths (juce::StringArray (folder.getFullPathName()));
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! model().isScanning() && model().getEntries().size() == 4; }, 60000));

    // Camera texts, then the blank one, then the written caption.
    for (const auto kind : { DescriptionKind::cameraText, DescriptionKind::blank, DescriptionKind::written })
    {
        // Checks the rows of one kind and unchecks the others, so each pass is a removal of its
        // own: two files, then one, then one.
        model().setChecks ([kind] (size_t, const ImageListModel::Entry& entry) { return entry.kind == kind; });
        component->getRemoveButton().onClick();
        // Each removal has to end before the next begins, so that the journal holds three separate
        // ones to undo.
        ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! component->isRemoving(); }, 60000));
    }

    for (const auto& p : photos)
        ASSERT_EQ (TestSupport::exiv2CliDescription (folder.getChildFile (p.name)), "") << p.name;

    // A fresh window, with nothing listed.
    component = nullptr;
    // The old window is destroyed first, since it uses this model. With both gone, the new window
    // can learn what to undo from the journal on disk and not from memory.
    ImageListModel::deleteInstance();
    component = std::make_unique<MainComponent>();

    const auto same = [] (const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    juce::StringArray listedSoFar;

    // The reverse of the order of removal, as each undo takes back the latest one that is left.
    // The number is how many files that removal changed.
    for (const auto& [kind, files] : { std::pair { DescriptionKind::written, 1 }, std::pair { DescriptionKind::blank, 1 },
                                       std::pair { DescriptionKind::cameraText, 2 } })
    {
        const juce::String named = undoInfo().shortName;
        EXPECT_TRUE (named.startsWith ("Undo Remove Descriptions (" + juce::String (files) + (files == 1 ? " file, " : " files, "))) << named;
        EXPECT_EQ (undoInfo().flags & juce::ApplicationCommandInfo::isDisabled, 0);

        EXPECT_TRUE (press (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
        // Waits for the scan as well as the restore, because the list is compared further down.
        ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! component->isRestoring() && ! model().isScanning(); }, 60000));
        EXPECT_TRUE (component->getStatusText().startsWith ("Descriptions restored to " + juce::String (files)))
            << component->getStatusText();

        for (const auto& p : photos)
        {
            if (p.kind != kind)
                continue;

            const auto file = folder.getChildFile (p.name);
            struct stat info {};
            // The times are read before bytesOf() opens the file, since that read could move the
            // access time.
            ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_TRUE (same (info.st_atim, originals[p.name].accessed)) << p.name;
            EXPECT_TRUE (same (info.st_mtim, originals[p.name].modified)) << p.name;
            EXPECT_TRUE (bytesOf (file) == originals[p.name].bytes) << p.name;
            // Grows from round to round, to 1, 2 and then 4 paths: a later undo must add to the
            // list and not replace what an earlier one brought back.
            listedSoFar.add (file.getFullPathName());
        }

        // Listed as a scan of their folder lists them.
        juce::StringArray listed;

        for (const auto& entry : model().getEntries())
            listed.add (entry.path);

        // Both lists are sorted the same way, so the comparison is about which files are listed
        // and how often, not about their order.
        listed.sort (false);
        listedSoFar.sort (false);
        EXPECT_EQ (listed, listedSoFar);
    }

    // Three undos have used up the three removals, so the command is disabled and its name no
    // longer gives a count.
    EXPECT_NE (undoInfo().flags & juce::ApplicationCommandInfo::isDisabled, 0) << "nothing is left to undo";
    EXPECT_EQ (undoInfo().shortName, "Undo Remove Descriptions");
}
