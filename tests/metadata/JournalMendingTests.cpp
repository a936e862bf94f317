/*
 * Tears photos on purpose and checks how they are mended: a child process starts a removal or
 * restore and stops between two spans, and the parent then works on the same file and journal.
 * Mending is reached in three ways: through RemovalEngine, which reports by onMended, through
 * DescriptionRestore, which reports in its JournalReading, and by calling JournalMending::mend on
 * an opened journal. A killed removal is undone and a killed restore is completed, so either way
 * the photo gets its old bytes back. The results are measured against the two whole states that
 * versionsOf makes.
 */
#include "RemovalTestSupport.h"

#include "metadata/DescriptionRemoval.h"
#include "metadata/DescriptionRestore.h"
#include "metadata/ExivLibrary.h"
#include "metadata/JournalMending.h"
#include "metadata/RemovalEngine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

/* A removal or restore with a journal writes a file's changed bytes into it
   span by span. A process that dies between two spans leaves the file half
   written; the next removal or restore sets it right from the journal,
   unless the process that wrote it is still at work. */

using namespace RemovalTestSupport;
using TestSupport::TemporaryFolder;

namespace
{
    // Its erasure is several spans apart: the IFD0 entries and their text,
    // and the XMP packet's copy of the caption.
    constexpr const char* multiSpanSample = "jpg/long_description.jpg";

    struct Versions
    {
        juce::MemoryBlock before, after;
    };

    /** The sample, and the sample with its description removed as one
        removal without a journal (a patched copy) makes it. */
    Versions versionsOf (const char* sample)
    {
        // It works on a copy in a folder of its own, so the reference bytes owe nothing to the
        // file or journal under test.
        TemporaryFolder temp;
        const auto file = copySample (sample, temp / "reference.jpg");
        Versions versions { TestSupport::bytesOf (file), {} };
        EXPECT_EQ (DescriptionRemoval::removeFrom (file.getFullPathName()).outcome, DescriptionRemoval::Outcome::removed);
        versions.after = TestSupport::bytesOf (file);
        return versions;
    }

    // Runs one removal of one path with the journal and returns what was mended on the way; the
    // removal's own outcome goes into result. The journal object ends with the call, so the tests
    // can read the journal file or hand it to another process afterwards.
    std::vector<JournalMending::Note> removeWithMending (const juce::File& journalFile, const juce::String& path,
                                                         DescriptionRemoval::Result& result)
    {
        RemovalJournal journal (journalFile);
        EXPECT_TRUE (journal.beginRun());
        std::vector<JournalMending::Note> notes;
        RemovalEngine::Options options;
        options.removal.journal = &journal;
        // Both callbacks write to variables by reference, and these are used as soon as run()
        // returns, so nothing may be reported later than that.
        options.onMended = [&notes] (const JournalMending::Note& note) { notes.push_back (note); };
        RemovalEngine (options).run ({ path }, [&result] (size_t, const DescriptionRemoval::Result& r) { result = r; });
        return notes;
    }

    size_t recordsOf (const RemovalJournal::Contents& contents, const juce::String& path)
    {
        return (size_t) std::count_if (contents.records.begin(), contents.records.end(),
                                       [&path] (const JournalRecord& record) { return record.path == path; });
    }
}

