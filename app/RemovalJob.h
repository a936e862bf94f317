#pragma once

#include <map>

#include "BackgroundJob.h"
#include "metadata/RemovalEngine.h"
#include "metadata/RemovalTally.h"

#include <optional>

/** The "Remove descriptions" action, run off the message thread.

    start() takes the list as it is and removes the description from every
    checked file, in list order, going on after a failure, on a thread of its
    own that drives the RemovalEngine. Unchecked files are not touched.
    When the run ends, the list holds exactly the unchecked entries, the
    entries whose file could not be changed, each with its reason, and the
    ones a stop left unreached; the listeners are told once, and then
    onFinished.

    With a journal file set, each file's way back is in that undo journal
    before the file is replaced; a journal that cannot be opened changes
    nothing. The engine first sets right what an interrupted earlier run
    left half written; its notes arrive on the job's thread and reach the
    message thread in the Summary.
*/
class RemovalJob : public BackgroundJob
{
public:
    /** What a run did, for a summary. */
    struct Summary
    {
        RemovalTally tally;     ///< of the files reached
        size_t listed = 0;      ///< checked entries taken
        size_t notReached = 0;  ///< left untouched by a stop
        size_t kept = 0;        ///< unchecked entries
        bool stopped = false;

        /** The files that could not be changed, by kind and by the words
            their rows say (BandText::reasonOf). */
        std::map<std::pair<DescriptionRemoval::Failure, juce::String>, size_t> failureReasons;

        /** What the run found of an interrupted earlier one before its first
            file (JournalMending): each file set right or left alone. */
        std::vector<JournalMending::Note> mending;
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

    /** Message thread, after a run: one result per checked entry, none for
        an entry a stop did not reach. */
    const std::vector<std::optional<DescriptionRemoval::Result>>& getResults() const noexcept { return results; }

    /** Message thread: called when a run has ended, after the listeners. */
    std::function<void (const Summary&)> onFinished;

private:
    void work() override;
    void workEnded() override;

    RemovalEngine::Options options;
    juce::File journalFile;

    std::vector<ImageListModel::Entry> listed;
    std::vector<size_t> checkedIndices; ///< of the entries in listed whose files are in paths
    std::vector<juce::String> paths;
    std::vector<std::optional<DescriptionRemoval::Result>> results; ///< one per path
    std::vector<JournalMending::Note> mending; ///< written by the job thread during a run

    JUCE_DECLARE_NON_COPYABLE (RemovalJob)
};
