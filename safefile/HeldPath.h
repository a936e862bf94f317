#pragma once

#include "FileDescriptorIo.h"

#include <memory>
#include <string>
#include <unistd.h>
#include <sys/stat.h>

/** Reaching a file through held folder descriptors, so that no name is
    resolved twice.

    A path is walked one name at a time from "/" (or the working folder for a
    relative one): each folder is opened with O_NOFOLLOW relative to the one
    before it, and what comes after is looked up in that open folder. Another
    user who owns a folder on the way can rename, swap or replace what lies
    below it at any moment, but cannot make the walk leave the folders it
    opened: a folder swapped for a link fails the next open instead of being
    followed.

    A symbolic link on the way is followed only when it belongs to this user
    or to root. Those are links the user made or the system's own (a /home
    that points elsewhere); a link another user made may lead anywhere that
    user chose, including folders that only the caller may write, so it is
    refused (ELOOP), as Linux's protected_symlinks refuses such links in
    shared folders. */
namespace HeldPath
{
    /** Where a path leads: the open folder that holds its last name, that
        name (not a link at the moment it was looked up) and the path with
        its links resolved, for messages. */
    struct Reached
    {
        FileDescriptorIo::FileDescriptor folder;
        std::string name;
        std::string path;
    };

    /** A folder held open for as long as anyone needs to open files in it:
        the walk hands it on with each of its files, so that they are opened
        in the folder that was walked, not through their paths again. */
    class OpenFolder
    {
    public:
        explicit OpenFolder (int fdToOwn, bool onRemoteFileSystem = false) noexcept
            : fd (fdToOwn), remote (onRemoteFileSystem) {}
        ~OpenFolder() { if (fd >= 0) ::close (fd); }

        OpenFolder (const OpenFolder&) = delete;
        OpenFolder& operator= (const OpenFolder&) = delete;

        int get() const noexcept { return fd; }

        /** Whoever opened it found it on a file system where each request
            is a round trip (PlatformFiles::isOnRemoteFileSystem). */
        bool isOnRemoteFileSystem() const noexcept { return remote; }

    private:
        const int fd;
        const bool remote;
    };

    /** A file to read: its name in an open folder, where a walk found a
        regular file (by the folder's listing or by a stat of the name). */
    struct FileInFolder
    {
        std::shared_ptr<const OpenFolder> folder;
        std::string name;
    };

    /** Whether a link with this owner is followed (see above). */
    bool followsLinkOwnedBy (uid_t owner) noexcept;

    /** Walks path as described above. False with errno set when it cannot
        be reached: ELOOP for a link that is not followed (problem then says
        so), ENOENT, ENOTDIR, EACCES as the system says. */
    bool reach (const std::string& path, Reached& reached, std::string& problem);

    /** Opens the folder name in folder without following a link, for a
        walk; -1 with errno set. O_NONBLOCK: a name that is no longer a folder
        but a FIFO fails instead of blocking. */
    int openChildFolder (int folder, const char* name);

    /** Opens the regular file name in folder without following a link and
        without blocking on anything that is not a regular file (a FIFO or a
        device is never opened: its status is checked first, and again on the
        open descriptor). flags are O_RDONLY or O_RDWR. -1 with errno set:
        EINVAL for something that is not a regular file. info receives the
        open file's status. */
    int openRegularFile (int folder, const std::string& name, int flags, struct stat& info);

    /** Opens for reading, in one call, a name that a folder's listing (or
        a stat of it) just said is a regular file: without following a link,
        without blocking (O_NONBLOCK stays set: reads of a regular file never
        wait for a peer) and, where the system lets this process (the file's
        owner or an administrator), without moving the file's access time
        (O_NOATIME; a file of another user is opened again without it). The
        open file's status, which info receives, decides: something else
        swapped in since (a FIFO opens at once, without a writer) is closed
        again. -1 with errno set: EINVAL for what is not a regular file,
        ELOOP for a link. */
    int openListedFile (int folder, const std::string& name, struct stat& info);

    /** Opens the regular file at path for reading, without blocking on
        anything that is not one (as openRegularFile, but links followed as
        the system follows them). A path longer than the system takes at once
        is reached a folder at a time (reach()). -1 with errno set: EINVAL
        for something that is not a regular file. */
    int openFileForReading (const std::string& path, struct stat& info);
}
