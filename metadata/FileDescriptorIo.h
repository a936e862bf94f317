#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

/** Whole reads and writes on file descriptors: the loops that retry a call
    interrupted by a signal and carry on after a short transfer. */
namespace FileDescriptorIo
{
    /** Reads up to length bytes at offset; fewer only at the end of the
        file. -1 with errno set on a failure. */
    ssize_t readFully (int fd, char* into, std::size_t length, std::uint64_t offset);

    /** Writes all of data at offset. False with errno set on a failure; a
        write that takes nothing counts as a full disk (ENOSPC). */
    bool writeFully (int fd, const char* data, std::size_t length, std::uint64_t offset);

    /** Writes all of data at the file's position (the end, for a file
        opened to append), as writeFully() does at an offset. */
    bool writeFullyAtPosition (int fd, const char* data, std::size_t length);
}
