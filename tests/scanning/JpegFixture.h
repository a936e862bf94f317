#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** Builds small JPEG files byte by byte: segments in any order and any
    shape, and an Exif TIFF block whose directories are laid out as given
    (entries are written in the order added, so unsorted and duplicate
    entries are possible; values longer than four bytes go after the
    directories unless an explicit offset is given). */
namespace JpegFixture
{
    using Bytes = std::string;

    struct Entry
    {
        std::uint16_t tag = 0, type = 2;
        std::uint32_t count = 0;
        Bytes value;                    // written inline or after the directories
        bool explicitOffset = false;    // when set, offset is written as it is
        std::uint32_t offset = 0;

        static Entry ascii (std::uint16_t tag, const Bytes& textWithNul)
        {
            return { tag, 2, (std::uint32_t) textWithNul.size(), textWithNul };
        }
    };

    struct Tiff
    {
        bool littleEndian = true;
        std::vector<Entry> ifd0, exifIfd;
        Bytes makerNote;                // the Exif IFD's 0x927c value, when not empty
        std::uint32_t makerNoteAt = 0;  // filled in by build(): its offset in the block

        Bytes build();
    };

    /** The two length bytes and the payload. */
    Bytes segment (int marker, const Bytes& payload);

    Bytes exifSegment (const Bytes& tiffBlock);
    Bytes xmpSegment (const Bytes& packet);
    Bytes iccSegment (int chunk, int chunks, const Bytes& profile);
    Bytes comment (const Bytes& text);

    /** A frame header, the start of the scan and a few bytes of image data. */
    Bytes imageData();

    /** SOI, then the parts as given. */
    Bytes jpeg (const std::vector<Bytes>& parts);

    /** A description in IFD0, a make, and an Exif IFD. */
    Tiff describedTiff (const Bytes& textWithNul);

    Bytes bigEndian16 (std::uint32_t value);
    Bytes bigEndian32 (std::uint32_t value);
}
