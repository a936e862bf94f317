/*
 * Worker threads take queued folders, open each relative to its held parent and stat its entries
 * for the side effect alone, dropping every result. A folder that cannot be opened or listed is
 * skipped without a word.
 */
#include "FolderStatAhead.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FolderStatAhead::FolderStatAhead (int threadCount)
    : queue (threadCount, [this] (const Folder& folder) { statEntries (folder); }, mostQueued)
{
}

FolderStatAhead::~FolderStatAhead() = default;

void FolderStatAhead::statEntriesOf (std::shared_ptr<const HeldPath::OpenFolder> parent, std::string name)
{
    queue.push ({ std::move (parent), std::move (name) });
}

void FolderStatAhead::statEntries (const Folder& folder) const
{
    const auto fd = HeldPath::openChildFolder (folder.parent->get(), folder.name.c_str());

    if (fd < 0)
        return;

    auto* dir = ::fdopendir (fd);

    if (dir == nullptr)
    {
        ::close (fd);
        return;
    }

    while (const auto* entry = ::readdir (dir))
    {
        if (queue.isStopping())
            break;

        // FolderWalker::typesOf stats only entries whose type readdir leaves unknown, so one
        // listed as DT_REG or DT_DIR would gain nothing here.
        if (entry->d_type != DT_UNKNOWN || std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
            continue;

        struct stat info {};
        (void) ::fstatat (::dirfd (dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW);
    }

    ::closedir (dir);
}
