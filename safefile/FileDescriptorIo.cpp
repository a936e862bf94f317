/*
 * Turns system calls that may transfer less than asked, or be interrupted by a signal, into whole
 * transfers, and opens, closes and flushes descriptors. Both write functions share one loop and
 * differ in the call they pass to it: one computes an offset, the other relies on the file's own
 * position.
 */
#include "FileDescriptorIo.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace FileDescriptorIo
{
    namespace
    {
        /** Calls writeSome (data, length, done) until every byte is taken. */
        template <typename WriteSome>
        bool writeAllWith (const char* data, std::size_t length, WriteSome&& writeSome)
        {
            std::size_t done = 0;

            while (done < length)
            {
                // If 6 of 10 bytes are taken, the next call gets the remaining 4 with done at 6.
                const auto written = writeSome (data + done, length - done, done);

                if (written < 0)
                {
                    if (errno == EINTR)
                        continue;

                    return false;
                }

                if (written == 0)
                {
                    // A return of 0 sets no errno, so the caller would otherwise see a stale
                    // error.
                    errno = ENOSPC;
                    return false;
                }

                done += (std::size_t) written;
            }

            return true;
        }
    }

    bool FileDescriptor::close() noexcept
    {
        const auto result = fd >= 0 ? ::close (fd) : 0;
        // Forgotten even when close fails: a second close could hit a file that has since been
        // given the same number.
        fd = -1;
        return result == 0;
    }

    FileDescriptor openFolder (const std::string& folderPath)
    {
        return FileDescriptor (::open (folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    void syncFolder (const std::string& folderPath)
    {
        const auto folder = openFolder (folderPath);

        if (folder.isValid())
            (void) ::fsync (folder.get());
    }

    void keepAccessTime (int fd) noexcept
    {
       #ifdef O_NOATIME
        // F_SETFL replaces the status flags, so the current ones are read first and kept.
        if (const auto flags = ::fcntl (fd, F_GETFL); flags >= 0)
            (void) ::fcntl (fd, F_SETFL, flags | O_NOATIME);
       #else
        (void) fd;
       #endif
    }

    ssize_t readFully (int fd, char* into, std::size_t length, std::uint64_t offset)
    {
        std::size_t done = 0;

        while (done < length)
        {
            const auto got = ::pread (fd, into + done, length - done, (off_t) (offset + done));

            if (got < 0)
            {
                if (errno == EINTR)
                    continue;

                return -1;
            }

            // The end of the file is no error: the caller gets the short count.
            if (got == 0)
                break;

            done += (std::size_t) got;
        }

        return (ssize_t) done;
    }

    bool writeFully (int fd, const char* data, std::size_t length, std::uint64_t offset)
    {
        return writeAllWith (data, length, [fd, offset] (const char* from, std::size_t count, std::size_t done)
                             { return ::pwrite (fd, from, count, (off_t) (offset + done)); });
    }

    bool writeFullyAtPosition (int fd, const char* data, std::size_t length)
    {
        // The kernel moves the position itself, so done is not needed.
        return writeAllWith (data, length, [fd] (const char* from, std::size_t count, std::size_t)
                             { return ::write (fd, from, count); });
    }
}
