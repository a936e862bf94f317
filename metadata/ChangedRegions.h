#pragma once

#include <cstddef>
#include <vector>

/** Where two versions of a file of the same size differ, and what the first
    one held there: enough to turn the second back into the first without
    keeping a copy of it. The in-place erasure changes one directory and one
    text, a few hundred bytes of a file of megabytes. */
namespace ChangedRegions
{
    struct Region
    {
        size_t offset = 0;
        std::vector<char> originalBytes;

        bool operator== (const Region& other) const
        {
            return offset == other.offset && originalBytes == other.originalBytes;
        }
    };

    /** Ranges closer than this are kept as one: a region costs more in the
        journal than a few unchanged bytes. */
    inline constexpr size_t defaultMergeGap = 16;

    /** The regions where changed differs from original, in order, with
        ranges less than mergeGap bytes apart merged. Both must have the same
        size. */
    std::vector<Region> between (const std::vector<char>& original, const std::vector<char>& changed,
                                 size_t mergeGap = defaultMergeGap);

    /** Writes the regions' original bytes back into bytes; false (and bytes
        untouched) when a region reaches past its end. */
    bool putBack (const std::vector<Region>& regions, std::vector<char>& bytes);
}
