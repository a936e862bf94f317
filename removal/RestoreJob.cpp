/*
 * Takes a journal's removals back on a separate thread and reports the totals on the message
 * thread. start() resets the summary and the counters, run() fills them, and the finish() it posts
 * joins the thread before handing the summary to onFinished. The summary has no lock, so progress
 * is read from the atomics.
 */
#include "RestoreJob.h"

#include "metadata/NativePath.h"

#include <algorithm>

RestoreJob::RestoreJob()
    : juce::Thread ("Description restore"),
      liveToken (std::make_shared<RestoreJob*> (this))
{
}

RestoreJob::~RestoreJob()
{
    // A finish() already posted then finds no job to call.
    liveToken.reset();
    stop();
    stopThread (-1);
}

bool RestoreJob::start (const juce::File& journal, bool keepModificationTimes)
{
    if (running)
        return false;

    journalFile = journal;
    options.keepModificationTime = keepModificationTimes;
    summary = {};
    filesDone = 0;
    filesToDo = 0;
    stopRequested = false;
    running = true;
    startThread();
    return true;
}

void RestoreJob::run()
{
    // Counted before restoring starts, as the total for progress and the base for notReached.
    filesToDo = DescriptionRestore::recordsToRestore (RemovalJournal::read (journalFile), {}).size();

    RemovalJournal journal (journalFile);

    DescriptionRestore::restore (journal, {}, options, [this] (const DescriptionRestore::Result& result)
    {
        switch (result.outcome)
        {
            case DescriptionRestore::Outcome::restored: ++summary.restored; break;
            case DescriptionRestore::Outcome::skipped:  ++summary.skipped; break;

            case DescriptionRestore::Outcome::failed:
                ++summary.failed;
                summary.failures.add (NativePath::forDisplay (juce::File (result.path).getFileName()) + ": " + result.reason);
                break;
        }

        ++filesDone;
    },
    [this] { return ! stopRequested.load(); });

    summary.stopped = stopRequested.load();

    // The min keeps the unsigned subtraction from wrapping: 5 to do and 6 done gives 0.
    if (summary.stopped)
        summary.notReached = filesToDo.load() - std::min (filesDone.load(), filesToDo.load());

    juce::MessageManager::callAsync ([token = std::weak_ptr<RestoreJob*> (liveToken)]
    {
        if (const auto job = token.lock())
            (*job)->finish();
    });
}

void RestoreJob::finish()
{
    waitForThreadToExit (-1);
    running = false;

    if (onFinished != nullptr)
        onFinished (summary);
}
