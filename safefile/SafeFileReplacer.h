#pragma once

#include "PatchedFileCopy.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <array>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <vector>

/** Folders whose renames have yet to be made durable. One fsync of a folder
    after many renames in it is as safe as one after each: until it happens a
    crash can only bring back the complete old file. */
class PendingFolderSyncs
{
public:
    PendingFolderSyncs() = default;
    ~PendingFolderSyncs() { syncAll(); }

    /** Keeps a descriptor of the open folder until it is flushed. */
    void add (int folder);

    /** Flushes every folder added so far to disk. */
    void syncAll();

private:
    std::map<std::pair<dev_t, ino_t>, int> folders;

    JUCE_DECLARE_NON_COPYABLE (PendingFolderSyncs)
};

/** Replaces the bytes of an existing file so that, at every moment, either
    the complete old file or the complete new one is on disk.

    The new bytes go to a temporary file in the same folder, which is flushed,
    fsynced, read back and compared, and given the original's permission bits
    (and owner, where the process may). Where only a few bytes change, the
    temporary file is instead a copy of the original that never passes
    through this process's memory (PatchedFileCopy), with those bytes
    written into it and the whole checked against the original in chunks.
    On Linux the temporary file has no name until it is put in place
    (O_TMPFILE), so a run killed before then leaves nothing behind; where the
    file system cannot do that it is a hidden file ".NAME.lintwick-XXXXXX"
    from the start. Then:
    - a file with one name, which this user may give the original's owner
      and group, is replaced by swapping the temporary file with it, which
      first gets every extended attribute of the original that the process
      may read (user attributes, the ACL, security attributes), or the
      replacement fails;
    - a file with several hard links, or one whose owner and group this user
      could not give a new file (another user's file that this user may
      write), keeps its inode, and with it its owner and all its
      attributes: the bytes are written in place (only the patched ones,
      where there is a patch), and the temporary copy, named beside it first,
      is removed only after that write has been flushed.

    The file is reached through held folder descriptors (HeldPath): every
    later step, the temporary file, its name, the check and the swap, works
    in the folder that was opened, never through the path again. A symbolic
    link on the way is followed only when it is this user's or root's; the
    file changed is then the one it points to, and the link stays a link.
    A file this user may not write is refused before anything else
    ("read-only", or another user's file), and nothing that is not a regular
    file is ever opened. The file is opened for writing only while it is
    committed.

    Where the file system allows it (Linux, local file systems, the file's
    owner or root), commit() takes a write lease before its last check of
    the file and holds it to the end: another program that opens the file
    then waits until it is let go of, and this object sees that it asked
    and gives up; one that has it open for writing already keeps the lease
    from being taken, and the file is left alone. A swap that such an open
    raced is swapped back. A write before the lease shows in the file's
    status (size, modification and change time), which is checked under it.
    Without a lease (NFS, FUSE, another user's file) the checks of the
    file's status are all there is.

    Any failure leaves the original as it was and no temporary file. So does
    any change to the file, its attributes included, since it was read.

    replaceWith() does it all at once. A run over many files can split it:
    writeTemporary() with Flush::byCaller on many files, one flush of them all
    by the caller (syncfs, or flushTemporary() on each), then commit() on
    each. A temporary file that is never committed is removed with the object.
*/
class SafeFileReplacer
{
public:
    /** How much of the file the constructor reads. */
    enum class Reading
    {
        wholeFile, ///< every byte, for getOriginalBytes() and writeTemporary()
        openOnly   ///< none: the caller reads what it needs (getOriginalDescriptor()) and uses writePatchedTemporary()
    };

    /** Opens the file behind path (see above) and reads it as asked. */
    explicit SafeFileReplacer (const juce::String& path, Reading reading = Reading::wholeFile);

    /** Removes a temporary file that was written but not committed, and
        lets go of the file that was read: where a commit replaced it, its
        blocks are freed now. */
    ~SafeFileReplacer();

    /** Whether writeTemporary() makes the temporary file durable itself. */
    enum class Flush
    {
        now,     ///< fsync before returning
        byCaller ///< the caller flushes it (syncfs, flushTemporary()) before commit()
    };

    /** False if the file could not be opened or read; getError() says why. */
    bool wasRead() const noexcept { return readOk; }

    /** Every byte of the file, when it was read whole. */
    const std::vector<char>& getOriginalBytes() const noexcept { return originalBytes; }

    /** Reads every byte of a file opened with Reading::openOnly, for
        getOriginalBytes() and writeTemporary(). Fails when it is no longer
        the size it had when it was opened. */
    bool readOriginalBytes();

    /** The file as it was opened, held open until this object goes. */
    int getOriginalDescriptor() const noexcept { return originalFd; }

    /** A path that opens that very file even if its name now leads to
        another (/proc/self/fd/N on Linux), for readers that want a path. */
    std::string getPathForReadingOriginal() const;

