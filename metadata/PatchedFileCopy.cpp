#include "PatchedFileCopy.h"

#include "FileDescriptorIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if JUCE_LINUX
 #include <linux/fs.h>
 #include <sys/ioctl.h>
#elif JUCE_MAC
 #include <copyfile.h>
#endif

namespace PatchedFileCopy
{
    using FileDescriptorIo::readFully;
    using FileDescriptorIo::writeFully;

    namespace
    {
        Status failure (const juce::String& problem, int errorNumber = 0)
        {
            return { problem, errorNumber, false };
        }

        /** The original is not what it was when its size was taken. */
        Status changed (const juce::String& problem)
        {
            return { problem, 0, true };
        }

        bool sizeOf (int fd, std::uint64_t& size)
        {
            struct stat info {};

            if (::fstat (fd, &info) != 0)
                return false;

            size = (std::uint64_t) info.st_size;
            return true;
        }

        const char* const changedWhileCopied = "the file changed while it was copied";

        /** A copy the destination's size betrays as wrong: the source
            shrank since its size was taken. One that grew leaves its new
            end out of a reflink as out of any other copy. */
        Status checkCopiedSize (int destination, std::uint64_t size)
        {
            std::uint64_t copied = 0;

            if (! sizeOf (destination, copied))
                return failure ("cannot read the new file's status", errno);

            if (copied > size && ::ftruncate (destination, (off_t) size) == 0)
                copied = size;

            return copied == size ? Status {} : changed (changedWhileCopied);
        }

       #if JUCE_LINUX
        /** Shares the source's blocks with the destination; false where the
            file system cannot (anything but btrfs, XFS and a few others). */
        bool reflink (int source, int destination)
        {
            if (::ioctl (destination, FICLONE, source) == 0)
                return true;

            // A failed clone changes nothing, but the copy that follows must
            // start from an empty file whatever happened. Only truncate what
            // is not empty: ext4 flushes a truncated file's new blocks when
            // it is closed, which would stall the first reader to close it.
            std::uint64_t size = 0;

            if (sizeOf (destination, size) && size > 0)
                (void) ::ftruncate (destination, 0);

            return false;
        }

        /** Errors that say the kernel cannot copy between these two files,
            before anything was copied: the streamed copy then does it. */
        bool kernelCannotCopy (int errorNumber)
        {
            return errorNumber == EXDEV || errorNumber == EINVAL || errorNumber == EOPNOTSUPP
                || errorNumber == ENOSYS || errorNumber == ENOTSUP;
        }

        /** copy_file_range for as long as it makes progress. Returns false
            on a real failure (errno set); copied says how far it got. */
        bool kernelCopy (int source, int destination, std::uint64_t size, std::uint64_t& copied)
        {
            constexpr std::uint64_t maximumPerCall = 1 << 30;

            while (copied < size)
            {
                auto from = (loff_t) copied, to = (loff_t) copied;
                const auto got = ::copy_file_range (source, &from, destination, &to,
                                                    (std::size_t) std::min (size - copied, maximumPerCall), 0);

                if (got < 0)
                {
                    if (errno == EINTR)
                        continue;

                    return copied == 0 && kernelCannotCopy (errno);
                }

                // The end of the source, or a file system that copies
                // nothing: the streamed copy tells which.
                if (got == 0)
                    return true;

                copied += (std::uint64_t) got;
            }

            return true;
        }
       #endif

        Status streamedCopy (int source, int destination, std::uint64_t size, std::uint64_t from, std::size_t chunkSize)
        {
            std::vector<char> buffer ((std::size_t) std::max<std::uint64_t> (std::min<std::uint64_t> (chunkSize, size - std::min (from, size)), 1));

            for (auto offset = from; offset < size;)
            {
                const auto wanted = (std::size_t) std::min<std::uint64_t> (buffer.size(), size - offset);
                const auto got = readFully (source, buffer.data(), wanted, offset);

                if (got < 0)
                    return failure ("cannot read the file", errno);

                if ((std::size_t) got < wanted)
                    return changed (changedWhileCopied);

                if (! writeFully (destination, buffer.data(), wanted, offset))
                    return failure ("cannot write the new file", errno);

                offset += wanted;
            }

            return {};
        }

        juce::String atByte (const juce::String& what, std::uint64_t offset)
        {
            return what + " at byte " + juce::String ((juce::uint64) offset);
        }

        /** Where two buffers of length bytes first differ; length if nowhere. */
        std::size_t firstDifference (const char* a, const char* b, std::size_t length)
        {
            if (std::memcmp (a, b, length) == 0)
                return length;

            return (std::size_t) (std::mismatch (a, a + length, b).first - a);
        }
    }

    //==========================================================================
    juce::String Status::describe() const
    {
        return errorNumber != 0 ? problem + ": " + juce::String (std::strerror (errorNumber)) : problem;
    }

    const char* nameOf (CopyMethod method)
    {
        switch (method)
        {
            case CopyMethod::none:         return "none";
            case CopyMethod::reflink:      return "reflink";
            case CopyMethod::kernelCopy:   return "kernel copy";
            case CopyMethod::streamedCopy: return "streamed copy";
        }

        return "unknown";
    }

