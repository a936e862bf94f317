#pragma once

#include <juce_core/juce_core.h>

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

    void add (const std::string& folder) { folders.insert (folder); }

    /** Flushes every folder added so far to disk. */
    void syncAll();

private:
    std::set<std::string> folders;

    JUCE_DECLARE_NON_COPYABLE (PendingFolderSyncs)
};

/** Replaces the bytes of an existing file so that, at every moment, either
    the complete old file or the complete new one is on disk.

    The new bytes go to a temporary file in the same folder, which is flushed,
    fsynced, read back and compared, and given the original's permission bits
    (and owner, where the process may). Then:
    - a file with one name is replaced by renaming the temporary file over it;
    - a file with several hard links keeps its inode: the bytes are written
      in place, and the temporary copy is removed only after that write has
      been flushed.

    A path that is a symbolic link changes the file it points to and stays a
    link. Any failure leaves the original as it was and no temporary file.
*/
class SafeFileReplacer
{
public:
    /** Reads the whole file behind path (links resolved). */
    explicit SafeFileReplacer (const juce::String& path);

    /** False if the file could not be read; getError() says why. */
    bool wasRead() const noexcept { return readOk; }

    const std::vector<char>& getOriginalBytes() const noexcept { return originalBytes; }

    /** When set, the new version gets the original's access and
        modification times instead of the time of the write. */
    void setKeepsModificationTime (bool shouldKeep) noexcept { keepModificationTime = shouldKeep; }

    /** Writes newBytes in place of the file that was read. Refuses when the
        file changed on disk since it was read. The folder is flushed after
        the rename, or left to pendingSyncs when one is given. */
    bool replaceWith (const std::vector<char>& newBytes, PendingFolderSyncs* pendingSyncs = nullptr);

    const juce::String& getError() const noexcept { return error; }

private:
    bool fail (const juce::String& what, int errorNumber);
    bool writeTemporaryCopy (const std::vector<char>& newBytes, std::string& temporaryPath);
    bool fileIsUnchangedSinceRead();
    bool renameOver (const std::string& temporaryPath);
    bool writeInPlace (const std::vector<char>& newBytes);
    bool giveOriginalTimes (int fd, const std::string& path);

    std::string targetPath, folderPath;
    struct stat originalInfo {};
    std::vector<char> originalBytes;
    bool readOk = false;
    bool keptTemporaryCopy = false;
    bool keepModificationTime = false;
    juce::String error;
};
