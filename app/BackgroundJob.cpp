/*
 * Runs a subclass's work() on a thread and brings the end back to the message thread, where
 * workEnded() follows. Each hold on the model's scans is paired with one release, by endRun() or
 * stopAndWait().
 */
#include "BackgroundJob.h"

BackgroundJob::BackgroundJob (const juce::String& nameOfThread, ImageListModel& modelToChange)
    : juce::Thread (nameOfThread),
      model (modelToChange),
      liveToken (std::make_shared<BackgroundJob*> (this))
{
}

BackgroundJob::~BackgroundJob()
{
    jassert (! isThreadRunning()); // a subclass must call stopAndWait()
}

bool BackgroundJob::startRun (size_t filesToDoAtStart)
{
    if (running)
        return false;

    filesDone = 0;
    filesToDo = filesToDoAtStart;
    stopRequested = false;
    running = true;

    tokenOfRun = liveToken;
    model.holdScans();

    // The workers it starts inherit this thread's credentials, and it theirs.
    startThread();
    return true;
}

void BackgroundJob::run()
{
    work();

    // The message can arrive before run() has returned, hence the wait before workEnded().
    juce::MessageManager::callAsync ([token = tokenOfRun]
    {
        if (const auto job = token.lock())
        {
            (*job)->waitForThreadToExit (-1);
            (*job)->workEnded();
        }
    });
}

void BackgroundJob::endRun()
{
    running = false;
    model.releaseScans();
}

void BackgroundJob::stopAndWait()
{
    // Goes first, so that an end already posted finds no job.
    liveToken.reset();
    stop();
    stopThread (-1);

    if (std::exchange (running, false))
        model.releaseScans();
}
