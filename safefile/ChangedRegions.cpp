/*
 * Finds the byte ranges a change touches and keeps what they held before, so that the change can
 * be taken back. between() compares two buffers, ofPatch() works the ranges out from a patch and
 * reads just those from the original, and putBack() copies the kept bytes into place.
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
        // Keeps the comparison in bounds where assert is compiled out.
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
            size_t equalRun = 0;

            // With mergeGap 16 and differences at 10 and 20, the 9 equal bytes between them do not
            // end the range, which becomes [10, 21). Had the second been at 27, the 16 equal bytes
            // 11 to 26 would end it at 11.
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

    std::vector<Region> ofPatch (const PatchedFileCopy::Patch& patch, const OriginalReader& readOriginal, bool& ok,
                                 size_t mergeGap)
    {
        // Every byte that changes, as ranges [start, end), in file order.
        std::vector<std::pair<size_t, size_t>> changed;

        for (const auto& span : patch)
        {
            for (size_t i = 0; i < span.bytes.size(); ++i)
            {
                // A byte with no original to compare with counts as changed.
                if (i < span.originalBytes.size() && span.bytes[i] == span.originalBytes[i])
                    continue;

                const auto at = (size_t) span.offset + i;

                // Neighbouring bytes join even across spans. At offset 100, "abcd" replaced by
                // "aXYd" gives [101, 103).
                if (! changed.empty() && changed.back().second == at)
                    ++changed.back().second;
                else
                    changed.push_back ({ at, at + 1 });
            }
        }

        // Merged as between() merges them: a range ends where mergeGap bytes
        // in a row are equal again.
        std::vector<std::pair<size_t, size_t>> merged;

        for (const auto& range : changed)
        {
            // Relies on spans in file order without overlap; otherwise the unsigned gap would
            // wrap. [10, 11) and [20, 21) are 9 apart and become [10, 21).
            if (! merged.empty() && range.first - merged.back().second < mergeGap)
                merged.back().second = range.second;
            else
                merged.push_back (range);
        }

        std::vector<Region> regions;
        ok = true;

        for (const auto& [start, end] : merged)
        {
            Region region { start, std::vector<char> (end - start) };

            // A merged range can include unchanged bytes that no span holds, hence the read.
            if (! readOriginal (start, region.originalBytes.data(), region.originalBytes.size()))
            {
                ok = false;
                return {};
            }

            regions.push_back (std::move (region));
        }

        return regions;
    }

    bool putBack (const std::vector<Region>& regions, std::vector<char>& bytes)
    {
        // All regions are checked before the first copy, so a refusal leaves bytes as they were.
        // Comparing with the space left avoids an overflow in offset plus size.
        for (const auto& region : regions)
            if (region.offset > bytes.size() || region.originalBytes.size() > bytes.size() - region.offset)
                return false;

        for (const auto& region : regions)
            std::copy (region.originalBytes.begin(), region.originalBytes.end(), bytes.begin() + (std::ptrdiff_t) region.offset);

        return true;
    }
}
