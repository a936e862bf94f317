#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/** Hands a job to another thread to run: a WorkerPool's addJob, or any other
    pool a caller owns (the window's scans run on a juce::ThreadPool). */
using JobStarter = std::function<void (std::function<void()> job)>;

/** A fixed set of threads that run jobs in the order they were added.

    Made for one piece of work and destroyed after it: its destructor runs
    every job still queued, then joins the threads, which wake at once
    (juce::ThreadPool stops its threads one after another, each in steps of
    a 2 ms sleep, which costs a command-line run 30 ms on 15 cores). Jobs
    must not throw.

    The threads start in the constructor, with the credentials the calling
    thread has then. Where no thread can be started, addJob() runs the job on
    the calling thread, and getNumThreads() says 0, so that callers that
    would wait on a job's thread ask for none.
*/
class WorkerPool
{
public:
    /** numThreads <= 0: one per core the process may use (usableCores()). */
    explicit WorkerPool (int numThreads = 0);

    /** Runs what is queued, then joins the threads. */
    ~WorkerPool();

    WorkerPool (const WorkerPool&) = delete;
    WorkerPool& operator= (const WorkerPool&) = delete;

    /** May be called from any thread, jobs included. */
    void addJob (std::function<void()> job);

    /** How many threads run the jobs. */
    int getNumThreads() const noexcept { return (int) threads.size(); }

    /** addJob() as a JobStarter, valid while the pool lives. */
    JobStarter starter();

private:
    void run();

    std::mutex lock;
    std::condition_variable jobArrived;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::vector<std::thread> threads;
};
