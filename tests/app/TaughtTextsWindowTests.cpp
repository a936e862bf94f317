/*
 * Checks that a kind chosen for a text in the texts view reaches the image list, the tooltips, the
 * list file beside the settings and the command-line tool. The fixture prepares three photos,
 * clears the list file before and after each test and waits for a scan to finish. Tests then
 * choose menu items and read the results through helpers that find rows by text and entries by
 * file. Since choices live in a file shared by window and tool, a check may span a new window or a
 * new process.
 */
#include "support/TestSupport.h"

#include "MainComponentFixture.h"
#include "app/CommandIDs.h"
#include "app/ReviewPanel.h"
#include "imagelist/ImageListBox.h"
#include "settings/AppProperties.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
    juce::String quoted (const juce::File& file) { return TestSupport::shellQuote (file.getFullPathName()); }

    // Plain values copied out of a juce::PopupMenu, so that one EXPECT_EQ compares a whole menu,
    // order included.
    struct MenuItem
    {
        juce::String name;
        bool enabled, ticked;

        bool operator== (const MenuItem& other) const { return name == other.name && enabled == other.enabled && ticked == other.ticked; }
    };

    // Must stay in the namespace of MenuItem: gtest finds it there by argument-dependent lookup
    // and prints readable items when two menus differ.
    std::ostream& operator<< (std::ostream& stream, const MenuItem& item)
    {
        return stream << item.name << (item.enabled ? "" : " (disabled)") << (item.ticked ? " (ticked)" : "");
    }

    std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuItem> items;

        // The iterator stands before the first item until next() is called, so getItem() is valid
        // only inside the loop. It does not descend into submenus.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            items.push_back ({ it.getItem().text, it.getItem().isEnabled, it.getItem().isTicked });

        return items;
    }

    /** The window over a folder of three photos: a Canon's "hdr", which the
        rules call written, an Olympus camera text and a caption. */
    class TaughtTextsWindow : public MainComponentFixture
    {
    protected:
        // The base has already made the component when this body runs, but nothing has been
        // scanned, so deleting the list here is early enough. Checks are EXPECT because the ASSERT
        // macros return and cannot be used in a constructor.
        TaughtTextsWindow()
        {
            AppProperties::getCameraTextsFile().deleteFile();
            EXPECT_TRUE (folder.createDirectory().wasOk());
            EXPECT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Canon_40D.jpg").copyFileTo (hdr));
            EXPECT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/exif-org/olympus-c960.jpg").copyFileTo (olympus));
            EXPECT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/tests/33-type_error.jpg").copyFileTo (caption));

            int status = -1;
            TestSupport::run ("exiv2 -M'set Exif.Image.ImageDescription hdr' " + quoted (hdr), &status);
            EXPECT_EQ (status, 0);

            // The table makes cell components only for rows on screen, so without a size
            // tableTooltipOf() would find none.
            component->setSize (1200, 700);
            scan();
        }

        /** The tests share a home: the next one starts with no list. */
        ~TaughtTextsWindow() override
        {
            AppProperties::getCameraTextsFile().deleteFile();
        }

        /** Shows the folder, or lists it again as a second drop would. */
        void scan()
        {
            if (model().getPathsOfLatestScan().isEmpty())
                component->getDropComponent().addPaths ({ folder.getFullPathName() });
            else
                model().setPaths ({ folder.getFullPathName() });

            // On a second scan the three entries of the first may still be there, so the count
            // alone would be met at once; isScanning() makes the wait cover the new scan.
            EXPECT_TRUE (TestSupport::runMessageLoopUntil ([] { return ! model().isScanning() && model().getEntries().size() == 3; }, 30000));
        }

        TextsView& texts() { return component->getReviewPanel().getTextsView(); }

        // The index of a group serves as its row in the view. Tests ask again for each use instead
        // of keeping the number, since a choice or a scan may rearrange the groups. An unknown
        // text gives -1.
        int rowOf (const juce::String& text)
        {
            const auto& groups = texts().getGroups().getGroups();

            for (size_t i = 0; i < groups.size(); ++i)
                if (groups[i].text.trim() == text)
                    return (int) i;

            return -1;
        }

        // The reference points into the model's entries, so read it at once and call again after a
        // change. An unlisted file fails the test and yields a static empty entry, which outlives
        // the call.
        const ImageListModel::Entry& entryOf (const juce::File& file)
        {
            for (const auto& entry : model().getEntries())
                if (entry.path == file.getFullPathName())
                    return entry;

            static const ImageListModel::Entry none;
            ADD_FAILURE() << file.getFullPathName() << " is not listed";
            return none;
        }

        // Runs the tool in a process of its own, which can know a choice only from the disk.
        // Stderr is mixed in on purpose: a message is not JSON, so it adds a blank name and kind
        // and spoils the comparison. Sorting makes the result independent of the scan order.
        juce::String cliKinds()
        {
            juce::StringArray kinds;

            for (const auto& line : juce::StringArray::fromLines (TestSupport::run (TestSupport::shellQuote (LINTWICK_CLI_BINARY) + " scan --json "
                                                                                    + quoted (folder) + " 2>&1")))
                if (line.isNotEmpty())
                    kinds.add (juce::File (juce::JSON::parse (line)["path"].toString()).getFileName() + " " + juce::JSON::parse (line)["kind"].toString());

            kinds.sort (false);
            return kinds.joinIntoString (", ");
        }

        // Asks the view's model directly, so the row need not be on screen, unlike in
        // tableTooltipOf().
        juce::String tooltipOf (const juce::String& text)
        {
            return texts().getModel()->getCellTooltip (rowOf (text), TextsView::textColumnId);
        }

        /** The tooltip of the file's description in the table. */
        juce::String tableTooltipOf (const juce::File& file)
        {
            auto& table = component->getImageListBox();
            // Brings rows and cells up to date with the entries first. Rows are then mapped
            // through entryAtRow(), as a row number is not an index into the entries.
            table.updateContent();

            for (int row = 0; row < table.getNumRows(); ++row)
                if (model().getEntries()[(size_t) table.entryAtRow (row)].path == file.getFullPathName())
                    if (auto* cell = dynamic_cast<juce::SettableTooltipClient*> (table.getCellComponent (ImageListBox::descriptionColumnId, row)))
                        return cell->getTooltip();

            return "(no cell)";
        }

        // Order matters: members are initialised as declared, and folder is built from temp, the
        // three files from folder.
        TestSupport::TemporaryFolder temp;
        const juce::File folder = temp / "photos";
        const juce::File hdr = folder.getChildFile ("hdr.jpg"), olympus = folder.getChildFile ("olympus.jpg"),
                         caption = folder.getChildFile ("caption.jpg");
    };
}

