#pragma once

#include "BackgroundJob.h"
#include "metadata/DescriptionRestore.h"
#include "metadata/RemovalTally.h"

/** "Undo Remove Descriptions", run off the message thread: takes the undo
    journal's last removal back with DescriptionRestore, on a thread of its
    own. Each restored file is noted in the journal, so a second undo finds
    nothing left to do, and one after a stopped run takes back the files
    that run did not reach.

    When files came back, the job lists the latest scan's paths again (the
    descriptions are back), then tells onFinished.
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
    };

    explicit RestoreJob (ImageListModel& model);

    /** Stops a run after the file in progress and waits for it: a file is
        never left half written. */
    ~RestoreJob() override;

    /** Message thread. Starts restoring the journal's last run; false when
        one is running already. */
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
