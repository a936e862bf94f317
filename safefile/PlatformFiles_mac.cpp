#include "PlatformFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>
#include <copyfile.h>
#include <sys/attr.h>
#include <sys/mount.h>
#include <unistd.h>

namespace PlatformFiles
{
    /** Copies the creation date, then the ACL and every extended attribute
        (Finder tags and comments, the quarantine flag). The date goes first:
        a copied ACL may deny the owner the right to change attributes.

        Written for macOS but neither compiled nor run on the Linux machines
        this was developed on: fcopyfile, the ATTR_CMN_RETURNED_ATTRS reply
        layout and fsetattrlist on APFS and HFS+ want a check on a Mac. */
    bool copyAttributes (int from, int to, std::vector<Attribute>& copied, juce::String& problem)
    {
        juce::ignoreUnused (copied);

        struct attrlist request {};
        request.bitmapcount = ATTR_BIT_MAP_COUNT;
        request.commonattr = ATTR_CMN_RETURNED_ATTRS | ATTR_CMN_CRTIME;

        struct CreationDateReply
        {
            u_int32_t length;
            attribute_set_t returned;
            struct timespec created;
        } __attribute__ ((aligned (4), packed));

        CreationDateReply reply {};

        // A file system without creation dates has none to keep.
        if (::fgetattrlist (from, &request, &reply, sizeof (reply), 0) == 0
            && (reply.returned.commonattr & ATTR_CMN_CRTIME) != 0)
        {
            request.commonattr = ATTR_CMN_CRTIME;
            auto created = reply.created;

            if (::fsetattrlist (to, &request, &created, sizeof (created), 0) != 0)
            {
                problem = withCause ("cannot keep the file's creation date", errno);
                return false;
            }
        }

        if (::fcopyfile (from, to, nullptr, COPYFILE_ACL | COPYFILE_XATTR) != 0)
        {
            problem = withCause ("cannot keep the file's extended attributes", errno);
            return false;
        }

        return true;
    }

    bool attributesReadBack (int, const std::vector<Attribute>&, juce::String&)
    {
        return true; // fcopyfile reports what it could not copy
    }

    bool sameTimes (const struct stat& a, const struct stat& b)
    {
        const auto same = [] (const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
        return same (a.st_mtimespec, b.st_mtimespec) && same (a.st_ctimespec, b.st_ctimespec);
    }

    // No unnamed files: the new file is named from the start.
    bool canNameUnnamedFiles() { return false; }

    std::string descriptorPath (int fd)
    {
        return "/dev/fd/" + std::to_string (fd);
    }

    int openUnnamedFile (int)
    {
        errno = ENOTSUP;
        return -1;
    }

    bool nameUnnamedFile (int, int, const std::string&)
    {
        errno = ENOTSUP;
        return false;
    }

    int reopenForWriting (int fd, int folder, const std::string& name)
    {
        // /dev/fd only duplicates a descriptor: open the name again and make
        // sure it is still the same file.
        const auto writable = ::openat (folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat held {}, now {};

        if (writable >= 0 && ::fstat (fd, &held) == 0 && ::fstat (writable, &now) == 0
            && held.st_dev == now.st_dev && held.st_ino == now.st_ino)
        {
            (void) ::fcntl (writable, F_SETFL, ::fcntl (writable, F_GETFL) & ~O_NONBLOCK);
            return writable;
        }

        if (writable >= 0)
        {
            ::close (writable);
            errno = ESTALE;
        }

        return -1;
    }

    bool exchangeNames (int folder, const std::string& a, const std::string& b)
    {
        return ::renameatx_np (folder, a.c_str(), folder, b.c_str(), RENAME_SWAP) == 0;
    }

    // macOS has no leases: the checks of the file's status are all there is.
    Lease takeWriteLease (int) { return Lease::notPossible; }
    bool leaseStillHeld (int) { return false; }
    void releaseLease (int) {}

    KernelCopy copyInKernel (int source, int destination, std::uint64_t size,
                             bool allowReflink, bool allowKernelCopy, std::uint64_t& copied)
    {
        juce::ignoreUnused (size, allowReflink, copied);

        // fcopyfile copies from the descriptors' current positions.
        if (allowKernelCopy && ::lseek (source, 0, SEEK_SET) == 0 && ::lseek (destination, 0, SEEK_SET) == 0)
        {
            if (::fcopyfile (source, destination, nullptr, COPYFILE_DATA) == 0)
                return KernelCopy::copied;

            (void) ::ftruncate (destination, 0);
        }

        return KernelCopy::notDone;
    }

    void adviseSequentialRead (int) {}

    bool isOnRemoteFileSystem (int fd)
    {
        struct statfs info {};
        return ::fstatfs (fd, &info) == 0 && (info.f_flags & MNT_LOCAL) == 0;
    }
}
