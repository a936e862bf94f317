#pragma once

#include "PatchedFileCopy.h"

#include <cstddef>
#include <functional>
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

    /** Reads length bytes of the original at offset into destination. */
    using OriginalReader = std::function<bool (size_t offset, char* destination, size_t length)>;

    /** The regions between() finds for an original and the original with
        the patch applied, from the patch alone: a file too large to hold
        twice is never read whole. Which bytes change comes from each span's
        bytes and originalBytes; what the regions held, from readOriginal.
        Empty, with ok false, when a read fails. */
    std::vector<Region> ofPatch (const PatchedFileCopy::Patch& patch, const OriginalReader& readOriginal, bool& ok,
                                 size_t mergeGap = defaultMergeGap);

    /** Writes the regions' original bytes back into bytes; false (and bytes
        untouched) when a region reaches past its end. */
    bool putBack (const std::vector<Region>& regions, std::vector<char>& bytes);
}
