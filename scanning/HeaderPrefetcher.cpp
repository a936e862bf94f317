#include "HeaderPrefetcher.h"

#include "safefile/FileDescriptorIo.h"
#include "safefile/HeldPath.h"
#include "safefile/NativePath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

HeaderPrefetcher::HeaderPrefetcher (int threadCount, size_t bytes)
    : numThreads (juce::jmax (1, threadCount)),
      bytesPerFile (bytes)
{
}

HeaderPrefetcher::~HeaderPrefetcher()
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

void HeaderPrefetcher::prefetch (const std::vector<juce::String>& paths)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        queue.insert (queue.end(), paths.begin(), paths.end());

        if (threads.empty())
            for (int i = 0; i < numThreads; ++i)
                threads.emplace_back ([this] { run(); });
    }

    workArrived.notify_all();
}

void HeaderPrefetcher::run()
{
    for (;;)
    {
        juce::String path;

        {
            std::unique_lock<std::mutex> guard (lock);
            workArrived.wait (guard, [this] { return stopping || ! queue.empty(); });

            if (stopping)
                return;

            path = std::move (queue.front());
            queue.pop_front();
        }

        adviseReadAhead (path, bytesPerFile);
    }
}

void HeaderPrefetcher::adviseReadAhead (const juce::String& path, size_t bytes)
{
    // Opened as the scan's reader opens a named file: only a regular file,
    // without blocking on anything else or making a terminal its own.
    struct stat info {};
    const FileDescriptorIo::FileDescriptor file (HeldPath::openFileForReading (NativePath::toBytes (path), info));

    if (! file.isValid())
        return;

    const auto descriptor = file.get();

   #if JUCE_LINUX
    ::posix_fadvise (descriptor, 0, (off_t) bytes, POSIX_FADV_WILLNEED);
   #elif JUCE_MAC
    radvisory advice {};
    advice.ra_offset = 0;
    advice.ra_count = (int) bytes;
    ::fcntl (descriptor, F_RDADVISE, &advice);
   #else
    juce::ignoreUnused (bytes, descriptor);
   #endif
}
