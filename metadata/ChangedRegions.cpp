/*
 * Describes how two equally long byte buffers differ as a list of offsets with the first buffer's
 * bytes, and can write those bytes back. The regions come out in ascending order and never
 * overlap, because each search starts where the last region ended.
 */
#include "ChangedRegions.h"

#include <algorithm>
#include <cassert>

namespace ChangedRegions
{
    std::vector<Region> between (const std::vector<char>& original, const std::vector<char>& changed, size_t mergeGap)
    {
        assert (original.size() == changed.size());

        std::vector<Region> regions;
        const auto size = std::min (original.size(), changed.size());
        size_t position = 0;

        while (position < size)
        {
            const auto start = (size_t) (std::mismatch (original.begin() + (std::ptrdiff_t) position, original.begin() + (std::ptrdiff_t) size,
                                                        changed.begin() + (std::ptrdiff_t) position).first
                                         - original.begin());

            if (start >= size)
                break;

            // The range ends where mergeGap bytes in a row are equal again.
            auto end = start + 1;
            // With differences at 10 and 20, nine equal bytes lie between. A mergeGap of 16 keeps
            // one region, 10 to 20; a mergeGap of 9 ends the first at 10.
            size_t equalRun = 0;

            for (auto i = end; i < size && equalRun < mergeGap; ++i)
            {
                if (original[i] != changed[i])
                {
                    end = i + 1;
                    equalRun = 0;
                }
                else
                {
                    ++equalRun;
                }
            }

            regions.push_back ({ start, std::vector<char> (original.begin() + (std::ptrdiff_t) start, original.begin() + (std::ptrdiff_t) end) });
            position = end;
        }

        return regions;
    }

    bool putBack (const std::vector<Region>& regions, std::vector<char>& bytes)
    {
        // Every region is checked before the first write, so a refusal leaves bytes untouched.
        // Subtracting the offset, known to fit by then, avoids a sum that could wrap.
        for (const auto& region : regions)
            if (region.offset > bytes.size() || region.originalBytes.size() > bytes.size() - region.offset)
                return false;

        for (const auto& region : regions)
            std::copy (region.originalBytes.begin(), region.originalBytes.end(), bytes.begin() + (std::ptrdiff_t) region.offset);

        return true;
    }
}
