/*
 * Cuts the ImageDescription entry out of an image's Exif directory in a copy of the file's bytes,
 * without changing their number. A locator for the container finds the TIFF block, and the
 * directory is then checked, searched and closed up inside it. Offsets read from the TIFF data
 * count from the block's start, so base is added at each access and limits are compared with the
 * block's size. Edits come before the PNG checksum, which is computed over their result.
 */
#include "DescriptionEntryEraser.h"

#include <exiv2/webpimage.hpp>

#include <array>
#include <cstring>

namespace DescriptionEntryEraser
{
    namespace
    {
        /** Where a file's Exif TIFF data lies. In a PNG its chunk's CRC
            covers it and must be computed again. */
        struct TiffBlock
        {
            size_t start = 0, size = 0;
            std::optional<size_t> pngChunkStart;
        };

        // Takes the most significant byte first, whichever end that is: 0e 01 read as
        // little-endian gives 0x010e. The cast to unsigned char keeps bytes from 0x80 up from
        // being sign-extended. There is no bounds check here, so callers must have made sure that
        // width bytes exist at this position.
        std::uint32_t readUnsigned (const Bytes& bytes, size_t at, int width, bool littleEndian)
        {
            std::uint32_t value = 0;

            for (int i = 0; i < width; ++i)
            {
                const auto byte = (std::uint32_t) (unsigned char) bytes[at + (size_t) (littleEndian ? width - 1 - i : i)];
                value = (value << 8) | byte;
            }

            return value;
        }

        // The counterpart of readUnsigned, with the same duty on the caller to check the bounds.
        // Bits of value above width bytes are dropped.
        void writeUnsigned (Bytes& bytes, size_t at, int width, bool littleEndian, std::uint32_t value)
        {
            for (int i = 0; i < width; ++i)
            {
                const auto shift = 8 * (littleEndian ? i : width - 1 - i);
                bytes[at + (size_t) i] = (char) ((value >> shift) & 0xff);
            }
        }

        /** Where the first "Exif\0\0" APP1 segment's TIFF data lies, the one
            that exiv2 reads; none when the segments end first. */
        std::optional<TiffBlock> exifBlockOfJpeg (const Bytes& bytes)
        {
            const auto byteAt = [&bytes] (size_t i) { return (unsigned char) bytes[i]; };

            if (bytes.size() < 4 || byteAt (0) != 0xff || byteAt (1) != 0xd8)
                return {};

            size_t pos = 2;

            while (pos + 4 <= bytes.size())
            {
                if (byteAt (pos) != 0xff)
                    return {};

                // A marker may be preceded by extra 0xff fill bytes. This stops at the last of
                // them, so that the marker code is at pos + 1.
                while (pos + 1 < bytes.size() && byteAt (pos + 1) == 0xff)
                    ++pos;

                // Skipping fill bytes moved pos, so the loop's own bounds check no longer covers
                // the marker and length read below.
                if (pos + 4 > bytes.size())
                    return {};

                const auto marker = byteAt (pos + 1);

                // End of image or start of scan: compressed image data follows the latter, which
                // cannot be walked as segments.
                if (marker == 0xd9 || marker == 0xda)
                    return {};

                // These markers stand alone, with no length field after them.
                if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
                {
                    pos += 2;
                    continue;
                }

                const auto length = (size_t) ((byteAt (pos + 2) << 8) | byteAt (pos + 3));

                // The length counts its own two bytes but not the marker's, so a value below 2 is
                // malformed.
                if (length < 2 || pos + 2 + length > bytes.size())
                    return {};

                // The TIFF data follow two marker bytes, two length bytes and the six-byte prefix.
                // A segment at 2 with length 100 gives start 12 and size 92. Requiring a length of
                // at least 8 keeps the size from wrapping below zero.
                if (marker == 0xe1 && length >= 8 && std::memcmp (bytes.data() + pos + 4, "Exif\0\0", 6) == 0)
                    return TiffBlock { pos + 10, length - 8, {} };

                pos += 2 + length;
            }

            return {};
        }

        std::uint32_t bigEndianAt (const Bytes& bytes, size_t at)
        {
            return readUnsigned (bytes, at, 4, false);
        }

