/*
 * Reduces two versions of a file to the one stretch of the original that differs, and rebuilds the
 * original from that stretch plus the start and end it shares with the changed version.
 */
#include "RewrittenSpan.h"

#include <algorithm>

namespace RewrittenSpan
{
    // With original ABCDE and changed ABXE, prefix is 2 and suffix 1, giving offset 2 and bytes
    // CD. putBack with size 5 then joins AB, CD and E.
    ChangedRegions::Region between (const Bytes& original, const Bytes& changed)
    {
        const auto shorter = std::min (original.size(), changed.size());
        const auto prefix = (size_t) (std::mismatch (original.begin(), original.begin() + (std::ptrdiff_t) shorter, changed.begin()).first
                                      - original.begin());

        // The common end may not reach into the common start.
        size_t suffix = 0;

        while (suffix < shorter - prefix && original[original.size() - 1 - suffix] == changed[changed.size() - 1 - suffix])
            ++suffix;

        return { prefix, Bytes (original.begin() + (std::ptrdiff_t) prefix, original.end() - (std::ptrdiff_t) suffix) };
    }

    bool putBack (const ChangedRegions::Region& span, std::uint64_t sizeBefore, const Bytes& changed, Bytes& original)
    {
        const auto spanEnd = (std::uint64_t) span.offset + span.originalBytes.size();

        // Checked first, because the unsigned subtraction below would wrap round.
        if (spanEnd > sizeBefore)
            return false;

        const auto suffix = sizeBefore - spanEnd;

        if ((std::uint64_t) span.offset + suffix > changed.size())
            return false;

        original.clear();
        original.reserve ((size_t) sizeBefore);
        original.insert (original.end(), changed.begin(), changed.begin() + (std::ptrdiff_t) span.offset);
        original.insert (original.end(), span.originalBytes.begin(), span.originalBytes.end());
        original.insert (original.end(), changed.end() - (std::ptrdiff_t) suffix, changed.end());
        return true;
    }
}
