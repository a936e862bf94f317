#pragma once

#include "containers/ByteSource.h"
#include "safefile/FileTimes.h"
#include "safefile/HeldPath.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

/** The start of a regular file, read only as far as someone asks (the
    scan's own reader usually settles a file within its first 64 KiB), with
    one read of that and pread in further chunks beyond it. Anything that is
    not a regular file (a FIFO, a device, a folder) is never read, so reading
    it can neither block nor have side effects. */
class LeadingBytesOfFile final : public ByteSource
{
public:
    explicit LeadingBytesOfFile (const std::string& path);

    /** The same for a file a walk found in an open folder: it is opened
        there, without following a link, never through a path, in one call
        (HeldPath::openListedFile: the walk has checked its type). */
    explicit LeadingBytesOfFile (const HeldPath::FileInFolder& file);
    ~LeadingBytesOfFile() override;

    LeadingBytesOfFile (const LeadingBytesOfFile&) = delete;
    LeadingBytesOfFile& operator= (const LeadingBytesOfFile&) = delete;

    /** False when the path is not a regular file or could not be opened. */
    bool isOpen() const noexcept { return descriptor >= 0; }

    /** The open file, for a reader that reads the very file checked here;
        -1 when it is not open. Owned by this object. */
    int getDescriptor() const noexcept { return descriptor; }

    /** Why a regular file could not be opened (errno); 0 when it was, or when
        the path is not a regular file. */
    int getOpenError() const noexcept { return openError; }

    std::uint64_t size() const override { return fileSize; }

    /** The file's times as it was opened, before this read it. */
    const FileTimes& timesBeforeRead() const noexcept { return timesBefore; }

    /** Reads ahead of what is asked for, and asks the page cache first
        (see coldReads()). */
    const unsigned char* leading (size_t count) override;

    /** What the first read asks for (or the whole file, when smaller):
        enough for what the quick reader walks of nearly every camera JPEG
        (the Exif block, its thumbnail and the segments up to the image
        data), so that one read settles it (docs/PERFORMANCE.md). */
    static constexpr size_t firstReadSize = 64 * 1024;

    /** How many first reads, in this process so far, found their bytes not
        yet in the page cache and had to wait for the disk (always counted
        where this cannot be told). A scan that sees this grow fetches ahead. */
    static std::uint64_t coldReads() noexcept;

private:
    bool readInto (std::uint64_t offset, char* destination, std::size_t count) const override;
    void adopt (int fd, const struct stat& info, bool nothingToOpen);

    int descriptor = -1;
    int openError = 0;
    std::uint64_t fileSize = 0;
    FileTimes timesBefore;
    // Not a vector: a vector zeroes what it grows by, and every byte is
    // read over at once.
    std::unique_ptr<unsigned char[]> buffer;
    size_t capacity = 0, loaded = 0;
    bool onShare = false;
};
