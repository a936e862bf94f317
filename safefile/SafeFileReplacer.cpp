#include "SafeFileReplacer.h"

#include "FileDescriptorIo.h"
#include "NativePath.h"
#include "PlatformFiles.h"
#include "threads/RunAside.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <random>
#include <unistd.h>
#include <utility>

namespace
{
    using FileDescriptorIo::FileDescriptor;

    /** Deletes a temporary file unless told it is no longer needed. */
    class TemporaryFileRemover
    {
    public:
        explicit TemporaryFileRemover (const std::string& pathToRemove) : path (pathToRemove) {}
        ~TemporaryFileRemover() { if (! path.empty()) ::unlink (path.c_str()); }

        TemporaryFileRemover (const TemporaryFileRemover&) = delete;
        TemporaryFileRemover& operator= (const TemporaryFileRemover&) = delete;

        void remove (const std::string& pathToRemove) { path = pathToRemove; }
        void release() noexcept { path.clear(); }

    private:
        std::string path;
    };

    /** Runs a function when it goes out of scope, unless dismissed. */
    template <typename Function>
    class ScopeExit
    {
    public:
        explicit ScopeExit (Function f) : function (std::move (f)) {}
        ~ScopeExit() { if (armed) function(); }

        ScopeExit (const ScopeExit&) = delete;
        ScopeExit& operator= (const ScopeExit&) = delete;

        void dismiss() noexcept { armed = false; }

    private:
        Function function;
        bool armed = true;
    };

    /** From this size on, a patched copy is made inside the kernel where it
        can be, and its writing to disk is started as soon as its bytes are
        written, while it is checked; a smaller one streams through memory. */
    constexpr std::uint64_t earlyWritebackSize = 8 << 20;

    /** Starts writing a file's dirty pages to disk, without waiting for
        them. Queueing hundreds of megabytes can itself block on a busy
        disk, so that happens on a thread of its own where one can be had;
        the returned future's destructor waits for it. */
    std::future<void> startWriteback (int fd)
    {
       #if JUCE_LINUX
        return runAside ([fd] { (void) ::sync_file_range (fd, 0, 0, SYNC_FILE_RANGE_WRITE); });
       #else
        juce::ignoreUnused (fd);
        return {};
       #endif
    }

    /** Compares what fd holds with bytes, a chunk at a time; false with
        errno set when it cannot be read. */
    bool holdsExactly (int fd, const std::vector<char>& bytes, bool& matches)
    {
        // One byte more than expected shows a file that is too long.
        std::vector<char> chunk (std::min (bytes.size() + 1, PatchedFileCopy::defaultChunkSize));
        size_t offset = 0;
        matches = false;

        for (;;)
        {
            const auto got = FileDescriptorIo::readFully (fd, chunk.data(), chunk.size(), offset);

            if (got < 0)
                return false;

            if (offset + (size_t) got > bytes.size() || std::memcmp (chunk.data(), bytes.data() + offset, (size_t) got) != 0)
                return true;

            offset += (size_t) got;

            if ((size_t) got < chunk.size())
                break;
        }

        matches = offset == bytes.size();
        return true;
    }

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

    using FileDescriptorIo::syncFolder;
    using PlatformFiles::canNameUnnamedFiles;
    using PlatformFiles::descriptorPath;
    using PlatformFiles::sameTimes;
    using PlatformFiles::withCause;

    const char* const changedMeanwhile = "the file was changed by another program meanwhile";
}

//==============================================================================
SafeFileReplacer::SafeFileReplacer (const juce::String& path, Reading reading)
{
    char resolved[PATH_MAX];

    if (path.isEmpty() || ::realpath (NativePath::toBytes (path).c_str(), resolved) == nullptr)
    {
        fail ("cannot find the file", errno);
        return;
    }

    targetPath = resolved;
    folderPath = targetPath.substr (0, targetPath.find_last_of ('/'));

    if (folderPath.empty())
        folderPath = "/";

    FileDescriptor fd (::open (targetPath.c_str(), O_RDONLY | O_CLOEXEC));

    if (! fd.isValid())
    {
        fail ("cannot open the file", errno);
        return;
    }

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

    if (reading == Reading::openOnly)
    {
        readOk = true;
        originalFd = fd.release();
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
        changedSinceRead = true;
        fail ("the file changed while it was read", 0);
        return;
    }

    readOk = true;

    // Held until this object goes: the rename then does not free the old
    // file's blocks on the spot (milliseconds on some disks), its destruction
    // does, wherever its owner chooses.
    originalFd = fd.release();
}

