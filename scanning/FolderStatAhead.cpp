#include "FolderStatAhead.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FolderStatAhead::FolderStatAhead (int threadCount)
    : numThreads (threadCount < 1 ? 1 : threadCount)
{
}

FolderStatAhead::~FolderStatAhead()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        queue.clear();
    }

    workArrived.notify_all();

    for (auto& thread : threads)
        thread.join();
}

void FolderStatAhead::statEntriesOf (std::shared_ptr<const HeldPath::OpenFolder> parent, std::string name)
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (queue.size() >= mostQueued)
            return;

        queue.push_back ({ std::move (parent), std::move (name) });

        if (threads.empty())
            for (int i = 0; i < numThreads; ++i)
                threads.emplace_back ([this] { run(); });
    }

    workArrived.notify_one();
}

void FolderStatAhead::run()
{
    for (;;)
    {
        Folder folder;

        {
            std::unique_lock<std::mutex> guard (lock);
            workArrived.wait (guard, [this] { return stopping || ! queue.empty(); });

            if (stopping)
                return;

            folder = std::move (queue.front());
            queue.pop_front();
        }

        statEntries (folder);
    }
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
        if (stopping)
            break;

        if (entry->d_type != DT_UNKNOWN || std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
            continue;

        struct stat info {};
        (void) ::fstatat (::dirfd (dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW);
    }

    ::closedir (dir);
}
