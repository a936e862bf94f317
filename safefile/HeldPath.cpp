#include "HeldPath.h"

#include <cerrno>
#include <fcntl.h>
#include <algorithm>
#include <unistd.h>
#include <utility>
#include <vector>

namespace HeldPath
{
    namespace
    {
        using FileDescriptorIo::FileDescriptor;

        /** As many links as the kernel itself follows in one path. */
        constexpr int mostLinksFollowed = 40;

        /** The names of path, last first, so that the next one is at the
            back and a link's target can be pushed in front of the rest. */
        void pushNamesOf (const std::string& path, std::vector<std::string>& names)
        {
            std::vector<std::string> forward;
            size_t start = 0;

            while (start <= path.size())
            {
                const auto end = std::min (path.find ('/', start), path.size());

                if (end > start)
                {
                    auto name = path.substr (start, end - start);

                    if (name != ".")
                        forward.push_back (std::move (name));
                }

                start = end + 1;
            }

            names.insert (names.end(), forward.rbegin(), forward.rend());
        }

        int openStart (bool absolute)
        {
            return ::open (absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }

        bool readLink (int folder, const std::string& name, const struct stat& seen, std::string& target)
        {
            std::vector<char> buffer ((size_t) std::max<off_t> (seen.st_size, 255) + 1);

            for (;;)
            {
                const auto got = ::readlinkat (folder, name.c_str(), buffer.data(), buffer.size());

                if (got < 0)
                    return false;

                if ((size_t) got < buffer.size())
                {
                    target.assign (buffer.data(), (size_t) got);
                    break;
                }

                buffer.resize (buffer.size() * 2);
            }

            // The link read must be the one whose owner was checked: one
            // swapped in meanwhile belongs to whoever swapped it.
            struct stat again {};

            if (::fstatat (folder, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0
                || ! S_ISLNK (again.st_mode) || again.st_ino != seen.st_ino || again.st_uid != seen.st_uid)
            {
                errno = ELOOP;
                return false;
            }

            return ! target.empty() || (errno = ENOENT, false);
        }
    }

    namespace
    {
        /** What was opened without blocking, handed on when it is a regular
            file (and, when given, the one seen before: a FIFO swapped in
            meanwhile was opened without waiting), else closed. -1 with errno
            set: EINVAL for what is not a regular file, ESTALE for another
            file. */
        int regularFileOpened (FileDescriptor& fd, struct stat& info, const struct stat* seenBefore)
        {
            if (! fd.isValid() || ::fstat (fd.get(), &info) != 0)
                return -1;

            if (! S_ISREG (info.st_mode))
            {
                errno = EINVAL;
                return -1;
            }

            if (seenBefore != nullptr && (info.st_dev != seenBefore->st_dev || info.st_ino != seenBefore->st_ino))
            {
                errno = ESTALE;
                return -1;
            }

            // Reads and writes of a regular file never wait for a peer; the
            // flag is dropped so that nothing downstream sees EAGAIN.
            (void) ::fcntl (fd.get(), F_SETFL, ::fcntl (fd.get(), F_GETFL) & ~O_NONBLOCK);
            return fd.release();
        }
    }

    bool followsLinkOwnedBy (uid_t owner) noexcept
    {
        return owner == 0 || owner == ::geteuid();
    }

    bool reach (const std::string& path, Reached& reached, std::string& problem)
    {
        if (path.empty())
        {
            errno = ENOENT;
            return false;
        }

        FileDescriptor current (openStart (path.front() == '/'));

        if (! current.isValid())
            return false;

        std::string resolved;
        std::vector<std::string> names;
        pushNamesOf (path, names);
        int linksFollowed = 0;

        if (path.front() != '/')
        {
            char here[4096];

            if (::getcwd (here, sizeof (here)) != nullptr && std::string (here) != "/")
                resolved = here;
        }

        while (! names.empty())
        {
            const auto name = std::move (names.back());
            names.pop_back();

            if (name == "..")
            {
                FileDescriptor parent (::openat (current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));

                if (! parent.isValid())
                    return false;

                current = std::move (parent);
                resolved.erase (std::min (resolved.size(), resolved.find_last_of ('/')));
                continue;
            }

            struct stat info {};

            if (::fstatat (current.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                return false;

            if (S_ISLNK (info.st_mode))
            {
                if (! followsLinkOwnedBy (info.st_uid))
                {
                    problem = "the path leads through a link that belongs to another user: " + resolved + "/" + name;
                    errno = ELOOP;
                    return false;
                }

                std::string target;

                if (++linksFollowed > mostLinksFollowed || ! readLink (current.get(), name, info, target))
                {
                    if (linksFollowed > mostLinksFollowed)
                        errno = ELOOP;

                    return false;
                }

                if (target.front() == '/')
                {
                    current = FileDescriptor (openStart (true));
                    resolved.clear();

                    if (! current.isValid())
                        return false;
                }

                pushNamesOf (target, names);
                continue;
            }

            if (names.empty())
            {
                reached.folder = std::move (current);
                reached.name = name;
                reached.path = resolved + "/" + name;
                return true;
            }

            if (! S_ISDIR (info.st_mode))
            {
                errno = ENOTDIR;
                return false;
            }

            FileDescriptor next (openChildFolder (current.get(), name.c_str()));

            if (! next.isValid())
                return false;

            current = std::move (next);
            resolved += "/" + name;
        }

        // The path names a folder ("/", "a/..") rather than a file in one.
        errno = EISDIR;
        return false;
    }

    int openChildFolder (int folder, const char* name)
    {
        return ::openat (folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }

    int openRegularFile (int folder, const std::string& name, int flags, struct stat& info)
    {
        struct stat before {};

        if (::fstatat (folder, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;

        if (! S_ISREG (before.st_mode))
        {
            errno = S_ISLNK (before.st_mode) ? ELOOP : EINVAL;
            return -1;
        }

        FileDescriptor fd (::openat (folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        return regularFileOpened (fd, info, &before);
    }

    int openListedFile (int folder, const std::string& name, struct stat& info)
    {
        constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
       #ifdef O_NOATIME
        FileDescriptor fd (::openat (folder, name.c_str(), flags | O_NOATIME));

        // Only the file's owner (or an administrator) may keep its access time.
        if (! fd.isValid() && errno == EPERM)
            fd = FileDescriptor (::openat (folder, name.c_str(), flags));
       #else
        FileDescriptor fd (::openat (folder, name.c_str(), flags));
       #endif

        if (! fd.isValid() || ::fstat (fd.get(), &info) != 0)
            return -1;

        if (! S_ISREG (info.st_mode))
        {
            errno = EINVAL;
            return -1;
        }

        return fd.release();
    }

    int openFileForReading (const std::string& path, struct stat& info)
    {
        // Checked before opening: opening a FIFO or a device can block or act.
        if (::stat (path.c_str(), &info) == 0)
        {
            if (! S_ISREG (info.st_mode))
            {
                errno = EINVAL;
                return -1;
            }

            // The path may have been replaced since; the open file is what counts.
            FileDescriptor fd (::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            return regularFileOpened (fd, info, nullptr);
        }

        if (errno != ENAMETOOLONG)
            return -1;

        Reached reached;
        std::string problem;

        if (! reach (path, reached, problem))
            return -1;

        return openRegularFile (reached.folder.get(), reached.name, O_RDONLY, info);
    }
}
