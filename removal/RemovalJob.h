#pragma once

#include "imagelist/ImageListModel.h"
#include "metadata/RemovalEngine.h"

#include <atomic>
#include <map>
#include <optional>

/** The "Remove descriptions" action, run off the message thread.

    start() takes the list as it is and removes the description from every
    checked file, in list order, going on after a failure, on a thread of its
    own that drives the RemovalEngine. Unchecked files are not touched.
    Meanwhile the model holds its scans. When the run ends, the list holds
    exactly the unchecked entries, the entries whose file could not be
    changed, each with its reason, and the ones a stop left unreached; the
    listeners are told once, and then onFinished.

    With a journal file set, each file's way back is in that undo journal
    before the file is replaced; a journal that cannot be opened changes
    nothing.

    A stop ends the run after the files in progress; the files not reached
    are untouched and stay listed.
*/
class RemovalJob : private juce::Thread
{
public:
    /** What a run did, for a summary. */
    struct Summary
    {
        size_t listed = 0, removed = 0, skipped = 0, notReached = 0, kept = 0;
        std::map<DescriptionRemoval::Failure, size_t> failures; ///< by kind
        bool stopped = false;

        size_t failed() const;
    };

    explicit RemovalJob (ImageListModel& model, RemovalEngine::Options options = {});

    /** Stops a run after the files in progress and waits for it. The list
        is then left as it was and nobody is told: the job's owner is going
        away. The model must outlive the job. */
    ~RemovalJob() override;

    /** Message thread. Starts a run over the checked entries; false when one
        is running already. */
    bool start();

    /** Message thread, between runs. An empty file: no journal. */
    void setJournalFile (const juce::File& file) { journalFile = file; }

    /** Message thread, between runs. */
    void setKeepsModificationTimes (bool shouldKeep) { options.removal.keepModificationTime = shouldKeep; }
    void setRemovesMatchingCopies (bool shouldRemove) { options.removal.removeMatchingCopies = shouldRemove; }

    /** Any thread. Ends the run after the files in progress. */
    void stop();

    /** Message thread. From start() until the listeners have been told of
        the updated list: a listener can tell a run's end from a scan's. */
    bool isRunning() const noexcept { return running; }

    /** Any thread, for progress: how many listed entries the run has done
        and how many it has. */
    size_t getEntriesDone() const noexcept { return entriesDone.load(); }
    size_t getEntriesToDo() const noexcept { return entriesToDo.load(); }

    /** Any thread. True once stop() was called during the run. */
    bool isStopping() const noexcept { return stopRequested.load(); }

    /** Message thread, after a run: one result per checked entry, none for
        an entry a stop did not reach. */
    const std::vector<std::optional<DescriptionRemoval::Result>>& getResults() const noexcept { return results; }

    /** Message thread: called when a run has ended, after the listeners. */
    std::function<void (const Summary&)> onFinished;

private:
    void run() override;
    void finish();

    ImageListModel& model;
    RemovalEngine::Options options;
    juce::File journalFile;

    std::vector<ImageListModel::Entry> listed;
    std::vector<size_t> checkedIndices; ///< of the entries in listed whose files are in paths
    std::vector<juce::String> paths;
    std::vector<std::optional<DescriptionRemoval::Result>> results; ///< one per path

    std::atomic<size_t> entriesDone { 0 }, entriesToDo { 0 };
    std::atomic<bool> stopRequested { false };
    bool running = false;

    /** Expires with the job: a run's end posted just before it went away
        is dropped. */
    std::shared_ptr<RemovalJob*> liveToken;

    JUCE_DECLARE_NON_COPYABLE (RemovalJob)
};