        /** The first eXIf chunk of a PNG. */
        std::optional<TiffBlock> exifBlockOfPng (const Bytes& bytes)
        {
            static constexpr char signature[] = "\x89PNG\r\n\x1a\n";

            if (bytes.size() < 8 || std::memcmp (bytes.data(), signature, 8) != 0)
                return {};

            for (size_t pos = 8; pos + 12 <= bytes.size();)
            {
                const auto length = (size_t) bigEndianAt (bytes, pos);

                // The 12 bytes are the chunk's length, type and CRC fields. The loop condition
                // guarantees they fit, so the subtraction cannot wrap, and a chunk accepted here
                // has its CRC inside the file too.
                if (length > bytes.size() - pos - 12)
                    return {};

                if (std::memcmp (bytes.data() + pos + 4, "eXIf", 4) == 0)
                    return TiffBlock { pos + 8, length, pos };

                if (std::memcmp (bytes.data() + pos + 4, "IEND", 4) == 0)
                    return {};

                pos += 12 + length;
            }

            return {};
        }

        /** The first EXIF chunk of a WebP, past an "Exif\0\0" prefix that
            some writers put there. */
        std::optional<TiffBlock> exifBlockOfWebp (const Bytes& bytes)
        {
            if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WEBP", 4) != 0)
                return {};

            for (size_t pos = 12; pos + 8 <= bytes.size();)
            {
                const auto length = (size_t) readUnsigned (bytes, pos + 4, 4, true);

                if (length > bytes.size() - pos - 8)
                    return {};

                if (std::memcmp (bytes.data() + pos, "EXIF", 4) == 0)
                {
                    if (length >= 6 && std::memcmp (bytes.data() + pos + 8, "Exif\0\0", 6) == 0)
                        return TiffBlock { pos + 14, length - 6, {} };

                    return TiffBlock { pos + 8, length, {} };
                }

                // RIFF pads chunks to an even size without counting the pad byte: a length of 5
                // takes 8 + 5 + 1 = 14 bytes.
                pos += 8 + length + (length & 1);
            }

            return {};
        }

        // The CRC-32 that PNG uses, a byte at a time through a table. The table is built on the
        // first call, and C++ makes that initialisation happen once even when threads race for it.
        std::uint32_t crc32Of (const char* data, size_t size)
        {
            static const auto table = []
            {
                std::array<std::uint32_t, 256> t {};

                for (std::uint32_t n = 0; n < 256; ++n)
                {
                    auto c = n;

                    for (int k = 0; k < 8; ++k)
                        c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;

                    t[n] = c;
                }

                return t;
            }();

            std::uint32_t crc = 0xffffffffu;

            for (size_t i = 0; i < size; ++i)
                crc = table[(crc ^ (unsigned char) data[i]) & 0xff] ^ (crc >> 8);

            return crc ^ 0xffffffffu;
        }
    }

