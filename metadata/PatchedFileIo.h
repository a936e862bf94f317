#pragma once

#include "safefile/PatchedFileCopy.h"

#include <exiv2/exiv2.hpp>

/** A file as exiv2 reads it through its path, with a patch laid over its
    bytes in memory: what the file will hold once the patch is written into
    it, for a check before anything is written. Read-only: every read,
    single byte and mapping (a private one, so only the patched pages are
    copied) shows the patched bytes; a writable mapping is refused. */
class PatchedFileIo final : public Exiv2::FileIo
{
public:
    /** path opens the file open at fd (/proc/self/fd/N); both, and the
        patch, must outlive this object. */
    PatchedFileIo (const std::string& path, int fd, const PatchedFileCopy::Patch& patch);
    ~PatchedFileIo() override;

    Exiv2::DataBuf read (long rcount) override;
    long read (Exiv2::byte* buf, long rcount) override;
    int getb() override;
    Exiv2::byte* mmap (bool isWriteable = false) override;
    int munmap() override;

private:
    void layOver (Exiv2::byte* bytes, std::uint64_t offset, std::size_t length) const;

    const int descriptor;
    const PatchedFileCopy::Patch& patch;
    void* mapped = nullptr;
    std::size_t mappedSize = 0;
};
