#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <ctime>

/** A file's access and modification times as a status call saw them, with
    what tells whether the file changed since: a read moves the access time
    (on most mounts once a day), nothing else does. */
struct FileTimes
{
    timespec accessTime {}, modificationTime {};
    timespec changeTime {};
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;

    static FileTimes of (const struct stat& info) noexcept
    {
        FileTimes times;
       #if defined (__APPLE__)
        times.accessTime = info.st_atimespec;
        times.modificationTime = info.st_mtimespec;
        times.changeTime = info.st_ctimespec;
       #else
        times.accessTime = info.st_atim;
        times.modificationTime = info.st_mtim;
        times.changeTime = info.st_ctim;
       #endif
        times.device = info.st_dev;
        times.inode = info.st_ino;
        times.size = info.st_size;
        return times;
    }

    static bool same (const timespec& a, const timespec& b) noexcept
    {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }

    /** The same file, not written and with no change of its status since
        these times were taken: only reads happened to it. */
    bool stillDescribe (const struct stat& now) const noexcept
    {
        const auto later = of (now);
        return later.device == device && later.inode == inode && later.size == size
            && same (later.modificationTime, modificationTime) && same (later.changeTime, changeTime);
    }
};
