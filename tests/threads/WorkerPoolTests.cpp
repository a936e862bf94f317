#include "threads/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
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
