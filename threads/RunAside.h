#pragma once

#include <future>
#include <system_error>

/** Runs job on a thread of its own, or at once on the calling thread where
    no thread can be had. The returned future's wait() or destructor waits
    for the job either way. */
template <typename Job>
std::future<void> runAside (Job job)
{
    try
    {
        return std::async (std::launch::async, job);
    }
    catch (const std::system_error&)
    {
        job();
    }

    std::promise<void> ran;
    ran.set_value();
    return ran.get_future();
}