    Status copyContents (int source, int destination, std::uint64_t size,
                         const CopyOptions& options, CopyMethod* methodUsed)
    {
        const auto used = [methodUsed] (CopyMethod method, Status status)
        {
            if (methodUsed != nullptr)
                *methodUsed = method;

            return status;
        };

        std::uint64_t copied = 0;

       #if JUCE_LINUX
        if (options.allowReflink && size > 0 && reflink (source, destination))
            return used (CopyMethod::reflink, checkCopiedSize (destination, size));

        if (options.allowKernelCopy)
        {
            if (! kernelCopy (source, destination, size, copied))
                return used (CopyMethod::kernelCopy, failure ("cannot copy the file", errno));

            if (copied == size)
                return used (CopyMethod::kernelCopy, checkCopiedSize (destination, size));
        }
       #elif JUCE_MAC
        juce::ignoreUnused (options.allowReflink);

        // fcopyfile copies from the descriptors' current positions.
        if (options.allowKernelCopy && ::lseek (source, 0, SEEK_SET) == 0 && ::lseek (destination, 0, SEEK_SET) == 0)
        {
            if (::fcopyfile (source, destination, nullptr, COPYFILE_DATA) == 0)
                return used (CopyMethod::kernelCopy, checkCopiedSize (destination, size));

            (void) ::ftruncate (destination, 0);
        }
       #else
        juce::ignoreUnused (options.allowReflink, options.allowKernelCopy);
       #endif

        if (auto status = streamedCopy (source, destination, size, copied, options.chunkSize); ! status)
            return used (CopyMethod::streamedCopy, status);

        return used (CopyMethod::streamedCopy, checkCopiedSize (destination, size));
    }

    Status checkPatch (const Patch& patch, std::uint64_t fileSize)
    {
        std::uint64_t previousEnd = 0;

        for (const auto& span : patch)
        {
            if (span.bytes.empty() || span.offset < previousEnd || span.end() < span.offset || span.end() > fileSize
                || (! span.originalBytes.empty() && span.originalBytes.size() != span.bytes.size()))
                return failure (atByte ("the patch is not sound", span.offset));

            previousEnd = span.end();
        }

        return {};
    }

    Status applyPatch (int file, const Patch& patch)
    {
        for (const auto& span : patch)
            if (! writeFully (file, span.bytes.data(), span.bytes.size(), span.offset))
                return failure ("cannot write the new file", errno);

        return {};
    }

    Status verifyPatchedCopy (int original, int copy, std::uint64_t size, const Patch& patch, std::size_t chunkSize,
                              const ChunkObserver& observer)
    {
        if (auto status = checkPatch (patch, size); ! status)
            return status;

        std::uint64_t originalSize = 0, copySize = 0;

        if (! sizeOf (original, originalSize) || ! sizeOf (copy, copySize))
            return failure ("cannot read the files' status", errno);

        if (originalSize != size)
            return changed ("the file was changed by another program meanwhile");

        if (copySize != size)
            return failure ("the new file has another size than the original");

       #if JUCE_LINUX
        (void) ::posix_fadvise (original, 0, 0, POSIX_FADV_SEQUENTIAL);
        (void) ::posix_fadvise (copy, 0, 0, POSIX_FADV_SEQUENTIAL);
       #endif

        // A small file gets buffers of its own size: zeroing two whole
        // chunks for each photo of a folder cost more than reading it.
        chunkSize = (std::size_t) std::max<std::uint64_t> (std::min<std::uint64_t> (chunkSize, size), 1);
        std::vector<char> originalChunk (chunkSize), copyChunk (chunkSize);
        auto span = patch.begin();

        for (std::uint64_t chunkStart = 0; chunkStart < size;)
        {
            const auto length = (std::size_t) std::min<std::uint64_t> (chunkSize, size - chunkStart);
            const auto chunkEnd = chunkStart + length;
            const auto originalGot = readFully (original, originalChunk.data(), length, chunkStart);
            const auto copyGot = readFully (copy, copyChunk.data(), length, chunkStart);

            if (originalGot < 0 || copyGot < 0)
                return failure ("cannot read the files back", errno);

            if ((std::size_t) originalGot != length)
                return changed ("the file was changed by another program meanwhile");

            if ((std::size_t) copyGot != length)
                return failure ("the new file has another size than the original");

            if (observer != nullptr)
                observer (originalChunk.data(), copyChunk.data(), length);

            // Walk the chunk: stretches outside the patch equal the original,
            // stretches inside it equal the patch.
            for (auto at = chunkStart; at < chunkEnd;)
            {
                while (span != patch.end() && span->end() <= at)
                    ++span;

                const auto inChunk = (std::size_t) (at - chunkStart);

                if (span == patch.end() || span->offset > at)
                {
                    const auto stop = span == patch.end() ? chunkEnd : std::min (span->offset, chunkEnd);
                    const auto count = (std::size_t) (stop - at);
                    const auto differs = firstDifference (originalChunk.data() + inChunk, copyChunk.data() + inChunk, count);

                    if (differs != count)
                        return failure (atByte ("the new file differs from the original", at + differs));

                    at = stop;
                    continue;
                }

                const auto stop = std::min (span->end(), chunkEnd);
                const auto count = (std::size_t) (stop - at);
                const auto inSpan = (std::size_t) (at - span->offset);
                const auto differs = firstDifference (span->bytes.data() + inSpan, copyChunk.data() + inChunk, count);

                if (differs != count)
                    return failure (atByte ("the new file does not hold the patch", at + differs));

                if (! span->originalBytes.empty())
                {
                    const auto changedAt = firstDifference (span->originalBytes.data() + inSpan, originalChunk.data() + inChunk, count);

                    if (changedAt != count)
                        return changed (atByte ("the file was changed by another program meanwhile", at + changedAt));
                }

                at = stop;
            }

            chunkStart = chunkEnd;
        }

        return {};
    }
}
