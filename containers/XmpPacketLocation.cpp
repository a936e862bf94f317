/*
 * Slides a window over the source and searches each one with a single prebuilt searcher, giving up
 * at a second match or a short read, so an offset comes back only once the whole source has been
 * searched.
 */
#include "XmpPacketLocation.h"

#include <algorithm>
#include <functional>

namespace XmpPacketLocation
{
    std::optional<std::uint64_t> onlyOffsetOf (const ByteSource& source, std::string_view packet)
    {
        if (packet.empty() || packet.size() > source.size())
            return std::nullopt;

        // Each window overlaps the next by the packet's length less one, so
        // every occurrence starts in exactly one window's own part.
        const std::size_t step = std::max<std::size_t> (1u << 20, packet.size());
        const std::boyer_moore_horspool_searcher searcher (packet.begin(), packet.end());
        std::optional<std::uint64_t> found;

        for (std::uint64_t start = 0; start + packet.size() <= source.size(); start += step)
        {
            // With a 5-byte packet a full window holds step + 4 bytes, so its last possible match
            // starts at step - 1.
            const auto length = (std::size_t) std::min<std::uint64_t> (step + packet.size() - 1, source.size() - start);
            const auto window = source.read (start, length);

            if (window.size() != length)
                return std::nullopt;

            for (auto at = window.begin();;)
            {
                at = std::search (at, window.end(), searcher);

                if (at == window.end() || (std::size_t) (at - window.begin()) >= step)
                    break;

                if (found)
                    return std::nullopt;

                found = start + (std::uint64_t) (at - window.begin());
                // Moving on by one byte lets overlapping matches count: "aa" occurs twice in
                // "aaa".
                ++at;
            }
        }

        return found;
    }
}
