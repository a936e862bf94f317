#pragma once

#include "ByteOrder.h"
#include "ByteSource.h"
#include "JpegSegments.h"

#include <optional>

/** exiv2 0.27's walk over a JPEG's segments (JpegBase::readMetadata) on a
    file's leading bytes, segment by segment, with what it finds on the way:
    the scan's quick reader walks it to settle a description without exiv2,
    and the metadata reader to hand exiv2 a JPEG without its XMP packet,
    which it then decodes apart (xmpSegmentApart). */
namespace JpegSegmentWalk
{
    /** The file's leading bytes, fetched as far as they are needed, up to
        limit. */
    class HeadBytes
    {
    public:
        HeadBytes (ByteSource& source, std::uint64_t limit) : file (source), size (source.size()), reachLimit (limit) {}

        std::uint64_t fileSize() const noexcept { return size; }

        /** Makes [0, end) readable; false beyond the file, beyond the
            limit, or on a read error. */
        bool reach (std::uint64_t end)
        {
            if (end <= available)
                return true;

            if (end > size || end > reachLimit)
                return false;

            data = file.leading ((size_t) end);

            if (data == nullptr)
                return false;

            available = end;
            return true;
        }

        unsigned char at (std::uint64_t position) const noexcept { return data[position]; }
        const unsigned char* pointer (std::uint64_t position) const noexcept { return data + position; }

        std::uint32_t bigEndian16 (std::uint64_t position) const noexcept { return ByteOrder::bigEndian16 (data + position); }

        /** The byte at position, fetched if need be; -1 where it cannot be read. */
        int byteAt (std::uint64_t position)
        {
            return position < size && reach (position + 1) ? data[position] : -1;
        }

    private:
        ByteSource& file;
        const std::uint64_t size, reachLimit;
        const unsigned char* data = nullptr;
        std::uint64_t available = 0;
    };

    /** The state of exiv2's walk through the segments, and what it found on
        the way. */
    struct Walk
    {
        std::uint64_t position = 2;
        int marker = -1;
        JpegSegments::Search search;

        /** exiv2 keeps a complete ICC profile (or the first pieces of one). */
        bool iccProfileKept = false;

        /** A decoder that can throw has run (an ICC profile made of
            pieces): exiv2 may then list nothing at all. */
        bool mayThrow = false;

        std::uint64_t exifStart = 0, exifSize = 0;

        /** The XMP packet exiv2 decodes, and where its segment (its length
            field) starts. */
        std::uint64_t xmpSegmentStart = 0, xmpStart = 0, xmpSize = 0;
        bool xmpFound = false;

        /** Whether a Photoshop segment is walked past as if exiv2 counted
            it (it does once its resources are whole), rather than ending
            the walk as unusual. The count then never comes out above
            exiv2's own, so a walk that still ends at the image data
            ends there in exiv2 too. */
        bool photoshopTakenAsCounted = false;
    };

    enum class Result
    {
        exifFound,
        ended,
        unusual
    };

    /** exiv2's marker search (JpegSegments::advanceToMarker) on the bytes. */
    int advanceToMarker (HeadBytes& bytes, std::uint64_t& position);

    /** Starts a walk on a JPEG: false when the bytes do not start one or
        hold no marker. */
    bool start (HeadBytes& bytes, Walk& walk);

    /** Walks on as exiv2's JPEG reader does (reading every segment whole),
        until it finds the Exif block (when stopAtExif) or ends where exiv2
        ends: at the image data, at the end of the image, or once it has
        found all it looks for. Where exiv2 would throw, stop early at a
        malformed segment, or hit the end of the file, the walk is unusual. */
    Result walkSegments (HeadBytes& bytes, Walk& walk, bool stopAtExif);

    /** A JPEG's XMP segment: its length field's place, and the packet after
        the signature. */
    struct XmpSegment
    {
        std::uint64_t segmentStart = 0, packetStart = 0, packetSize = 0;

        /** The bytes to zero for exiv2 to skip the segment as an unknown
            APP1 segment: all after the length. */
        std::uint64_t blankFrom() const noexcept { return segmentStart + 2; }
        std::uint64_t blankTo() const noexcept { return packetStart + packetSize; }

        bool operator== (const XmpSegment& other) const noexcept
        {
            return segmentStart == other.segmentStart && packetStart == other.packetStart && packetSize == other.packetSize;
        }
    };

    /** The XMP segment exiv2 takes its packet from, where exiv2 reads the
        rest of the file the same with that segment blank: its walk ends at
        the image data or the end of the image (not once it found all it
        looks for, which a blank segment would put off), past every segment
        whole, within the first limit bytes. With the packet's segment blank
        it visits the same segments and takes each for the same kind; only
        a second XMP segment, which it skipped before, would now be taken:
        the caller must see to it that the blanked bytes hold none. None
        otherwise, and for a walk that finds no packet. */
    std::optional<XmpSegment> xmpSegmentApart (ByteSource& file, std::uint64_t limit);
}
