#include "SafeFileReplacer.h"

#include "FileDescriptorIo.h"
#include "HeldPath.h"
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

    /** Deletes a temporary file of a folder unless told it is no longer
        needed. */
    class TemporaryFileRemover
    {
    public:
        TemporaryFileRemover (int folderOfFile, const std::string& nameToRemove) : folder (folderOfFile), name (nameToRemove) {}
        ~TemporaryFileRemover() { if (! name.empty()) ::unlinkat (folder, name.c_str(), 0); }

        TemporaryFileRemover (const TemporaryFileRemover&) = delete;
        TemporaryFileRemover& operator= (const TemporaryFileRemover&) = delete;

        void remove (const std::string& nameToRemove) { name = nameToRemove; }
        void release() noexcept { name.clear(); }

    private:
        const int folder;
        std::string name;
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

    /** How far apart two spans of a patch may lie for the file's bytes at
        both to be read in one read, the bytes between them included: a
        patch's spans mostly lie close together, and each read is a system
        call. */
    constexpr std::uint64_t spansReadTogetherWithin = 4096;

    enum class SpansInFile
    {
        asExpected,
        different,
        unreadable ///< errno says why
    };

    /** Whether the file holds expectedAt (span) where each span of the
        patch lies: every byte of every span compared, the spans near each
        other read in one read. */
    template <typename ExpectedAt>
    SpansInFile compareSpansWithFile (int fd, const PatchedFileCopy::Patch& patch, ExpectedAt&& expectedAt)
    {
        std::vector<const PatchedFileCopy::Span*> inFileOrder;

        for (const auto& span : patch)
            inFileOrder.push_back (&span);

        std::sort (inFileOrder.begin(), inFileOrder.end(), [] (const auto* a, const auto* b) { return a->offset < b->offset; });

        const auto endOf = [&] (const PatchedFileCopy::Span* span) { return span->offset + expectedAt (*span).size(); };
        std::vector<char> read;

        for (size_t first = 0; first < inFileOrder.size();)
        {
            auto last = first;
            auto end = endOf (inFileOrder[first]);

            while (last + 1 < inFileOrder.size() && inFileOrder[last + 1]->offset <= end + spansReadTogetherWithin)
                end = std::max (end, endOf (inFileOrder[++last]));

            const auto start = inFileOrder[first]->offset;
            read.resize ((size_t) (end - start));

            if (FileDescriptorIo::readFully (fd, read.data(), read.size(), start) != (ssize_t) read.size())
            {
                if (errno == 0)
                    errno = EIO;

                return SpansInFile::unreadable;
            }

            for (auto i = first; i <= last; ++i)
            {
                const auto& expected = expectedAt (*inFileOrder[i]);

                if (! std::equal (expected.begin(), expected.end(), read.begin() + (std::ptrdiff_t) (inFileOrder[i]->offset - start)))
                    return SpansInFile::different;
            }

            first = last + 1;
        }

        return SpansInFile::asExpected;
    }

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

    /** Fills in the bytes the file holds where a span of the patch has
        none given; false with errno set when they cannot be read. */
    bool readOriginalBytesOf (int fd, PatchedFileCopy::Patch& patch)
    {
        for (auto& span : patch)
        {
            if (! span.originalBytes.empty())
                continue;

            span.originalBytes.resize (span.bytes.size());

            if (FileDescriptorIo::readFully (fd, span.originalBytes.data(), span.originalBytes.size(), span.offset)
                != (ssize_t) span.originalBytes.size())
            {
                if (errno == 0)
                    errno = EIO;

                return false;
            }
        }

        return true;
    }

    using PlatformFiles::canNameUnnamedFiles;
    using PlatformFiles::descriptorPath;
    using PlatformFiles::sameTimes;
    using PlatformFiles::withCause;

    const char* const changedMeanwhile = "the file was changed by another program meanwhile";

    /** Six letters for a temporary file's name, as mkstemp makes them. */
    std::string randomLetters()
    {
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        thread_local std::mt19937 generator { std::random_device{}() };
        std::uniform_int_distribution<size_t> letter (0, sizeof (letters) - 2);
        std::string result (6, 'X');

        for (auto& c : result)
            c = letters[letter (generator)];

        return result;
    }
}

