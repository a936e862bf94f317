#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

/** Walks a folder tree depth first, the way juce::DirectoryIterator does
    (directory order, a subfolder's files before its later siblings, hidden
    entries included, links to folders followed), but:

    - a folder that is already being walked further up (same device and
      inode) is not entered again, so a link cycle ends instead of recursing
      until the kernel refuses the path;
    - only regular files are reported: FIFOs, sockets and devices would block
      or never end when read;
    - the caller can stop the walk between any two directory entries.
*/
class FolderWalker
{
public:
    /** Called with each file's full path (bytes that are not UTF-8 held as
        NativePath does); return false to stop the walk. */
    using FileVisitor = std::function<bool (const juce::String& fullPath)>;

    /** Asked between directory entries; return false to stop the walk. */
    using ContinuePredicate = std::function<bool()>;

    FolderWalker (FileVisitor visitor, ContinuePredicate shouldContinue);

    /** Walks the folder; returns false if the walk was stopped early. */
    bool walk (const juce::File& folder);

private:
    struct FolderIdentity
    {
        unsigned long long device = 0, inode = 0;
        bool operator== (const FolderIdentity& other) const noexcept { return device == other.device && inode == other.inode; }
    };

    /** The folder's path as it is reported, and its bytes for the system. */
    bool walkFolder (const juce::String& folderPath, const std::string& nativeFolderPath, FolderIdentity identity);

    FileVisitor visitFile;
    ContinuePredicate shouldContinue;
    std::vector<FolderIdentity> foldersBeingWalked;
};
