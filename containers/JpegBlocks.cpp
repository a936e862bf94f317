#include "ExifBlocks_int.h"
#include "JpegSegments.h"

namespace ExifBlockLocator::Internal
{
    using JpegSegments::Kind;

    /** JPEG and exiv2's own .exv: the first APP1 segment that starts
        with "Exif\0\0", among the segments exiv2 reads before the image
        data, as JpegBase::readMetadata walks them. With wholeWalk, the
        walk goes on to where exiv2's stops, and fails where exiv2 would
        give up on the JPEG: for a preview, which exiv2 drops then. */
    Location locateInJpeg (const ByteSource& source, std::uint64_t firstMarkerSearch, bool wholeWalk)
    {
        Location location;
        Reader in (source, location);

        // The marker search reads ahead in chunks; every byte it passes
        // is structure.
        Bytes chunk;
        std::uint64_t chunkStart = 0;

        const auto byteAt = [&] (std::uint64_t at) -> int
        {
            if (at < chunkStart || at - chunkStart >= chunk.size())
            {
                if (at >= in.size())
                    return -1;

                auto next = in.peek (at, (std::size_t) std::min<std::uint64_t> (4096, in.size() - at));

                if (! next)
                    return -1;

                chunk = std::move (*next);
                chunkStart = at;
            }

            return (unsigned char) chunk[(std::size_t) (at - chunkStart)];
        };

        const auto advanceToMarker = [&] (std::uint64_t& at) -> std::optional<unsigned char>
        {
            const auto start = at;
            const auto marker = JpegSegments::advanceToMarker (byteAt, at);

            if (marker < 0)
                return {};

            location.structure.push_back ({ start, at - start });
            return (unsigned char) marker;
        };

        auto pos = firstMarkerSearch;
        auto marker = advanceToMarker (pos);

        if (! marker)
            return failure ("exiv2 finds no JPEG segment");

        // exiv2 stops after six kinds of segment (Exif, XMP, Photoshop
        // data, comment, ICC profile, frame size). A Photoshop segment is
        // counted at once, which can only stop the walk earlier than
        // exiv2 does.
        JpegSegments::Search search;

        // The ICC profile's chunks so far: their length and first bytes.
        std::uint64_t iccLength = 0;
        Bytes iccStart;

        while (! JpegSegments::endsWalk (*marker) && ! search.isOver())
        {
            std::uint16_t size = 0;
            Bytes segment;

            if (JpegSegments::hasLength (*marker))
            {
                const auto sizeBytes = in.read (pos, 2);

                if (! sizeBytes)
                    return failure ("a JPEG segment runs past the end of the file");

                size = (std::uint16_t) bigEndian16 (*sizeBytes, 0);

                if (size < 2)
                    return failure ("a JPEG segment has an impossible length");

                // Only the start of a segment is structure; an Exif
                // segment's TIFF data is the block.
                const auto head = in.peek (pos, size);

                if (! head)
                    return failure ("a JPEG segment runs past the end of the file");

                segment = *head;
            }

            const auto segmentStart = pos;
            const auto kind = search.kindOf (*marker, size, [&segment] (std::size_t at, const char* text, std::size_t length)
                                             { return matches (segment, at, text, length); });

            if (kind == Kind::exif)
            {
                in.read (segmentStart, JpegSegments::exifHeaderSize);
                location.blocks.push_back (blockOf ({ segmentStart + JpegSegments::exifHeaderSize,
                                                      (std::uint64_t) size - JpegSegments::exifHeaderSize }, true));

                if (! wholeWalk)
                    return location;

                search.found (kind);
                pos = segmentStart + size;
                marker = advanceToMarker (pos);

                if (! marker)
                    break;

                continue;
            }

            location.structure.push_back ({ segmentStart, size });

            if (kind == Kind::xmp)
            {
                search.found (kind);
            }
            else if (kind == Kind::photoshop)
            {
                // When exiv2 takes the Photoshop data for complete is not
                // followed here.
                if (wholeWalk)
                    return failure ("the JPEG holds Photoshop data");

                search.found (kind);
            }
            else if (kind == Kind::comment)
            {
                auto end = segment.size();

                while (end > 2 && segment[end - 1] == '\0')
                    --end;

                search.foundComment (end > 2);
            }
            else if (kind == Kind::iccProfile)
            {
                if (size < JpegSegments::smallestIccSegment)
                    break;

                search.found (kind);

                // exiv2 gives up on a profile whose chunks do not add up
                // to the length its first bytes give.
                const auto chunkNumber = (unsigned char) segment[2 + 12], chunks = (unsigned char) segment[2 + 13];
                std::uint64_t chunkLength = (std::uint64_t) size - JpegSegments::iccHeaderSize;

                if (chunkNumber == 1 && chunks == 1)
                {
                    const auto declared = bigEndian32 (segment, JpegSegments::iccHeaderSize);

                    if (declared > chunkLength)
                        return failure ("the JPEG's ICC profile is shorter than it says");

                    chunkLength = declared;
                }

                for (std::size_t i = 0; i < chunkLength && iccStart.size() < 4; ++i)
                    iccStart.push_back (segment[JpegSegments::iccHeaderSize + i]);

                iccLength += chunkLength;

                if (chunkNumber == chunks && (iccLength < 8 || iccStart.size() < 4 || bigEndian32 (iccStart, 0) != iccLength))
                    return failure ("the JPEG's ICC profile is not valid");
            }
            else if (kind == Kind::frameHeader)
            {
                if (size < JpegSegments::smallestFrameHeader)
                    break;

                search.foundFrameHeader (bigEndian16 (segment, 3));
            }

            pos = segmentStart + size;
            marker = advanceToMarker (pos);

            if (! marker)
                break;
        }

        return location;
    }
}
