#include "metadata/RemovalTestSupport.h"

#include "app/BandText.h"
#include "app/RemovalJob.h"
#include "app/RestoreJob.h"
#include "metadata/DescriptionRemoval.h"
#include "metadata/ExivLibrary.h"

#include <gtest/gtest.h>

/* A removal or restore killed between two spans of a file leaves it half
   written; the window's next removal or undo sets it right first, and its
   summary tells what became of each such file. The jobs run here as the
   window runs them, off the message thread, on a model of their own. */

using namespace RemovalTestSupport;
using TestSupport::TemporaryFolder;

namespace
{
    // Its erasure is several spans apart, so a run can stop between two.
    constexpr const char* multiSpanSample = "jpg/long_description.jpg";

    /** Runs the job to its end on the message thread; its summary. */
    template <typename Job, typename Start>
    typename Job::Summary runToTheEnd (Job& job, Start&& start)
    {
        typename Job::Summary summary;
        bool finished = false;
        job.onFinished = [&] (const typename Job::Summary& s) { summary = s; finished = true; };
        EXPECT_TRUE (start());
        EXPECT_TRUE (TestSupport::runMessageLoopUntil ([&] { return finished; }, 60000));
        return summary;
    }

    void list (ImageListModel& model, std::initializer_list<juce::File> files)
    {
        std::vector<ImageListModel::Entry> entries;

        for (const auto& file : files)
            entries.push_back ({ file.getFullPathName(), "as scanned" });

        model.setEntries (std::move (entries));
    }
}

TEST (InterruptedRun, TheWindowsRemovalTellsWhichFilesItSetRightAndWhichItLeftAlone)
{
    ExivLibrary::initialise();
    TemporaryFolder temp;
    const auto journal = temp / "journal";
    const auto mended = copySample (multiSpanSample, temp / "mended.jpg");
    const auto changed = copySample (multiSpanSample, temp / "changed.jpg");

    ASSERT_TRUE (killRemovalsBetweenSpans (journal, { mended, changed })) << "a removal was written in one span";

    // Another program writes into the half-written head meanwhile: neither
    // as before nor as after, and the old bytes cannot make it so.
    auto edited = TestSupport::bytesOf (changed);
    static_cast<char*> (edited.getData())[4] ^= 0x55;
    ASSERT_TRUE (changed.replaceWithData (edited.getData(), edited.getSize()));

    ImageListModel model;
    list (model, { mended });
    RemovalJob job (model);
    job.setJournalFile (journal);
    const auto summary = runToTheEnd (job, [&] { return job.start(); });

    ASSERT_EQ (summary.mending.size(), 2u);
    std::map<juce::String, JournalMending::Note> notes;

    for (const auto& note : summary.mending)
        notes[note.path] = note;

    ASSERT_EQ (notes.count (mended.getFullPathName()), 1u);
    ASSERT_EQ (notes.count (changed.getFullPathName()), 1u);
    EXPECT_FALSE (notes[mended.getFullPathName()].leftAlone) << notes[mended.getFullPathName()].what;
    EXPECT_TRUE (notes[changed.getFullPathName()].leftAlone) << notes[changed.getFullPathName()].what;
    EXPECT_TRUE (TestSupport::bytesOf (changed) == edited) << "a file left alone was changed";

    // Set right, then removed by this run as any listed file.
    ASSERT_EQ (job.getResults().size(), 1u);
    ASSERT_TRUE (job.getResults()[0].has_value());
    EXPECT_EQ (job.getResults()[0]->outcome, DescriptionRemoval::Outcome::removed) << job.getResults()[0]->reason;
    EXPECT_EQ (TestSupport::exiv2CliDescription (mended), "");
    EXPECT_EQ (summary.tally.changed, 1u);

    // The band's words for it: the count, the file to look at by name, and
    // on pointing, its path and why.
    EXPECT_EQ (BandText::afterRemoval (summary),
               "Descriptions removed from 1 file; 1 file that an interrupted earlier run had left half written was set right; "
               "1 file it was changing was left alone: changed.jpg (point here for the list).");
    const auto details = BandText::mendingList (summary.mending);
    EXPECT_TRUE (details.startsWith ("Left alone: " + changed.getFullPathName() + ": " + notes[changed.getFullPathName()].what)) << details;
    EXPECT_TRUE (details.contains ("Set right: " + mended.getFullPathName() + ": ")) << details;

    // Told once: the next run finds nothing left to mend.
    list (model, { copySample (multiSpanSample, temp / "another.jpg") });
    const auto next = runToTheEnd (job, [&] { return job.start(); });
    EXPECT_TRUE (next.mending.empty()) << BandText::afterRemoval (next);
    EXPECT_EQ (BandText::afterRemoval (next), "Descriptions removed from 1 file.");
    EXPECT_TRUE (TestSupport::bytesOf (changed) == edited);
}

TEST (InterruptedRun, TheWindowsUndoTellsThatItFinishedARestoreThatWasCutShort)
{
    ExivLibrary::initialise();
    TemporaryFolder temp;
    const auto journal = temp / "journal";
    const auto file = copySample (multiSpanSample, temp / "photo.jpg");
    const auto original = TestSupport::bytesOf (file);

    ImageListModel model;
    list (model, { file });
    RemovalJob removal (model);
    removal.setJournalFile (journal);
    ASSERT_EQ (runToTheEnd (removal, [&] { return removal.start(); }).tally.changed, 1u);

    ASSERT_EQ (exitStatusOf (startKilledRun (journal, {}, true)), stoppedBetweenSpans) << "the restore was written in one span";
    ASSERT_NE (TestSupport::bytesOf (file), original);

    // The restore cut short is finished before anything else: its file was
    // the whole removal, so nothing is left to undo, and the summary says
    // what was done all the same.
    RestoreJob restore (model);
    const auto summary = runToTheEnd (restore, [&] { return restore.start (journal, false); });

    ASSERT_EQ (summary.mending.size(), 1u);
    EXPECT_FALSE (summary.mending[0].leftAlone) << summary.mending[0].what;
    EXPECT_EQ (summary.mending[0].path, file.getFullPathName());
    EXPECT_TRUE (TestSupport::bytesOf (file) == original) << "the file is not as before the removal";
    EXPECT_EQ (BandText::afterRestore (summary),
               "Nothing to undo; 1 file that an interrupted earlier run had left half written was set right (point here for the list).");
}
