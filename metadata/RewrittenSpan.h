#pragma once

#include "safefile/ChangedRegions.h"

#include <cstdint>
#include <vector>

/** What the undo journal keeps of a file that exiv2's writer rewrote: the
    one span from the first byte where the two versions differ to the last,
    with the bytes the original held there, and the original's length. The
    writer changes the metadata near the start of a photo and copies the
    image data after it, so the span is small next to the file, and the
    original comes back byte for byte however the writer moved things. */
namespace RewrittenSpan
{
    using Bytes = std::vector<char>;

    /** A span longer than this is not kept: the journal holds records as
        lines of text. */
    inline constexpr size_t largestSpanKept = 16u << 20;

    /** The span of original that changed gives way to in changed; an empty
        region at the end when the two are equal. */
    ChangedRegions::Region between (const Bytes& original, const Bytes& changed);

    /** The original, rebuilt from the changed bytes, the span and the
        original's size; false when they do not fit together. */
    bool putBack (const ChangedRegions::Region& span, std::uint64_t sizeBefore, const Bytes& changed, Bytes& original);
}
