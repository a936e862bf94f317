#pragma once

#include <cstdint>
#include <cstring>

/** exiv2 0.27's reading of JPEG segments (JpegBase::readMetadata), written
    once for the two walks over them: the scan's quick reader and the Exif
    block locator. The markers, which of them carry a length, the search for
    the next marker, how a segment is told apart, and the count of segment
    kinds after which exiv2 stops walking.

    Header only, with the bytes reached through a callable: the quick reader
    walks every segment of every scanned JPEG, so nothing here may cost a
    call per byte.
*/
namespace JpegSegments
{
    inline constexpr int sos = 0xda, eoi = 0xd9, app1 = 0xe1, app2 = 0xe2, app13 = 0xed, com = 0xfe;

    /** A JPEG's first two bytes: the start-of-image marker. */
    constexpr bool startsImage (int first, int second) noexcept
    {
        return first == 0xff && second == 0xd8;
    }

    /** The markers exiv2 reads a length for; for the others it reads nothing
        and searches for the next marker right after them. */
    constexpr bool hasLength (int marker) noexcept
    {
        return (marker >= 0xc0 && marker <= 0xcf) || (marker >= 0xe0 && marker <= 0xef)
            || marker == 0xdb || marker == 0xdd || marker == com || marker == sos;
    }

    /** exiv2's range of frame headers: SOF0-SOF3 and SOF5-SOF15. */
    constexpr bool isFrameHeader (int marker) noexcept
    {
        return (marker >= 0xc0 && marker <= 0xc3) || (marker >= 0xc5 && marker <= 0xcf);
    }

    /** exiv2's walk ends at the image data and at the end of the image. */
    constexpr bool endsWalk (int marker) noexcept { return marker == sos || marker == eoi; }

    /** exiv2's marker search from position: skips any bytes up to a 0xff,
        then every 0xff. byteAt (position) gives the byte there, or -1 past
        the end of what can be read. Returns the marker with position just
        after it, or -1 where exiv2 hits the end of the file. */
    template <typename ByteAt>
    int advanceToMarker (ByteAt&& byteAt, std::uint64_t& position)
    {
        for (;;)
        {
            const int c = byteAt (position);

            if (c < 0)
                return -1;

            ++position;

            if (c == 0xff)
                break;
        }

        for (;;)
        {
            const int c = byteAt (position);

            if (c < 0)
                return -1;

            ++position;

            if (c != 0xff)
                return c;
        }
    }

    /** Where exiv2's walk over a JPEG's segments can go no further: the
        position just after the SOS or EOI marker, past every segment exiv2
        may take metadata from. -1 when the bytes do not start a JPEG or the
        walk cannot get there. byteAt as for advanceToMarker. */
    template <typename ByteAt>
    std::int64_t endOfWalk (ByteAt&& byteAt)
    {
        if (! startsImage (byteAt (0), byteAt (1)))
            return -1;

        std::uint64_t position = 2;

        for (;;)
        {
            const auto marker = advanceToMarker (byteAt, position);

            if (marker < 0)
                return -1;

            if (endsWalk (marker))
                return (std::int64_t) position;

            if (hasLength (marker))
            {
                const int high = byteAt (position), low = byteAt (position + 1);

                if (high < 0 || low < 0 || ((high << 8) | low) < 2)
                    return -1;

                position += (std::uint64_t) ((high << 8) | low);
            }
        }
    }

    // What a segment starts with after its length, and the smallest
    // segment size, length included, at which exiv2 compares it.
    inline constexpr char exifSignature[] = "Exif\0\0";
    inline constexpr char xmpSignature[] = "http://ns.adobe.com/xap/1.0/\0";
    inline constexpr char photoshopSignature[] = "Photoshop 3.0\0";
    inline constexpr char iccSignature[] = "ICC_PROFILE";

    inline constexpr std::uint64_t exifHeaderSize = 2 + 6;   ///< length and signature before the TIFF data
    inline constexpr std::uint64_t xmpHeaderSize = 2 + 29;   ///< length and signature before the XMP packet
    inline constexpr std::uint64_t iccHeaderSize = 2 + 14;   ///< length, signature, chunk number and count
    inline constexpr std::uint64_t smallestIccSegment = iccHeaderSize + 4; ///< less and exiv2 stops walking
    inline constexpr std::uint64_t smallestFrameHeader = 8;  ///< less and exiv2 stops walking

    enum class Kind
    {
        exif,        ///< the first APP1 with the Exif signature
        xmp,         ///< the first APP1 with the XMP signature
        photoshop,   ///< an APP13 with Photoshop resources
        comment,     ///< a comment, while the one kept so far is empty
        iccProfile,  ///< a piece of an ICC profile
        frameHeader, ///< the first frame header, until one gives a height
        other
    };

    /** What exiv2 has found on its walk so far, which decides both what it
        takes a segment for and when it stops. */
    class Search
    {
    public:
        /** Which kind exiv2 takes a segment for. startsWith (offset, text,
            length) says whether the segment's bytes at offset (from its
            length field) are text; it is only asked inside the segment. */
        template <typename StartsWith>
        Kind kindOf (int marker, std::uint64_t size, StartsWith&& startsWith) const
        {
            if (! exifFound && marker == app1 && size >= 8 && startsWith (2, exifSignature, 6))
                return Kind::exif;

            if (! xmpFound && marker == app1 && size >= 31 && startsWith (2, xmpSignature, 29))
                return Kind::xmp;

            if (marker == app13 && size >= 16 && startsWith (2, photoshopSignature, 14))
                return Kind::photoshop;

            if (marker == com && ! commentKept)
                return Kind::comment;

            if (marker == app2 && size >= 13 && startsWith (2, iccSignature, 11))
                return Kind::iccProfile;

            if (! frameSizeFound && isFrameHeader (marker))
                return Kind::frameHeader;

            return Kind::other;
        }

        /** Counts a segment of a kind exiv2 looks for once (not a comment
            nor a frame header); later ones of the kind count no more. */
        void found (Kind kind) noexcept
        {
            auto& flag = kind == Kind::exif ? exifFound
                       : kind == Kind::xmp ? xmpFound
                       : kind == Kind::photoshop ? photoshopFound
                                                 : iccFound;

            if (! flag)
            {
                flag = true;
                --remaining;
            }
        }

        /** A comment: exiv2 keeps it without its trailing NULs and takes the
            next one too while what it kept is empty. */
        void foundComment (bool keptSomething) noexcept
        {
            commentKept = keptSomething;
            --remaining;
        }

        /** A frame header counts once it gives a height. */
        void foundFrameHeader (std::uint32_t height) noexcept
        {
            if (height != 0)
            {
                frameSizeFound = true;
                --remaining;
            }
        }

        /** exiv2 stops once it found each of the six kinds it looks for. */
        bool isOver() const noexcept { return remaining <= 0; }

    private:
        bool exifFound = false, xmpFound = false, photoshopFound = false, iccFound = false;
        bool commentKept = false, frameSizeFound = false;
        int remaining = 6;
    };
}
