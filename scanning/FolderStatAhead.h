#pragma once

#include "safefile/HeldPath.h"
#include "threads/QueueOfWork.h"

#include <memory>
#include <string>

/** Brings the entries of folders the walk will soon enter into the system's
    caches, on a share, where each stat is a round trip to a server and the
    server answers the lookups of one folder one at a time (the model share
    of the benchmarks does). While the walk stats one folder's entries, these
    threads stat those of its sibling folders, side by side, so that the walk
    finds them answered when it gets there.

    Nothing found here is used: the walk lists and stats every folder itself,
    with all its checks, and only finds the answers cached. Each folder is
    opened as the walk opens it (relative to its open parent, without
    following a link, without blocking). Destroying it drops what is queued
    and stops the folders in progress between two entries.
*/
class FolderStatAhead
{
public:
    explicit FolderStatAhead (int numThreads = defaultThreads);
    ~FolderStatAhead();

    FolderStatAhead (const FolderStatAhead&) = delete;
    FolderStatAhead& operator= (const FolderStatAhead&) = delete;

    /** Queues the folder name in parent; returns at once. A folder met while
        mostQueued wait is passed over: each queued one holds its parent
        open, and the walk stats every folder itself anyway. */
    void statEntriesOf (std::shared_ptr<const HeldPath::OpenFolder> parent, std::string name);

    /** Folders stated at once. */
    static constexpr int defaultThreads = 8;

    static constexpr size_t mostQueued = 64;

private:
    struct Folder
    {
        std::shared_ptr<const HeldPath::OpenFolder> parent;
        std::string name;
    };

    void statEntries (const Folder& folder) const;

    QueueOfWork<Folder> queue;
};
