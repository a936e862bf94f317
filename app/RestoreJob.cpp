/*
 * Puts descriptions back from an undo journal on the job's thread and gathers what happened in one
 * Summary. work() counts the records, then collects each file's result as the restore reports it.
 * workEnded() closes the run, has the model scan the restored places again if files changed, and
 * hands the Summary to onFinished.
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
    // This first reading serves only to get the total. Until it is set the total is 0, which
    // StatusBand shows as a moving bar.
    setFilesToDo (DescriptionRestore::recordsToRestore (RemovalJournal::read (journalFile), {}).size());

    RemovalJournal journal (journalFile);
    DescriptionRestore::JournalReading reading;

    DescriptionRestore::restore (journal, {}, options, [this] (const DescriptionRestore::Result& result)
    {
        summary.tally.add (result);

        if (result.outcome == DescriptionRestore::Outcome::failed)
            summary.failures.add (NativePath::forDisplay (juce::File (result.path).getFileName()) + ": " + result.reason);

        if (result.outcome == DescriptionRestore::Outcome::restored)
            summary.restored.add (result.path);

        // The callback gets no index, so each result raises the count by one.
        setFilesDone (getFilesDone() + 1);
    },
    [this] { return shouldGoOn(); }, &reading);

    summary.unreadableLines = reading.unreadableOfRun;
    summary.journalProblem = reading.problem;
    summary.mending = std::move (reading.mended);
    summary.stopped = isStopping();

    // The std::min keeps the unsigned difference from wrapping: 4 done of 10 leaves 6, and 11 done
    // of 10 gives 0.
    if (summary.stopped)
        summary.notReached = getFilesToDo() - std::min (getFilesDone(), getFilesToDo());
}

void RestoreJob::workEnded()
{
    // Comes before the isScanning() test, since a scan held back by the run may start once it has
    // ended.
    endRun();

    // The files with their descriptions back are listed again, unless a
    // scan that waited for the run has started already.
    if (summary.tally.changed > 0 && ! model.isScanning())
    {
        summary.listedAgain = true;
        model.setPaths (pathsToListAfter (model.getPathsOfLatestScan(), summary.restored));
    }

    if (onFinished != nullptr)
        onFinished (summary);
}

// With "/a" listed and "/a/x.jpg", "/b/y.jpg" and "/b/c/z.jpg" restored, "/a" covers the first
// file, the others give the folders "/b" and "/b/c", and the result is "/a", "/b".
juce::StringArray RestoreJob::pathsToListAfter (const juce::StringArray& listedBefore, const juce::StringArray& restored)
{
    const auto covers = [] (const juce::StringArray& paths, const juce::String& path)
    {
        return std::any_of (paths.begin(), paths.end(), [&path] (const juce::String& listed)
        {
            // The slash keeps "/pics" from covering "/pics2/x.jpg"; a path that ends in one
            // already, such as the root, gets no second.
            return path == listed || path.startsWith (listed.endsWith ("/") ? listed : listed + "/");
        });
    };

    juce::StringArray folders;

    for (const auto& path : restored)
        if (! covers (listedBefore, path))
            folders.addIfNotAlreadyThere (juce::File (path).getParentDirectory().getFullPathName());

    // A folder is scanned with the folders below it: parents first.
    folders.sort (false);
    auto paths = listedBefore;

    // Tested against the growing paths, not listedBefore, so a folder just added covers those
    // below it.
    for (const auto& folder : folders)
        if (! covers (paths, folder))
            paths.add (folder);

    return paths;
}
