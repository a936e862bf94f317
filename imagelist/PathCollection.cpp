/*
 * Collects paths so that none is held twice or lies inside a folder also held. Each path is
 * resolved to a canonical text and a device and inode pair; add() skips what is already covered,
 * and a new folder pushes out the paths inside it. The map from canonical text to item index has
 * to stay in step with the items.
 */
#include "PathCollection.h"

#include "safefile/NativePath.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace
{
    /** The path with links, "." and ".." resolved; a path that cannot be
        resolved (it does not exist) as its absolute text. */
    std::string canonicalOf (const juce::String& path)
    {
        const auto bytes = NativePath::toBytes (path);

        // Given a null buffer, realpath allocates the result, which has to be freed here.
        if (char* resolved = ::realpath (bytes.c_str(), nullptr))
        {
            std::string canonical (resolved);
            std::free (resolved);
            return canonical;
        }

        return NativePath::toBytes (juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName());
    }

    // Device and inode, the same for two hard links to one file; the pair 0, 0 stands for a path
    // that stat cannot reach.
    std::pair<std::uint64_t, std::uint64_t> identityOf (const std::string& canonical)
    {
        struct stat info {};

        if (::stat (canonical.c_str(), &info) != 0)
            return { 0, 0 };

        return { (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino };
    }
}

bool PathCollection::holdsFolderAbove (const std::string& canonical) const
{
    // Each of its ancestors in turn: "/a/b/c" looks up "/a/b" and "/a" (and "/").
    for (auto slash = canonical.rfind ('/'); slash != std::string::npos && slash > 0; slash = canonical.rfind ('/', slash - 1))
        if (itemOfCanonical.count (canonical.substr (0, slash)) != 0)
            return true;

    return canonical.size() > 1 && canonical[0] == '/' && itemOfCanonical.count ("/") != 0;
}

bool PathCollection::dropPathsInside (const std::string& canonical)
{
    // The trailing slash keeps "/ab" out when "/a" is added. The map is sorted, so the paths
    // inside follow one another from lower_bound on.
    const auto prefix = canonical == "/" ? canonical : canonical + "/";
    auto dropped = false;

    for (auto it = itemOfCanonical.lower_bound (prefix); it != itemOfCanonical.end() && it->first.compare (0, prefix.size(), prefix) == 0;)
    {
        auto& item = items[it->second];
        // Only marked, not erased, so the indices in the map stay valid until add() rebuilds the
        // items.
        item.dropped = true;
        identities.erase (item.identity);
        it = itemOfCanonical.erase (it);
        dropped = true;
    }

    return dropped;
}

bool PathCollection::add (const juce::StringArray& newPaths)
{
    auto added = false, dropped = false;

    for (const auto& path : newPaths)
    {
        auto canonical = canonicalOf (path);
        const auto identity = identityOf (canonical);
        const auto exists = identity != std::pair<std::uint64_t, std::uint64_t> { 0, 0 };

        if (itemOfCanonical.count (canonical) != 0 || (exists && identities.count (identity) != 0) || holdsFolderAbove (canonical))
            continue;

        dropped = dropPathsInside (canonical) || dropped;

        if (exists)
            identities.insert (identity);

        itemOfCanonical.emplace (canonical, items.size());
        items.push_back ({ path, std::move (canonical), identity, false });

        // After a drop the rebuild below fills paths from the items, so adding here would be
        // wasted.
        if (! dropped)
            paths.add (path);

        added = true;
    }

    if (dropped)
    {
        // Rebuilt once per call, only when a folder took the place of paths inside it.
        std::vector<Item> kept;
        paths.clearQuick();

        for (auto& item : items)
            if (! item.dropped)
            {
                itemOfCanonical[item.canonical] = kept.size();
                paths.add (item.given);
                kept.push_back (std::move (item));
            }

        items = std::move (kept);
    }

    return added;
}
