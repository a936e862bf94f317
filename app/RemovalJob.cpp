/*
 * Takes a copy of the list, strips the descriptions of its checked files on the job's thread, and
 * rebuilds the list from the outcome. start() splits the copy into paths and their positions,
 * work() fills one result slot per path through RemovalEngine, and workEnded() joins slots and
 * entries again by those positions. These fields pass from one step to the next, so the steps must
 * run one after another; start() refuses while a run goes on.
 */
#include "RemovalJob.h"

#include "BandText.h"

#include "metadata/RemovalJournal.h"

RemovalJob::RemovalJob (ImageListModel& modelToChange, RemovalEngine::Options engineOptions)
    : BackgroundJob ("Description removal", modelToChange),
      options (engineOptions)
{
}

RemovalJob::~RemovalJob()
{
    // Done here and not left to the base class: work() uses this class's members, which are gone
    // once this destructor has finished.
    stopAndWait();
}

bool RemovalJob::start()
{
    if (isRunning())
        return false;

    listed = model.getEntries();
    paths.clear();
    checkedIndices.clear();

    for (size_t i = 0; i < listed.size(); ++i)
    {
        if (listed[i].checked)
        {
            paths.push_back (listed[i].path);
            // With entries 0 and 2 of three checked, paths holds two files and checkedIndices is
            // {0, 2}, so results[1] belongs to listed[2].
            checkedIndices.push_back (i);
        }
    }

    // All slots exist before the run, so work() can write by index. A slot still empty afterwards
    // marks a file that a stop left unreached.
    results.assign (paths.size(), std::nullopt);
    mending.clear();
    return startRun (paths.size());
}

void RemovalJob::work()
{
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
            // Each checked file gets the same failure, so workEnded() keeps them all in the list
            // with this reason.
            std::fill (results.begin(), results.end(), failure);
            setFilesDone (paths.size());
            return;
        }

        // The engine gets a plain pointer; journal is declared outside this block so that it lives
        // until run() has returned.
        engineOptions.removal.journal = journal.get();

        // On this thread, before the first file.
        engineOptions.onMended = [this] (const JournalMending::Note& note) { mending.push_back (note); };
    }

    // The scan read the files first, which moves their access times.
    engineOptions.removal.timesBeforeScan = DescriptionRemoval::timesBeforeScanOf (DescriptionScan::timesBeforeScanOf (listed));

    RemovalEngine (engineOptions).run (paths,
            [this] (size_t index, const DescriptionRemoval::Result& result)
            {
                results[index] = result;
                setFilesDone (index + 1);
            },
            [this] { return shouldGoOn(); });
}

void RemovalJob::workEnded()
{
    Summary summary;
    summary.listed = paths.size();
    summary.stopped = isStopping();
    summary.mending = std::move (mending);

    std::vector<ImageListModel::Entry> stillListed;
    std::vector<const std::optional<DescriptionRemoval::Result>*> resultOfEntry (listed.size(), nullptr);

    // These pointers stay valid because results is not resized below. Null means the entry was
    // unchecked; an empty optional means it was checked but not reached.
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
            // A reason from an earlier run says nothing about this one, so it is cleared.
            entry.reason = {};
            entry.reasonDetail = {};
            stillListed.push_back (std::move (entry));
            continue;
        }

        summary.tally.add (*result);

        // Only failures go back into the list here; an entry with another outcome is dropped from
        // it.
        if (result->outcome == DescriptionRemoval::Outcome::failed)
        {
            entry.reason = BandText::reasonOf (*result);
            entry.reasonDetail = result->reason;
            ++summary.failureReasons[{ result->failure, entry.reason }];
            stillListed.push_back (std::move (entry));
        }
    }

    listed.clear();

    // The listeners are told before endRun(), so StatusBand::modelChanged() still sees a run and
    // leaves the text to runEnded().
    model.setEntries (std::move (stillListed));
    model.notifyListeners();
    endRun();

    if (onFinished != nullptr)
        onFinished (summary);
}
