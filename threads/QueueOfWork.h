#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

/** Items handed to a few threads of its own, each of which takes the oldest
    waiting item and hands it to the handler. Made for work that is only
    worth doing ahead of time (bringing files into the system's caches): what
    is still queued when it goes is dropped, not done.

    The threads start with the first item, so that an owner that is never
    asked costs none. Destroying it drops what is queued, tells the handlers
    that run to stop (isStopping()), and waits for them. Declare it after
    everything its handler uses, so that it goes first.
*/
template <typename Item>
class QueueOfWork
{
public:
    using Handler = std::function<void (const Item&)>;

    /** At most mostWaiting items wait; push() turns further ones away. */
    QueueOfWork (int numThreads, Handler handlerOfItems, size_t mostWaiting = std::numeric_limits<size_t>::max())
        : threadCount (numThreads < 1 ? 1 : numThreads),
          handler (std::move (handlerOfItems)),
          mostQueued (mostWaiting)
    {
    }

    ~QueueOfWork()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
            queue.clear();
        }

        workArrived.notify_all();

        for (auto& thread : threads)
            thread.join();
    }

    QueueOfWork (const QueueOfWork&) = delete;
    QueueOfWork& operator= (const QueueOfWork&) = delete;

    /** Queues one item; returns at once. False, and nothing queued, while
        mostWaiting items wait. */
    bool push (Item item)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);

            if (queue.size() >= mostQueued)
                return false;

            queue.push_back (std::move (item));
            startThreads();
        }

        workArrived.notify_one();
        return true;
    }

    /** Queues the items that fit below mostWaiting, with one wake-up for all. */
    template <typename Items>
    void pushAll (const Items& items)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);

            for (const auto& item : items)
                if (queue.size() < mostQueued)
                    queue.push_back (item);

            startThreads();
        }

        workArrived.notify_all();
    }

    /** True once it is going: a long handler stops between two steps. */
    bool isStopping() const noexcept { return stopping.load (std::memory_order_relaxed); }

private:
    void startThreads()
    {
        if (threads.empty())
            for (int i = 0; i < threadCount; ++i)
                threads.emplace_back ([this] { run(); });
    }

    void run()
    {
        for (;;)
        {
            Item item;

            {
                std::unique_lock<std::mutex> guard (lock);
                workArrived.wait (guard, [this] { return stopping || ! queue.empty(); });

                if (stopping)
                    return;

                item = std::move (queue.front());
                queue.pop_front();
            }

            handler (item);
        }
    }

    const int threadCount;
    const Handler handler;
    const size_t mostQueued;
    std::mutex lock;
    std::condition_variable workArrived;
    std::deque<Item> queue;
    std::vector<std::thread> threads;
    std::atomic<bool> stopping { false };
};