SafeFileReplacer::~SafeFileReplacer()
{
    discardTemporary();

    if (originalFd >= 0)
        ::close (originalFd);
}

bool SafeFileReplacer::fail (const juce::String& what, int errorNumberOfCause)
{
    errorNumber = errorNumberOfCause;
    error = withCause (what, errorNumberOfCause);
    return false;
}

bool SafeFileReplacer::failAsChanged()
{
    changedSinceRead = true;
    return fail (changedMeanwhile, 0);
}

bool SafeFileReplacer::replaceWith (const std::vector<char>& newBytes, PendingFolderSyncs* pendingSyncs)
{
    return writeTemporary (newBytes, Flush::now) && commit (pendingSyncs);
}

bool SafeFileReplacer::readOriginalBytes()
{
    if (! readOk || originalFd < 0)
        return false;

    if (! originalBytes.empty() || originalInfo.st_size == 0)
        return true;

    originalBytes.resize ((size_t) originalInfo.st_size);
    const auto got = FileDescriptorIo::readFully (originalFd, originalBytes.data(), originalBytes.size(), 0);

    if (got != (ssize_t) originalBytes.size())
    {
        const auto cause = got < 0 ? errno : 0;
        std::vector<char>().swap (originalBytes);

        if (cause == 0)
        {
            changedSinceRead = true;
            return fail ("the file changed while it was read", 0);
        }

        return fail ("cannot read the file", cause);
    }

    return true;
}

bool SafeFileReplacer::fail (const PatchedFileCopy::Status& status)
{
    if (status.originalChanged)
        changedSinceRead = true;

    return fail (status.problem, status.errorNumber);
}

std::string SafeFileReplacer::getPathForReadingOriginal() const
{
    return originalFd >= 0 && canNameUnnamedFiles() ? descriptorPath (originalFd) : targetPath;
}

std::string SafeFileReplacer::getPathForReadingTemporary() const
{
    if (! hasTemporary())
        return {};

    return temporaryFd >= 0 && canNameUnnamedFiles() ? descriptorPath (temporaryFd) : temporaryPath;
}

bool SafeFileReplacer::writeTemporary (const std::vector<char>& newBytes, Flush flush)
{
    if (! readOk || hasTemporary() || ! createTemporary())
        return false;

    ScopeExit discard ([this] { discardTemporary(); });

    if (! FileDescriptorIo::writeFully (temporaryFd, newBytes.data(), newBytes.size(), 0))
        return fail ("cannot write the new file", errno);

    if (! finishTemporary (flush))
        return false;

    // Read back what the disk holds before trusting it.
    bool matches = false;

    if (! holdsExactly (temporaryFd, newBytes, matches))
        return fail ("cannot read the new file back", errno);

    if (! matches)
        return fail ("the new file reads back differently", 0);

    discard.dismiss();

    // Only an in-place write needs the bytes again; a batch of files waiting
    // for their commit should not hold two copies of each in memory.
    if (originalInfo.st_nlink <= 1)
        std::vector<char>().swap (originalBytes);
    else
        inPlaceBytes = newBytes;

    return true;
}

