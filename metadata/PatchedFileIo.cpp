/*
 * Reads go through exiv2's own FileIo, then the patch is laid over the bytes just returned, at the
 * file offset they came from. Mapping bypasses the base class: the descriptor is mapped directly,
 * patched once as a whole, and kept until munmap or destruction.
 */
#include "PatchedFileIo.h"

#include <algorithm>
#include <sys/mman.h>
#include <sys/stat.h>

PatchedFileIo::PatchedFileIo (const std::string& path, int fd, const PatchedFileCopy::Patch& patchToLay)
    : Exiv2::FileIo (path), descriptor (fd), patch (patchToLay)
{
}

PatchedFileIo::~PatchedFileIo()
{
    PatchedFileIo::munmap();
}

void PatchedFileIo::layOver (Exiv2::byte* bytes, std::uint64_t offset, std::size_t length) const
{
    PatchedFileCopy::layOver (reinterpret_cast<char*> (bytes), offset, length, patch);
}

Exiv2::DataBuf PatchedFileIo::read (long rcount)
{
    Exiv2::DataBuf buffer (rcount);
    const auto got = read (buffer.pData_, rcount);

    if (got < 0)
        throw Exiv2::Error (Exiv2::kerInputDataReadFailed);

    // Near the end fewer bytes may come than asked: with 10 left and rcount 64, the size becomes
    // 10.
    buffer.size_ = got;
    return buffer;
}

long PatchedFileIo::read (Exiv2::byte* buf, long rcount)
{
    // Taken before the base read moves the position: 20 bytes read at 100 are patched as 100 to
    // 119.
    const auto at = tell();
    const auto got = Exiv2::FileIo::read (buf, rcount);

    if (got > 0 && at >= 0)
        layOver (buf, (std::uint64_t) at, (std::size_t) got);

    return got;
}

int PatchedFileIo::getb()
{
    const auto at = tell();
    const auto c = Exiv2::FileIo::getb();

    if (c == EOF || at < 0)
        return c;

    auto byte = (Exiv2::byte) c;
    layOver (&byte, (std::uint64_t) at, 1);
    // Unsigned, so a patched 0xFF returns 255 and not EOF.
    return byte;
}

Exiv2::byte* PatchedFileIo::mmap (bool isWriteable)
{
    if (isWriteable)
        throw Exiv2::Error (Exiv2::kerCallFailed, path(), "read-only", "PatchedFileIo::mmap");

    // Repeated calls share one mapping, so a single munmap invalidates every pointer handed out.
    if (mapped != nullptr)
        return static_cast<Exiv2::byte*> (mapped);

    struct stat info {};

    if (::fstat (descriptor, &info) != 0 || info.st_size <= 0)
        throw Exiv2::Error (Exiv2::kerCallFailed, path(), "fstat", "PatchedFileIo::mmap");

    // Private: the patch goes into this process's copy of the pages it
    // touches, never into the file.
    auto* area = ::mmap (nullptr, (std::size_t) info.st_size, PROT_READ | PROT_WRITE, MAP_PRIVATE, descriptor, 0);

    if (area == MAP_FAILED)
        throw Exiv2::Error (Exiv2::kerCallFailed, path(), "mmap", "PatchedFileIo::mmap");

    mapped = area;
    mappedSize = (std::size_t) info.st_size;
    layOver (static_cast<Exiv2::byte*> (mapped), 0, mappedSize);
    return static_cast<Exiv2::byte*> (mapped);
}

int PatchedFileIo::munmap()
{
    if (mapped != nullptr)
    {
        ::munmap (mapped, mappedSize);
        // Cleared so that the destructor's call after an explicit one unmaps nothing.
        mapped = nullptr;
        mappedSize = 0;
    }

    return 0;
}
