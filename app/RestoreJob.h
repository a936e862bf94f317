#pragma once

#include "BackgroundJob.h"
#include "metadata/DescriptionRestore.h"
#include "metadata/RemovalTally.h"

/** "Undo Remove Descriptions", run off the message thread: takes the
    newest removal of the undo journal that is not taken back yet back with
    DescriptionRestore, on a thread of its own. A run that reaches the end of
    the removal marks it taken back, so the next undo takes back the one
    before it; one after a stopped run takes back the files that run did not
    reach.

    When files came back, the job lists the latest scan's paths again (the
    descriptions are back), with the folders of restored files they do not
    cover (a fresh window has none), then tells onFinished.

    The restore first sets right what an interrupted earlier run or restore
    left half written; what it did is learnt on the job's thread and told
    in the Summary.
*/
class RestoreJob : public BackgroundJob
{
public:
    struct Summary
    {
        RemovalTally tally;
        size_t notReached = 0;       ///< left as they were by a stop
        bool stopped = false;
        bool listedAgain = false;    ///< a scan of the restored files has started
        juce::StringArray failures;  ///< "file name: reason"
        juce::StringArray restored;  ///< the paths of the files put back
        int unreadableLines = 0;     ///< of the removal taken back: records the journal lost
        juce::String journalProblem; ///< why the journal was not read; nothing was restored

        /** What the restore found of an interrupted earlier run or restore
            before its first file (JournalMending): each file set right or
            left alone. */
        std::vector<JournalMending::Note> mending;
    };

    /** The paths to list after a restore: those listed before, and the
        folders of restored files they do not cover, each once. */
    static juce::StringArray pathsToListAfter (const juce::StringArray& listedBefore, const juce::StringArray& restored);

    explicit RestoreJob (ImageListModel& model);

    /** Stops a run after the file in progress and waits for it: a file is
        never left half written. */
    ~RestoreJob() override;

    /** Message thread. Starts taking back the journal's newest removal not
        taken back yet; false when one is running already. */
    bool start (const juce::File& journalFile, bool keepModificationTimes);

    /** Message thread: called when a run has ended. */
    std::function<void (const Summary&)> onFinished;

private:
    void work() override;
    void workEnded() override;

    juce::File journalFile;
    DescriptionRestore::Options options;
    Summary summary; ///< written by the job thread during a run

    JUCE_DECLARE_NON_COPYABLE (RestoreJob)
};
