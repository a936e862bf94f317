#include "JpegSegmentWalk.h"

#include <cstring>

namespace JpegSegmentWalk
{
    using JpegSegments::Kind;

    int advanceToMarker (HeadBytes& bytes, std::uint64_t& position)
    {
        return JpegSegments::advanceToMarker ([&bytes] (std::uint64_t at) { return bytes.byteAt (at); }, position);
    }

    bool start (HeadBytes& bytes, Walk& walk)
    {
        // exiv2 takes any file starting with a JPEG start-of-image for a JPEG.
        if (bytes.fileSize() < 4 || ! bytes.reach (2) || ! JpegSegments::startsImage (bytes.at (0), bytes.at (1)))
            return false;

        walk.position = 2;
        walk.marker = advanceToMarker (bytes, walk.position);
        return walk.marker >= 0;
    }

    Result walkSegments (HeadBytes& bytes, Walk& walk, bool stopAtExif)
    {
        const auto fileSize = bytes.fileSize();

        while (! JpegSegments::endsWalk (walk.marker) && ! walk.search.isOver())
        {
            const auto start = walk.position;
            const auto marker = walk.marker;
            std::uint64_t size = 0;

            if (JpegSegments::hasLength (marker))
            {
                // exiv2 reads the whole segment and throws if it is cut off.
                if (start + 2 > fileSize || ! bytes.reach (start + 2))
                    return Result::unusual;

                size = bytes.bigEndian16 (start);

                if (size < 2 || start + size > fileSize)
                    return Result::unusual;
            }

            const auto end = start + size;

            const auto segmentStartsWith = [&] (std::uint64_t offset, const char* text, size_t length)
            {
                return offset + length <= size && bytes.reach (start + offset + length)
                    && std::memcmp (bytes.pointer (start + offset), text, length) == 0;
            };

            const auto kind = walk.search.kindOf (marker, size, segmentStartsWith);

            if (kind == Kind::exif)
            {
                walk.search.found (kind);
                walk.exifStart = start + JpegSegments::exifHeaderSize;
                walk.exifSize = size - JpegSegments::exifHeaderSize;
            }
            else if (kind == Kind::xmp)
            {
                walk.search.found (kind);
                walk.xmpFound = true;
                walk.xmpSegmentStart = start;
                walk.xmpStart = start + JpegSegments::xmpHeaderSize;
                walk.xmpSize = size - JpegSegments::xmpHeaderSize;
            }
            else if (kind == Kind::photoshop)
            {
                // Whether exiv2 counts it depends on the resources inside,
                // and the count decides where the walk stops.
                if (! walk.photoshopTakenAsCounted)
                    return Result::unusual;

                walk.search.found (kind);
            }
            else if (kind == Kind::comment)
            {
                if (! bytes.reach (end))
                    return Result::unusual;

                auto last = end;

                while (last > start + 2 && bytes.at (last - 1) == 0)
                    --last;

                walk.search.foundComment (last > start + 2);
            }
            else if (kind == Kind::iccProfile)
            {
                // Too short for a profile: exiv2 stops walking.
                if (size < JpegSegments::smallestIccSegment || ! bytes.reach (start + JpegSegments::smallestIccSegment))
                    return Result::unusual;

                walk.search.found (kind);

                const auto chunk = bytes.at (start + 14), chunks = bytes.at (start + 15);
                const auto declaredSize = (std::uint64_t) ByteOrder::bigEndian32 (bytes.pointer (start + JpegSegments::iccHeaderSize));

                if (chunk == 1 && chunks == 1 && ! walk.iccProfileKept)
                {
                    // A complete profile is cut to the size in its header
                    // (it may be padded); exiv2 throws when that is more than
                    // the segment holds or less than its own size check.
                    if (declaredSize > size - JpegSegments::iccHeaderSize || declaredSize < 8)
                        return Result::unusual;

                    walk.iccProfileKept = true;
                }
                else
                {
                    // Pieces are joined and the whole checked at the last one.
                    walk.mayThrow = true;
                    walk.iccProfileKept = true;
                }
            }
            else if (kind == Kind::frameHeader)
            {
                // Too short for a frame header: exiv2 stops walking.
                if (size < JpegSegments::smallestFrameHeader || ! bytes.reach (start + 7))
                    return Result::unusual;

                walk.search.foundFrameHeader (bytes.bigEndian16 (start + 3));
            }

            walk.position = end;
            walk.marker = advanceToMarker (bytes, walk.position);

            if (walk.marker < 0)
                return Result::unusual; // exiv2 stops at the end of the file

            if (stopAtExif && kind == Kind::exif)
                return Result::exifFound;
        }

        return Result::ended;
    }

    std::optional<XmpSegment> xmpSegmentApart (ByteSource& file, std::uint64_t limit)
    {
        HeadBytes bytes (file, limit);
        Walk walk;
        walk.photoshopTakenAsCounted = true;

        // Only a walk that ends at the image data or the end of the image
        // visits the same segments once the packet's segment is blank: one
        // that ends once it found all it looks for would walk on.
        if (! start (bytes, walk) || walkSegments (bytes, walk, false) != Result::ended || ! JpegSegments::endsWalk (walk.marker))
            return std::nullopt;

        if (! walk.xmpFound || ! bytes.reach (walk.xmpStart + walk.xmpSize))
            return std::nullopt;

        return XmpSegment { walk.xmpSegmentStart, walk.xmpStart, walk.xmpSize };
    }
}