TEST (JournalMending, ARemovalKilledBetweenTwoSpansIsMendedByTheNextRunAndRemovedAgain)
{
    ExivLibrary::initialise();
    TemporaryFolder temp;
    const auto versions = versionsOf (multiSpanSample);
    const auto file = copySample (multiSpanSample, temp / "photo.jpg");
    const auto journalFile = temp / "journal";
    // The inode is compared at the end: both the mending and the new removal must write into this
    // very file, not put another in its place.
    const auto inode = statOf (file).st_ino;

    ASSERT_EQ (exitStatusOf (startKilledRun (journalFile, file.getFullPathName(), false)), stoppedBetweenSpans)
        << "the removal was written in one span";

    // The file must be in neither whole state. Were it still the old photo or already the finished
    // one, the checks below could pass with nothing mended.
    const auto torn = TestSupport::bytesOf (file);
    ASSERT_NE (torn, versions.before);
    ASSERT_NE (torn, versions.after);
    ASSERT_EQ (RemovalJournal::unfinishedSessions (journalFile).size(), 1u);

    DescriptionRemoval::Result result;
    const auto notes = removeWithMending (journalFile, file.getFullPathName(), result);

    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].path, file.getFullPathName());
    EXPECT_FALSE (notes[0].leftAlone) << notes[0].what;
    EXPECT_TRUE (notes[0].what.contains ("old bytes are back")) << notes[0].what;

    // Mended to the old photo, then removed by this run as any other.
    EXPECT_EQ (result.outcome, DescriptionRemoval::Outcome::removed) << result.reason;
    EXPECT_EQ (TestSupport::bytesOf (file), versions.after);
    EXPECT_EQ (statOf (file).st_ino, inode);
    EXPECT_EQ (TestSupport::exiv2CliDescription (file), "");

    // The killed run's record counts no more; nothing is left unfinished.
    const auto contents = RemovalJournal::read (journalFile);
    EXPECT_EQ (recordsOf (contents, file.getFullPathName()), 1u);
    EXPECT_TRUE (RemovalJournal::unfinishedSessions (journalFile).empty());

    RemovalJournal restoring (journalFile);
    // This shows what the second removal recorded as the old bytes. Had it taken the torn file for
    // the original, the restore would succeed and still bring back a half-written photo.
    const auto restored = DescriptionRestore::restore (restoring, {}, {});
    ASSERT_EQ (restored.size(), 1u);
    EXPECT_EQ (restored[0].outcome, DescriptionRestore::Outcome::restored) << restored[0].reason;
    EXPECT_EQ (TestSupport::bytesOf (file), versions.before);
}

TEST (JournalMending, ARestoreKilledBetweenTwoSpansIsFinishedByTheNextOne)
{
    ExivLibrary::initialise();
    TemporaryFolder temp;
    const auto versions = versionsOf (multiSpanSample);
    const auto file = copySample (multiSpanSample, temp / "photo.jpg");
    const auto journalFile = temp / "journal";

    DescriptionRemoval::Result result;
    // A removal that runs to its end comes first, so that the journal holds something to restore;
    // with a fresh journal there is nothing to mend, hence no notes.
    EXPECT_TRUE (removeWithMending (journalFile, file.getFullPathName(), result).empty());
    ASSERT_EQ (TestSupport::bytesOf (file), versions.after);

    // No path is given: the restore in the child takes what to do from the journal. It stops with
    // some spans holding the old bytes again and the others still erased.
    ASSERT_EQ (exitStatusOf (startKilledRun (journalFile, {}, true)), stoppedBetweenSpans) << "the restore was written in one span";
    const auto torn = TestSupport::bytesOf (file);
    ASSERT_NE (torn, versions.before);
    ASSERT_NE (torn, versions.after);

    RemovalJournal journal (journalFile);
    DescriptionRestore::JournalReading reading;
    // The list of results is not needed here, as the mending is reported in reading. The half-done
    // restore is carried on to the old bytes, not turned back to the state after the removal.
    DescriptionRestore::restore (journal, {}, {}, nullptr, nullptr, &reading);

    ASSERT_EQ (reading.mended.size(), 1u);
    EXPECT_FALSE (reading.mended[0].leftAlone) << reading.mended[0].what;
    EXPECT_EQ (TestSupport::bytesOf (file), versions.before);

    // Noted restored: nothing is left to take back.
    const auto contents = RemovalJournal::read (journalFile);
    EXPECT_TRUE (contents.nextRunToTakeBack().isEmpty());
    EXPECT_TRUE (RemovalJournal::unfinishedSessions (journalFile).empty());
}

TEST (JournalMending, TheFilesOfARunStillAtWorkAreLeftAloneUntilItsProcessIsGone)
{
    ExivLibrary::initialise();
    TemporaryFolder temp;
    const auto versions = versionsOf (multiSpanSample);
    const auto file = copySample (multiSpanSample, temp / "photo.jpg");
    const auto journalFile = temp / "journal";

    int told[2] {};
    ASSERT_EQ (::pipe (told), 0);
    const auto child = startKilledRun (journalFile, file.getFullPathName(), false, told[1]);
    char c = 0;
    // The read blocks until the child writes its byte, so the parent goes on only when the file is
    // half written. Unlike in the other tests the child must then stay alive, until the kill
    // below.
    ASSERT_EQ (::read (told[0], &c, 1), 1) << "the removal was written in one span";
    ::close (told[0]);
    ::close (told[1]);

    // The run holds the file's lease, which an open would break: the file
    // is looked at by its status alone while the run is at work.
    const auto halfWritten = statOf (file);

    {
        // This journal object is closed at the end of the block, before the second attempt opens
        // its own.
        RemovalJournal journal (journalFile);
        ASSERT_TRUE (journal.open());
        EXPECT_TRUE (JournalMending::mend (journal).empty());
        // The change time moves with every write to the file and with changes to its mode or
        // owner, and a program cannot simply set it back as it can the modification time. Seconds
        // and nanoseconds are both compared, since a quick write could fall within the same
        // second.
        const auto now = statOf (file);
        EXPECT_TRUE (now.st_ctim.tv_sec == halfWritten.st_ctim.tv_sec && now.st_ctim.tv_nsec == halfWritten.st_ctim.tv_nsec)
            << "a run at work was mended";
    }

    ::kill (child, SIGKILL);
    // The signal does not wait for the child to end; collecting its status does. Only then is the
    // file opened again and the journal mended. The status itself is of no use, as the child ended
    // by the signal and not by an exit code.
    exitStatusOf (child);
    ASSERT_NE (TestSupport::bytesOf (file), versions.before);
    ASSERT_NE (TestSupport::bytesOf (file), versions.after);

    RemovalJournal journal (journalFile);
    ASSERT_TRUE (journal.open());
    const auto notes = JournalMending::mend (journal);
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (TestSupport::bytesOf (file), versions.before);
}

