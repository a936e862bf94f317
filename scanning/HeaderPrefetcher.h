#pragma once

#include "threads/QueueOfWork.h"

#include <juce_core/juce_core.h>

#include <vector>

/** Asks the kernel to bring the first bytes of files into the page cache
    before anyone reads them, from many threads at once.

    On a cold disk a scan waits for every file's first read, and a pool of
    one reader per core keeps only that many reads in flight. The walk knows
    the next files long before they are read, so these threads, which mostly
    sleep in the kernel, open each one and advise a read of its start
    (posix_fadvise WILLNEED, F_RDADVISE on macOS): many reads in flight while
    the readers parse what is already there. Nothing is parsed here and
    nothing is kept; a file that is gone or unreadable is skipped.

    The threads start with the first request. Destroying the prefetcher drops
    what is still queued and waits for the requests in progress.
*/
class HeaderPrefetcher
{
public:
    explicit HeaderPrefetcher (int numThreads = defaultThreads, size_t bytesPerFile = defaultBytes);
    ~HeaderPrefetcher();

    HeaderPrefetcher (const HeaderPrefetcher&) = delete;
    HeaderPrefetcher& operator= (const HeaderPrefetcher&) = delete;

    /** Queues the files; returns at once. */
    void prefetch (const std::vector<juce::String>& paths);

    /** Reads in flight on a cold disk: well past the number of cores, where
        the disk still gains from more (see docs/PERFORMANCE.md). */
    static constexpr int defaultThreads = 16;

    /** The quick reader's first read, and for the files it leaves to exiv2
        the Exif segment and what follows it up to the image data in most
        camera JPEGs; more gained nothing on a cold scan here
        (docs/PERFORMANCE.md). */
    static constexpr size_t defaultBytes = 64 * 1024;

    /** Advises the kernel to read the start of one regular file ahead. */
    static void adviseReadAhead (const juce::String& path, size_t bytes);

private:
    const size_t bytesPerFile;
    QueueOfWork<juce::String> queue; ///< last: its threads use the above
};