bool SafeFileReplacer::writePatchedTemporary (PatchedFileCopy::Patch patch, Flush flush,
                                              const PatchedFileCopy::ChunkObserver& observer)
{
    if (! readOk || hasTemporary())
        return false;

    const auto size = (std::uint64_t) originalInfo.st_size;

    if (const auto sound = PatchedFileCopy::checkPatch (patch, size); ! sound)
        return fail (sound);

    // What the patch overwrites, for the check and for undoing an in-place
    // write that fails halfway.
    for (auto& span : patch)
    {
        if (! span.originalBytes.empty())
            continue;

        span.originalBytes.resize (span.bytes.size());

        if (::pread (originalFd, span.originalBytes.data(), span.originalBytes.size(), (off_t) span.offset)
            != (ssize_t) span.originalBytes.size())
            return fail ("cannot read the file", errno);
    }

    if (! createTemporary())
        return false;

    ScopeExit discard ([this] { discardTemporary(); });

    if (size < earlyWritebackSize)
    {
        // A reflink where the file system shares blocks; else the copy
        // streams through memory once, patched and checked as it is written.
        if (const auto written = PatchedFileCopy::writePatchedCopy (originalFd, temporaryFd, size, patch, {}, observer); ! written)
            return fail (written);

        if (! finishTemporary (flush))
            return false;
    }
    else
    {
        // A big copy is made by the kernel where it can be, and starts on
        // its way to the disk while it is checked, instead of all at once
        // when it is flushed. Declared after `discard`, so the file is never
        // closed before this is done with it.
        if (const auto copied = PatchedFileCopy::copyContents (originalFd, temporaryFd, size); ! copied)
            return fail (copied);

        if (const auto applied = PatchedFileCopy::applyPatch (temporaryFd, patch); ! applied)
            return fail (applied);

        const auto writeback = startWriteback (temporaryFd);

        if (! finishTemporary (flush))
            return false;

        if (const auto checked = PatchedFileCopy::verifyPatchedCopy (originalFd, temporaryFd, size, patch,
                                                                     PatchedFileCopy::defaultChunkSize, observer);
            ! checked)
            return fail (checked);
    }

    discard.dismiss();
    patched = true;

    if (originalInfo.st_nlink > 1)
        inPlacePatch = std::move (patch);

    return true;
}

bool SafeFileReplacer::flushTemporary()
{
    if (temporaryFd < 0)
        return fail ("cannot flush the new file to disk", EBADF);

    if (::fsync (temporaryFd) != 0)
        return fail ("cannot flush the new file to disk", errno);

    return true;
}

void SafeFileReplacer::discardTemporary()
{
    if (! temporaryPath.empty())
        ::unlink (std::exchange (temporaryPath, {}).c_str());

    // An unnamed file goes with its last descriptor.
    if (temporaryFd >= 0)
        ::close (std::exchange (temporaryFd, -1));
}

bool SafeFileReplacer::commit (PendingFolderSyncs* pendingSyncs)
{
    if (! hasTemporary())
        return false;

    // From here on the temporary file is this function's to keep or remove.
    const FileDescriptor temporaryDescriptor (std::exchange (temporaryFd, -1));
    auto temporary = std::exchange (temporaryPath, {});
    TemporaryFileRemover remover (temporary);

    if (! fileIsUnchangedSinceRead())
        return false;

    // An unnamed file gets its name only now, just before the rename.
    if (temporary.empty())
    {
        if (! nameTemporary (temporaryDescriptor.get(), temporary))
            return false;

        remover.remove (temporary);
    }

    if (originalInfo.st_nlink <= 1)
    {
        if (! renameOver (temporary))
            return false;

        remover.release();

        // Only now: a temporary file with its original's old time would
        // look like one that a killed run left behind long ago. The file is
        // ours, so this can only fail if it went meanwhile.
        if (keepModificationTime)
            (void) giveOriginalTimes (-1, targetPath);

        if (pendingSyncs != nullptr)
            pendingSyncs->add (folderPath);
        else
            syncFolder (folderPath);

        return true;
    }

    // The complete new file's name is on disk before the original is
    // touched: it is the copy to fall back on if the write is cut short.
    syncFolder (folderPath);

    if (! (patched ? patchInPlace (inPlacePatch) : writeInPlace (inPlaceBytes)))
    {
        // The temporary file then holds the one complete copy of the photo.
        if (keptTemporaryCopy)
            remover.release();

        return false;
    }

    return true;
}

bool SafeFileReplacer::createTemporary()
{
    // Unnamed until commit() names it: nothing of it outlives a killed run.
    if (canNameUnnamedFiles())
    {
        temporaryFd = PlatformFiles::openUnnamedFile (folderPath);

        if (temporaryFd >= 0)
            return true;

        // A file system without unnamed files gets a named one; any other
        // reason fails that too and is reported from there.
    }

    auto pattern = temporaryNamePattern();
    temporaryFd = ::mkstemp (pattern.data());

    if (temporaryFd < 0)
        return fail ("cannot create a temporary file beside it", errno);

    (void) ::fcntl (temporaryFd, F_SETFD, FD_CLOEXEC);
    temporaryPath = pattern;
    return true;
}