TEST_F (TaughtTextsWindow, ATextTaughtInTheWindowIsKeptAndTheCommandLineUsesIt)
{
    // The test turns both kinds round, so it proves something only if they start as the rules tell
    // them.
    ASSERT_EQ (entryOf (hdr).kind, DescriptionKind::written);
    EXPECT_EQ (cliKinds(), "caption.jpg written, hdr.jpg written, olympus.jpg cameraText");
    EXPECT_EQ (tooltipOf ("hdr"), "hdr");
    // The texts view groups texts as their kinds are told: trimmed.
    EXPECT_EQ (tooltipOf ("OLYMPUS DIGITAL CAMERA"), "OLYMPUS DIGITAL CAMERA\ncamera text: a text cameras write");

    // Nothing is ticked although the text counts as written: a tick marks the user's choice, not
    // the kind in force. Without a choice there is nothing to undo either.
    EXPECT_EQ (itemsOf (texts().contextMenuForRow (rowOf ("hdr"))),
               (std::vector<MenuItem> { { "Treat as Camera Text", true, false }, { "Treat as Written", true, false }, { "Use the Rules Again", false, false } }));

    texts().chooseMenuItem (rowOf ("hdr"), TextsView::treatAsCameraTextItem);
    texts().chooseMenuItem (rowOf ("OLYMPUS DIGITAL CAMERA"), TextsView::treatAsWrittenItem);

    EXPECT_EQ (entryOf (hdr).classification(), (Classification { DescriptionKind::cameraText, KindSource::yourList }));
    EXPECT_EQ (entryOf (olympus).classification(), (Classification { DescriptionKind::written, KindSource::yourList }));
    EXPECT_EQ (tooltipOf ("hdr"), "hdr\ncamera text: your list");
    EXPECT_EQ (tableTooltipOf (hdr), "hdr\ncamera text: your list");
    // The untouched caption is the control: written by no rule, it gets no line about its kind,
    // only the one about its copy.
    EXPECT_EQ (tableTooltipOf (caption), "El cielo sobre Berlin (Heaven above Berlin)\nalso in XMP");
    EXPECT_EQ (tooltipOf ("OLYMPUS DIGITAL CAMERA"), "OLYMPUS DIGITAL CAMERA\nwritten: your list");
    EXPECT_EQ (itemsOf (texts().contextMenuForRow (rowOf ("hdr"))),
               (std::vector<MenuItem> { { "Treat as Camera Text", true, true }, { "Treat as Written", true, false }, { "Use the Rules Again", true, false } }));

    // "Check Camera Text and Blanks Only" follows the choice.
    ASSERT_TRUE (component->getCommandManager().invokeDirectly (CommandIDs::checkCameraTextAndBlanksOnly, false));
    // The command was invoked synchronously, so the checks are already set. By the rules alone the
    // result would be the reverse for these two files.
    EXPECT_TRUE (entryOf (hdr).checked);
    EXPECT_FALSE (entryOf (olympus).checked);
    EXPECT_FALSE (entryOf (caption).checked);

    // The file beside the settings holds it, readably, and the command
    // line, with no option, follows it.
    const auto file = AppProperties::getCameraTextsFile();
    // Only the end is compared, which leaves the start of the file free; the leading newline makes
    // sure the first entry begins its own line.
    EXPECT_TRUE (file.loadFileAsString().endsWith ("\ncamera text: hdr\nwritten: OLYMPUS DIGITAL CAMERA\n")) << file.loadFileAsString();
    EXPECT_EQ (cliKinds(), "caption.jpg written, hdr.jpg cameraText, olympus.jpg written");

    // A window started anew remembers it.
    component = nullptr;
    // The component went first because it works on this model. With the instance gone too, the
    // choices can come back only from the file.
    ImageListModel::deleteInstance();
    component = std::make_unique<MainComponent>();
    component->setSize (1200, 700);
    scan();
    EXPECT_EQ (entryOf (hdr).classification(), (Classification { DescriptionKind::cameraText, KindSource::yourList }));
    EXPECT_EQ (entryOf (olympus).kind, DescriptionKind::written);

    // And forgets it when told to.
    texts().chooseMenuItem (rowOf ("hdr"), TextsView::useTheRulesItem);
    EXPECT_EQ (entryOf (hdr).classification(), (Classification { DescriptionKind::written, KindSource::noRule }));
    EXPECT_FALSE (file.loadFileAsString().contains ("hdr"));
    // Only the choice for hdr was withdrawn; the Olympus text is still written by the list, so all
    // three agree.
    EXPECT_EQ (cliKinds(), "caption.jpg written, hdr.jpg written, olympus.jpg written");
}

