#include "LeadingBytes.h"

#include "safefile/FileDescriptorIo.h"
#include "safefile/HeldPath.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace
{
    std::atomic<std::uint64_t> coldReadCount { 0 };

    /** The buffer of the thread's last file, for its next one: a buffer of
        each file's own costs its allocation, a copy when it grows, and,
        above the allocator's largest size class, fresh pages that the read then
        faults in one by one. */
    struct SpareBuffer
    {
        std::unique_ptr<unsigned char[]> bytes;
        size_t capacity = 0;
    };

    thread_local SpareBuffer spareBuffer;

    /** Larger buffers (a file read whole) are not kept. */
    constexpr size_t largestSpareBuffer = 1 << 20;

    /** The first read: asks the page cache only, where the system allows,
        so that a read that has to wait for the disk can be counted. Returns
        what was read (0 when nothing was cached); the caller reads on. */
    size_t readIfCached (int descriptor, unsigned char* destination, size_t size)
    {
       #if JUCE_LINUX
        iovec part { destination, size };
        const auto got = ::preadv2 (descriptor, &part, 1, 0, RWF_NOWAIT);

        if (got == (ssize_t) size)
            return size;

        ++coldReadCount;
        return got > 0 ? (size_t) got : 0;
       #else
        juce::ignoreUnused (descriptor, destination, size);
        ++coldReadCount;
        return 0;
       #endif
    }
}

std::uint64_t LeadingBytesOfFile::coldReads() noexcept
{
    return coldReadCount.load (std::memory_order_relaxed);
}

LeadingBytesOfFile::LeadingBytesOfFile (const std::string& path)
{
    struct stat info {};
    adopt (path.empty() ? -1 : HeldPath::openFileForReading (path, info), info, path.empty());

    if (descriptor >= 0)
        FileDescriptorIo::keepAccessTime (descriptor);
}

LeadingBytesOfFile::LeadingBytesOfFile (const HeldPath::FileInFolder& file)
{
    struct stat info {};
    const auto known = file.folder != nullptr && file.folder->get() >= 0;
    adopt (known ? HeldPath::openListedFile (file.folder->get(), file.name, info) : -1, info, ! known);
    onShare = known && file.folder->isOnRemoteFileSystem();

   #if JUCE_LINUX
    // There each read ahead beyond what is asked is one more request.
    if (onShare && descriptor >= 0)
        (void) ::posix_fadvise (descriptor, 0, 0, POSIX_FADV_RANDOM);
   #endif
}

void LeadingBytesOfFile::adopt (int fd, const struct stat& info, bool nothingToOpen)
{
    descriptor = fd;

    if (descriptor < 0)
    {
        // Something that is not a regular file (or a link, in a folder) is
        // not an error of reading.
        openError = nothingToOpen || errno == EINVAL || errno == ELOOP ? 0 : errno;
        return;
    }

    fileSize = (std::uint64_t) info.st_size;
    timesBefore = FileTimes::of (info);
}

LeadingBytesOfFile::~LeadingBytesOfFile()
{
    if (descriptor >= 0)
        ::close (descriptor);

    if (buffer != nullptr && capacity <= largestSpareBuffer && capacity > spareBuffer.capacity)
    {
        spareBuffer.bytes = std::move (buffer);
        spareBuffer.capacity = capacity;
    }
}

const unsigned char* LeadingBytesOfFile::leading (size_t count)
{
    if (descriptor < 0 || count > fileSize)
        return nullptr;

    if (count <= loaded)
        return buffer.get();

    // Read ahead of what was asked for, so that a reader creeping forward
    // costs a few reads and not one per step.
    constexpr size_t chunk = firstReadSize;
    const auto wanted = loaded == 0 ? std::max (count, firstReadSize)
                                    : (count + chunk - 1) / chunk * chunk;
    const auto target = (size_t) std::min<std::uint64_t> (wanted, fileSize);

    if (buffer == nullptr && spareBuffer.bytes != nullptr)
    {
        buffer = std::move (spareBuffer.bytes);
        capacity = std::exchange (spareBuffer.capacity, 0);
    }

    if (target > capacity)
    {
        std::unique_ptr<unsigned char[]> larger (new unsigned char[target]);

        if (loaded > 0)
            std::memcpy (larger.get(), buffer.get(), loaded);

        buffer = std::move (larger);
        capacity = target;
    }

    // On a share every read is a request to the server, and a probe of the
    // page cache there starts one of its own.
    if (loaded == 0 && ! onShare)
        loaded = readIfCached (descriptor, buffer.get(), target);

    while (loaded < target)
    {
        const auto got = ::pread (descriptor, buffer.get() + loaded, target - loaded, (off_t) loaded);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break; // an error, or the file shrank since it was opened

        loaded += (size_t) got;
    }

    return count <= loaded ? buffer.get() : nullptr;
}

bool LeadingBytesOfFile::readInto (std::uint64_t offset, char* destination, std::size_t count) const
{
    return descriptor >= 0
        && FileDescriptorIo::readFully (descriptor, destination, count, offset) == (ssize_t) count;
}
