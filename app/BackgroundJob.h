#pragma once

#include "imagelist/ImageListModel.h"

#include <atomic>
#include <memory>

/** What the window's removal and restore share: a run on a thread of its
    own over the listed files, a count of the files done for the band, a
    stop that ends the run after the files in progress, and the run's end
    told back on the message thread.

    A job changes the model it is given: from start to end the model holds
    its scans (the list stays what the run works on), and at the end the job
    brings the list up to date before it tells anyone.

    A subclass does its files in work() and wraps up in workEnded(); its
    destructor must call stopAndWait() before its own members go.
*/
class BackgroundJob : private juce::Thread
{
public:
    /** Message thread. From the start until the run's end has been told. */
    bool isRunning() const noexcept { return running; }

    /** Any thread. Ends the run after the files in progress. */
    void stop() noexcept { stopRequested = true; }

    /** Any thread. True once stop() was called during the run. */
    bool isStopping() const noexcept { return stopRequested.load(); }

    /** Any thread, for progress: the files done, and how many there are. */
    size_t getFilesDone() const noexcept { return filesDone.load(); }
    size_t getFilesToDo() const noexcept { return filesToDo.load(); }

protected:
    BackgroundJob (const juce::String& nameOfThread, ImageListModel& modelToChange);
    ~BackgroundJob() override;

    /** Message thread. Holds the model's scans and starts work() on the
        job's thread; false while a run is going. */
    bool startRun (size_t filesToDoAtStart);

    /** Job thread: what the run does. */
    virtual void work() = 0;

    /** Message thread, once work() has returned: updates the model, then
        calls endRun() and tells the owner. Never called once the job is
        being destroyed. */
    virtual void workEnded() = 0;

    /** Message thread, from workEnded(): the run is over; the model scans
        again, starting any scan that waited. */
    void endRun();

    /** Job thread: false once the run should stop. */
    bool shouldGoOn() const noexcept { return ! stopRequested.load() && ! threadShouldExit(); }

    void setFilesDone (size_t done) noexcept { filesDone = done; }
    void setFilesToDo (size_t toDo) noexcept { filesToDo = toDo; }

    /** A subclass's destructor: stops a run after the files in progress and
        waits for it, so a file is never left half written. The model is
        left as the run found it and nobody is told. */
    void stopAndWait();

    ImageListModel& model;

private:
    void run() override;

    std::atomic<size_t> filesDone { 0 }, filesToDo { 0 };
    std::atomic<bool> stopRequested { false };
    bool running = false;

    /** Expires with the job: a run's end posted just before it went away is
        dropped. */
    std::shared_ptr<BackgroundJob*> liveToken;
    std::weak_ptr<BackgroundJob*> tokenOfRun; ///< taken at the start: the job thread never reads liveToken

    JUCE_DECLARE_NON_COPYABLE (BackgroundJob)
};
