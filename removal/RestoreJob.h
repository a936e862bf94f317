#pragma once

#include "metadata/DescriptionRestore.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <map>

/** "Undo Remove Descriptions", run off the message thread: takes the undo
    journal's last removal back with DescriptionRestore, on a thread of its
    own, and tells onFinished on the message thread. Each restored file is
    noted in the journal, so a second undo finds nothing left to do, and one
    after a stopped run takes back the files that run did not reach.
*/
class RestoreJob : private juce::Thread
{
public:
    struct Summary
    {
        size_t restored = 0, skipped = 0, failed = 0;
        size_t notReached = 0; ///< left as they were by a stop
        bool stopped = false;
        juce::StringArray failures; ///< "file name: reason"
    };

    RestoreJob();

    /** Stops a run after the file in progress and waits for it: a file is
        never left half written. */
    ~RestoreJob() override;

    /** Message thread. Starts restoring the journal's last run; false when
        one is running already. */
    bool start (const juce::File& journalFile, bool keepModificationTimes);

    /** Message thread. From start() until onFinished was called. */
    bool isRunning() const noexcept { return running; }

    /** Any thread. Asks a run to stop after the file in progress; the files
        not reached keep their removal, and the next undo takes them back. */
    void stop() noexcept { stopRequested = true; }

    /** Any thread: stop() was called during the current run. */
    bool isStopping() const noexcept { return stopRequested.load(); }

    /** Any thread, for progress. */
    size_t getFilesDone() const noexcept { return filesDone.load(); }
    size_t getFilesToDo() const noexcept { return filesToDo.load(); }

    /** Message thread: called when a run has ended. */
    std::function<void (const Summary&)> onFinished;

private:
    void run() override;
    void finish();

    juce::File journalFile;
    DescriptionRestore::Options options;
    Summary summary;
    std::atomic<size_t> filesDone { 0 }, filesToDo { 0 };
    std::atomic<bool> stopRequested { false };
    bool running = false;
    std::shared_ptr<RestoreJob*> liveToken;

    JUCE_DECLARE_NON_COPYABLE (RestoreJob)
};
