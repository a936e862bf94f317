/*
 * Copies a file with some byte spans overwritten and checks the result, holding at most two chunks
 * of it in memory. A patched copy starts with a check of the patch, then tries a reflink: the
 * clone is trimmed, patched and read back against the original. Without a reflink, one streaming
 * pass reads, checks, patches and writes each chunk. A plain copy takes what the kernel offers and
 * streams the remainder. The caller's size is the yardstick: an original found too short for it
 * yields a Status with originalChanged set. Streaming and reading back step through the spans
 * once, so these must be sorted and disjoint.
 */
#include "PatchedFileCopy.h"

#include "FileDescriptorIo.h"
#include "PlatformFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PatchedFileCopy
{
    using FileDescriptorIo::readFully;
    using FileDescriptorIo::writeFully;

    namespace
    {
        // An errorNumber of 0 means that no system call is behind the problem, and describe() then
        // adds no reason.
        Status failure (const juce::String& problem, int errorNumber = 0)
        {
            return { problem, errorNumber, false };
        }

        /** The original is not what it was when its size was taken. */
        Status changed (const juce::String& problem)
        {
            return { problem, 0, true };
        }

        // On failure size is left as it was and errno is fstat's, which the callers put into their
        // Status.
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

            // With size 100 and a source that had grown to 130 when it was cloned, the clone holds
            // 130 bytes and is cut back to 100. If the cut fails, copied stays at 130 and the
            // comparison below reports it.
            if (copied > size && ::ftruncate (destination, (off_t) size) == 0)
                copied = size;

            return copied == size ? Status {} : changed (changedWhileCopied);
        }

        // Copies the bytes from offset from up to size; those before from must already be in the
        // destination.
        Status streamedCopy (int source, int destination, std::uint64_t size, std::uint64_t from, std::size_t chunkSize)
        {
            // The inner min keeps the subtraction from wrapping when from lies past size. The
            // outer max gives at least one byte, since with an empty buffer wanted would be 0 and
            // the loop would never advance. With size 10, from 4 and a large chunkSize the buffer
            // is 6 bytes.
            std::vector<char> buffer ((std::size_t) std::max<std::uint64_t> (std::min<std::uint64_t> (chunkSize, size - std::min (from, size)), 1));

            for (auto offset = from; offset < size;)
            {
                const auto wanted = (std::size_t) std::min<std::uint64_t> (buffer.size(), size - offset);
                const auto got = readFully (source, buffer.data(), wanted, offset);

                if (got < 0)
                    return failure ("cannot read the file", errno);

                // Size promised these bytes, so a short read is taken to mean that the source now
                // ends earlier.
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

        const char* const changedMeanwhile = "the file was changed by another program meanwhile";

        /** Where two buffers of length bytes first differ; length if nowhere. */
        std::size_t firstDifference (const char* a, const char* b, std::size_t length)
        {
            // Equal stretches are the usual case and are settled by one memcmp; the slower search
            // for the position runs only after a difference is known to exist.
            if (std::memcmp (a, b, length) == 0)
                return length;

            return (std::size_t) (std::mismatch (a, a + length, b).first - a);
        }

        /** Streams the patched copy: each chunk of the original read,
            checked against the spans' originalBytes, patched and written. */
        Status streamPatchedCopy (int original, int copy, std::uint64_t size, const Patch& patch, std::size_t chunkSize,
                                  const ChunkObserver& observer)
        {
            PlatformFiles::adviseSequentialRead (original);

            // Not zeroed (not vectors): every byte used is read or copied over first.
            chunkSize = (std::size_t) std::max<std::uint64_t> (std::min<std::uint64_t> (chunkSize, size), 1);
            // Two buffers, so that the original's bytes stay intact for the originalBytes check
            // and for the observer while the patch goes into the other one.
            const std::unique_ptr<char[]> originalChunk (new char[chunkSize]), patchedChunk (new char[chunkSize]);
            // The first span that can still touch the current chunk or a later one. It only moves
            // forward, which is why the spans must be in file order.
            auto firstSpan = patch.begin();

            for (std::uint64_t chunkStart = 0; chunkStart < size;)
            {
                const auto length = (std::size_t) std::min<std::uint64_t> (chunkSize, size - chunkStart);
                const auto chunkEnd = chunkStart + length;
                const auto got = readFully (original, originalChunk.get(), length, chunkStart);

                if (got < 0)
                    return failure ("cannot read the file", errno);

                if ((std::size_t) got != length)
                    return changed (changedWhileCopied);

                // A chunk the patch does not touch is written as it was read.
                const char* written = originalChunk.get();

                // A span that reaches beyond this chunk is kept for the next. With chunks of 4, a
                // span over bytes 6 to 9 is used by the chunk at 4 and again by the chunk at 8.
                while (firstSpan != patch.end() && firstSpan->end() <= chunkStart)
                    ++firstSpan;

                for (auto span = firstSpan; span != patch.end() && span->offset < chunkEnd; ++span)
                {
                    // True only for the first span in this chunk. Copying again for a second span
                    // would wipe out the first one's bytes.
                    if (written == originalChunk.get())
                    {
                        std::memcpy (patchedChunk.get(), originalChunk.get(), length);
                        written = patchedChunk.get();
                    }

                    // The part of the span inside this chunk. For a span of 4 bytes at offset 6
                    // and a chunk from 8 to 12: from is 8, count is 2, inChunk is 0 and inSpan is
                    // 2, so the span's last two bytes go to the start of the chunk.
                    const auto from = std::max (span->offset, chunkStart);
                    const auto count = (std::size_t) (std::min (span->end(), chunkEnd) - from);
                    const auto inChunk = (std::size_t) (from - chunkStart);
                    const auto inSpan = (std::size_t) (from - span->offset);

                    // Empty originalBytes mean that the former content is not known, so there is
                    // nothing to compare. Otherwise checkPatch() has made sure they are as long as
                    // bytes, and inSpan and count fit both.
                    if (! span->originalBytes.empty())
                    {
                        const auto changedAt = firstDifference (span->originalBytes.data() + inSpan, originalChunk.get() + inChunk, count);

                        if (changedAt != count)
                            return changed (atByte (changedMeanwhile, from + changedAt));
                    }

                    std::memcpy (patchedChunk.get() + inChunk, span->bytes.data() + inSpan, count);
                }

                // For a chunk without a patch both pointers are the same buffer. The buffers are
                // reused for the next chunk, so an observer must not keep the pointers.
                if (observer != nullptr)
                    observer (originalChunk.get(), written, length);

                if (! writeFully (copy, written, length, chunkStart))
                    return failure ("cannot write the new file", errno);

                chunkStart = chunkEnd;
            }

            // The reads stop at size and would not notice an original that grew, so its size is
            // taken once more at the end.
            std::uint64_t originalSize = 0;

            if (! sizeOf (original, originalSize))
                return failure ("cannot read the file's status", errno);

            if (originalSize != size)
                return changed (changedMeanwhile);

            return checkCopiedSize (copy, size);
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

        // Reached only by a value that is none of the enumerators.
        return "unknown";
    }

    Status copyContents (int source, int destination, std::uint64_t size,
                         const CopyOptions& options, CopyMethod* methodUsed)
    {
        // Records the method along with the outcome, so that the caller learns it for a failed
        // copy as well.
        const auto used = [methodUsed] (CopyMethod method, Status status)
        {
            if (methodUsed != nullptr)
                *methodUsed = method;

            return status;
        };

        // How far the kernel got. After notDone the streamed copy goes on from this offset instead
        // of starting over.
        std::uint64_t copied = 0;

        switch (PlatformFiles::copyInKernel (source, destination, size, options.allowReflink, options.allowKernelCopy, copied))
        {
            case PlatformFiles::KernelCopy::reflinked: return used (CopyMethod::reflink, checkCopiedSize (destination, size));
            case PlatformFiles::KernelCopy::copied:    return used (CopyMethod::kernelCopy, checkCopiedSize (destination, size));
            case PlatformFiles::KernelCopy::failed:    return used (CopyMethod::kernelCopy, failure ("cannot copy the file", errno));
            case PlatformFiles::KernelCopy::notDone:   break;
        }

        if (auto status = streamedCopy (source, destination, size, copied, options.chunkSize); ! status)
            return used (CopyMethod::streamedCopy, status);

        return used (CopyMethod::streamedCopy, checkCopiedSize (destination, size));
    }

    Status checkPatch (const Patch& patch, std::uint64_t fileSize)
    {
        std::uint64_t previousEnd = 0;

        for (const auto& span : patch)
        {
            // Spans may touch (an offset equal to previousEnd passes) but not overlap. The test of
            // end() against offset catches a sum that wraps: 4 bytes at 2^64 - 2 would end at 2
            // and so slip past the comparison with fileSize.
            if (span.bytes.empty() || span.offset < previousEnd || span.end() < span.offset || span.end() > fileSize
                || (! span.originalBytes.empty() && span.originalBytes.size() != span.bytes.size()))
                return failure (atByte ("the patch is not sound", span.offset));

            previousEnd = span.end();
        }

        return {};
    }

    // Does not check the patch: a span past the end would make the file longer, so checkPatch()
    // comes first. A failed write leaves the earlier spans in place.
    Status applyPatch (int file, const Patch& patch)
    {
        for (const auto& span : patch)
            if (! writeFully (file, span.bytes.data(), span.bytes.size(), span.offset))
                return failure ("cannot write the new file", errno);

        return {};
    }

    Status writePatchedCopy (int original, int copy, std::uint64_t size, const Patch& patch,
                             const CopyOptions& options, const ChunkObserver& observer, CopyMethod* methodUsed)
    {
        // Comes before anything is written, and the streaming pass relies on it for its span
        // arithmetic.
        if (auto status = checkPatch (patch, size); ! status)
            return status;

        std::uint64_t copied = 0;

        // The kernel copy is turned off whatever the options say: the original has to be read here
        // anyway for the check and the observer, and streaming does that in the same pass.
        switch (PlatformFiles::copyInKernel (original, copy, size, options.allowReflink, false, copied))
        {
            case PlatformFiles::KernelCopy::reflinked:
                if (methodUsed != nullptr)
                    *methodUsed = CopyMethod::reflink;

                // The size is put right before patching, because verifyPatchedCopy() rejects a
                // copy of any other size.
                if (auto status = checkCopiedSize (copy, size); ! status)
                    return status;

                if (auto status = applyPatch (copy, patch); ! status)
                    return status;

                return verifyPatchedCopy (original, copy, size, patch, options.chunkSize, observer);

            case PlatformFiles::KernelCopy::failed:
                return failure ("cannot copy the file", errno);

            // Streaming begins at byte 0 and ignores copied, since every chunk has to pass the
            // originalBytes check and the observer.
            case PlatformFiles::KernelCopy::copied:
            case PlatformFiles::KernelCopy::notDone:
                break;
        }

        if (methodUsed != nullptr)
            *methodUsed = CopyMethod::streamedCopy;

        return streamPatchedCopy (original, copy, size, patch, options.chunkSize, observer);
    }

    Status verifyPatchedCopy (int original, int copy, std::uint64_t size, const Patch& patch, std::size_t chunkSize,
                              const ChunkObserver& observer)
    {
        // Repeated for callers that come here directly; the walk below depends on sorted, disjoint
        // spans.
        if (auto status = checkPatch (patch, size); ! status)
            return status;

        std::uint64_t originalSize = 0, copySize = 0;

        if (! sizeOf (original, originalSize) || ! sizeOf (copy, copySize))
            return failure ("cannot read the files' status", errno);

        // Tested before the copy's size, so that a changed original is reported as such and not as
        // a bad copy.
        if (originalSize != size)
            return changed (changedMeanwhile);

        if (copySize != size)
            return failure ("the new file has another size than the original");

        PlatformFiles::adviseSequentialRead (original);
        PlatformFiles::adviseSequentialRead (copy);

        // A small file gets buffers of its own size. They are not zeroed
        // (not vectors): every byte compared is read over first.
        chunkSize = (std::size_t) std::max<std::uint64_t> (std::min<std::uint64_t> (chunkSize, size), 1);
        const std::unique_ptr<char[]> originalChunk (new char[chunkSize]), copyChunk (new char[chunkSize]);
        // Kept across chunks, so that a span cut by a chunk's end is resumed in the next one.
        auto span = patch.begin();

        for (std::uint64_t chunkStart = 0; chunkStart < size;)
        {
            const auto length = (std::size_t) std::min<std::uint64_t> (chunkSize, size - chunkStart);
            const auto chunkEnd = chunkStart + length;
            const auto originalGot = readFully (original, originalChunk.get(), length, chunkStart);
            const auto copyGot = readFully (copy, copyChunk.get(), length, chunkStart);

            if (originalGot < 0 || copyGot < 0)
                return failure ("cannot read the files back", errno);

            if ((std::size_t) originalGot != length)
                return changed (changedMeanwhile);

            if ((std::size_t) copyGot != length)
                return failure ("the new file has another size than the original");

            // Called before the chunk is compared, so what an observer gathers counts only if the
            // whole check succeeds.
            if (observer != nullptr)
                observer (originalChunk.get(), copyChunk.get(), length);

            // Walk the chunk: stretches outside the patch equal the original,
            // stretches inside it equal the patch.
            for (auto at = chunkStart; at < chunkEnd;)
            {
                // Each turn handles one stretch and moves at forward. With size 12, chunks of 8
                // and a 4-byte span at 6, the stretches are 0 to 6 (original), 6 to 8 (patch),
                // then 8 to 10 (patch, inSpan 2) and 10 to 12 (original).
                while (span != patch.end() && span->end() <= at)
                    ++span;

                const auto inChunk = (std::size_t) (at - chunkStart);

                if (span == patch.end() || span->offset > at)
                {
                    const auto stop = span == patch.end() ? chunkEnd : std::min (span->offset, chunkEnd);
                    const auto count = (std::size_t) (stop - at);
                    const auto differs = firstDifference (originalChunk.get() + inChunk, copyChunk.get() + inChunk, count);

                    if (differs != count)
                        return failure (atByte ("the new file differs from the original", at + differs));

                    at = stop;
                    continue;
                }

                const auto stop = std::min (span->end(), chunkEnd);
                const auto count = (std::size_t) (stop - at);
                const auto inSpan = (std::size_t) (at - span->offset);
                const auto differs = firstDifference (span->bytes.data() + inSpan, copyChunk.get() + inChunk, count);

                if (differs != count)
                    return failure (atByte ("the new file does not hold the patch", at + differs));

                // The copy is right at this point; this asks whether the original still holds what
                // the patch was planned on, hence changed() and not failure().
                if (! span->originalBytes.empty())
                {
                    const auto changedAt = firstDifference (span->originalBytes.data() + inSpan, originalChunk.get() + inChunk, count);

                    if (changedAt != count)
                        return changed (atByte (changedMeanwhile, at + changedAt));
                }

                at = stop;
            }

            chunkStart = chunkEnd;
        }

        return {};
    }

    void layOver (char* window, std::uint64_t windowOffset, std::size_t length,
                  std::uint64_t bytesOffset, const std::vector<char>& bytes)
    {
        // The overlap of the two ranges. For a window of 10 bytes at 100 and 4 bytes at 98, from
        // is 100 and to is 102: the last two bytes land at the window's start.
        const auto from = std::max (windowOffset, bytesOffset);
        const auto to = std::min (windowOffset + length, bytesOffset + bytes.size());

        // Without an overlap to is not above from, and the unsigned differences below could wrap.
        if (from < to)
            std::copy (bytes.begin() + (std::ptrdiff_t) (from - bytesOffset), bytes.begin() + (std::ptrdiff_t) (to - bytesOffset),
                       window + (from - windowOffset));
    }

    void layOver (char* window, std::uint64_t windowOffset, std::size_t length, const Patch& patch)
    {
        // Spans outside the window change nothing, so the whole patch can be passed for any
        // window.
        for (const auto& span : patch)
            layOver (window, windowOffset, length, span.offset, span.bytes);
    }
}