std::string SafeFileReplacer::temporaryNamePattern() const
{
    const auto name = targetPath.substr (targetPath.find_last_of ('/') + 1);
    return folderPath + "/." + name.substr (0, 200) + ".lintwick-XXXXXX";
}

bool SafeFileReplacer::finishTemporary (Flush flush)
{
    if (! copyFileAttributes (temporaryFd, originalInfo.st_nlink <= 1))
        return false;

    if (flush == Flush::now && ::fsync (temporaryFd) != 0)
        return fail ("cannot flush the new file to disk", errno);

    return true;
}

bool SafeFileReplacer::nameTemporary (int fd, std::string& name)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator { std::random_device{}() };
    std::uniform_int_distribution<size_t> letter (0, sizeof (letters) - 2);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto candidate = temporaryNamePattern();

        for (auto i = candidate.size() - 6; i < candidate.size(); ++i)
            candidate[i] = letters[letter (generator)];

        if (PlatformFiles::nameUnnamedFile (fd, candidate))
        {
            name = candidate;
            return true;
        }

        if (errno != EEXIST)
            return fail ("cannot put the new file beside the original", errno);
    }

    return fail ("cannot put the new file beside the original", EEXIST);
}

bool SafeFileReplacer::copyFileAttributes (int copyFd, bool withExtendedAttributes)
{
    // Owner first: changing it may clear the set-id bits that fchmod restores.
    // A user who may not give the file away may still set its group; failing
    // both, the new file keeps this user's, as any copy they make would.
    const auto ownerCopied = ::fchown (copyFd, originalInfo.st_uid, originalInfo.st_gid) == 0
                          || ::fchown (copyFd, (uid_t) -1, originalInfo.st_gid) == 0;
    juce::ignoreUnused (ownerCopied);

    // Extended attributes go on before the mode: the owner of a read-only
    // photo may only set user attributes while the copy is still writable.
    // Setting an ACL changes the mode's group bits; fchmod then sets the
    // original's mode and with it the ACL's mask, which equals those bits.
    std::vector<PlatformFiles::Attribute> attributes;

    if (withExtendedAttributes)
    {
        FileDescriptor original (::open (targetPath.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat now {};

        if (! original.isValid() || ::fstat (original.get(), &now) != 0)
            return fail ("cannot open the file", errno);

        // The copy gets the owner and mode seen at the read; attributes from
        // a later moment might not match them.
        if (! isAsRead (now))
            return failAsChanged();

        juce::String problem;

        if (! PlatformFiles::copyAttributes (original.get(), copyFd, attributes, problem))
            return fail (problem, 0);
    }

    if (::fchmod (copyFd, originalInfo.st_mode & 07777) != 0)
        return fail ("cannot copy the file's permissions", errno);

    if (juce::String problem; ! PlatformFiles::attributesReadBack (copyFd, attributes, problem))
        return fail (problem, 0);

    return true;
}

bool SafeFileReplacer::fileIsUnchangedSinceRead()
{
    struct stat now {};

    if (::stat (targetPath.c_str(), &now) != 0)
        return fail ("the file has gone", errno);

    if (! isAsRead (now))
        return failAsChanged();

    return true;
}

bool SafeFileReplacer::isAsRead (const struct stat& now) const
{
    // Any change to the file's attributes, owner, mode or links moves its
    // change time.
    return now.st_dev == originalInfo.st_dev && now.st_ino == originalInfo.st_ino
        && now.st_size == originalInfo.st_size && sameTimes (now, originalInfo);
}

bool SafeFileReplacer::renameOver (const std::string& temporary)
{
    if (::rename (temporary.c_str(), targetPath.c_str()) != 0)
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

    const auto writeError = [&]() -> int
    {
        if (! FileDescriptorIo::writeFully (fd.get(), newBytes.data(), newBytes.size(), 0))
            return errno;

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

    const auto restored = FileDescriptorIo::writeFully (fd.get(), originalBytes.data(), originalBytes.size(), 0)
                       && ::ftruncate (fd.get(), (off_t) originalBytes.size()) == 0
                       && ::fsync (fd.get()) == 0;

    if (! restored)
    {
        keptTemporaryCopy = true;
        return fail ("the write failed and the original could not be restored; the new version is kept beside it", writeError);
    }

    return fail ("cannot write the file", writeError);
}

bool SafeFileReplacer::patchInPlace (const PatchedFileCopy::Patch& patch)
{
    FileDescriptor fd (::open (targetPath.c_str(), O_WRONLY | O_CLOEXEC));

    if (! fd.isValid())
        return fail ("cannot open the file for writing", errno);

    // Only the owner may set a file's times: find out before touching it.
    if (keepModificationTime && ! giveOriginalTimes (fd.get(), {}))
        return false;

    const auto writeError = [&]() -> int
    {
        if (const auto applied = PatchedFileCopy::applyPatch (fd.get(), patch); ! applied)
            return applied.errorNumber;

        return ::fsync (fd.get()) == 0 ? 0 : errno;
    }();

    if (writeError == 0)
    {
        // Allowed a moment ago, so this cannot fail for want of rights.
        if (keepModificationTime)
            (void) giveOriginalTimes (fd.get(), {});

        return fd.close() || fail ("cannot close the file", errno);
    }

    // Put back the bytes the patch overwrote.
    PatchedFileCopy::Patch undo;

    for (const auto& span : patch)
        undo.push_back ({ span.offset, span.originalBytes, {} });

    if (! PatchedFileCopy::applyPatch (fd.get(), undo) || ::fsync (fd.get()) != 0)
    {
        keptTemporaryCopy = true;
        return fail ("the write failed and the original could not be restored; the new version is kept beside it", writeError);
    }

    return fail ("cannot write the file", writeError);
}

bool SafeFileReplacer::giveOriginalTimes (int fd, const std::string& path)
{
   #if JUCE_MAC
    struct timespec times[2] { originalInfo.st_atimespec, originalInfo.st_mtimespec };
   #else
    struct timespec times[2] { originalInfo.st_atim, originalInfo.st_mtim };
   #endif

    if (timesToGive)
        std::copy (timesToGive->begin(), timesToGive->end(), times);

    const auto result = fd >= 0 ? ::futimens (fd, times) : ::utimensat (AT_FDCWD, path.c_str(), times, 0);
    return result == 0 || fail ("cannot keep the file's modification time", errno);
}

void PendingFolderSyncs::syncAll()
{
    for (const auto& folder : folders)
        syncFolder (folder);

    folders.clear();
}

//==============================================================================
int SafeFileReplacer::removeStaleTemporaries (const std::string& folder, int minimumAgeSeconds)
{
    auto* dir = ::opendir (folder.c_str());

    if (dir == nullptr)
        return 0;

    static const std::string marker (".lintwick-");
    constexpr size_t suffixLength = 6; // mkstemp's XXXXXX
    const auto folderFd = ::dirfd (dir);
    const auto now = std::time (nullptr);
    int removed = 0;

    while (const auto* entry = ::readdir (dir))
    {
        const std::string name (entry->d_name);

        if (name.size() < 2 + marker.size() + suffixLength || name[0] != '.')
            continue;

        const auto markerAt = name.size() - suffixLength - marker.size();

        if (name.compare (markerAt, marker.size(), marker) != 0
            || ! std::all_of (name.end() - (std::ptrdiff_t) suffixLength, name.end(),
                              [] (char c) { return std::isalnum ((unsigned char) c) != 0; }))
            continue;

        const auto sibling = name.substr (1, markerAt - 1);
        struct stat info {}, siblingInfo {};

        if (::fstatat (folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || ::fstatat (folderFd, sibling.c_str(), &siblingInfo, AT_SYMLINK_NOFOLLOW) != 0)
            continue;

        const auto ours = info.st_uid == ::geteuid() || info.st_uid == siblingInfo.st_uid;
        const auto old = now - info.st_mtime >= minimumAgeSeconds;

        if (S_ISREG (info.st_mode) && info.st_nlink == 1 && ours && old
            && S_ISREG (siblingInfo.st_mode) && siblingInfo.st_nlink == 1
            && ::unlinkat (folderFd, name.c_str(), 0) == 0)
            ++removed;
    }

    ::closedir (dir);
    return removed;
}