TEST (JournalMending, AFileChangedSinceIsLeftAloneAndReported)
{
    ExivLibrary::initialise();
    TemporaryFolder temp;
    const auto file = copySample (multiSpanSample, temp / "photo.jpg");
    const auto journalFile = temp / "journal";

    ASSERT_EQ (exitStatusOf (startKilledRun (journalFile, file.getFullPathName(), false)), stoppedBetweenSpans);

    // Another program writes into the half-written head meanwhile.
    auto edited = TestSupport::bytesOf (file);
    // XOR with a value other than zero changes the byte whatever it was, and the file keeps its
    // length, so only the contents can show that something else has written to it.
    static_cast<char*> (edited.getData())[4] ^= 0x55;
    ASSERT_TRUE (file.replaceWithData (edited.getData(), edited.getSize()));

    RemovalJournal journal (journalFile);
    ASSERT_TRUE (journal.open());
    const auto notes = JournalMending::mend (journal);
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_TRUE (notes[0].leftAlone);
    EXPECT_TRUE (notes[0].what.contains ("left as it is")) << notes[0].what;
    // Leaving it alone means that no span is written at all, not even those the other program did
    // not touch.
    EXPECT_EQ (TestSupport::bytesOf (file), edited);
}

TEST (JournalMending, TrimmingKeepsAKilledRunUntilItIsMended)
{
    ExivLibrary::initialise();
    TemporaryFolder temp;
    const auto versions = versionsOf (multiSpanSample);
    const auto file = copySample (multiSpanSample, temp / "photo.jpg");
    const auto journalFile = temp / "journal";

    ASSERT_EQ (exitStatusOf (startKilledRun (journalFile, file.getFullPathName(), false)), stoppedBetweenSpans);
    // The killed run is the only one in the journal so far, so it is the first; its identity is
    // kept to look for it after the trimming.
    const auto killedRun = RemovalJournal::read (journalFile).runs[0];

    // Runs that keep only two: each one trims before it begins.
    RemovalJournal::Limits limits;
    limits.runsKept = 2;

    // With the killed run these make four runs, two more than the limit, and the killed one is the
    // oldest. Trimming by age and number alone would drop it.
    for (int i = 0; i < 3; ++i)
    {
        RemovalJournal journal (journalFile, limits);
        ASSERT_TRUE (journal.beginRun());
        JournalRecord record;
        record.path = "/photos/" + juce::String (i) + ".jpg";
        // A SHA-256 in hexadecimal has 64 digits, so the records have the right form; their photos
        // need not exist.
        record.sha256Before = record.sha256After = juce::String::repeatedString ("0", 64);
        ASSERT_TRUE (journal.append (record));
        // The finish is noted so that these runs differ from the killed one: they are complete and
        // may be trimmed.
        ASSERT_TRUE (journal.appendFinished());
        ASSERT_TRUE (journal.sync());
    }

    EXPECT_TRUE (RemovalJournal::read (journalFile).runs.contains (killedRun)) << "the killed run's records went before it was mended";

    RemovalJournal journal (journalFile, limits);
    ASSERT_TRUE (journal.open());
    // One note, for the killed run: the finished runs ask for no mending, and what was kept of the
    // killed one is enough to bring back the old photo.
    EXPECT_EQ (JournalMending::mend (journal).size(), 1u);
    EXPECT_EQ (TestSupport::bytesOf (file), versions.before);
}
