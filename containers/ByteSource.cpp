/*
 * Serves byte ranges of a file from memory or from a descriptor. The base class checks bounds and
 * keeps a growing copy of the file's start for leading(), and the derived classes fetch the bytes
 * in readInto(), which relies on those checks. FileByteSource answers small reads from a few kept
 * blocks and sends the others straight to the file.
 */
#include "ByteSource.h"

#include "safefile/FileDescriptorIo.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

ByteSource::Bytes ByteSource::read (std::uint64_t offset, std::size_t length) const
{
    const auto total = size();

    // This also keeps total - offset below from wrapping. With 100 bytes in all, a read of 20 at
    // offset 90 gives 10.
    if (offset >= total)
        return {};

    const auto available = (std::size_t) std::min<std::uint64_t> (length, total - offset);
    Bytes bytes (available);

    if (available > 0 && ! readInto (offset, bytes.data(), available))
        return {};

    return bytes;
}

const unsigned char* ByteSource::leading (std::size_t count)
{
    if (count > size())
        return nullptr;

    if (leadingCopy.size() < count)
    {
        // Read ahead, so that a reader creeping forward costs a few reads
        // and not one per step; only the bytes not held yet are read.
        const auto held = leadingCopy.size();
        // The copy at least doubles: holding 8192 bytes, a request for 8200 reads on to 16384, or
        // to the file's end if that comes first.
        const auto wanted = std::max ({ count, 2 * held, (std::size_t) 8192 });
        const auto target = (std::size_t) std::min<std::uint64_t> (wanted, size());
        leadingCopy.resize (target);

        if (! readInto (held, leadingCopy.data() + held, target - held))
        {
            // Dropping the unfilled tail keeps the copy's size equal to the bytes really read, so
            // a later call tries again.
            leadingCopy.resize (held);
            return nullptr;
        }
    }

    return reinterpret_cast<const unsigned char*> (leadingCopy.data());
}

//==============================================================================
bool MemoryByteSource::readInto (std::uint64_t offset, char* destination, std::size_t count) const
{
    std::memcpy (destination, start + offset, count);
    return true;
}

//==============================================================================
FileByteSource::FileByteSource (int fileDescriptor)
    : descriptor (fileDescriptor)
{
    struct stat info {};

    if (::fstat (descriptor, &info) == 0 && info.st_size >= 0)
    {
        length = (std::uint64_t) info.st_size;
        valid = true;
    }
}

bool FileByteSource::readInto (std::uint64_t offset, char* destination, std::size_t count) const
{
    // count must not be 0, or the last position would come before the first; both callers in the
    // base class see to that. A read of 10 bytes at 65530 touches blocks 0 and 1 and so bypasses
    // them.
    const auto first = offset / blockSize, last = (offset + count - 1) / blockSize;

    // Large reads, and those across a block's end, go to the file.
    if (count > blockSize / 4 || first != last)
        // Fewer bytes than asked means the file became shorter since its size was taken.
        return FileDescriptorIo::readFully (descriptor, destination, count, offset) == (ssize_t) count;

    const auto* block = blockAt (first);
    const auto within = (std::size_t) (offset - first * blockSize);

    if (block == nullptr || within + count > block->size())
        return false;

    std::memcpy (destination, block->data() + within, count);
    return true;
}

const ByteSource::Bytes* FileByteSource::blockAt (std::uint64_t index) const
{
    // A hit does not reorder the blocks, so the one dropped when full is the one loaded longest
    // ago, even if it was just used.
    const auto kept = std::find_if (blocks.begin(), blocks.end(), [index] (const Block& b) { return b.index == index; });

    if (kept != blocks.end())
        return &kept->bytes;

    const auto start = index * blockSize;
    // The file's last block is cut to what is there: in a file of 100000 bytes, block 1 holds
    // 34464.
    Block block { index, Bytes ((std::size_t) std::min<std::uint64_t> (blockSize, length - start)) };

    // A block that could not be read whole is not kept, so the next request for it reads again.
    if (FileDescriptorIo::readFully (descriptor, block.bytes.data(), block.bytes.size(), start) != (ssize_t) block.bytes.size())
        return nullptr;

    if (blocks.size() == blocksKept)
        blocks.erase (blocks.begin());

    blocks.push_back (std::move (block));
    // The pointer holds only until another block is loaded, which may move or erase this one.
    return &blocks.back().bytes;
}