    /** When set, the new version gets the original's access and
        modification times instead of the time of the write. */
    void setKeepsModificationTime (bool shouldKeep) noexcept { keepModificationTime = shouldKeep; }

    /** The new version gets these times instead, where setKeepsModificationTime()
        would give it the original's: the times a file had before anything
        read it, or those a restore brings back. */
    void setTimesToGive (timespec accessTime, timespec modificationTime) noexcept
    {
        keepModificationTime = true;
        timesToGive = { { accessTime, modificationTime } };
    }

    /** Writes newBytes in place of the file that was read. Refuses when the
        file changed on disk since it was read. The folder is flushed after
        the rename, or left to pendingSyncs when one is given. */
    bool replaceWith (const std::vector<char>& newBytes, PendingFolderSyncs* pendingSyncs = nullptr);

    /** The first half of replaceWith(): the new bytes in a temporary file
        beside the original, with its attributes, read back and compared.
        Afterwards this object keeps the file's bytes only where commit()
        needs them (a file with several hard links). */
    bool writeTemporary (const std::vector<char>& newBytes, Flush flush = Flush::now);

    /** The other first half, for a change of a few bytes: the temporary
        file is a copy of the original with the patch in it, given the
        original's attributes. A reflink (where the file system shares
        blocks) or a big file's copy inside the kernel is patched and then
        checked against the original in chunks: every byte the same except
        the patched spans, which hold the patch. Any other file streams
        through memory once, patched as it is written
        (PatchedFileCopy::writePatchedCopy). Either way the original must
        still hold each span's original bytes (spans without them get them
        from the file) and its size. Afterwards this object keeps only the
        patch, for a commit that writes in place. Memory does not grow with
        the file. The observer sees both versions a chunk at a time. */
    bool writePatchedTemporary (PatchedFileCopy::Patch patch, Flush flush = Flush::now,
                                const PatchedFileCopy::ChunkObserver& observer = nullptr);

    /** The way without a copy, for a change of a few bytes whose old bytes
        an undo journal holds durably before commit() (RemovalJournal): no
        temporary file; commit() writes the spans into the file itself,
        through the descriptor it was read through, opened again for
        writing, under the same lease and the same check that it is
        unchanged since it was read (status, and the spans' bytes), then
        reads them back and gives the file its times. The inode, its links,
        owner, mode and attributes stay by construction. A write that fails
        halfway is undone; where even that fails, tornByFailure() says so.
        With Flush::byCaller the caller makes the file durable after the
        commit (syncfs); Flush::now fsyncs it. Fails as
        writePatchedTemporary() does when the patch is unsound or its
        original bytes cannot be read. */
    bool setPatchToWriteInPlace (PatchedFileCopy::Patch patch, Flush flush = Flush::now);

    /** The patch set by setPatchToWriteInPlace(), its spans' original
        bytes filled in, until commit() or discardPatch(). */
    const PatchedFileCopy::Patch& getPatchToWriteInPlace() const noexcept { return inPlacePatch; }

    /** Forgets a patch set to be written in place; the file stays as it is. */
    void discardPatch() noexcept;

    /** A temporary file or a patch to write in place waits for commit(). */
    bool hasPendingChange() const noexcept { return hasTemporary() || patchPendingInPlace; }

    /** commit() wrote a patch into the file itself (setPatchToWriteInPlace()). */
    bool wroteInPlace() const noexcept { return patchWrittenInPlace; }

    /** A write in place failed halfway and its undo failed too: the file
        holds part of the patch. */
    bool tornByFailure() const noexcept { return torn; }

    /** Runs between two spans' writes of a patch written in place: where a
        test stops the process to leave a file torn. */
    void setBetweenSpanWrites (std::function<void()> step) { betweenSpanWrites = std::move (step); }

    /** fsyncs the temporary file written with Flush::byCaller. */
    bool flushTemporary();

    /** The second half of replaceWith(), once the temporary file is durable:
        refuses when the file changed since it was read, then puts the new
        bytes in place. */
    bool commit (PendingFolderSyncs* pendingSyncs = nullptr);

    /** Runs after commit()'s last check, under its lease, just before the
        file's name or bytes change: where a test plays another program that
        opens the file at the last moment. */
    void setJustBeforeTheChange (std::function<void()> step) { justBeforeTheChange = std::move (step); }

    /** Removes the temporary file, if one is waiting; the original stays. */
    void discardTemporary();

    bool hasTemporary() const noexcept { return temporaryFd >= 0 || ! temporaryName.empty(); }

    /** The waiting temporary file, open for reading and writing, or -1
        when there is none or it is only reached by its path. */
    int getTemporaryDescriptor() const noexcept { return temporaryFd; }

    /** A path that opens the waiting temporary file, named or not, for
        readers that want a path; empty when none waits. */
    std::string getPathForReadingTemporary() const;
    const std::string& getFolderPath() const noexcept { return folderPath; }

