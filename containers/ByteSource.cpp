#include "ByteSource.h"

#include "safefile/FileDescriptorIo.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

ByteSource::Bytes ByteSource::read (std::uint64_t offset, std::size_t length) const
{
    const auto total = size();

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
        leadingCopy = read (0, count);

        if (leadingCopy.size() < count)
            return nullptr;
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
    // Fewer bytes than asked means the file became shorter since its size was taken.
    return FileDescriptorIo::readFully (descriptor, destination, count, offset) == (ssize_t) count;
}
