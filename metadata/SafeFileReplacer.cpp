/*
 * Swaps a file's contents through a checked temporary copy. The constructor resolves the path and
 * takes the bytes and status that everything later relies on. replaceWith() then writes the copy,
 * confirms the target still matches that status, and either renames the copy over it or, for a
 * file with several names, writes through the existing inode with the old bytes in memory as the
 * way back. Helpers report through fail(), which stores the message and returns false. Folder
 * flushes happen at once or are gathered in PendingFolderSyncs.
 */
#include "SafeFileReplacer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    /** Closes a descriptor it holds when it goes out of scope. */
    class FileDescriptor
    {
    public:
        explicit FileDescriptor (int fdToOwn = -1) noexcept : fd (fdToOwn) {}
        ~FileDescriptor() { reset(); }

        FileDescriptor (const FileDescriptor&) = delete;
        FileDescriptor& operator= (const FileDescriptor&) = delete;

        int get() const noexcept { return fd; }
        bool isValid() const noexcept { return fd >= 0; }

        /** Closes now; returns false if close reported an error. */
        bool close() noexcept
        {
            const auto result = fd >= 0 ? ::close (fd) : 0;
            // Cleared even when close fails, so the destructor cannot close a number that the
            // system may have handed out again.
            fd = -1;
            return result == 0;
        }

        void reset() noexcept { close(); }

    private:
        int fd;
    };

    /** Deletes a temporary file unless told it is no longer needed. */
    class TemporaryFileRemover
    {
    public:
        explicit TemporaryFileRemover (const std::string& pathToRemove) : path (pathToRemove) {}
        // An empty path means released.
        ~TemporaryFileRemover() { if (! path.empty()) ::unlink (path.c_str()); }

        void release() noexcept { path.clear(); }

    private:
        std::string path;
    };

    // Writes at explicit offsets, so the descriptor's own position plays no part and a second call
    // can start again from 0. On failure errno is left for the caller to report.
    bool writeAll (int fd, const char* data, size_t size, off_t offset)
    {
        while (size > 0)
        {
            const auto written = ::pwrite (fd, data, size, offset);

            if (written < 0)
            {
                if (errno == EINTR)
                    continue;

                return false;
            }

            if (written == 0)
            {
                // A write of nothing sets no errno, so one is supplied; looping on would never
                // end.
                errno = ENOSPC;
                return false;
            }

            data += written;
            size -= (size_t) written;
            offset += written;
        }

        return true;
    }

    // True only once end of file is reached; after a failure the vector may hold part of the file.
    bool readAll (int fd, std::vector<char>& into)
    {
        into.clear();
        char buffer[65536];

        for (;;)
        {
            const auto got = ::read (fd, buffer, sizeof (buffer));

            if (got < 0)
            {
                if (errno == EINTR)
                    continue;

                return false;
            }

            if (got == 0)
                return true;

            into.insert (into.end(), buffer, buffer + got);
        }
    }

    /** A rename is only durable once its folder is on disk. */
    void syncFolder (const std::string& folderPath)
    {
        // Failure here is not reported: the rename has already taken effect and only its
        // durability is in question.
        FileDescriptor folder (::open (folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

        if (folder.isValid())
            (void) ::fsync (folder.get());
    }

    bool sameTime (const struct stat& a, const struct stat& b)
    {
       #if JUCE_MAC
        return a.st_mtimespec.tv_sec == b.st_mtimespec.tv_sec && a.st_mtimespec.tv_nsec == b.st_mtimespec.tv_nsec;
       #else
        return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
       #endif
    }
}

//==============================================================================
SafeFileReplacer::SafeFileReplacer (const juce::String& path)
{
    char resolved[PATH_MAX];

    // Resolving links here makes the later rename replace the file itself and not a link pointing
    // to it.
    if (path.isEmpty() || ::realpath (path.toRawUTF8(), resolved) == nullptr)
    {
        fail ("cannot find the file", errno);
        return;
    }

    targetPath = resolved;
    // "/photos/a.jpg" gives "/photos"; "/a.jpg" gives an empty string, which becomes "/" below.
    folderPath = targetPath.substr (0, targetPath.find_last_of ('/'));

    if (folderPath.empty())
        folderPath = "/";

    FileDescriptor fd (::open (targetPath.c_str(), O_RDONLY | O_CLOEXEC));

    if (! fd.isValid())
    {
        fail ("cannot open the file", errno);
        return;
    }

    // Taken from the open descriptor before reading, so status and bytes belong to the same file
    // even if the path is replaced meanwhile.
    if (::fstat (fd.get(), &originalInfo) != 0)
    {
        fail ("cannot read the file's status", errno);
        return;
    }

    if (! S_ISREG (originalInfo.st_mode))
    {
        fail ("not a regular file", 0);
        return;
    }

    originalBytes.reserve ((size_t) originalInfo.st_size);

    if (! readAll (fd.get(), originalBytes))
    {
        fail ("cannot read the file", errno);
        return;
    }

    if ((off_t) originalBytes.size() != originalInfo.st_size)
    {
        fail ("the file changed while it was read", 0);
        return;
    }

    readOk = true;
}

// The result is always false, so callers can return it directly. Zero for errorNumber means that
// no system message applies.
bool SafeFileReplacer::fail (const juce::String& what, int errorNumber)
{
    error = errorNumber != 0 ? what + ": " + juce::String (std::strerror (errorNumber)) : what;
    return false;
}

bool SafeFileReplacer::replaceWith (const std::vector<char>& newBytes, PendingFolderSyncs* pendingSyncs)
{
    if (! readOk)
        return false;

    std::string temporaryPath;

    if (! writeTemporaryCopy (newBytes, temporaryPath))
        return false;

    // Takes over the cleanup that writeTemporaryCopy() gave up when it succeeded.
    TemporaryFileRemover remover (temporaryPath);

    // Done after the slow write and read back, so that changes made during them are noticed too.
    if (! fileIsUnchangedSinceRead())
        return false;

    // Renaming over a file with several hard links would leave the other names on the old
    // contents.
    if (originalInfo.st_nlink <= 1)
    {
        if (! renameOver (temporaryPath))
            return false;

        remover.release();

        if (pendingSyncs != nullptr)
            pendingSyncs->add (folderPath);
        else
            syncFolder (folderPath);

        return true;
    }

    if (! writeInPlace (newBytes))
    {
        // The temporary file then holds the one complete copy of the photo.
        if (keptTemporaryCopy)
            remover.release();

        return false;
    }

    return true;
}

bool SafeFileReplacer::writeTemporaryCopy (const std::vector<char>& newBytes, std::string& temporaryPath)
{
    const auto name = targetPath.substr (targetPath.find_last_of ('/') + 1);
    // The same folder keeps the rename within one file system. Cutting the name at 200 bytes
    // leaves the temporary name at most 217 long, below the usual limit of 255.
    std::string pattern = folderPath + "/." + name.substr (0, 200) + ".lintwick-XXXXXX";

    FileDescriptor fd (::mkstemp (pattern.data()));

    if (! fd.isValid())
        return fail ("cannot create a temporary file beside it", errno);

    // mkstemp has replaced the X's in pattern with the name it chose.
    temporaryPath = pattern;
    TemporaryFileRemover remover (temporaryPath);

    if (! writeAll (fd.get(), newBytes.data(), newBytes.size(), 0))
        return fail ("cannot write the new file", errno);

    // Owner first: changing it may clear the set-id bits that fchmod restores.
    if (::fchown (fd.get(), originalInfo.st_uid, originalInfo.st_gid) != 0)
        (void) ::fchown (fd.get(), (uid_t) -1, originalInfo.st_gid);

    if (::fchmod (fd.get(), originalInfo.st_mode & 07777) != 0)
        return fail ("cannot copy the file's permissions", errno);

    if (::fsync (fd.get()) != 0)
        return fail ("cannot flush the new file to disk", errno);

    // Closed explicitly because close can still report a write error, which the destructor would
    // drop.
    if (! fd.close())
        return fail ("cannot close the new file", errno);

    // Read back what the disk holds before trusting it.
    FileDescriptor check (::open (temporaryPath.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<char> writtenBytes;

    if (! check.isValid() || ! readAll (check.get(), writtenBytes))
        return fail ("cannot read the new file back", errno);

    if (writtenBytes != newBytes)
        return fail ("the new file reads back differently", 0);

    // After the read back, which may have touched the access time.
    if (keepModificationTime && ! giveOriginalTimes (-1, temporaryPath))
        return false;

    remover.release();
    return true;
}

bool SafeFileReplacer::fileIsUnchangedSinceRead()
{
    struct stat now {};

    if (::stat (targetPath.c_str(), &now) != 0)
        return fail ("the file has gone", errno);

    // A different inode means the path now names another file. Access time is left out, since
    // merely reading the file can change it.
    if (now.st_dev != originalInfo.st_dev || now.st_ino != originalInfo.st_ino
        || now.st_size != originalInfo.st_size || ! sameTime (now, originalInfo))
        return fail ("the file was changed by another program meanwhile", 0);

    return true;
}

bool SafeFileReplacer::renameOver (const std::string& temporaryPath)
{
    if (::rename (temporaryPath.c_str(), targetPath.c_str()) != 0)
        return fail ("cannot replace the file", errno);

    return true;
}

bool SafeFileReplacer::writeInPlace (const std::vector<char>& newBytes)
{
    FileDescriptor fd (::open (targetPath.c_str(), O_WRONLY | O_CLOEXEC));

    if (! fd.isValid())
        return fail ("cannot open the file for writing", errno);

    // Only the owner may set a file's times: find out before touching it.
    if (keepModificationTime && ! giveOriginalTimes (fd.get(), {}))
        return false;

   #if JUCE_LINUX
    // Reserve the space first, so that running out of it fails before the
    // first byte of the original is touched.
    if (newBytes.size() > originalBytes.size()
        && ::fallocate (fd.get(), FALLOC_FL_KEEP_SIZE, 0, (off_t) newBytes.size()) != 0
        && errno != EOPNOTSUPP)
        return fail ("not enough space for the new file", errno);
   #endif

    // errno is captured at once, because the restoring calls further down would overwrite it.
    const auto writeError = [&]() -> int
    {
        if (! writeAll (fd.get(), newBytes.data(), newBytes.size(), 0))
            return errno;

        // A shorter version leaves the old tail behind: writing 900 bytes over 1000 needs the last
        // 100 cut off.
        if (::ftruncate (fd.get(), (off_t) newBytes.size()) != 0 || ::fsync (fd.get()) != 0)
            return errno;

        return 0;
    }();

    if (writeError == 0)
    {
        // Allowed a moment ago, so this cannot fail for want of rights.
        if (keepModificationTime)
            (void) giveOriginalTimes (fd.get(), {});

        return fd.close() || fail ("cannot close the file", errno);
    }

    // Puts the old bytes back from memory; the truncation removes whatever a longer new version
    // had added.
    const auto restored = writeAll (fd.get(), originalBytes.data(), originalBytes.size(), 0)
                       && ::ftruncate (fd.get(), (off_t) originalBytes.size()) == 0
                       && ::fsync (fd.get()) == 0;

    if (! restored)
    {
        // Tells replaceWith() to leave the temporary file in place.
        keptTemporaryCopy = true;
        return fail ("the write failed and the original could not be restored; the new version is kept beside it", writeError);
    }

    // The original is back, but the replacement still counts as failed, with the first error as
    // the reason.
    return fail ("cannot write the file", writeError);
}

bool SafeFileReplacer::giveOriginalTimes (int fd, const std::string& path)
{
   #if JUCE_MAC
    const struct timespec times[2] { originalInfo.st_atimespec, originalInfo.st_mtimespec };
   #else
    const struct timespec times[2] { originalInfo.st_atim, originalInfo.st_mtim };
   #endif

    // A negative fd selects the path instead, as for the temporary file, whose descriptor is
    // closed by then.
    const auto result = fd >= 0 ? ::futimens (fd, times) : ::utimensat (AT_FDCWD, path.c_str(), times, 0);
    return result == 0 || fail ("cannot keep the file's modification time", errno);
}

void PendingFolderSyncs::syncAll()
{
    // The set holds each folder once, so fifty renames in one folder cost a single flush.
    for (const auto& folder : folders)
        syncFolder (folder);

    folders.clear();
}