    /** The folder that holds the file, open for as long as this object is:
        everything this object does happens in it. -1 when the path could
        not be reached. */
    int getFolderDescriptor() const noexcept { return folderFd; }

    /** The file's device and inode (getOriginalInfo()) are known once it was
        opened, also when it was then refused (read-only, in use). */
    bool knowsIdentity() const noexcept { return identityKnown; }

    /** The status of the file when it was read: its device and inode tell
        two names of one file apart from two files. */
    const struct stat& getOriginalInfo() const noexcept { return originalInfo; }

    /** Whether this process may give the file times of its choosing
        (setTimesToGive()): only the file's owner, or an administrator, may. */
    bool mayGiveTimes() const noexcept;

    const juce::String& getError() const noexcept { return error; }

    /** The system's error number behind getError(), 0 when there was none. */
    int getErrorNumber() const noexcept { return errorNumber; }

    /** True when the failure was another program changing the file. */
    bool wasChangedMeanwhile() const noexcept { return changedSinceRead; }

    /** Why the file was not changed, where that is a refusal rather than
        something going wrong. */
    enum class Refusal
    {
        none,
        readOnly,         ///< this user may not write the file
        anotherUsersFile, ///< the file belongs to another user, who has not let this user write it
        inUse,            ///< another program has the file open for writing, or opened it meanwhile
        untrustedLink     ///< the path leads through a link of another user
    };

    Refusal getRefusal() const noexcept { return refusal; }

    /** Removes temporary files of ours that a killed run left in the open
        folder:
        hidden files named after a file beside them (".NAME.lintwick-XXXXXX"),
        owned by this user or that file's owner, and not modified for
        minimumAgeSeconds. None is removed beside a file with several hard
        links, where such a file may be the one complete copy left after a
        failed write. Returns how many were removed. */
    static int removeStaleTemporaries (int folder, int minimumAgeSeconds = 600);

private:
    bool commitUnderLease (PendingFolderSyncs* pendingSyncs);
    bool fail (const juce::String& what, int errorNumberOfCause);
    bool fail (const PatchedFileCopy::Status& status);
    bool failAsChanged();
    bool refuse (Refusal why, const juce::String& what, int errorNumberOfCause = 0);
    void open (const juce::String& path);
    bool stillUnopenedByOthers() const;
    void closeForWriting();
    bool createTemporary();
    bool finishTemporary (Flush flush);
    bool nameTemporary (int fd, std::string& name);
    bool copyFileAttributes (int copyFd, bool withExtendedAttributes);
    bool fileIsUnchangedSinceRead();
    bool isAsRead (const struct stat& now) const;
    bool isStillTheFileRead (const struct stat& now) const;
    bool swapInto (const std::string& temporary);
    bool writeInPlace (const std::vector<char>& newBytes);
    bool patchInPlace (const PatchedFileCopy::Patch& patch);
    bool commitPatchInPlace();
    bool stillHoldsOriginalBytesOf (const PatchedFileCopy::Patch& patch);
    int writeSpans (const PatchedFileCopy::Patch& patch, bool stopBetween);
    bool giveOriginalTimes (int fd);
    std::string temporaryNameFor (const std::string& letters) const;

    /** The path with its links resolved and its folder, for messages and
        for readers that want a path. */
    std::string targetPath, folderPath;

    /** The folder, open, and the file's name in it. */
    int folderFd = -1;
    std::string fileName;

    /** The temporary file: open while it waits, and named (in the folder)
        unless the file system made it without a name. */
    int temporaryFd = -1;
    std::string temporaryName;

    struct stat originalInfo {};
    std::vector<char> originalBytes, inPlaceBytes;
    PatchedFileCopy::Patch inPlacePatch;
    bool patched = false;
    bool readOk = false;
    bool keptTemporaryCopy = false;
    bool changedSinceRead = false;
    bool keepModificationTime = false;
    bool identityKnown = false;
    bool writesInPlace = false; ///< the inode is kept: several links, or an owner this user cannot give away
    bool leaseHeld = false;
    bool openForWriting = false; ///< originalFd was opened again for writing, to commit
    bool swappedOut = false;     ///< the new version took the file's name
    Refusal refusal = Refusal::none;
    std::function<void()> justBeforeTheChange, betweenSpanWrites;
    bool patchPendingInPlace = false; ///< setPatchToWriteInPlace(): commit() writes inPlacePatch, with no temporary file
    bool patchWrittenInPlace = false;
    bool torn = false;
    Flush inPlaceFlush = Flush::now;
    std::optional<std::array<timespec, 2>> timesToGive; ///< access, modification; else the original's
    int originalFd = -1;
    juce::String error;
    int errorNumber = 0;

    JUCE_DECLARE_NON_COPYABLE (SafeFileReplacer)
};
