#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/** The start of a file, read only as far as someone asks: the scan's own
    reader usually settles a file within its first few KiB. */
class LeadingBytes
{
public:
    virtual ~LeadingBytes() = default;

    /** The size of the whole file. */
    virtual std::uint64_t totalSize() const noexcept = 0;

    /** The first count bytes (count <= totalSize()), or null when they cannot
        be read. The pointer stays valid until the next call. */
    virtual const unsigned char* first (size_t count) = 0;
};

/** Bytes already in memory. */
class LeadingBytesInMemory final : public LeadingBytes
{
public:
    LeadingBytesInMemory (const void* data, size_t dataSize) noexcept
        : bytes (static_cast<const unsigned char*> (data)), size (dataSize)
    {
    }

    std::uint64_t totalSize() const noexcept override { return size; }
    const unsigned char* first (size_t count) override { return count <= size ? bytes : nullptr; }

private:
    const unsigned char* bytes;
    size_t size;
};

/** A regular file, read with pread in growing chunks. Anything that is not a
    regular file (a FIFO, a device, a folder) is never opened, so reading it
    can neither block nor have side effects. */
class LeadingBytesOfFile final : public LeadingBytes
{
public:
    explicit LeadingBytesOfFile (const std::string& path);
    ~LeadingBytesOfFile() override;

    LeadingBytesOfFile (const LeadingBytesOfFile&) = delete;
    LeadingBytesOfFile& operator= (const LeadingBytesOfFile&) = delete;

    /** False when the path is not a regular file or could not be opened. */
    bool isOpen() const noexcept { return descriptor >= 0; }

    std::uint64_t totalSize() const noexcept override { return size; }
    const unsigned char* first (size_t count) override;

    /** What the first read asks for: enough for the Exif directory of most
        camera files, little enough to cost no more than a 4 KiB read. */
    static constexpr size_t firstReadSize = 8192;

    /** How many first reads, in this process so far, found their bytes not
        yet in the page cache and had to wait for the disk (always counted
        where this cannot be told). A scan that sees this grow fetches ahead. */
    static std::uint64_t coldReads() noexcept;

private:
    int descriptor = -1;
    std::uint64_t size = 0;
    std::vector<unsigned char> buffer;
    size_t loaded = 0;
};
