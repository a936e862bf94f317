#include "PlatformFiles.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace PlatformFiles
{
    namespace
    {
        constexpr const char* accessAclName = "system.posix_acl_access";

        /** The names of fd's extended attributes; none where the file system
            has no such thing. Returns false with errno set on a failure. */
        bool listAttributeNames (int fd, std::vector<std::string>& names)
        {
            names.clear();
            std::vector<char> list;

            for (;;)
            {
                const auto size = ::flistxattr (fd, nullptr, 0);

                if (size < 0)
                    return errno == ENOTSUP;

                list.resize ((size_t) size);

                if (size == 0)
                    break;

                const auto got = ::flistxattr (fd, list.data(), list.size());

                if (got >= 0)
                {
                    list.resize ((size_t) got);
                    break;
                }

                // ERANGE: an attribute was added since the size was asked for.
                if (errno != ERANGE)
                    return false;
            }

            for (auto start = list.begin(); start < list.end();)
            {
                const auto end = std::find (start, list.end(), '\0');

                if (end != start)
                    names.emplace_back (start, end);

                start = end == list.end() ? end : end + 1;
            }

            return true;
        }

        /** Reads one attribute's value; returns 0 or the errno of the failure. */
        int readAttribute (int fd, const std::string& name, std::vector<char>& value)
        {
            for (;;)
            {
                const auto size = ::fgetxattr (fd, name.c_str(), nullptr, 0);

                if (size < 0)
                    return errno;

                value.resize ((size_t) size);

                if (size == 0)
                    return 0;

                const auto got = ::fgetxattr (fd, name.c_str(), value.data(), value.size());

                if (got >= 0)
                {
                    value.resize ((size_t) got);
                    return 0;
                }

                if (errno != ERANGE)
                    return errno;
            }
        }

        /** IMA and EVM hold a hash and signature of the file's bytes and inode,
            which the kernel keeps for the new file itself; the old ones would not
            match it. */
        bool describesTheOldBytes (const std::string& name)
        {
            return name == "security.ima" || name == "security.evm";
        }

        /** Every extended attribute of fd that this process may read. One it is
            not allowed to read (another namespace's privilege) is skipped. */
        bool readExtendedAttributes (int fd, std::vector<Attribute>& attributes, juce::String& problem)
        {
            std::vector<std::string> names;

            if (! listAttributeNames (fd, names))
            {
                problem = withCause ("cannot read the file's extended attributes", errno);
                return false;
            }

            for (const auto& name : names)
            {
                if (describesTheOldBytes (name))
                    continue;

                Attribute attribute { name, {} };
                const auto error = readAttribute (fd, name, attribute.value);

                // ENODATA: removed since the list was read, which the check for
                // changes before the rename notices.
                if (error == ENODATA || error == EPERM || error == EACCES || error == ENOTSUP)
                    continue;

                if (error != 0)
                {
                    problem = withCause ("cannot read the file's extended attributes: " + name, error);
                    return false;
                }

                attributes.push_back (std::move (attribute));
            }

            // The ACL goes on last: it sets the mode bits, and may take away the
            // owner's write permission that setting a user attribute needs.
            std::stable_partition (attributes.begin(), attributes.end(),
                                   [] (const Attribute& attribute) { return attribute.name != accessAclName; });
            return true;
        }

        /** Gives fd exactly these attributes where it may differ: every one of
            them, and no access ACL when they hold none. */
        bool writeExtendedAttributes (int fd, const std::vector<Attribute>& attributes, juce::String& problem)
        {
            std::vector<char> present;
            bool hasAccessAcl = false;

            for (const auto& attribute : attributes)
            {
                hasAccessAcl = hasAccessAcl || attribute.name == accessAclName;

                // A value the new file has already (a security label the system
                // gave it) needs no privilege to keep.
                if (readAttribute (fd, attribute.name, present) == 0 && present == attribute.value)
                    continue;

                if (::fsetxattr (fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) != 0)
                {
                    problem = withCause ("cannot keep the file's extended attributes: " + attribute.name, errno);
                    return false;
                }
            }

            // A new file inherits the folder's default ACL, which would grant
            // access to a photo that had no ACL.
            if (! hasAccessAcl && ::fremovexattr (fd, accessAclName) != 0 && errno != ENODATA && errno != ENOTSUP)
            {
                problem = withCause ("cannot keep the file's permissions", errno);
                return false;
            }

            return true;
        }

        /** Checks that fd holds every one of the attributes, byte for byte. */
        bool extendedAttributesReadBack (int fd, const std::vector<Attribute>& attributes, juce::String& problem)
        {
            std::vector<char> value;

            for (const auto& attribute : attributes)
            {
                const auto error = readAttribute (fd, attribute.name, value);

                if (error != 0 || value != attribute.value)
                {
                    problem = withCause ("cannot keep the file's extended attributes: " + attribute.name
                                             + (error != 0 ? "" : " reads back differently"),
                                         error);
                    return false;
                }
            }

            return true;
        }

        /** Shares the source's blocks with the destination; false where the
            file system cannot (anything but btrfs, XFS and a few others). */
        bool reflink (int source, int destination)
        {
            if (::ioctl (destination, FICLONE, source) == 0)
                return true;

            // A failed clone changes nothing, but the copy that follows must
            // start from an empty file whatever happened. Only truncate what
            // is not empty: ext4 flushes a truncated file's new blocks when
            // it is closed, which would stall the first reader to close it.
            struct stat info {};

            if (::fstat (destination, &info) == 0 && info.st_size > 0)
                (void) ::ftruncate (destination, 0);

            return false;
        }

        /** Errors that say the kernel cannot copy between these two files,
            before anything was copied: the streamed copy then does it. */
        bool kernelCannotCopy (int errorNumber)
        {
            return errorNumber == EXDEV || errorNumber == EINVAL || errorNumber == EOPNOTSUPP
                || errorNumber == ENOSYS || errorNumber == ENOTSUP;
        }

        /** copy_file_range for as long as it makes progress. Returns false
            on a real failure (errno set); copied says how far it got. */
        bool kernelCopy (int source, int destination, std::uint64_t size, std::uint64_t& copied)
        {
            constexpr std::uint64_t maximumPerCall = 1 << 30;

            while (copied < size)
            {
                auto from = (loff_t) copied, to = (loff_t) copied;
                const auto got = ::copy_file_range (source, &from, destination, &to,
                                                    (std::size_t) std::min (size - copied, maximumPerCall), 0);

                if (got < 0)
                {
                    if (errno == EINTR)
                        continue;

                    return copied == 0 && kernelCannotCopy (errno);
                }

                // The end of the source, or a file system that copies
                // nothing: the streamed copy tells which.
                if (got == 0)
                    return true;

                copied += (std::uint64_t) got;
            }

            return true;
        }
    }

    bool copyAttributes (int from, int to, std::vector<Attribute>& copied, juce::String& problem)
    {
        return readExtendedAttributes (from, copied, problem) && writeExtendedAttributes (to, copied, problem);
    }

    bool attributesReadBack (int fd, const std::vector<Attribute>& copied, juce::String& problem)
    {
        return extendedAttributesReadBack (fd, copied, problem);
    }

    bool sameTimes (const struct stat& a, const struct stat& b)
    {
        const auto same = [] (const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
        return same (a.st_mtim, b.st_mtim) && same (a.st_ctim, b.st_ctim);
    }

    bool canNameUnnamedFiles()
    {
        static const bool procIsThere = ::access ("/proc/self/fd", X_OK) == 0;
        return procIsThere;
    }

    std::string descriptorPath (int fd)
    {
        return "/proc/self/fd/" + std::to_string (fd);
    }

    int openUnnamedFile (int folder)
    {
        return ::openat (folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    }

    bool nameUnnamedFile (int fd, int folder, const std::string& name)
    {
        return ::linkat (AT_FDCWD, descriptorPath (fd).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    int reopenForWriting (int fd, int folder, const std::string&)
    {
        // The very file the descriptor holds, whatever its name leads to now;
        // the kernel checks the right to write it as for any open.
        juce::ignoreUnused (folder);
        return ::open (descriptorPath (fd).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }

    bool exchangeNames (int folder, const std::string& a, const std::string& b)
    {
        return ::syscall (SYS_renameat2, folder, a.c_str(), folder, b.c_str(), RENAME_EXCHANGE) == 0;
    }

    Lease takeWriteLease (int fd)
    {
        // The kernel tells the holder of a lease that someone wants the file
        // with SIGIO, whose default action ends the process. The lease is
        // asked about instead (leaseStillHeld), so the signal is caught and
        // nothing else done.
        static const bool signalCaught = []
        {
            struct sigaction action {};
            action.sa_handler = [] (int) {};
            action.sa_flags = SA_RESTART;
            sigemptyset (&action.sa_mask);
            return ::sigaction (SIGIO, &action, nullptr) == 0;
        }();

        if (! signalCaught)
            return Lease::notPossible;

        if (::fcntl (fd, F_SETLEASE, F_WRLCK) == 0)
            return Lease::held;

        return errno == EAGAIN || errno == EBUSY ? Lease::inUse : Lease::notPossible;
    }

    bool leaseStillHeld (int fd)
    {
        // A lease that someone is breaking reads as what it is going to be.
        return ::fcntl (fd, F_GETLEASE) == F_WRLCK;
    }

    void releaseLease (int fd)
    {
        (void) ::fcntl (fd, F_SETLEASE, F_UNLCK);
    }

    KernelCopy copyInKernel (int source, int destination, std::uint64_t size,
                             bool allowReflink, bool allowKernelCopy, std::uint64_t& copied)
    {
        if (allowReflink && size > 0 && reflink (source, destination))
            return KernelCopy::reflinked;

        if (allowKernelCopy)
        {
            if (! kernelCopy (source, destination, size, copied))
                return KernelCopy::failed;

            if (copied == size)
                return KernelCopy::copied;
        }

        return KernelCopy::notDone;
    }

    void adviseSequentialRead (int fd)
    {
        (void) ::posix_fadvise (fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    bool isOnRemoteFileSystem (int fd)
    {
        // The magic numbers of linux/magic.h and of the CIFS and SMB2 clients.
        constexpr unsigned long remote[] = { 0x6969 /* NFS */, 0xFF534D42 /* CIFS */, 0xFE534D42 /* SMB2 */,
                                             0x517B /* SMB */, 0x65735546 /* FUSE */, 0x00C36400 /* Ceph */,
                                             0x01021997 /* 9p */, 0x5346414F /* AFS */, 0x6B414653 /* kAFS */ };
        struct statfs info {};

        if (::fstatfs (fd, &info) != 0)
            return false;

        return std::find (std::begin (remote), std::end (remote), (unsigned long) info.f_type) != std::end (remote);
    }
}
