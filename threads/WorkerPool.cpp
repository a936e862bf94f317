/*
 * Runs queued jobs on a fixed set of threads that share one deque under a lock. addJob() appends
 * and wakes one thread, run() takes jobs from the front, and the destructor sets stopping, wakes
 * all threads and joins them once the queue is empty.
 */
#include "WorkerPool.h"

#include "UsableCores.h"

#include <system_error>

WorkerPool::WorkerPool (int numThreads)
{
    const auto count = numThreads > 0 ? numThreads : usableCores();
    threads.reserve ((size_t) count);

    try
    {
        for (int i = 0; i < count; ++i)
            threads.emplace_back ([this] { run(); });
    }
    catch (const std::system_error&)
    {
        // Fewer threads than asked for; with none, jobs run on the caller.
    }
}

WorkerPool::~WorkerPool()
{
    {
        // Held while setting the flag, so that a thread between testing its condition and falling
        // asleep cannot miss the wake-up.
        const std::lock_guard<std::mutex> held (lock);
        stopping = true;
    }

    jobArrived.notify_all();

    for (auto& thread : threads)
        thread.join();
}

void WorkerPool::addJob (std::function<void()> job)
{
    if (threads.empty())
    {
        job();
        return;
    }

    {
        const std::lock_guard<std::mutex> held (lock);
        jobs.push_back (std::move (job));
    }

    jobArrived.notify_one();
}

JobStarter WorkerPool::starter()
{
    return [this] (std::function<void()> job) { addJob (std::move (job)); };
}

void WorkerPool::run()
{
    for (;;)
    {
        std::function<void()> job;

        {
            std::unique_lock<std::mutex> held (lock);
            jobArrived.wait (held, [this] { return stopping || ! jobs.empty(); });

            // Stopping, the queue is still run to its end.
            if (jobs.empty())
                return;

            job = std::move (jobs.front());
            jobs.pop_front();
        }

        // Runs with the lock released, so a job may call addJob() itself; this thread then checks
        // the queue again before it ends.
        job();
    }
}
