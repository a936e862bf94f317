/*
 * Checks the wording of the status band, first as plain functions and then in a running main
 * component. The BandText tests pass in made-up entries, runs, results and notes and compare whole
 * sentences. The StatusBandTest tests copy sample photos into a temporary folder, have the
 * component scan it, then check, remove or restore, and read the band's text and tooltip. Scans,
 * removals and restores finish while the message loop runs, so each step waits for its end before
 * the band is read.
 */
#include "support/TestSupport.h"

#include "MainComponentFixture.h"
#include "app/BandText.h"
#include "app/CommandIDs.h"
#include "metadata/ExivLibrary.h"
#include "metadata/RemovalTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    // Path and text are the same for each entry, since the sentences tested with it depend only on
    // kind and check.
    ImageListModel::Entry entryOf (DescriptionKind kind, bool checked)
    {
        ImageListModel::Entry entry ("/p/x.jpg", "text", {}, kind);
        entry.checked = checked;
        return entry;
    }

    class StatusBandTest : public MainComponentFixture
    {
    protected:
        /** Drops the folder and waits until its scan has been listed. */
        void scanAndWait (const juce::File& folder)
        {
            int notifications = 0;
            const auto token = model().addListener ([&] (const ImageListModel*) { ++notifications; });
            component->getDropComponent().addPaths (juce::StringArray (folder.getFullPathName()));
            // Both conditions are needed: a model that is not scanning may simply not have begun,
            // and a notification may come while the scan is still running.
            ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return notifications > 0 && ! model().isScanning(); }));
            model().removeListener (token);
        }

        bool invoke (juce::CommandID id) { return component->getCommandManager().invokeDirectly (id, false); }

        /** Three camera texts, a blank and a written caption, as cameras wrote them. */
        juce::File copyFiveKinds()
        {
            for (const auto* name : { "Konica_Minolta_DiMAGE_Z3.jpg", "Samsung_Digimax_i50_MP3.jpg", "WWL_(Polaroid)_ION230.jpg",
                                      "Nikon_COOLPIX_P1.jpg", "long_description.jpg" })
                EXPECT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg").getChildFile (name).copyFileTo (temp / name)) << name;

            return temp.get();
        }

        // Google Test makes a new fixture for each test, so each one starts with an empty folder
        // of its own.
        TestSupport::TemporaryFolder temp;
    };
}

TEST (BandText, CountsWithThousandsSeparators)
{
    struct Case { size_t number; const char* text; };

    // 999 and 1000 are the two sides of the first separator. 1234567 shows that the groups of
    // three are counted from the right.
    for (const auto& c : { Case { 0, "0" }, Case { 7, "7" }, Case { 999, "999" }, Case { 1000, "1,000" },
                           Case { 12345, "12,345" }, Case { 1234567, "1,234,567" } })
        EXPECT_EQ (BandText::count (c.number), c.text);

    EXPECT_EQ (BandText::files (1), "1 file");
    // Only 1 takes the singular, so zero files read as a plural.
    EXPECT_EQ (BandText::files (0), "0 files");
    EXPECT_EQ (BandText::files (5422), "5,422 files");
}

TEST (BandText, TheUndoCommandNamesWhatItTakesBack)
{
    // juce::Time counts months from 0, so 11 is December, which is why the expected texts below
    // say 2026-12.
    const juce::Time now (2026, 11, 14, 17, 30, 0);
    JournalHistory::Run run;
    run.files = 1984;
    // The command offers what is still to be restored: 1984 - 64 = 1920 files.
    run.restored = 64;
    run.started = juce::Time (2026, 11, 14, 8, 55, 12);

    EXPECT_EQ (BandText::undoCommand (nullptr, now), "Undo Remove Descriptions");
    // A run of the same day is told by its time alone. The date is added only for another day.
    EXPECT_EQ (BandText::undoCommand (&run, now), "Undo Remove Descriptions (1,920 files, 08:55)") << "the files not restored yet";

    run.started = juce::Time (2026, 11, 13, 8, 55, 12);
    EXPECT_EQ (BandText::undoCommand (&run, now), "Undo Remove Descriptions (1,920 files, 2026-12-13 08:55)") << "another day";

    // Day and month are the same as now, so this fails if the year is left out when the days are
    // compared.
    run.started = juce::Time (2025, 11, 14, 8, 55, 12);
    EXPECT_EQ (BandText::undoCommand (&run, now), "Undo Remove Descriptions (1,920 files, 2025-12-14 08:55)") << "a year before";

    // Resetting the run clears its start time as well, so only the count is left in the brackets.
    run = {};
    run.files = 1;
    EXPECT_EQ (BandText::undoCommand (&run, now), "Undo Remove Descriptions (1 file)") << "a run without its marker's time";
}

