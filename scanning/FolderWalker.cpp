/*
 * Walks a folder tree recursively and hands each regular file's path to a callback. Every level
 * keeps two forms of its path, one for reporting and one in the bytes the system calls need. A
 * stack of device and inode pairs, shared by all levels, holds the folders now open and stops link
 * cycles. False from either callback passes up through every level and ends the walk, while
 * folders and entries that cannot be read are skipped.
 */
#include "FolderWalker.h"

#include "safefile/NativePath.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace
{
    struct DirCloser
    {
        void operator() (DIR* dir) const noexcept { ::closedir (dir); }
    };
}

FolderWalker::FolderWalker (FileVisitor visitor, ContinuePredicate continuePredicate)
    : visitFile (std::move (visitor)),
      shouldContinue (std::move (continuePredicate))
{
}

bool FolderWalker::walk (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    const auto nativePath = NativePath::toBytes (path);
    struct stat info {};

    // A missing path or one that is not a folder counts as a completed walk, since false means
    // only that a callback stopped it.
    if (::stat (nativePath.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return true;

    // A callback that throws skips the pop_back calls, so entries could be left from an earlier
    // walk.
    foldersBeingWalked.clear();
    return walkFolder (path, nativePath, { (unsigned long long) info.st_dev, (unsigned long long) info.st_ino });
}

bool FolderWalker::walkFolder (const juce::String& folderPath, const std::string& nativeFolderPath, FolderIdentity identity)
{
    // Only ancestors are compared. A link in /a/b back to /a is passed over, but a folder reached
    // through two sibling links is walked twice.
    if (std::find (foldersBeingWalked.begin(), foldersBeingWalked.end(), identity) != foldersBeingWalked.end())
        return true;

    std::unique_ptr<DIR, DirCloser> dir (::opendir (nativeFolderPath.c_str()));

    if (dir == nullptr)
        return true;

    // Pushed only once the folder is open. From here the loop leaves by break, not return, so the
    // pop_back below always matches this push.
    foldersBeingWalked.push_back (identity);
    // The root "/" stays as it is, while "/a" becomes "/a/", so joined paths get no double slash.
    const auto prefix = folderPath.endsWithChar ('/') ? folderPath : folderPath + "/";
    const auto nativePrefix = nativeFolderPath.back() == '/' ? nativeFolderPath : nativeFolderPath + "/";
    bool completed = true;

    while (auto* entry = ::readdir (dir.get()))
    {
        if (! shouldContinue())
        {
            completed = false;
            break;
        }

        const char* name = entry->d_name;

        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
            continue;

        // The name's own bytes, whether or not they are UTF-8.
        const auto fullPath = prefix + NativePath::fromBytes (name, std::strlen (name));
        const auto nativeFullPath = nativePrefix + name;

        // The directory entry already says "plain file" on most file systems.
        if (entry->d_type == DT_REG)
        {
            if (! visitFile (fullPath))
            {
                completed = false;
                break;
            }

            continue;
        }

        // Links, folders and entries whose type the file system does not report need a stat; a
        // dangling link fails it and is skipped.
        struct stat info {};

        // Links are followed, as the framework's iterator does.
        if (::stat (nativeFullPath.c_str(), &info) != 0)
            continue;

        if (S_ISDIR (info.st_mode))
        {
            if (! walkFolder (fullPath, nativeFullPath, { (unsigned long long) info.st_dev, (unsigned long long) info.st_ino }))
            {
                completed = false;
                break;
            }
        }
        else if (S_ISREG (info.st_mode))
        {
            if (! visitFile (fullPath))
            {
                completed = false;
                break;
            }
        }
    }

    foldersBeingWalked.pop_back();
    return completed;
}
