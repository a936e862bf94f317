#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>

/** Whole reads and writes on file descriptors (the loops that retry a call
    interrupted by a signal and carry on after a short transfer), the owner
    of a descriptor, and the flush of a folder. */
namespace FileDescriptorIo
{
    /** Closes a descriptor it holds when it goes out of scope. */
    class FileDescriptor
    {
    public:
        explicit FileDescriptor (int fdToOwn = -1) noexcept : fd (fdToOwn) {}
        ~FileDescriptor() { reset(); }

        FileDescriptor (const FileDescriptor&) = delete;
        FileDescriptor& operator= (const FileDescriptor&) = delete;

        FileDescriptor (FileDescriptor&& other) noexcept : fd (other.release()) {}

        FileDescriptor& operator= (FileDescriptor&& other) noexcept
        {
            if (this != &other)
            {
                reset();
                fd = other.release();
            }

            return *this;
        }

        int get() const noexcept { return fd; }
        bool isValid() const noexcept { return fd >= 0; }

        /** Closes now; returns false if close reported an error. */
        bool close() noexcept;

        void reset() noexcept { close(); }

        /** Hands the descriptor over to the caller. */
        int release() noexcept { return std::exchange (fd, -1); }

    private:
        int fd;
    };

    /** The folder at path opened for reading (to flush it or its file
        system); invalid if it cannot be opened. */
    FileDescriptor openFolder (const std::string& folderPath);

    /** Flushes a folder's entries to disk: a rename or a new name in it is
        only durable after this. Errors are ignored, as the data itself is
        already on disk. */
    void syncFolder (const std::string& folderPath);

    /** From now on, reads through fd leave the file's access time as it is
        (O_NOATIME), where the system lets the process: for the owner of
        the file, or an administrator; elsewhere, and on other systems,
        nothing changes. A removal records the access time a restore gives
        back, so merely reading a file must not move it. */
    void keepAccessTime (int fd) noexcept;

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
