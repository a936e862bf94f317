#include "ExifBlocks_int.h"

namespace ExifBlockLocator::Internal
{
    /** Fujifilm RAF: exiv2 parses the embedded JPEG from its 12th byte
        on as TIFF, taking SOI, the APP1 marker and length and "Exif\0\0"
        as read, then the raw data's TIFF block at the offset in bytes
        100 to 107. */
    Location locateInRaf (const ByteSource& source)
    {
        Location location;
        Reader in (source, location);

        const auto jpegPlace = in.read (84, 8);
        const auto tiffPlace = in.read (100, 8);

        if (! jpegPlace || ! tiffPlace)
            return failure ("the RAF header is incomplete");

        const std::uint64_t jpegOffset = bigEndian32 (*jpegPlace, 0), jpegLength = bigEndian32 (*jpegPlace, 4);

        if (jpegOffset + jpegLength > in.size() || jpegLength < 12)
            return failure ("the RAF's embedded JPEG lies outside the file");

        auto jpeg = blockOf ({ jpegOffset + 12, jpegLength - 12 }, true);
        jpeg.writable = {};

        // Patches stay inside the JPEG's Exif segment, if that is what
        // exiv2's twelve bytes are.
        if (const auto start = in.read (jpegOffset, 12))
        {
            if (matches (*start, 0, "\xff\xd8\xff\xe1", 4) && matches (*start, 6, "Exif\0\0", 6))
            {
                const auto segmentEnd = jpegOffset + 4 + bigEndian16 (*start, 4);

                if (segmentEnd > jpeg.range.start)
                    jpeg.writable = { jpeg.range.start, std::min (segmentEnd, jpeg.range.end()) - jpeg.range.start };
            }
        }

        location.blocks.push_back (jpeg);

        const std::uint64_t tiffOffset = bigEndian32 (*tiffPlace, 0), tiffLength = bigEndian32 (*tiffPlace, 4);

        if (tiffOffset + tiffLength > in.size())
            return failure ("the RAF's raw data lies outside the file");

        if (tiffLength > 0)
            location.blocks.push_back (blockOf ({ tiffOffset, tiffLength }, true));

        return location;
    }
}
