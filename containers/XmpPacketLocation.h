#pragma once

#include "ByteSource.h"

#include <optional>
#include <string_view>

/** Where a file holds the XMP packet exiv2 read from it. exiv2 hands over the
    packet's text but not its place; a packet whose bytes occur exactly once
    in the file can only have been read from there, so an edit of the same
    length can be patched in place. A packet kept compressed (a PNG zTXt
    chunk), or whose bytes occur twice (a preview that repeats it), has no
    such place. */
namespace XmpPacketLocation
{
    /** The packet's offset when its bytes occur exactly once in the source;
        reads the source in chunks. */
    std::optional<std::uint64_t> onlyOffsetOf (const ByteSource& source, std::string_view packet);
}