TEST (BandText, SaysWhatTheListHoldsByKind)
{
    using K = DescriptionKind;
    struct Case { std::vector<ImageListModel::Entry> entries; const char* text; };

    // Kinds are named in a fixed order, camera text, blank, written, and a kind without files is
    // left out. The written ones among the checked are mentioned only if there are any, since the
    // third case has a written file that is unchecked and ends at "2 checked".
    const Case cases[] = {
        { { entryOf (K::written, true) }, "1 file with a description: 1 written; 1 checked (1 written)" },
        { { entryOf (K::written, true), entryOf (K::written, false), entryOf (K::cameraText, true) },
          "3 files with a description: 1 camera text, 2 written; 2 checked (1 written)" },
        { { entryOf (K::cameraText, true), entryOf (K::cameraText, false), entryOf (K::blank, true), entryOf (K::written, false) },
          "4 files with a description: 2 camera text, 1 blank, 1 written; 2 checked" },
        { { entryOf (K::blank, false), entryOf (K::blank, false) }, "2 files with a description: 2 blank; 0 checked" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (BandText::found (c.entries), c.text);

    std::vector<ImageListModel::Entry> many (5422, entryOf (K::cameraText, true));
    // The first 100 entries become blank and the next 22 written and unchecked. That leaves 5422 -
    // 122 = 5300 camera texts, and 5422 - 22 = 5400 checked files.
    std::fill_n (many.begin(), 100, entryOf (K::blank, true));
    std::fill_n (many.begin() + 100, 22, entryOf (K::written, false));
    EXPECT_EQ (BandText::found (many), "5,422 files with a description: 5,300 camera text, 100 blank, 22 written; 5,400 checked");
}

// The words shown follow the kind of failure, not the detailed reason, so files that failed with
// different details can be counted together.
TEST (BandText, AFailedFileIsGivenTheReasonThatHoldsAndTheSummaryCountsIt)
{
    using Failure = DescriptionRemoval::Failure;
    struct Case { Failure failure; const char* detail; const char* words; };

    // The details as the removal writes them.
    const Case cases[] = {
        { Failure::formatCannotBeWritten, "this file format cannot be written, and the description cannot be taken out in place: a second description",
          "format cannot be written" },
        { Failure::notVerified, "the rewritten file still carries a description", "change could not be verified" },
        { Failure::notVerified, "the rewritten file does not open as the same kind of image", "change could not be verified" },
        { Failure::formatCannotBeWritten, "exiv2's writer would make the file larger", "format cannot be written" },
        { Failure::readOnly, "permission denied", "read-only" },
    };

    RemovalJob::Summary summary;

    for (const auto& c : cases)
    {
        DescriptionRemoval::Result result;
        result.outcome = DescriptionRemoval::Outcome::failed;
        result.failure = c.failure;
        result.reason = c.detail;
        EXPECT_EQ (BandText::reasonOf (result), c.words) << c.detail;

        summary.tally.add (result);
        // Keyed by failure and wording, so the two unverified files add to one count, and so do
        // the two whose format cannot be written.
        ++summary.failureReasons[{ c.failure, BandText::reasonOf (result) }];
    }

    // The parts add up to the total, 1 + 2 + 2 = 5. They do not follow the order of the cases,
    // where the read-only file comes last.
    EXPECT_EQ (BandText::afterRemoval (summary),
               "Descriptions removed from 0 files; 5 could not be changed: 1 read-only, 2 format cannot be written, 2 change could not be verified.");
}

TEST (BandText, SaysWhatTheMendingOfAnInterruptedRunDidNamingTheFilesLeftAlone)
{
    const auto notes = [] (int setRight, int leftAlone)
    {
        std::vector<JournalMending::Note> made;

        for (int i = 0; i < leftAlone; ++i)
            made.push_back ({ "/photos/" + juce::String::charToString ((juce::juce_wchar) ('a' + i)) + ".jpg", "changed since", true });

        // The files set right are put in front of those left alone, so the notes arrive in the
        // opposite order to the one the list has to show.
        for (int i = 0; i < setRight; ++i)
            made.insert (made.begin(), { "/photos/set-" + juce::String (i) + ".jpg", "its old bytes are back", false });

        return made;
    };

    struct Case { int setRight, leftAlone; const char* text; };
    // Up to three files left alone are named and the rest are counted: five give a, b and c, then
    // "2 more". The files set right are counted but not named, and without any notes the text is
    // empty.
    const Case cases[] = {
        { 0, 0, "" },
        { 1, 0, "; 1 file that an interrupted earlier run had left half written was set right (point here for the list)" },
        { 2, 1, "; 2 files that an interrupted earlier run had left half written were set right; "
                "1 file it was changing was left alone: a.jpg (point here for the list)" },
        { 0, 3, "; 3 files that an interrupted earlier run was changing were left alone: a.jpg, b.jpg, c.jpg (point here for the list)" },
        { 0, 5, "; 5 files that an interrupted earlier run was changing were left alone: a.jpg, b.jpg, c.jpg and 2 more "
                "(point here for the list)" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (BandText::mending (notes (c.setRight, c.leftAlone)), c.text) << c.setRight << " set right, " << c.leftAlone << " left alone";

    // On pointing: the files left alone first, each with its path and why.
    EXPECT_EQ (BandText::mendingList (notes (1, 2)),
               "Left alone: /photos/a.jpg: changed since\nLeft alone: /photos/b.jpg: changed since\n"
               "Set right: /photos/set-0.jpg: its old bytes are back");
    // The second argument limits the lines: of five notes two are written out, and the remaining
    // three are only counted.
    EXPECT_EQ (BandText::mendingList (notes (0, 5), 2), "Left alone: /photos/a.jpg: changed since\nLeft alone: /photos/b.jpg: changed since\nand 3 more");
}

TEST_F (StatusBandTest, AfterAScanTheBandCountsTheKindsAndFollowsTheChecks)
{
    scanAndWait (copyFiveKinds());
    ASSERT_EQ (model().getEntries().size(), 5u);
    EXPECT_EQ (component->getStatusText(), "5 files with a description: 3 camera text, 1 blank, 1 written; 5 checked (1 written)");

    // The command unchecks the one written caption and keeps the three camera texts and the blank,
    // hence 4 checked.
    EXPECT_TRUE (invoke (CommandIDs::checkCameraTextAndBlanksOnly));
    EXPECT_EQ (component->getStatusText(), "5 files with a description: 3 camera text, 1 blank, 1 written; 4 checked");

    EXPECT_TRUE (invoke (CommandIDs::uncheckAll));
    EXPECT_EQ (component->getStatusText(), "5 files with a description: 3 camera text, 1 blank, 1 written; 0 checked");

    // A removal's summary stands until the checks change again.
    EXPECT_TRUE (invoke (CommandIDs::checkCameraTextAndBlanksOnly));
    // Calls the button's handler directly, which starts the removal at once. The wait below allows
    // 30 seconds for the files to be rewritten.
    component->getRemoveButton().onClick();
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! component->isRemoving(); }, 30000));
    EXPECT_EQ (component->getStatusText(), "Descriptions removed from 4 files.");

    EXPECT_TRUE (invoke (CommandIDs::checkAll));
    // The four files whose descriptions were removed have left the list, so the check of the
    // remaining written caption brings back a count of one.
    EXPECT_EQ (component->getStatusText(), "1 file with a description: 1 written; 1 checked (1 written)");
}

TEST_F (StatusBandTest, WithTheSettingOnANewListStartsWithItsWrittenCaptionsUnchecked)
{
    // Turned on before the folder is added, since the setting acts when a new list is made and not
    // on one already shown.
    EXPECT_TRUE (invoke (CommandIDs::checkOnlyCameraTextAtStart));
    EXPECT_TRUE (AppProperties::getInstance()->checksOnlyCameraTextAtStart()) << "kept in the settings";

    const auto folder = copyFiveKinds();
    scanAndWait (folder);
    EXPECT_EQ (component->getStatusText(), "5 files with a description: 3 camera text, 1 blank, 1 written; 4 checked");

    // A written caption checked by hand stays checked when listed again.
    EXPECT_TRUE (invoke (CommandIDs::checkAll));
    // The same folder is scanned again with the setting still on. The check made by hand has to
    // win over the setting, so all five stay checked.
    model().setPaths (juce::StringArray (folder.getFullPathName()));
    // This wait looks only at isScanning, so it depends on setPaths having begun the scan by the
    // time it returns.
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! model().isScanning(); }));
    EXPECT_EQ (component->getStatusText(), "5 files with a description: 3 camera text, 1 blank, 1 written; 5 checked (1 written)");

    // The command is a toggle, so a second call turns the setting off again.
    EXPECT_TRUE (invoke (CommandIDs::checkOnlyCameraTextAtStart));
    EXPECT_FALSE (AppProperties::getInstance()->checksOnlyCameraTextAtStart());
}

