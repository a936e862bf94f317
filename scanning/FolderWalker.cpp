/*
 * Turns a given path into an open descriptor, then lists each folder in batches, settles the types
 * readdir left unknown, and hands files to the visitor or recurses into subfolders. In the
 * functions that walk, true means "go on", even after a reported problem, and false means the
 * caller asked to stop, so false must be passed straight up. The sets of visited identities, the
 * per-device share answers and the slow-stat flag live in the object and carry over from one
 * walkPath call to the next.
 */
#include "FolderWalker.h"

#include "safefile/HeldPath.h"
#include "safefile/NativePath.h"
#include "safefile/PlatformFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // closedir also closes the descriptor given to fdopendir, so once the stream exists walkFolder
    // must not close that descriptor itself.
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
    // An errorNumber of 0 means that the text is already the whole reason, and no system message
    // is added.
    if (reportProblem != nullptr)
        reportProblem (path, errorNumber != 0 ? what + ": " + juce::String (std::strerror (errorNumber)) : what);
}

bool FolderWalker::visitOnce (Identity identity, const juce::String& path, const std::shared_ptr<const HeldPath::OpenFolder>& folder,
                              const std::string& name)
{
    // A file seen before yields true without a call to the visitor, so a repeat never stops the
    // walk, and the first path that leads to a file is the one reported.
    return ! filesVisited.insert (identity).second || visitFile (path, { folder, name });
}

