#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/stat.h>
#include <vector>

/** What the safe replacement of a file does differently on each system,
    one implementation per platform as JUCE keeps its own
    (PlatformFiles_linux.cpp, PlatformFiles_mac.cpp): the attributes a new
    file takes over from the original, files without a name, and times. */
namespace PlatformFiles
{
    /** "what: the system's reason", or what alone when there is no errno. */
    inline juce::String withCause (const juce::String& what, int errorNumber)
    {
        return errorNumber != 0 ? what + ": " + juce::String (std::strerror (errorNumber)) : what;
    }

    /** One extended attribute: its full name ("user.xdg.tags") and value. */
    struct Attribute
    {
        std::string name;
        std::vector<char> value;
    };

    /** Gives the file at to the extended attributes and ACL of the file at
        from (on macOS also its creation date), before to's mode is set: the
        owner of a read-only photo may only set user attributes while the
        copy is still writable. copied holds what was given, for
        attributesReadBack(). */
    bool copyAttributes (int from, int to, std::vector<Attribute>& copied, juce::String& problem);

    /** After the mode is set, checks that fd still holds every one of the
        copied attributes, byte for byte. */
    bool attributesReadBack (int fd, const std::vector<Attribute>& copied, juce::String& problem);

    /** True when the modification and change times are the same. */
    bool sameTimes (const struct stat& a, const struct stat& b);

    /** Whether an unnamed file can be made and given a name later (Linux's
        O_TMPFILE and linkat through /proc/self/fd, which a container may
        lack). */
    bool canNameUnnamedFiles();

    /** The path through which this process reaches an open file, whatever
        its name or whether it has one. */
    std::string descriptorPath (int fd);

    /** A new file without a name in the open folder, or -1 with errno set. */
    int openUnnamedFile (int folder);

    /** Gives an unnamed file the name name in the open folder; false with
        errno set (EEXIST when the name is taken). */
    bool nameUnnamedFile (int fd, int folder, const std::string& name);

    /** Swaps what the names a and b of the open folder lead to, at once
        (Linux's RENAME_EXCHANGE, macOS's RENAME_SWAP); false with errno set,
        EINVAL or ENOTSUP where the file system cannot. */
    bool exchangeNames (int folder, const std::string& a, const std::string& b);

    /** The file open at fd (named name in the open folder), opened again for
        writing, or -1 with errno set (ESTALE when the name no longer leads
        to it). */
    int reopenForWriting (int fd, int folder, const std::string& name);

    /** How a write lease on an open file went (Linux's F_SETLEASE): while
        it is held, anyone who opens or truncates the file waits until it is
        let go of, and the holder can see that someone asked. */
    enum class Lease
    {
        held,        ///< nobody else has the file open for writing, and nobody can open it unseen
        inUse,       ///< another process has the file open for writing (or a lease of its own)
        notPossible  ///< the file system or the caller's rights allow no lease here (NFS, FUSE, another user's file)
    };

    Lease takeWriteLease (int fd);

    /** True while a lease taken with takeWriteLease is held and nobody has
        tried to open or truncate the file since. */
    bool leaseStillHeld (int fd);

    /** Lets go of a lease, so that whoever waits for it goes on. */
    void releaseLease (int fd);

    enum class KernelCopy
    {
        reflinked, ///< the destination shares the source's blocks
        copied,    ///< the kernel copied every byte
        failed,    ///< a real failure, errno set
        notDone    ///< not allowed or not possible here: copy the rest from copied on
    };

    /** Copies size bytes of source into the empty destination without
        passing them through this process: a reflink where allowed and the
        file system shares blocks, else the kernel's own copy where allowed.
        copied says how far a copy got that did not finish. */
    KernelCopy copyInKernel (int source, int destination, std::uint64_t size,
                             bool allowReflink, bool allowKernelCopy, std::uint64_t& copied);

    /** Tells the system that fd will be read from start to end. */
    void adviseSequentialRead (int fd);

    /** Whether the open file or folder fd lies on a file system where each
        request is a round trip to a server (NFS, SMB/CIFS, FUSE, Ceph, 9p,
        AFS; on macOS any that is not local): its reads gain from many in
        flight at once. False when it cannot be told. */
    bool isOnRemoteFileSystem (int fd);
}