TEST_F (StatusBandTest, PathsTheScanCouldNotReadAreCountedAndListedOnRequest)
{
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg").copyFileTo (temp / "photo.jpg"));

    // A sidecar too large to read: refused, whoever runs the test.
    juce::MemoryOutputStream packet;
    packet << "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>";
    // 17 << 20 is 17 x 1,048,576 = 17,825,792 bytes of blanks, which is over the 16 MiB named in
    // the tooltip, so the size alone causes the refusal.
    packet << juce::String::repeatedString (" ", 17 << 20) << "</x:xmpmeta>";
    ASSERT_TRUE ((temp / "big.xmp").replaceWithData (packet.getData(), packet.getDataSize()));

    scanAndWait (temp.get());
    // The sidecar adds nothing to the files counted. It appears only as the path at the end of the
    // sentence, and the tooltip gives its name and the reason.
    EXPECT_EQ (component->getStatusText(), "1 file with a description: 1 camera text; 1 checked; 1 path could not be read (point here for the list)");
    EXPECT_TRUE (component->getStatusTooltip().contains ((temp / "big.xmp").getFullPathName() + ": an XMP sidecar larger than 16 MiB, not read"))
        << component->getStatusTooltip();

    // A scan that reads everything says nothing of it.
    ASSERT_TRUE ((temp / "big.xmp").deleteFile());
    model().setPaths (juce::StringArray (temp.get().getFullPathName()));
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! model().isScanning(); }));
    EXPECT_EQ (component->getStatusText(), "1 file with a description: 1 camera text; 1 checked");
    // With nothing more to list, the tooltip repeats the band's text.
    EXPECT_EQ (component->getStatusTooltip(), component->getStatusText());
}

