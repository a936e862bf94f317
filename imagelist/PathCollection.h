#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

/** The files and folders given to the window, each file reachable through
    one of them only, so that a scan lists every file once.

    A path is known by its canonical form (realpath: links and "..", "."
    resolved) and, when it exists, by its device and inode. A path that
    names a file or folder already held, by any name, is not added; nor is
    one inside a folder already held. A folder added takes the place of the
    paths held inside it. A path that does not exist is known by its text.

    Adding N paths costs O(N log N) lookups (times the depth of a path).
    Message thread only (not thread safe).
*/
class PathCollection
{
public:
    /** Adds the paths that bring something new; true when the collection
        changed. */
    bool add (const juce::StringArray& newPaths);

    /** The paths held, in the order they came, each as it was given. */
    const juce::StringArray& getPaths() const noexcept { return paths; }

    bool isEmpty() const noexcept { return paths.isEmpty(); }

private:
    struct Item
    {
        juce::String given;
        std::string canonical;
        std::pair<std::uint64_t, std::uint64_t> identity; ///< device and inode; zeros when it does not exist
        bool dropped = false;
    };

    bool holdsFolderAbove (const std::string& canonical) const;
    bool dropPathsInside (const std::string& canonical);

    std::vector<Item> items;
    std::map<std::string, size_t> itemOfCanonical; ///< sorted, so a folder's contents lie together
    std::set<std::pair<std::uint64_t, std::uint64_t>> identities;
    juce::StringArray paths;
};
