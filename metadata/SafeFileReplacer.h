#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <vector>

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

    /** Writes newBytes in place of the file that was read. Refuses when the
        file changed on disk since it was read. */
    bool replaceWith (const std::vector<char>& newBytes);

    const juce::String& getError() const noexcept { return error; }

private:
    bool fail (const juce::String& what, int errorNumber);
    bool writeTemporaryCopy (const std::vector<char>& newBytes, std::string& temporaryPath);
    bool fileIsUnchangedSinceRead();
    bool renameOver (const std::string& temporaryPath);
    bool writeInPlace (const std::vector<char>& newBytes);
    bool syncFolder();

    std::string targetPath, folderPath;
    struct stat originalInfo {};
    std::vector<char> originalBytes;
    bool readOk = false;
    bool keptTemporaryCopy = false;
    juce::String error;
};