TEST_F (StatusBandTest, ARemovalAfterAnInterruptedOneSaysWhatItSetRightAndPointsAtWhatItLeftAlone)
{
    ExivLibrary::initialise();
    // The same journal file that the window uses, so the new window below finds the interrupted
    // runs in it.
    const auto journal = AppProperties::getJournalFile();
    const auto mended = RemovalTestSupport::copySample ("jpg/long_description.jpg", temp / "mended.jpg");
    const auto changed = RemovalTestSupport::copySample ("jpg/long_description.jpg", temp / "changed.jpg");
    RemovalTestSupport::copySample ("jpg/Konica_Minolta_DiMAGE_Z3.jpg", temp / "plain.jpg");

    // The window's own journal, left by removals killed between two spans;
    // another program wrote into one of the files since. They are killed
    // before the window starts: under ThreadSanitizer a process forked from
    // one with threads running cannot start threads of its own.
    component = nullptr;
    ImageListModel::deleteInstance();
    ASSERT_TRUE (RemovalTestSupport::killRemovalsBetweenSpans (journal, { mended, changed }));
    component = std::make_unique<MainComponent>();

    auto edited = TestSupport::bytesOf (changed);
    // An XOR with a value other than zero changes the byte whatever it was, 0x00 to 0x55 for
    // example, while the file keeps its size.
    static_cast<char*> (edited.getData())[4] ^= 0x55;
    ASSERT_TRUE (changed.replaceWithData (edited.getData(), edited.getSize()));

    scanAndWait (temp.get());
    // The mending happens as part of this new removal, so its outcome is told at the end of the
    // removal's own summary.
    component->getRemoveButton().onClick();
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! component->isRemoving(); }, 60000));

    const auto text = component->getStatusText();
    EXPECT_TRUE (text.contains ("; 1 file that an interrupted earlier run had left half written was set right; "
                                "1 file it was changing was left alone: changed.jpg (point here for the list).")) << text;
    const auto tooltip = component->getStatusTooltip();
    // The tooltip repeats the band's whole text, then has an empty line and the list, with the
    // file left alone ahead of the one set right.
    EXPECT_TRUE (tooltip.startsWith (text + "\n\nLeft alone: " + changed.getFullPathName() + ": ")) << tooltip;
    EXPECT_TRUE (tooltip.contains ("left as it is")) << tooltip;
    EXPECT_TRUE (tooltip.contains ("Set right: " + mended.getFullPathName() + ": ")) << tooltip;
}