bool FolderWalker::walkPath (const juce::String& path)
{
    HeldPath::Reached reached;
    std::string problem;

    // A relative path is never given to reach, so reached stays invalid and the path is reported
    // below.
    if (juce::File::isAbsolutePath (path) && ! HeldPath::reach (NativePath::toBytes (path), reached, problem) && errno == EISDIR)
    {
        // A path that names a folder without naming it in one ("/", "a/..").
        const auto folder = ::open (NativePath::toBytes (path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return folder < 0 ? (report (path, "cannot open the folder", errno), true) : walkFolder (folder, path);
    }

    if (! reached.folder.isValid())
    {
        // For a relative path no call has set errno, so ENOENT stands in for it.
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
    {
        // This must come before release(), which gives up the descriptor that the question is
        // asked of.
        const auto remote = isOnRemoteFileSystem (reached.folder.get(), info.st_dev);
        return visitOnce ({ (unsigned long long) info.st_dev, (unsigned long long) info.st_ino }, path,
                          std::make_shared<const HeldPath::OpenFolder> (reached.folder.release(), remote), reached.name);
    }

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

    // The identity is recorded before the folder is listed, so a folder met again, even inside
    // itself, is closed and passed over instead of walked twice.
    if (::fstat (folder, &info) != 0 || ! foldersVisited.insert ({ (unsigned long long) info.st_dev, (unsigned long long) info.st_ino }).second)
    {
        ::close (folder);
        return true;
    }

    std::unique_ptr<DIR, DirCloser> dir (::fdopendir (folder));

    if (dir == nullptr)
    {
        // Reported before close, which may change errno. A failed fdopendir leaves the descriptor
        // to be closed here.
        report (folderPath, "cannot list the folder", errno);
        ::close (folder);
        return true;
    }

    const auto prefix = folderPath.endsWithChar ('/') ? folderPath : folderPath + "/";
    std::vector<Listed> listed;

    // Its files are opened in it, by whoever reads them, while the walk goes on.
    const auto remote = isOnRemoteFileSystem (folder, info.st_dev);
    // A duplicate, because the stream closes its own descriptor when this function returns, while
    // readers may still hold the folder to open files in it.
    const auto held = std::make_shared<const HeldPath::OpenFolder> (::fcntl (::dirfd (dir.get()), F_DUPFD_CLOEXEC, 0), remote);

    // Each stat there is a round trip: they go side by side from the start.
    statsAreSlow = statsAreSlow || remote;

    for (;;)
    {
        if (! shouldContinue())
            return false;

        // Each batch is dealt with before the next is read, which bounds the memory for a huge
        // folder: 300 files come as 256, then 44, then an empty batch that ends the loop. After an
        // error, the entries read before it are still walked.
        const auto listing = listSome (dir.get(), (unsigned long long) info.st_dev, listed);

        if (listing != 0)
            report (folderPath, "cannot list the whole folder", listing);

        if (listed.empty())
            return true;

        typesOf (::dirfd (dir.get()), listed);

        // There each folder's lookups are answered one at a time: the
        // subfolders' go side by side while the walk is busy in this one.
        if (remote)
        {
            for (const auto& entry : listed)
            {
                if (entry.statError == 0 && S_ISDIR (entry.mode))
                {
                    // Made at the first subfolder found on a share, so a purely local walk starts
                    // none of these threads.
                    if (statAhead == nullptr)
                        statAhead = std::make_unique<FolderStatAhead>();

                    statAhead->statEntriesOf (held, entry.name);
                }
            }
        }

        for (const auto& entry : listed)
        {
            if (! shouldContinue())
                return false;

            const auto fullPath = prefix + NativePath::fromBytes (entry.name.data(), entry.name.size());

            if (entry.statError != 0)
            {
                // Gone since it was listed: nothing to read.
                if (entry.statError != ENOENT)
                    report (fullPath, "cannot read it", entry.statError);

                continue;
            }

            if (S_ISREG (entry.mode))
            {
                if (! visitOnce (entry.identity, fullPath, held, entry.name))
                    return false;
            }
            else if (S_ISDIR (entry.mode))
            {
                const auto childFolder = HeldPath::openChildFolder (::dirfd (dir.get()), entry.name.c_str());

                if (childFolder < 0)
                {
                    // A folder swapped for a link since it was listed is not followed.
                    if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
                        report (fullPath, "cannot open the folder", errno);

                    continue;
                }

                // The child descriptor now belongs to the callee. This level's stream and its
                // duplicate stay open meanwhile, so the descriptors in use grow with depth.
                if (! walkFolder (childFolder, fullPath))
                    return false;
            }
        }

        if (listing != 0)
            return true;
    }
}

bool FolderWalker::isOnRemoteFileSystem (int fd, dev_t device)
{
    const auto known = remoteDevices.find (device);

    if (known != remoteDevices.end())
        return known->second;

    // A "no" is stored too, so local devices are not asked about again either.
    return remoteDevices[device] = PlatformFiles::isOnRemoteFileSystem (fd);
}

int FolderWalker::listSome (DIR* dir, unsigned long long device, std::vector<Listed>& listed)
{
    listed.clear();

    while (listed.size() < entriesListedAtOnce)
    {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const auto* entry = ::readdir (dir);

        if (entry == nullptr)
            return errno;

        const char* name = entry->d_name;

        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0)
            continue;

        Listed one;
        one.name = name;

        // The directory entry already says "plain file" or "folder" on most
        // file systems (not on FUSE and some NFS servers, which say nothing:
        // DT_UNKNOWN); links and everything else are passed over.
        switch (entry->d_type)
        {
            case DT_REG:
                one.mode = S_IFREG;
                one.identity = { device, (unsigned long long) entry->d_ino };
                break;
            case DT_DIR:
                // No identity is set for a folder, since walkFolder takes it from the opened
                // descriptor.
                one.mode = S_IFDIR;
                break;
            case DT_UNKNOWN:
                one.typeKnown = false;
                break;
            default:
                // Goes on with the while loop, so a skipped entry takes no place in the batch.
                continue;
        }

        listed.push_back (std::move (one));
    }

    return 0;
}

void FolderWalker::typesOf (int folder, std::vector<Listed>& listed)
{
    std::vector<size_t> unknown;

    for (size_t i = 0; i < listed.size(); ++i)
        if (! listed[i].typeKnown)
            unknown.push_back (i);

    // Each call writes only to its own element and the vector is not resized meanwhile, so the
    // threads below need no lock.
    const auto statOne = [&] (size_t index)
    {
        auto& entry = listed[index];
        struct stat child {};

        if (::fstatat (folder, entry.name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0)
        {
            entry.statError = errno;
            return;
        }

        // Only the type bits are kept. A link or FIFO found this way matches neither branch in
        // walkFolder and is dropped there.
        entry.mode = child.st_mode & S_IFMT;
        entry.identity = { (unsigned long long) child.st_dev, (unsigned long long) child.st_ino };
    };

    // Each stat is a round trip on a network share: once one took that
    // long, the rest are asked side by side, many in flight.
    size_t done = 0;

    // Stats go one by one until one takes over 200 microseconds. The flag is never cleared, so
    // later folders skip this loop.
    while (done < unknown.size() && ! statsAreSlow)
    {
        const auto started = std::chrono::steady_clock::now();
        statOne (unknown[done++]);
        statsAreSlow = std::chrono::steady_clock::now() - started > slowStat;
    }

    if (done == unknown.size())
        return;

    std::atomic<size_t> next { done };
    const auto work = [&]
    {
        // The atomic increment gives each index to exactly one thread.
        for (auto i = next++; i < unknown.size(); i = next++)
            statOne (unknown[i]);
    };

    std::vector<std::thread> threads;
    // The calling thread works too, hence the minus one: with 99 left, 63 threads and the caller
    // make 64 in flight. The return above ensures at least one is left, without which the
    // subtraction would wrap around.
    const auto count = std::min (unknown.size() - done, (size_t) statsInFlight) - 1;

    for (size_t i = 0; i < count; ++i)
        threads.emplace_back (work);

    work();

    // The threads use locals of this function by reference, so all must end before it returns.
    for (auto& thread : threads)
        thread.join();
}
