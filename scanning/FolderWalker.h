#pragma once

#include "FolderStatAhead.h"
#include "safefile/HeldPath.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>
#include <unordered_map>
#include <unordered_set>

/** Walks the files and folders it is given, depth first, in directory order
    (a subfolder's files before its later siblings, hidden entries included),
    through held folder descriptors, as fts and rsync's safe modes do:

    - each folder is opened relative to its parent's open descriptor with
      O_NOFOLLOW, so another user who owns a folder in the tree and swaps a
      subfolder for a link cannot lead the walk out of it;
    - symbolic links met during the walk are not followed, to folders or to
      files: a link whose target lies inside a given tree leads to a file the
      walk reaches by its own name anyway, and one whose target lies outside
      leads where the user did not point. So the walk's cost grows with the
      tree, not with its links. A path given to it is reached by HeldPath's
      rule (links of this user or root followed);
    - each folder and each file is visited once, by device and inode, however
      many given paths, hard links or names lead to it;
    - only regular files are reported: FIFOs, sockets and devices would block
      or never end when read;
    - a folder that cannot be opened or listed is named to the problem
      reporter with the reason, never passed over in silence;
    - the caller can stop the walk between any two directory entries.
*/
class FolderWalker
{
public:
    /** Called with each file's full path (bytes that are not UTF-8 held as
        NativePath does) and its name in the open folder it was found in,
        which is where it is to be opened; return false to stop the walk. */
    using FileVisitor = std::function<bool (const juce::String& fullPath, const HeldPath::FileInFolder& file)>;

    /** Asked between directory entries; return false to stop the walk. */
    using ContinuePredicate = std::function<bool()>;

    /** Told of each path that could not be read, and why. */
    using ProblemReporter = std::function<void (const juce::String& path, const juce::String& reason)>;

    FolderWalker (FileVisitor visitor, ContinuePredicate shouldContinue, ProblemReporter reportProblem = nullptr);

    /** Walks a folder, or visits a file, given by its path; a path that
        cannot be reached is reported. Returns false if the walk was stopped
        early. Files and folders visited by earlier calls are not visited
        again. */
    bool walkPath (const juce::String& path);

private:
    struct Identity
    {
        unsigned long long device = 0, inode = 0;
        bool operator== (const Identity& other) const noexcept { return device == other.device && inode == other.inode; }
    };

    struct IdentityHash
    {
        size_t operator() (const Identity& id) const noexcept { return std::hash<unsigned long long>() (id.inode * 31 + id.device); }
    };

    /** A directory entry and its type: from readdir, or, where readdir
        gives none, from a stat of it. */
    struct Listed
    {
        std::string name;
        bool typeKnown = true;
        mode_t mode = 0;     ///< S_IFREG, S_IFDIR or another type
        Identity identity;   ///< a file's, where its type is known
        int statError = 0;
    };

    /** Walks the open folder, which it then owns. */
    bool walkFolder (int folder, const juce::String& folderPath);

    /** The folder's next entries (files, folders and those of unknown
        type), its files known by the folder's device; the error that ended
        the listing, 0 at its end or when the batch is full. */
    int listSome (DIR* folder, unsigned long long device, std::vector<Listed>& listed);

    /** Stats the entries whose type the listing did not give. */
    void typesOf (int folder, std::vector<Listed>& listed);

    /** Entries listed, and their types asked, at a time. */
    static constexpr size_t entriesListedAtOnce = 256;

    /** A stat slower than this is a round trip to a server, as is any on a
        share (isOnRemoteFileSystem); the walk then asks statsInFlight at a
        time. */
    static constexpr std::chrono::microseconds slowStat { 200 };
    static constexpr int statsInFlight = 64;
    bool statsAreSlow = false;

    /** Whether fd, on device, lies on a share (asked once per device). */
    bool isOnRemoteFileSystem (int fd, dev_t device);
    std::unordered_map<dev_t, bool> remoteDevices;

    /** On a share: the subfolders each listing batch holds, stated ahead. */
    std::unique_ptr<FolderStatAhead> statAhead;
    bool visitOnce (Identity identity, const juce::String& path, const std::shared_ptr<const HeldPath::OpenFolder>& folder,
                    const std::string& name);
    void report (const juce::String& path, const juce::String& what, int errorNumber);

    FileVisitor visitFile;
    ContinuePredicate shouldContinue;
    ProblemReporter reportProblem;
    std::unordered_set<Identity, IdentityHash> foldersVisited, filesVisited;
};