// Goes through a new window, a scan, a removal and a restore. The band has to follow the work from
// the moment it starts and stop when it ends.
TEST_F (StatusBandTest, NoTimerRunsWhileNothingDoes)
{
    auto& band = component->getBand();
    EXPECT_FALSE (band.isFollowingWork()) << "a new window";
    EXPECT_FALSE (component->getTooltips().isWaiting()) << "no pointer moving over the window, nothing waits for it";

    const auto folder = copyFiveKinds();
    component->getDropComponent().addPaths (juce::StringArray (folder.getFullPathName()));
    // Read before the message loop has run again, so the band has to start following within the
    // call that adds the path.
    EXPECT_TRUE (band.isFollowingWork()) << "a scan is counted as it goes";
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! model().isScanning(); }));
    // The scan's end is seen in the model first, so the band gets a moment to hear of it and stop.
    TestSupport::runMessageLoopFor (100);
    EXPECT_FALSE (band.isFollowingWork()) << "after the scan";
    EXPECT_FALSE (component->getProgressBar().isVisible()) << "a visible bar animates on a timer of its own";

    component->getRemoveButton().onClick();
    EXPECT_TRUE (band.isFollowingWork()) << "a removal's progress";
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! component->isRemoving(); }, 30000));
    EXPECT_FALSE (band.isFollowingWork()) << "after the removal";

    ASSERT_TRUE (component->undoRemoval());
    EXPECT_TRUE (band.isFollowingWork()) << "a restore's progress";
    // A restore is followed by a scan that lists its files again, so the wait covers both before
    // the band is expected to be idle.
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! component->isRestoring() && ! model().isScanning(); }, 30000));
    TestSupport::runMessageLoopFor (100);
    EXPECT_FALSE (band.isFollowingWork()) << "after the restore and the scan that lists its files again";
    EXPECT_FALSE (component->getProgressBar().isVisible());
}