    /** The bytes with the first ImageDescription entry taken out of the
        TIFF block's IFD0, the entries after it moved up, the freed slot
        and the description's own text zeroed. None when the structure is
        not as expected; exiv2's writer is used then. */
    std::optional<Bytes> withoutDescriptionEntry (const Bytes& original, int imageType)
    {
        std::optional<TiffBlock> block;

        if (imageType == Exiv2::ImageType::jpeg)
            block = exifBlockOfJpeg (original);
        else if (imageType == Exiv2::ImageType::png)
            block = exifBlockOfPng (original);
        else if (imageType == Exiv2::ImageType::webp)
            block = exifBlockOfWebp (original);
        else if (imageType == Exiv2::ImageType::tiff || imageType == Exiv2::ImageType::cr2 || imageType == Exiv2::ImageType::orf)
            block = TiffBlock { 0, original.size(), {} };

        // The byte order mark, the magic number and the IFD0 offset take 8 bytes, which the reads
        // below rely on.
        if (! block || block->size < 8)
            return {};

        Bytes bytes (original);
        const auto base = block->start;
        const auto size = block->size;

        const bool littleEndian = bytes[base] == 'I' && bytes[base + 1] == 'I';

        if (! littleEndian && ! (bytes[base] == 'M' && bytes[base + 1] == 'M'))
            return {};

        const auto magic = readUnsigned (bytes, base + 2, 2, littleEndian);

        if (magic != 42 && magic != 0x4f52 && magic != 0x5352) // TIFF, Olympus "RO" and "RS"
            return {};

        const auto ifd = (size_t) readUnsigned (bytes, base + 4, 4, littleEndian);

        // An offset below 8 would put the directory over the header; the two bytes are the entry
        // count.
        if (ifd < 8 || ifd + 2 > size)
            return {};

        const auto count = (size_t) readUnsigned (bytes, base + ifd, 2, littleEndian);
        const auto entries = ifd + 2;
        // Three entries in a directory at 8 start at 10 and end at 10 + 36 + 4 = 50.
        const auto end = entries + 12 * count + 4; // the entries and the next-IFD offset

        if (count == 0 || end > size)
            return {};

        constexpr std::uint32_t descriptionTag = 0x010e;
        // A value of count means not found. It also stops the loop at the first match.
        size_t found = count;

        for (size_t i = 0; i < count && found == count; ++i)
            if (readUnsigned (bytes, base + entries + 12 * i, 2, littleEndian) == descriptionTag)
                found = i;

        if (found == count)
            return {};

        const auto entry = entries + 12 * found;
        const auto type = readUnsigned (bytes, base + entry + 2, 2, littleEndian);
        // Held in 64 bits, because a 32-bit count times a size of up to 8 would overflow 32 bits.
        const auto valueCount = (std::uint64_t) readUnsigned (bytes, base + entry + 4, 4, littleEndian);
        const auto valueOffset = (std::uint64_t) readUnsigned (bytes, base + entry + 8, 4, littleEndian);

        // The text lies outside the entry when it is longer than 4 bytes;
        // it is zeroed unless another IFD0 entry points into it.
        static constexpr int typeSizes[] = { 0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4 };
        // An unknown type gets size 0, which makes zeroValue false: the entry still goes, but the
        // bytes it may point to are left alone.
        const auto typeSize = type < std::size (typeSizes) ? (std::uint64_t) typeSizes[type] : 0;
        const auto valueSize = valueCount * typeSize;
        bool zeroValue = valueSize > 4 && valueOffset + valueSize <= size;

        for (size_t i = 0; i < count && zeroValue; ++i)
        {
            if (i == found)
                continue;

            const auto at = base + entries + 12 * i;
            const auto otherType = readUnsigned (bytes, at + 2, 2, littleEndian);
            const auto otherSize = (std::uint64_t) readUnsigned (bytes, at + 4, 4, littleEndian)
                                 * (otherType < std::size (typeSizes) ? (std::uint64_t) typeSizes[otherType] : 1);
            const auto otherOffset = (std::uint64_t) readUnsigned (bytes, at + 8, 4, littleEndian);

            // Both ranges are half-open, so ranges that only touch do not count. A text at 100 to
            // 130 and a value at 120 to 140 overlap, as 120 < 130 and 100 < 140, and the text then
            // stays.
            if (otherSize > 4 && otherOffset < valueOffset + valueSize && valueOffset < otherOffset + otherSize)
                zeroValue = false;
        }

        if (zeroValue)
            std::fill_n (bytes.begin() + (std::ptrdiff_t) (base + valueOffset), (size_t) valueSize, '\0');

        // Move the later entries and the next-IFD offset up by one slot.
        const auto entryStart = bytes.begin() + (std::ptrdiff_t) (base + entry);
        const auto blockEnd = bytes.begin() + (std::ptrdiff_t) (base + end);
        // Copying forwards is right for overlapping ranges when the destination lies before the
        // source. With three entries from 10 and the second removed, bytes 34 to 50 move to 22,
        // the next-IFD offset lands at 34, directly after the two entries left, and 38 to 50 are
        // zeroed.
        std::copy (entryStart + 12, blockEnd, entryStart);
        std::fill (blockEnd - 12, blockEnd, '\0');
        writeUnsigned (bytes, base + ifd, 2, littleEndian, (std::uint32_t) (count - 1));

        if (block->pngChunkStart)
        {
            const auto chunkType = *block->pngChunkStart + 4;
            // PNG's CRC covers the chunk type and the data but not the length field, hence size +
            // 4 bytes from the type on. It is stored big-endian right after the data, whatever
            // byte order the TIFF block uses. Any edit to the block after this point would make it
            // stale.
            writeUnsigned (bytes, base + size, 4, false, crc32Of (bytes.data() + chunkType, size + 4));
        }

        return bytes;
    }
}
