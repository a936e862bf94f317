#include "threads/UsableCores.h"
#include "threads/WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sched.h>
#include <set>
#include <thread>

TEST (WorkerPool, RunsEveryJobItWasGivenBeforeItGoes)
{
    // Jobs still queued when the pool goes, and jobs that jobs add while it
    // goes, all run: the removal frees replaced files in such jobs.
    std::atomic<int> ran { 0 };
    std::mutex threadsLock;
    std::set<std::thread::id> threadsSeen;
    const auto caller = std::this_thread::get_id();

    {
        WorkerPool pool (3);
        ASSERT_EQ (pool.getNumThreads(), 3);

        for (int i = 0; i < 200; ++i)
        {
            pool.addJob ([&]
            {
                {
                    const std::lock_guard<std::mutex> held (threadsLock);
                    threadsSeen.insert (std::this_thread::get_id());
                }

                std::this_thread::sleep_for (std::chrono::microseconds (50));
                ++ran;
            });
        }

        pool.addJob ([&pool, &ran] { pool.addJob ([&ran] { ++ran; }); });
    }

    EXPECT_EQ (ran.load(), 201);
    EXPECT_EQ (threadsSeen.count (caller), 0u) << "the jobs must run on the pool's threads";
    EXPECT_LE (threadsSeen.size(), 3u);
}

TEST (WorkerPool, AJobHandedOnThroughItsStarterRunsOnThePool)
{
    std::atomic<bool> ranElsewhere { false };
    const auto caller = std::this_thread::get_id();

    {
        WorkerPool pool (1);
        const JobStarter start = pool.starter();
        start ([&] { ranElsewhere = std::this_thread::get_id() != caller; });
    }

    EXPECT_TRUE (ranElsewhere.load());
}

#ifdef __linux__
TEST (WorkerPool, HasAThreadForEachCoreTheProcessMayUse)
{
    // The mask of the calling thread, which the pool's threads inherit.
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    ASSERT_EQ (::sched_getaffinity (0, sizeof (allowed), &allowed), 0);

    EXPECT_EQ (usableCores(), CPU_COUNT (&allowed));
    EXPECT_EQ (WorkerPool().getNumThreads(), CPU_COUNT (&allowed));

    // Held to one CPU, as under taskset, the process may use one core.
    cpu_set_t one;
    CPU_ZERO (&one);
    CPU_SET ((size_t) std::max (0, sched_getcpu()), &one);
    ASSERT_EQ (::sched_setaffinity (0, sizeof (one), &one), 0);

    const auto coresThen = usableCores();
    const auto threadsThen = WorkerPool().getNumThreads();
    ::sched_setaffinity (0, sizeof (allowed), &allowed);

    EXPECT_EQ (coresThen, 1);
    EXPECT_EQ (threadsThen, 1);
}
#endif