//==============================================================================
SafeFileReplacer::SafeFileReplacer (const juce::String& path, Reading reading)
{
    open (path);

    if (originalFd < 0)
        return;

    readOk = true;

    if (reading == Reading::wholeFile)
        readOk = readOriginalBytes();
}

namespace
{
    /** Whether this user may give a new file the owner and group of one
        with this status, as a copy that replaces it must have them. */
    bool mayGiveOwnerAndGroupOf (const struct stat& info)
    {
        if (::geteuid() == 0)
            return true;

        if (info.st_uid != ::geteuid())
            return false;

        if (info.st_gid == ::getegid())
            return true;

        std::vector<gid_t> groups ((size_t) std::max (0, ::getgroups (0, nullptr)));
        const auto count = ::getgroups ((int) groups.size(), groups.data());
        return std::find (groups.begin(), groups.begin() + std::max (0, count), info.st_gid) != groups.begin() + std::max (0, count);
    }
}

void SafeFileReplacer::open (const juce::String& path)
{
    HeldPath::Reached reached;
    std::string problem;

    if (path.isEmpty() || ! HeldPath::reach (NativePath::toBytes (path), reached, problem))
    {
        const auto cause = errno;

        if (! problem.empty())
            refuse (Refusal::untrustedLink, problem, 0);
        else
            fail ("cannot find the file", cause);

        errorNumber = cause;
        return;
    }

    folderFd = reached.folder.release();
    fileName = reached.name;
    targetPath = reached.path;
    folderPath = targetPath.substr (0, targetPath.find_last_of ('/'));

    if (folderPath.empty())
        folderPath = "/";

    const auto fd = HeldPath::openRegularFile (folderFd, fileName, O_RDONLY, originalInfo);

    if (fd < 0)
    {
        const auto cause = errno;

        if (cause == ESTALE || cause == ELOOP)
            failAsChanged();
        else if (cause == EINVAL)
            fail ("not a regular file", 0);
        else if (cause == ENOENT)
            fail ("cannot find the file", cause);
        else
            fail ("cannot open the file", cause);

        return;
    }

    identityKnown = true;

    // A file this user may not write is refused before anything is read or
    // made beside it, whatever grants the right (mode, owner, ACL, a
    // read-only mount). The file is opened for writing only to commit, one
    // file at a time: a file open for writing keeps others from a lease.
    if (::faccessat (folderFd, fileName.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
    {
        const auto cause = errno;
        ::close (fd);

        if (cause == EROFS || originalInfo.st_uid == ::geteuid())
            refuse (Refusal::readOnly, "the file is read-only", cause);
        else
            refuse (Refusal::anotherUsersFile, "the file belongs to another user, who has not let this user write it", cause);

        return;
    }

    // Held until this object goes: a swap then does not free the old file's
    // blocks on the spot (milliseconds on some disks), its destruction does,
    // wherever its owner chooses.
    originalFd = fd;
    writesInPlace = originalInfo.st_nlink > 1 || ! mayGiveOwnerAndGroupOf (originalInfo);
}

SafeFileReplacer::~SafeFileReplacer()
{
    discardTemporary();

    closeForWriting();

    if (originalFd >= 0)
        ::close (originalFd);

    if (folderFd >= 0)
        ::close (folderFd);
}

bool SafeFileReplacer::mayGiveTimes() const noexcept
{
    return ::geteuid() == 0 || originalInfo.st_uid == ::geteuid();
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

bool SafeFileReplacer::refuse (Refusal why, const juce::String& what, int errorNumberOfCause)
{
    refusal = why;
    return fail (what, errorNumberOfCause);
}

bool SafeFileReplacer::stillUnopenedByOthers() const
{
    return ! leaseHeld || PlatformFiles::leaseStillHeld (originalFd);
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

    return temporaryFd >= 0 && canNameUnnamedFiles() ? descriptorPath (temporaryFd) : folderPath + "/" + temporaryName;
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
    if (! writesInPlace)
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
    if (! readOriginalBytesOf (originalFd, patch))
        return fail ("cannot read the file", errno);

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

    if (writesInPlace)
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
    if (! temporaryName.empty())
        ::unlinkat (folderFd, std::exchange (temporaryName, {}).c_str(), 0);

    // An unnamed file goes with its last descriptor.
    if (temporaryFd >= 0)
        ::close (std::exchange (temporaryFd, -1));
}

bool SafeFileReplacer::setPatchToWriteInPlace (PatchedFileCopy::Patch patch, Flush flush)
{
    if (! readOk || hasPendingChange())
        return false;

    if (const auto sound = PatchedFileCopy::checkPatch (patch, (std::uint64_t) originalInfo.st_size); ! sound)
        return fail (sound);

    // Planned on these bytes; commit() checks that the file still holds
    // them, and puts them back if its write fails halfway.
    errno = 0;

    if (! readOriginalBytesOf (originalFd, patch))
        return fail ("cannot read the file", errno);

    inPlacePatch = std::move (patch);
    inPlaceFlush = flush;
    patchPendingInPlace = true;
    return true;
}

void SafeFileReplacer::discardPatch() noexcept
{
    patchPendingInPlace = false;
    PatchedFileCopy::Patch().swap (inPlacePatch);
}

bool SafeFileReplacer::commit (PendingFolderSyncs* pendingSyncs)
{
    const auto committed = patchPendingInPlace ? commitPatchInPlace() : commitUnderLease (pendingSyncs);

    // Whoever waits to open the file goes on now, whatever happened.
    closeForWriting();
    return committed;
}

bool SafeFileReplacer::commitUnderLease (PendingFolderSyncs* pendingSyncs)
{
    if (! hasTemporary())
        return false;

    // From here on the temporary file is this function's to keep or remove.
    const FileDescriptor temporaryDescriptor (std::exchange (temporaryFd, -1));
    auto temporary = std::exchange (temporaryName, {});
    TemporaryFileRemover remover (folderFd, temporary);

    if (! fileIsUnchangedSinceRead())
        return false;

    // An unnamed file gets its name only now, just before the swap.
    if (temporary.empty())
    {
        if (! nameTemporary (temporaryDescriptor.get(), temporary))
            return false;

        remover.remove (temporary);
    }

    if (! writesInPlace)
    {
        if (! swapInto (temporary))
            return false;

        remover.release();

        // Only now: a temporary file with its original's old time would
        // look like one that a killed run left behind long ago. The file is
        // ours, so this cannot fail for want of rights.
        if (keepModificationTime)
            (void) giveOriginalTimes (temporaryDescriptor.get());

        if (pendingSyncs != nullptr)
            pendingSyncs->add (folderFd);
        else
            (void) ::fsync (folderFd);

        return true;
    }

    // The complete new file's name is on disk before the original is
    // touched: it is the copy to fall back on if the write is cut short.
    (void) ::fsync (folderFd);

    if (justBeforeTheChange != nullptr)
        justBeforeTheChange();

    // Whoever opened the file since the check waits for the lease, maybe to
    // write it: it gets the file as it was.
    if (! stillUnopenedByOthers())
        return refuse (Refusal::inUse, "another program opened the file meanwhile", 0);

    const auto written = patched ? patchInPlace (inPlacePatch) : writeInPlace (inPlaceBytes);

    if (! written)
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
        temporaryFd = PlatformFiles::openUnnamedFile (folderFd);

        if (temporaryFd >= 0)
            return true;

        // A file system without unnamed files gets a named one; any other
        // reason fails that too and is reported from there.
    }

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto name = temporaryNameFor (randomLetters());
        temporaryFd = ::openat (folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

        if (temporaryFd >= 0)
        {
            temporaryName = std::move (name);
            return true;
        }

        if (errno != EEXIST)
            break;
    }

    return fail ("cannot create a temporary file beside it", errno);
}

std::string SafeFileReplacer::temporaryNameFor (const std::string& letters) const
{
    return "." + fileName.substr (0, 200) + ".lintwick-" + letters;
}

bool SafeFileReplacer::finishTemporary (Flush flush)
{
    if (! copyFileAttributes (temporaryFd, ! writesInPlace))
        return false;

    if (flush == Flush::now && ::fsync (temporaryFd) != 0)
        return fail ("cannot flush the new file to disk", errno);

    return true;
}

bool SafeFileReplacer::nameTemporary (int fd, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto candidate = temporaryNameFor (randomLetters());

        if (PlatformFiles::nameUnnamedFile (fd, folderFd, candidate))
        {
            name = std::move (candidate);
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
    // A copy that takes the original's place must come out with its owner
    // and group; one that only waits beside a file written in place (which
    // keeps its own) may keep this user's, as any copy they make would.
    const auto ownerCopied = ::fchown (copyFd, originalInfo.st_uid, originalInfo.st_gid) == 0;

    if (! ownerCopied && withExtendedAttributes)
        return refuse (Refusal::anotherUsersFile, "cannot give the new file the original's owner and group", errno);

    // Extended attributes go on before the mode: the owner of a read-only
    // photo may only set user attributes while the copy is still writable.
    // Setting an ACL changes the mode's group bits; fchmod then sets the
    // original's mode and with it the ACL's mask, which equals those bits.
    std::vector<PlatformFiles::Attribute> attributes;

    if (withExtendedAttributes)
    {
        struct stat now {};

        if (::fstat (originalFd, &now) != 0)
            return fail ("cannot read the file's status", errno);

        // The copy gets the owner and mode seen at the read; attributes from
        // a later moment might not match them.
        if (! isAsRead (now))
            return failAsChanged();

        juce::String problem;

        if (! PlatformFiles::copyAttributes (originalFd, copyFd, attributes, problem))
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
    // The file read, opened again for writing, takes the place of the
    // descriptor it was read through: a lease is only had by a file's one
    // open descriptor (where the kernel counts readers too).
    if (! openForWriting)
    {
        const auto writable = PlatformFiles::reopenForWriting (originalFd, folderFd, fileName);

        if (writable < 0)
            return errno == ESTALE || errno == ELOOP ? failAsChanged() : refuse (Refusal::readOnly, "the file is read-only", errno);

        ::close (std::exchange (originalFd, writable));
        openForWriting = true;
    }

    // Taken before the checks below and held through the swap: a write
    // before it shows in the file's status, an open after it in the lease.
    // (Not earlier: any open breaks a lease, the reads of this process's
    // own readers too.)
    if (! leaseHeld)
    {
        switch (PlatformFiles::takeWriteLease (originalFd))
        {
            case PlatformFiles::Lease::held:        leaseHeld = true; break;
            case PlatformFiles::Lease::inUse:       return refuse (Refusal::inUse, "another program has the file open for writing", 0);
            case PlatformFiles::Lease::notPossible: break;
        }
    }

    struct stat now {}, open {};

    if (::fstatat (folderFd, fileName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return fail ("the file has gone", errno);

    // The name must still lead to the file that was opened, and that file
    // must be as it was read.
    if (! isAsRead (now) || ::fstat (originalFd, &open) != 0 || ! isAsRead (open))
        return failAsChanged();

    if (! stillUnopenedByOthers())
        return refuse (Refusal::inUse, "another program opened the file meanwhile", 0);

    return true;
}

bool SafeFileReplacer::isAsRead (const struct stat& now) const
{
    // Any change to the file's attributes, owner, mode or links moves its
    // change time.
    return isStillTheFileRead (now) && sameTimes (now, originalInfo);
}

bool SafeFileReplacer::isStillTheFileRead (const struct stat& now) const
{
    const auto sameModificationTime = [] (const struct stat& a, const struct stat& b)
    {
       #if JUCE_MAC
        return a.st_mtimespec.tv_sec == b.st_mtimespec.tv_sec && a.st_mtimespec.tv_nsec == b.st_mtimespec.tv_nsec;
       #else
        return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
       #endif
    };

    return now.st_dev == originalInfo.st_dev && now.st_ino == originalInfo.st_ino
        && now.st_size == originalInfo.st_size && sameModificationTime (now, originalInfo);
}

bool SafeFileReplacer::swapInto (const std::string& temporary)
{
    if (justBeforeTheChange != nullptr)
        justBeforeTheChange();

    if (! PlatformFiles::exchangeNames (folderFd, temporary, fileName))
    {
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
            return fail ("cannot replace the file", errno);

        // A file system that cannot swap two names: the checks just made
        // are all there is.
        if (::renameat (folderFd, temporary.c_str(), folderFd, fileName.c_str()) != 0)
            return fail ("cannot replace the file", errno);

        swappedOut = true;
        return true;
    }

    // What left the name must be the file that was read (a swap changes its
    // change time, nothing else), and nobody may have opened it since the
    // check: an open that raced the swap holds the old file, and would write
    // into one that is about to go. Either way the swap is undone.
    struct stat leftTheName {};
    const auto sameFile = ::fstatat (folderFd, temporary.c_str(), &leftTheName, AT_SYMLINK_NOFOLLOW) == 0
                       && isStillTheFileRead (leftTheName);
    const auto unopened = stillUnopenedByOthers();

    if (sameFile && unopened)
    {
        ::unlinkat (folderFd, temporary.c_str(), 0);
        swappedOut = true;
        return true;
    }

    if (! PlatformFiles::exchangeNames (folderFd, temporary, fileName))
    {
        // The new version stays in place; what was swapped out is kept
        // beside it under the temporary name, so nothing anyone wrote is lost.
        return fail ("the file changed as it was replaced, and the swap could not be undone; the file that was in "
                     "its place is kept beside it as " + juce::String (temporary), errno);
    }

    ::unlinkat (folderFd, temporary.c_str(), 0);
    return sameFile ? refuse (Refusal::inUse, "another program opened the file as it was replaced", 0) : failAsChanged();
}

void SafeFileReplacer::closeForWriting()
{
    if (std::exchange (leaseHeld, false))
        PlatformFiles::releaseLease (originalFd);

    // A file swapped out is held until this object goes (see open()); one
    // that keeps its name is closed now, so that nothing of this process
    // keeps another name of it from being committed.
    if (std::exchange (openForWriting, false) && ! swappedOut)
        ::close (std::exchange (originalFd, -1));
}

bool SafeFileReplacer::writeInPlace (const std::vector<char>& newBytes)
{
    const auto fd = originalFd;

    // Only the owner may set a file's times: find out before touching it.
    if (keepModificationTime && ! giveOriginalTimes (fd))
        return false;

   #if JUCE_LINUX
    // Reserve the space first, so that running out of it fails before the
    // first byte of the original is touched.
    if (newBytes.size() > originalBytes.size()
        && ::fallocate (fd, FALLOC_FL_KEEP_SIZE, 0, (off_t) newBytes.size()) != 0
        && errno != EOPNOTSUPP)
        return fail ("not enough space for the new file", errno);
   #endif

    const auto writeError = [&]() -> int
    {
        if (! FileDescriptorIo::writeFully (fd, newBytes.data(), newBytes.size(), 0))
            return errno;

        if (::ftruncate (fd, (off_t) newBytes.size()) != 0 || ::fsync (fd) != 0)
            return errno;

        return 0;
    }();

    if (writeError == 0)
    {
        // Allowed a moment ago, so this cannot fail for want of rights.
        if (keepModificationTime)
            (void) giveOriginalTimes (fd);

        return true;
    }

    const auto restored = FileDescriptorIo::writeFully (fd, originalBytes.data(), originalBytes.size(), 0)
                       && ::ftruncate (fd, (off_t) originalBytes.size()) == 0
                       && ::fsync (fd) == 0;

    if (! restored)
    {
        keptTemporaryCopy = true;
        return fail ("the write failed and the original could not be restored; the new version is kept beside it", writeError);
    }

    return fail ("cannot write the file", writeError);
}

bool SafeFileReplacer::patchInPlace (const PatchedFileCopy::Patch& patch)
{
    const auto fd = originalFd;

    // Only the owner may set a file's times: find out before touching it.
    if (keepModificationTime && ! giveOriginalTimes (fd))
        return false;

    const auto writeError = [&]() -> int
    {
        if (const auto applied = PatchedFileCopy::applyPatch (fd, patch); ! applied)
            return applied.errorNumber;

        return ::fsync (fd) == 0 ? 0 : errno;
    }();

    if (writeError == 0)
    {
        // Allowed a moment ago, so this cannot fail for want of rights.
        if (keepModificationTime)
            (void) giveOriginalTimes (fd);

        return true;
    }

    // Put back the bytes the patch overwrote.
    PatchedFileCopy::Patch undo;

    for (const auto& span : patch)
        undo.push_back ({ span.offset, span.originalBytes, {} });

    if (! PatchedFileCopy::applyPatch (fd, undo) || ::fsync (fd) != 0)
    {
        keptTemporaryCopy = true;
        return fail ("the write failed and the original could not be restored; the new version is kept beside it", writeError);
    }

    return fail ("cannot write the file", writeError);
}

bool SafeFileReplacer::stillHoldsOriginalBytesOf (const PatchedFileCopy::Patch& patch)
{
    switch (compareSpansWithFile (originalFd, patch, [] (const PatchedFileCopy::Span& span) -> const std::vector<char>& { return span.originalBytes; }))
    {
        case SpansInFile::asExpected: return true;
        case SpansInFile::different:  return failAsChanged();
        case SpansInFile::unreadable: break;
    }

    return fail ("cannot read the file", errno);
}

int SafeFileReplacer::writeSpans (const PatchedFileCopy::Patch& patch, bool stopBetween)
{
    for (size_t i = 0; i < patch.size(); ++i)
    {
        if (i > 0 && stopBetween && betweenSpanWrites != nullptr)
            betweenSpanWrites();

        const auto& span = patch[i];

        if (! FileDescriptorIo::writeFully (originalFd, span.bytes.data(), span.bytes.size(), span.offset))
            return errno != 0 ? errno : EIO;
    }

    // What the file gives back is what it holds from now on.
    switch (compareSpansWithFile (originalFd, patch, [] (const PatchedFileCopy::Span& span) -> const std::vector<char>& { return span.bytes; }))
    {
        case SpansInFile::asExpected: return 0;
        case SpansInFile::different:  return EIO;
        case SpansInFile::unreadable: break;
    }

    return errno;
}

bool SafeFileReplacer::commitPatchInPlace()
{
    patchPendingInPlace = false;

    if (! fileIsUnchangedSinceRead() || ! stillHoldsOriginalBytesOf (inPlacePatch))
        return false;

    // Only the owner may set a file's times: find out before touching it.
    if (keepModificationTime && ! giveOriginalTimes (originalFd))
        return false;

    if (justBeforeTheChange != nullptr)
        justBeforeTheChange();

    // Whoever opened the file since the check waits for the lease, maybe to
    // write it: it gets the file as it was.
    if (! stillUnopenedByOthers())
        return refuse (Refusal::inUse, "another program opened the file meanwhile", 0);

    auto writeError = writeSpans (inPlacePatch, true);

    if (writeError == 0 && inPlaceFlush == Flush::now && ::fsync (originalFd) != 0)
        writeError = errno;

    if (writeError == 0)
    {
        // Allowed a moment ago, so this cannot fail for want of rights.
        if (keepModificationTime)
            (void) giveOriginalTimes (originalFd);

        patchWrittenInPlace = true;
        return true;
    }

    // Put back the bytes the patch overwrote.
    PatchedFileCopy::Patch undo;

    for (const auto& span : inPlacePatch)
        undo.push_back ({ span.offset, span.originalBytes, {} });

    if (writeSpans (undo, false) != 0 || ::fsync (originalFd) != 0)
    {
        torn = true;
        return fail ("the write failed and the original bytes could not be put back; the undo journal holds them", writeError);
    }

    if (keepModificationTime)
        (void) giveOriginalTimes (originalFd);

    return fail ("cannot write the file", writeError);
}

bool SafeFileReplacer::giveOriginalTimes (int fd)
{
   #if JUCE_MAC
    struct timespec times[2] { originalInfo.st_atimespec, originalInfo.st_mtimespec };
   #else
    struct timespec times[2] { originalInfo.st_atim, originalInfo.st_mtim };
   #endif

    if (timesToGive)
        std::copy (timesToGive->begin(), timesToGive->end(), times);

    return ::futimens (fd, times) == 0 || fail ("cannot keep the file's modification time", errno);
}

void PendingFolderSyncs::add (int folder)
{
    struct stat info {};

    if (::fstat (folder, &info) != 0)
        return;

    const auto key = std::make_pair (info.st_dev, info.st_ino);

    if (folders.count (key) == 0)
        if (const auto held = ::fcntl (folder, F_DUPFD_CLOEXEC, 0); held >= 0)
            folders.emplace (key, held);
}

void PendingFolderSyncs::syncAll()
{
    for (const auto& [identity, folder] : folders)
    {
        juce::ignoreUnused (identity);
        (void) ::fsync (folder);
        ::close (folder);
    }

    folders.clear();
}

//==============================================================================
int SafeFileReplacer::removeStaleTemporaries (int folder, int minimumAgeSeconds)
{
    const auto listed = ::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto* dir = listed >= 0 ? ::fdopendir (listed) : nullptr;

    if (dir == nullptr)
    {
        if (listed >= 0)
            ::close (listed);

        return 0;
    }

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
