#pragma once

#include "ByteSource.h"

#include <optional>
#include <string>
#include <vector>

/** Reads a TIFF block's directories the way exiv2 0.27's TIFF parser does,
    through a ByteSource and only as far as needed.

    All offsets given out are positions in the file, not in the block.
*/
namespace TiffStructure
{
    /** The magic numbers a parser accepts after the byte order. */
    enum class HeaderKind
    {
        standard,  ///< 42: TIFF, Exif, CR2
        olympus,   ///< "RO" or "RS" (ORF)
        panasonic  ///< 0x55 (RW2)
    };

    struct Header
    {
        bool littleEndian = true;
        std::uint32_t ifd0 = 0; ///< offset of IFD0 in the block
    };

    /** The header as exiv2 accepts it: byte order, magic, and an IFD0 offset
        inside the block. Blocks without one give exiv2 no metadata. */
    std::optional<Header> readHeader (const ByteSource& source, const ByteRange& block, HeaderKind kind = HeaderKind::standard);

    struct Entry
    {
        std::uint16_t tag = 0, type = 0;
        std::uint32_t count = 0, valueField = 0;
        std::uint64_t position = 0; ///< where its 12 bytes start in the file
    };

    struct Directory
    {
        std::uint64_t position = 0;   ///< where its entry count lies in the file
        std::uint16_t declaredCount = 0;
        std::vector<Entry> entries;   ///< those that lie inside the block, as exiv2 reads them
        bool complete = false;        ///< all entries and the next-IFD offset lie inside the block
        std::uint32_t next = 0;       ///< the next-IFD offset, when complete

        /** Bytes from the entry count to the end of the next-IFD offset. */
        ByteRange range() const { return { position, 2 + 12 * (std::uint64_t) declaredCount + 4 }; }
    };

    /** The directory at offsetInBlock. None when exiv2 reads no entry from it:
        its count lies outside the block or exceeds exiv2's limit of 256. */
    std::optional<Directory> readDirectory (const ByteSource& source, const ByteRange& block,
                                            const Header& header, std::uint64_t offsetInBlock);

    /** The size exiv2 gives an entry's value: count times the size of its
        type, 1 for types it does not know. */
    std::uint64_t valueSize (const Entry& entry);

    /** True when exiv2 makes a datum of the entry (it skips counts of 2^28
        and more). */
    bool isRead (const Entry& entry);

    /** Where the entry's value lies: inside the entry for 4 bytes or fewer,
        otherwise at its offset when exiv2 finds it inside the block. None when
        exiv2 reads the value as empty. */
    std::optional<ByteRange> valueRange (const Entry& entry, const ByteRange& block, const Header& header);

    /** The value's bytes as exiv2 reads them (empty when it reads none). */
    ByteSource::Bytes valueBytes (const ByteSource& source, const Entry& entry, const ByteRange& block, const Header& header);

    /** An ASCII value as exiv2 prints it: up to its first NUL. */
    std::string asciiText (const ByteSource::Bytes& value);

    /** A value exiv2 parses as a maker note: a directory whose entries may
        point anywhere in the block. */
    struct MakerNote
    {
        ByteRange range;

        /** Where exiv2 may find the note's directory, after the maker's
            header, and count its offsets from (the block's start, the note's
            start, or Nikon's own TIFF header), as offsets in the block. */
        struct Layout
        {
            std::uint64_t directory = 0, base = 0;
        };

        std::vector<Layout> layouts;
    };

    struct References
    {
        /** Byte ranges exiv2 may read, or image data occupies. */
        std::vector<ByteRange> ranges;

        /** The maker notes exiv2 parses, as the camera make tells it. */
        std::vector<MakerNote> makerNotes;
    };

    /** Every byte range of the block that exiv2 may read as metadata or that
        image data occupies, apart from the given IFD0 itself: the directories
        reached from it (Exif, GPS, interoperability, sub-IFDs, the next IFDs)
        and all their entries' values, the data that offset and byte-count
        pairs point at, and the values of IFD0's entries but the one at
        skippedValue. A superset of what exiv2 reads: ranges stay clipped to
        the block, and a directory reached twice is counted again. */
    References referencedRanges (const ByteSource& source, const ByteRange& block, const Header& header,
                                 const Directory& ifd0, std::optional<std::size_t> skippedValue);

    /** True when an entry of the maker note might point into one of the
        targets: its directory read in either byte order at each of its
        layouts, and, for notes counted from their own start, the directories
        their entries lead to. */
    bool makerNoteMayReach (const ByteSource& source, const ByteRange& block, const MakerNote& makerNote,
                            const std::vector<ByteRange>& targets);
}