TEST_F (TaughtTextsWindow, AListThatCannotBeUsedIsNeitherUsedNorWritten)
{
    const auto file = AppProperties::getCameraTextsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText ("camera text: hdr\n", false, false, "\n"));
    // Set explicitly, because the usual umask takes the write permission for others from a new
    // file.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0666), 0);

    scan();
    EXPECT_EQ (entryOf (hdr).kind, DescriptionKind::written);
    EXPECT_EQ (model().getCameraTextsProblem(), "other users may write it");

    EXPECT_EQ (itemsOf (texts().contextMenuForRow (rowOf ("hdr"))),
               (std::vector<MenuItem> { { "Treat as Camera Text", false, false }, { "Treat as Written", false, false },
                                        { "Use the Rules Again", false, false },
                                        { "Your list of texts cannot be used: other users may write it", false, false } }));

    // Calls the handler past the disabled menu item, so the refusal has to hold there too, and the
    // file must keep its exact text.
    texts().chooseMenuItem (rowOf ("OLYMPUS DIGITAL CAMERA"), TextsView::treatAsWrittenItem);
    EXPECT_EQ (entryOf (olympus).kind, DescriptionKind::cameraText);
    EXPECT_EQ (file.loadFileAsString(), "camera text: hdr\n");

    // Once it is the user's alone again, the next scan uses it.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0600), 0);
    scan();
    // Contents are the same as before; only the permissions changed, so the kind now comes from
    // the list.
    EXPECT_EQ (entryOf (hdr).kind, DescriptionKind::cameraText);
    EXPECT_EQ (model().getCameraTextsProblem(), "");
}

TEST_F (TaughtTextsWindow, AMenuOnOneOfTheSelectedTextsActsOnThemAll)
{
    texts().selectRow (rowOf ("hdr"));
    // The last argument keeps the row selected before; by default selectRow() clears the others.
    texts().selectRow (rowOf ("OLYMPUS DIGITAL CAMERA"), false, false);
    ASSERT_EQ (texts().getNumSelectedRows(), 2);

    texts().chooseMenuItem (rowOf ("hdr"), TextsView::treatAsWrittenItem);
    // The kind of hdr was written already, so the changed source is what shows that the choice
    // reached it.
    EXPECT_EQ (entryOf (hdr).classification(), (Classification { DescriptionKind::written, KindSource::yourList }));
    EXPECT_EQ (entryOf (olympus).classification(), (Classification { DescriptionKind::written, KindSource::yourList }));
    EXPECT_EQ (entryOf (caption).classification(), (Classification { DescriptionKind::written, KindSource::noRule }));

    // A text not among the selected ones is the menu's alone.
    texts().selectRow (rowOf ("hdr"));
    texts().chooseMenuItem (rowOf ("El cielo sobre Berlin (Heaven above Berlin)"), TextsView::treatAsCameraTextItem);
    EXPECT_EQ (entryOf (caption).kind, DescriptionKind::cameraText);
    // The row of hdr is still the selected one, and it must not follow a menu opened elsewhere.
    EXPECT_EQ (entryOf (hdr).kind, DescriptionKind::written);
}

