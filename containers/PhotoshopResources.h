#pragma once

#include "ByteSource.h"

#include <optional>
#include <vector>

/** Photoshop image resources: a run of records, each a signature ("8BIM"
    and three rarer ones), a 16-bit id, a Pascal name padded to an even
    length, a 32-bit size and the data, padded to an even length. JPEG keeps
    them in APP13 "Photoshop 3.0" segments, a Photoshop file in its image
    resource section. */
namespace PhotoshopResources
{
    inline constexpr std::uint16_t iptcResource = 0x0404;       ///< the IPTC IIM block
    inline constexpr std::uint16_t iptcDigestResource = 0x0425; ///< the MD5 of the IPTC block

    struct Resource
    {
        std::uint16_t id = 0;
        ByteRange data; ///< where its data sits in the source, padding left out
    };

    /** The payload after the signature of each APP13 Photoshop segment of a
        JPEG, in file order, up to the image data or to where the segments
        can no longer be walked. */
    std::vector<ByteRange> blocksInJpeg (const ByteSource& source);

    /** A Photoshop file's image resource section, without its length. */
    std::optional<ByteRange> blockInPsd (const ByteSource& source);

    /** The resources in a block, read as exiv2 reads them: the run ends at
        the first record without a signature. Nothing when a record runs
        past the block. */
    std::optional<std::vector<Resource>> resourcesIn (const ByteSource& source, ByteRange block);
}
