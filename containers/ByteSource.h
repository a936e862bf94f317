#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/** A span of bytes in a file. */
struct ByteRange
{
    std::uint64_t start = 0, size = 0;

    std::uint64_t end() const noexcept { return start + size; }
    bool isEmpty() const noexcept { return size == 0; }

    bool overlaps (const ByteRange& other) const noexcept
    {
        return ! isEmpty() && ! other.isEmpty() && start < other.end() && other.start < end();
    }

    bool contains (const ByteRange& other) const noexcept
    {
        return other.start >= start && other.end() <= end();
    }

    bool operator== (const ByteRange& other) const noexcept { return start == other.start && size == other.size; }
};

/** Random access to the bytes of a file, wherever they are held.

    The code that finds a file's Exif data reads only the few headers it
    needs through this, so the same code works on a file in memory and on a
    multi-gigabyte file on disk.
*/
class ByteSource
{
public:
    using Bytes = std::vector<char>;

    virtual ~ByteSource() = default;

    virtual std::uint64_t size() const = 0;

    /** The length bytes that start at offset. Shorter (possibly empty) when
        the range runs past the end or the read fails: callers that need the
        whole range compare the result's size. */
    Bytes read (std::uint64_t offset, std::size_t length) const;

    /** The first count bytes (count <= size()) as one block in memory, or
        null when they cannot be read; valid until the next call. A reader
        that walks a file's headers from the start uses this to read only as
        far as it gets, without a copy per step. */
    virtual const unsigned char* leading (std::size_t count);

protected:
    /** Fills destination with length bytes from offset; false when that is
        not possible. offset + length never exceeds size(). */
    virtual bool readInto (std::uint64_t offset, char* destination, std::size_t length) const = 0;

private:
    Bytes leadingCopy;
};

/** Bytes already in memory; they must outlive the source. */
class MemoryByteSource final : public ByteSource
{
public:
    MemoryByteSource (const char* data, std::size_t size) noexcept : start (data), length (size) {}
    explicit MemoryByteSource (const Bytes& bytes) noexcept : MemoryByteSource (bytes.data(), bytes.size()) {}

    std::uint64_t size() const override { return length; }

    const unsigned char* leading (std::size_t count) override
    {
        return count <= length ? reinterpret_cast<const unsigned char*> (start) : nullptr;
    }

private:
    bool readInto (std::uint64_t offset, char* destination, std::size_t count) const override;

    const char* start;
    std::size_t length;
};

/** An open file, read with pread so that several readers may share the
    descriptor. The descriptor stays the caller's to close.

    A walk through a file's headers reads a few bytes at a time, dozens of
    times, mostly near each other; each read would be a system call. Small
    reads are therefore served from blocks of the file read whole and kept,
    so the source shows each block as it was when first read. One reader at
    a time: the kept blocks are not locked. */
class FileByteSource final : public ByteSource
{
public:
    explicit FileByteSource (int fileDescriptor);

    /** False when the file's size could not be found; size() is 0 then. */
    bool isValid() const noexcept { return valid; }

    std::uint64_t size() const override { return length; }

private:
    bool readInto (std::uint64_t offset, char* destination, std::size_t count) const override;

    /** The kept block with this index, read now if it is not kept. */
    const Bytes* blockAt (std::uint64_t index) const;

    static constexpr std::size_t blockSize = 64 * 1024;
    static constexpr std::size_t blocksKept = 4;

    struct Block
    {
        std::uint64_t index = 0;
        Bytes bytes;
    };

    int descriptor;
    std::uint64_t length = 0;
    bool valid = false;
    mutable std::vector<Block> blocks; ///< the most recently read last
};
