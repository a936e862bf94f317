#include "FolderWalker.h"

#include "safefile/HeldPath.h"
#include "safefile/NativePath.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    struct DirCloser
    {
        void operator() (DIR* dir) const noexcept { ::closedir (dir); }
    };
}

FolderWalker::FolderWalker (FileVisitor visitor, ContinuePredicate continuePredicate, ProblemReporter reporter)
    : visitFile (std::move (visitor)),
      shouldContinue (std::move (continuePredicate)),
      reportProblem (std::move (reporter))
{
}

void FolderWalker::report (const juce::String& path, const juce::String& what, int errorNumber)
{
    if (reportProblem != nullptr)
        reportProblem (path, errorNumber != 0 ? what + ": " + juce::String (std::strerror (errorNumber)) : what);
}

bool FolderWalker::visitOnce (Identity identity, const juce::String& path)
{
    return ! filesVisited.insert (identity).second || visitFile (path);
}

bool FolderWalker::walkPath (const juce::String& path)
{
    HeldPath::Reached reached;
    std::string problem;

    if (juce::File::isAbsolutePath (path) && ! HeldPath::reach (NativePath::toBytes (path), reached, problem) && errno == EISDIR)
    {
        // A path that names a folder without naming it in one ("/", "a/..").
        const auto folder = ::open (NativePath::toBytes (path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return folder < 0 ? (report (path, "cannot open the folder", errno), true) : walkFolder (folder, path);
    }

    if (! reached.folder.isValid())
    {
        const auto cause = juce::File::isAbsolutePath (path) ? errno : ENOENT;
        report (path, problem.empty() ? juce::String ("cannot read it") : juce::String (problem), problem.empty() ? cause : 0);
        return true;
    }

    struct stat info {};

    if (::fstatat (reached.folder.get(), reached.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    {
        report (path, "cannot read it", errno);
        return true;
    }

    if (S_ISREG (info.st_mode))
        return visitOnce ({ (unsigned long long) info.st_dev, (unsigned long long) info.st_ino }, path);

    if (! S_ISDIR (info.st_mode))
    {
        report (path, "not a file or folder", 0);
        return true;
    }

    const auto folder = HeldPath::openChildFolder (reached.folder.get(), reached.name.c_str());

    if (folder < 0)
    {
        report (path, "cannot open the folder", errno);
        return true;
    }

    return walkFolder (folder, path);
}

bool FolderWalker::walkFolder (int folder, const juce::String& folderPath)
{
    struct stat info {};

    if (::fstat (folder, &info) != 0 || ! foldersVisited.insert ({ (unsigned long long) info.st_dev, (unsigned long long) info.st_ino }).second)
    {
        ::close (folder);
        return true;
    }

    const auto device = (unsigned long long) info.st_dev;
    std::unique_ptr<DIR, DirCloser> dir (::fdopendir (folder));

    if (dir == nullptr)
    {
        report (folderPath, "cannot list the folder", errno);
        ::close (folder);
        return true;
    }

    const auto prefix = folderPath.endsWithChar ('/') ? folderPath : folderPath + "/";

    for (;;)
    {
        if (! shouldContinue())
            return false;

        errno = 0;
        const auto* entry = ::readdir (dir.get());

        if (entry == nullptr)
        {
            if (errno != 0)
                report (folderPath, "cannot list the whole folder", errno);

            return true;
        }

        const char* name = entry->d_name;

        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0 || entry->d_type == DT_LNK)
            continue;

        // The name's own bytes, whether or not they are UTF-8.
        const auto fullPath = prefix + NativePath::fromBytes (name, std::strlen (name));

        // The directory entry already says "plain file" on most file systems
        // (not on FUSE and some NFS servers, which say nothing: DT_UNKNOWN).
        if (entry->d_type == DT_REG)
        {
            if (! visitOnce ({ device, (unsigned long long) entry->d_ino }, fullPath))
                return false;

            continue;
        }

        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;

        struct stat child {};

        if (::fstatat (::dirfd (dir.get()), name, &child, AT_SYMLINK_NOFOLLOW) != 0)
        {
            // Gone since it was listed: nothing to read.
            if (errno != ENOENT)
                report (fullPath, "cannot read it", errno);

            continue;
        }

        if (S_ISREG (child.st_mode))
        {
            if (! visitOnce ({ (unsigned long long) child.st_dev, (unsigned long long) child.st_ino }, fullPath))
                return false;
        }
        else if (S_ISDIR (child.st_mode))
        {
            const auto childFolder = HeldPath::openChildFolder (::dirfd (dir.get()), name);

            if (childFolder < 0)
            {
                // A folder swapped for a link since it was listed is not followed.
                if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
                    report (fullPath, "cannot open the folder", errno);

                continue;
            }

            if (! walkFolder (childFolder, fullPath))
                return false;
        }
    }
}
