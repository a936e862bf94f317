/*
 * Removes descriptions from the checked entries of a list on a separate thread and writes the
 * remaining list back on the message thread. start() fills listed, paths, checkedIndices and
 * results before the thread exists, run() writes results, and finish() reads them after joining
 * the thread, so these vectors need no lock. The atomics carry progress and the stop request
 * across threads meanwhile.
 */
#include "RemovalJob.h"

#include "metadata/RemovalJournal.h"

size_t RemovalJob::Summary::failed() const
{
    size_t count = 0;

    for (const auto& [kind, files] : failures)
        count += files;

    return count;
}

//==============================================================================
RemovalJob::RemovalJob (ImageListModel& modelToChange, RemovalEngine::Options engineOptions)
    : juce::Thread ("Description removal"),
      model (modelToChange),
      options (engineOptions),
      liveToken (std::make_shared<RemovalJob*> (this))
{
}

RemovalJob::~RemovalJob()
{
    // A finish() already waiting in the message queue then finds its token expired and does
    // nothing.
    liveToken.reset();

    // Never abandon a write halfway: wait for the files in progress.
    stop();
    // -1 waits without a time limit; a finite one would let JUCE kill the thread in the middle of
    // a file.
    stopThread (-1);

    // Still true when finish() has not run, so the hold taken in start() is still open.
    if (running)
        model.releaseScans();
}

bool RemovalJob::start()
{
    if (running)
        return false;

    listed = model.getEntries();
    paths.clear();
    checkedIndices.clear();

    for (size_t i = 0; i < listed.size(); ++i)
    {
        if (listed[i].checked)
        {
            paths.push_back (listed[i].path);
            // With entries A, B, C and B unchecked, paths becomes A, C and checkedIndices 0, 2.
            checkedIndices.push_back (i);
        }
    }

    // An empty optional means "not reached"; finish() counts what is still empty at the end.
    results.assign (paths.size(), std::nullopt);
    entriesDone = 0;
    entriesToDo = paths.size();
    stopRequested = false;
    running = true;

    model.holdScans();

    // The workers it starts inherit this thread's credentials, and it theirs.
    startThread();
    return true;
}

void RemovalJob::stop()
{
    stopRequested = true;
}

void RemovalJob::run()
{
    // A copy, so that the pointer to run()'s local journal does not stay behind in options.
    auto engineOptions = options;
    std::unique_ptr<RemovalJournal> journal;

    if (journalFile != juce::File() && ! paths.empty())
    {
        journal = std::make_unique<RemovalJournal> (journalFile);

        // No file changes without its way back.
        if (! journal->beginRun())
        {
            const DescriptionRemoval::Result failure { DescriptionRemoval::Outcome::failed,
                                                       "cannot write the undo journal: " + journal->getError(),
                                                       DescriptionRemoval::Failure::other };
            std::fill (results.begin(), results.end(), failure);
            entriesDone = paths.size();
            journal.reset();
        }

        engineOptions.removal.journal = journal.get();
    }

    // With a journal file set, a null journal means that it could not be opened or that nothing is
    // checked; the engine is skipped in both cases.
    if (journal != nullptr || journalFile == juce::File())
        RemovalEngine (engineOptions).run (paths,
                [this] (size_t index, const DescriptionRemoval::Result& result)
                {
                    results[index] = result;
                    entriesDone = index + 1;
                },
                [this] { return ! stopRequested.load() && ! threadShouldExit(); });

    juce::MessageManager::callAsync ([token = std::weak_ptr<RemovalJob*> (liveToken)]
    {
        if (const auto job = token.lock())
            (*job)->finish();
    });
}

void RemovalJob::finish()
{
    // The message can arrive before run() has returned. Joining also makes its writes to results
    // visible here.
    waitForThreadToExit (-1);

    Summary summary;
    summary.listed = paths.size();
    summary.stopped = stopRequested.load();

    std::vector<ImageListModel::Entry> stillListed;
    // A null pointer marks an unchecked entry, a pointer to an empty optional one that was not
    // reached.
    std::vector<const std::optional<DescriptionRemoval::Result>*> resultOfEntry (listed.size(), nullptr);

    for (size_t i = 0; i < checkedIndices.size(); ++i)
        resultOfEntry[checkedIndices[i]] = &results[i];

    for (size_t i = 0; i < listed.size(); ++i)
    {
        auto entry = std::move (listed[i]);

        if (resultOfEntry[i] == nullptr)
        {
            ++summary.kept;
            stillListed.push_back (std::move (entry));
            continue;
        }

        const auto& result = *resultOfEntry[i];

        if (! result.has_value())
        {
            ++summary.notReached;
            // Clears a reason the entry may have brought along from before this run.
            entry.reason = {};
            entry.reasonDetail = {};
            stillListed.push_back (std::move (entry));
            continue;
        }

        switch (result->outcome)
        {
            case DescriptionRemoval::Outcome::removed: ++summary.removed; break;
            case DescriptionRemoval::Outcome::skipped: ++summary.skipped; break;

            case DescriptionRemoval::Outcome::failed:
                ++summary.failures[result->failure];
                entry.reason = DescriptionRemoval::describe (result->failure);
                entry.reasonDetail = result->reason;
                stillListed.push_back (std::move (entry));
                break;
        }
    }

    listed.clear();

    model.setEntries (std::move (stillListed));
    model.notifyListeners();
    // Cleared before onFinished, which can therefore call start() again.
    running = false;
    model.releaseScans();

    if (onFinished != nullptr)
        onFinished (summary);
}
