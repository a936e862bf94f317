#include "FolderWalker.h"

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
    struct stat info {};

    if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return true;

    foldersBeingWalked.clear();
    return walkFolder (path, { (unsigned long long) info.st_dev, (unsigned long long) info.st_ino });
}

bool FolderWalker::walkFolder (const juce::String& folderPath, FolderIdentity identity)
{
    if (std::find (foldersBeingWalked.begin(), foldersBeingWalked.end(), identity) != foldersBeingWalked.end())
        return true;

    std::unique_ptr<DIR, DirCloser> dir (::opendir (folderPath.toRawUTF8()));

    if (dir == nullptr)
        return true;

    foldersBeingWalked.push_back (identity);
    const auto prefix = folderPath.endsWithChar ('/') ? folderPath : folderPath + "/";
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

        const auto fullPath = prefix + juce::String::fromUTF8 (name);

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

        struct stat info {};

        // Links are followed, as the framework's iterator does.
        if (::stat (fullPath.toRawUTF8(), &info) != 0)
            continue;

        if (S_ISDIR (info.st_mode))
        {
            if (! walkFolder (fullPath, { (unsigned long long) info.st_dev, (unsigned long long) info.st_ino }))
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
