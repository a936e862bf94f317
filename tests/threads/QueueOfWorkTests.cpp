/*
 * Tests QueueOfWork with handlers that record what they see in atomics or under a mutex, while the
 * test thread polls through waitFor(). They check that each item is handled once on the queue's
 * own threads, that a full queue refuses items and drops waiting ones on destruction, and that
 * threads start with the first push. Each queue is declared after the state its handler captures,
 * so its destructor joins the threads before that state goes.
 */
#include "threads/QueueOfWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace
{
    // Polls about once a millisecond, for two seconds or somewhat more, and returns the result of
    // a last check.
    bool waitFor (const std::function<bool()>& condition)
    {
        for (int i = 0; i < 2000 && ! condition(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        return condition();
    }
}

TEST (QueueOfWork, HandsEveryItemOnceToItsOwnThreadsStartedByTheFirst)
{
    std::mutex seenLock;
    // A multiset keeps duplicates, so an item handled twice shows as a count of 2.
    std::multiset<int> handled;
    std::set<std::thread::id> threadsSeen;
    std::atomic<int> count { 0 };

    QueueOfWork<int> queue (3, [&] (const int& item)
    {
        {
            const std::lock_guard<std::mutex> held (seenLock);
            handled.insert (item);
            threadsSeen.insert (std::this_thread::get_id());
        }

        // Raised after the item is recorded, so a count of 600 means that both sets are complete.
        ++count;
    });

    std::vector<int> batch;

    for (int i = 0; i < 500; ++i)
        batch.push_back (i);

    queue.pushAll (batch);

    for (int i = 500; i < 600; ++i)
        EXPECT_TRUE (queue.push (i));

    ASSERT_TRUE (waitFor ([&] { return count.load() == 600; }));

    const std::lock_guard<std::mutex> held (seenLock);
    EXPECT_EQ (handled.size(), 600u);

    for (int i = 0; i < 600; ++i)
        EXPECT_EQ (handled.count (i), 1u) << i;

    // An upper bound only, since a fast thread may leave another without any item.
    EXPECT_LE (threadsSeen.size(), 3u);
    EXPECT_EQ (threadsSeen.count (std::this_thread::get_id()), 0u);
}

TEST (QueueOfWork, TurnsItemsAwayWhileTheMostItMayHoldWaitAndDropsThemWhenItGoes)
{
    std::atomic<bool> release { false }, stopSeen { false };
    std::atomic<int> started { 0 }, handled { 0 };

    {
        QueueOfWork<int> queue (1, [&] (const int&)
        {
            ++started;

            // The first item holds the one thread until the queue goes.
            while (! release && ! queue.isStopping())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            stopSeen = queue.isStopping();
            ++handled;
        }, 4);

        EXPECT_TRUE (queue.push (0));
        // Item 0 must have left the queue before the next pushes, or it would take one of the four
        // waiting places.
        ASSERT_TRUE (waitFor ([&] { return started.load() == 1; }));

        for (int i = 1; i <= 4; ++i)
            EXPECT_TRUE (queue.push (i));

        EXPECT_FALSE (queue.push (5)) << "four wait already";
        queue.pushAll (std::vector<int> { 6, 7 }); // no room either
    }

    // Leaving the scope has joined the thread, so these values are final.
    EXPECT_TRUE (stopSeen.load()) << "the running item is told to stop";
    EXPECT_EQ (handled.load(), 1) << "the waiting ones are dropped";
}

TEST (QueueOfWork, StartsItsThreadsWithTheFirstItemOnly)
{
    // An owner that is never asked (the stat-ahead off a share) costs no
    // thread. Threads of the process that end meanwhile do not count.
    const auto threadsNow = []
    {
        std::set<std::string> ids;

        for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
            ids.insert (entry.path().filename().string());

        return ids;
    };

    const auto startedSince = [&] (const std::set<std::string>& before)
    {
        // Counts only ids absent from the earlier snapshot, so a thread that ended in between
        // cannot offset a new one.
        size_t count = 0;

        for (const auto& id : threadsNow())
            count += before.count (id) == 0 ? 1u : 0u;

        return count;
    };

    std::atomic<int> handled { 0 };
    const auto before = threadsNow();

    QueueOfWork<int> queue (4, [&] (const int&) { ++handled; });
    EXPECT_EQ (startedSince (before), 0u);

    queue.push (1);
    ASSERT_TRUE (waitFor ([&] { return handled.load() == 1; }));
    // All four exist although one item came: push() starts the whole set before it wakes a thread.
    EXPECT_EQ (startedSince (before), 4u);

    queue.push (2);
    ASSERT_TRUE (waitFor ([&] { return handled.load() == 2; }));
    EXPECT_EQ (startedSince (before), 4u) << "started once";
}
