/*
 * Takes the journal's last removal back on the job's thread and gathers the outcome in one
 * Summary. start() resets it, work() adds each result as it arrives, and workEnded() completes it
 * and passes it to onFinished.
 */
#include "RestoreJob.h"

#include "safefile/NativePath.h"

#include <algorithm>

RestoreJob::RestoreJob (ImageListModel& modelToChange)
    : BackgroundJob ("Description restore", modelToChange)
{
}

RestoreJob::~RestoreJob()
{
    stopAndWait();
}

bool RestoreJob::start (const juce::File& journal, bool keepModificationTimes)
{
    if (isRunning())
        return false;

    journalFile = journal;
    options.keepModificationTime = keepModificationTimes;
    summary = {};
    return startRun (0); // counted on the job's thread, which reads the journal
}

void RestoreJob::work()
{
    setFilesToDo (DescriptionRestore::recordsToRestore (RemovalJournal::read (journalFile), {}).size());

    RemovalJournal journal (journalFile);

    DescriptionRestore::restore (journal, {}, options, [this] (const DescriptionRestore::Result& result)
    {
        summary.tally.add (result);

        if (result.outcome == DescriptionRestore::Outcome::failed)
            summary.failures.add (NativePath::forDisplay (juce::File (result.path).getFileName()) + ": " + result.reason);

        setFilesDone (getFilesDone() + 1);
    },
    [this] { return shouldGoOn(); });

    summary.stopped = isStopping();

    // Capping the done count keeps the unsigned subtraction from wrapping: 10 to do and 4 done
    // leave 6, and a count past 10 would leave 0.
    if (summary.stopped)
        summary.notReached = getFilesToDo() - std::min (getFilesDone(), getFilesToDo());
}

void RestoreJob::workEnded()
{
    // Ending the run comes first, so that a scan that waited for it can start and be seen by
    // isScanning() below.
    endRun();

    // The files with their descriptions back are listed again, unless a
    // scan that waited for the run has started already.
    if (summary.tally.changed > 0 && ! model.isScanning())
    {
        summary.listedAgain = true;
        model.setPaths (model.getPathsOfLatestScan());
    }

    if (onFinished != nullptr)
        onFinished (summary);
}
