#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

/** A copy of a file with a few spans of it overwritten, made and checked in
    bounded memory, however large the file.

    copyContents() copies without passing the bytes through this process
    where the system can: a reflink (FICLONE: btrfs, XFS) shares the
    original's blocks and takes no time, copy_file_range copies inside the
    kernel, and a streamed copy in fixed-size chunks is the last resort. The
    patch is then written with pwrite, and verifyPatchedCopy() checks the
    result by reading both files in chunks: every byte equal to the
    original's except the patched spans, which hold exactly the patch.
    writePatchedCopy() does it all, and where no reflink can be had, in one
    pass: each chunk read once, patched and written.
*/
namespace PatchedFileCopy
{
    /** The size of the chunks in which files are streamed: two of these are
        all the memory a copy or a check takes. */
    constexpr std::size_t defaultChunkSize = 1 << 20;

    /** One span of the file to overwrite. */
    struct Span
    {
        std::uint64_t offset = 0;
        std::vector<char> bytes;

        /** What the original holds there, when known: the check then also
            makes sure the patch was planned on these very bytes. */
        std::vector<char> originalBytes;

        std::uint64_t end() const noexcept { return offset + bytes.size(); }
    };

    /** Spans in file order, none overlapping another. */
    using Patch = std::vector<Span>;

    /** Success, or what went wrong and the system's error number behind it. */
    struct Status
    {
        juce::String problem;
        int errorNumber = 0;

        /** True when the fault is the original's: it is no longer the size
            it was, or no longer holds what the patch was planned on. */
        bool originalChanged = false;

        bool succeeded() const noexcept { return problem.isEmpty(); }
        explicit operator bool() const noexcept { return succeeded(); }

        /** "problem: the system's reason", or the problem alone. */
        juce::String describe() const;
    };

    /** How a copy was made. */
    enum class CopyMethod
    {
        none,
        reflink,       ///< blocks shared with the original (FICLONE, clonefile)
        kernelCopy,    ///< copy_file_range, or fcopyfile on macOS
        streamedCopy   ///< read and written in chunks by this process
    };

    const char* nameOf (CopyMethod method);

    struct CopyOptions
    {
        /** Tests turn the faster methods off to reach the ones after them. */
        bool allowReflink = true;
        bool allowKernelCopy = true;
        std::size_t chunkSize = defaultChunkSize;
    };

    /** Makes destination, an empty file open for writing, a copy of the
        first size bytes of source. Fails when source turns out shorter
        (it changed meanwhile) or a write fails; destination then holds an
        unspecified part of the bytes. methodUsed receives the method that
        made the copy, or the one that failed. */
    Status copyContents (int source, int destination, std::uint64_t size,
                         const CopyOptions& options = {}, CopyMethod* methodUsed = nullptr);

    /** Copies the part of bytes, which stand at bytesOffset in a file, that
        falls inside the window of length bytes read from windowOffset into
        that window: what the window reads once they are written. */
    void layOver (char* window, std::uint64_t windowOffset, std::size_t length,
                  std::uint64_t bytesOffset, const std::vector<char>& bytes);

    /** The same for every span of a patch. */
    void layOver (char* window, std::uint64_t windowOffset, std::size_t length, const Patch& patch);

    /** Fails when the spans are not in file order, overlap, are empty, or
        reach past the end of a file of fileSize bytes. */
    Status checkPatch (const Patch& patch, std::uint64_t fileSize);

    /** Writes every span's bytes at its offset. */
    Status applyPatch (int file, const Patch& patch);

    /** Sees every chunk of both files as the check reads them, in order:
        whatever else needs to read both whole (a hash of each) reads them
        along instead of again. */
    using ChunkObserver = std::function<void (const char* originalChunk, const char* copyChunk, std::size_t length)>;

    /** Reads both files in chunks and checks that copy holds size bytes,
        every one equal to the original's except the patched spans, which
        hold exactly the patch, and that original is still size bytes long
        and holds each span's originalBytes where they are given. */
    Status verifyPatchedCopy (int original, int copy, std::uint64_t size, const Patch& patch,
                              std::size_t chunkSize = defaultChunkSize, const ChunkObserver& observer = nullptr);

    /** Makes copy, an empty file open for writing, the first size bytes of
        original with the patch applied, and checks it, showing observer
        both versions a chunk at a time. A reflink, where the file system
        shares blocks and options allow it, is patched and checked as
        verifyPatchedCopy() checks. Otherwise the copy streams through
        memory once: each chunk of the original is read, patched and
        written, and the check is that the original still holds each span's
        originalBytes and is still size bytes long when the copy is done.
        The bytes written are the bytes checked, so they are not read back. */
    Status writePatchedCopy (int original, int copy, std::uint64_t size, const Patch& patch,
                             const CopyOptions& options = {}, const ChunkObserver& observer = nullptr,
                             CopyMethod* methodUsed = nullptr);
}
