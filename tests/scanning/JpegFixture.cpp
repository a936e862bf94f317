/*
 * Assembles JPEG test files as byte strings from the inside out: a TIFF block is laid out first,
 * wrapped into a marker segment, and the segments are joined behind the start marker. Each builder
 * appends to a growing string, so a position inside a TIFF block is the string's size at that
 * moment; offsets not yet known are written as zeros and patched once their target is reached.
 * TIFF numbers follow the block's byte order, while segment lengths are big-endian regardless of
 * it. Nothing is validated, so malformed input comes out as given.
 */
#include "JpegFixture.h"

namespace JpegFixture
{
    namespace
    {
        // Appends the low width bytes of value and drops higher bits. 0x8769 with width 2 becomes
        // 69 87 in little-endian order and 87 69 in big-endian order.
        void put (Bytes& out, std::uint32_t value, int width, bool littleEndian)
        {
            for (int i = 0; i < width; ++i)
            {
                const auto shift = 8 * (littleEndian ? i : width - 1 - i);
                out.push_back ((char) ((value >> shift) & 0xff));
            }
        }

        // Overwrites bytes that are already there, so the size and all positions noted earlier
        // stay valid.
        void patch (Bytes& out, size_t at, std::uint32_t value, int width, bool littleEndian)
        {
            Bytes bytes;
            put (bytes, value, width, littleEndian);
            out.replace (at, (size_t) width, bytes);
        }

        /** Writes a directory at the end of out, its long values after it.
            Returns where each entry's value field lies. */
        std::vector<size_t> writeDirectory (Bytes& out, const std::vector<Entry>& entries, bool littleEndian)
        {
            // Offsets are counted from the start of out, so out must hold the TIFF block alone,
            // beginning with its header.
            std::vector<size_t> valueFields;
            put (out, (std::uint32_t) entries.size(), 2, littleEndian);

            for (const auto& entry : entries)
            {
                put (out, entry.tag, 2, littleEndian);
                put (out, entry.type, 2, littleEndian);
                put (out, entry.count, 4, littleEndian);
                valueFields.push_back (out.size());

                // A value of up to four bytes sits in the field itself, padded with zeros. Longer
                // ones leave four zeros here to be patched below. With an explicit offset the
                // value's bytes are not written at all.
                auto inline4 = entry.value.size() <= 4 && ! entry.explicitOffset ? entry.value : Bytes();
                inline4.resize (4, '\0');
                out += inline4;
            }

            put (out, 0, 4, littleEndian); // no next directory

            for (size_t i = 0; i < entries.size(); ++i)
            {
                const auto& entry = entries[i];

                if (entry.explicitOffset)
                    patch (out, valueFields[i], entry.offset, 4, littleEndian);
                else if (entry.value.size() > 4)
                {
                    // The size before appending is where the value will start. With three entries
                    // in a directory at 8, the first long value lies at 8 + 2 + 3 * 12 + 4 = 50.
                    // Values are not padded, so a ten-byte and a nine-byte value end at the odd
                    // offset 69.
                    patch (out, valueFields[i], (std::uint32_t) out.size(), 4, littleEndian);
                    out += entry.value;
                }
            }

            return valueFields;
        }
    }

    Bytes Tiff::build()
    {
        // The length is passed because the literal contains a NUL, which would otherwise end the
        // string early.
        Bytes out = littleEndian ? Bytes ("II*\0", 4) : Bytes ("MM\0*", 4);
        put (out, 8, 4, littleEndian);

        // The pointer entry goes into a copy, so building twice does not add it to ifd0 twice.
        auto directory = ifd0;
        const bool hasExif = ! exifIfd.empty() || ! makerNote.empty();

        // Added last, so that its value field is fields.back() below.
        if (hasExif)
            directory.push_back ({ 0x8769, 4, 1, Bytes ("\0\0\0\0", 4) });

        const auto fields = writeDirectory (out, directory, littleEndian);

        if (hasExif)
        {
            // IFD0 and its long values are complete here, so the end of the block is where the
            // Exif directory starts.
            patch (out, fields.back(), (std::uint32_t) out.size(), 4, littleEndian);

            auto exifEntries = exifIfd;

            if (! makerNote.empty())
                exifEntries.push_back ({ 0x927c, 7, (std::uint32_t) makerNote.size(), makerNote });

            const auto exifFields = writeDirectory (out, exifEntries, littleEndian);

            if (! makerNote.empty())
            {
                // For a maker note longer than four bytes the field now holds its offset, which is
                // read back in the block's byte order. The unsigned casts keep bytes above 0x7f
                // from being sign-extended.
                const auto at = (size_t) exifFields.back();
                makerNoteAt = (std::uint32_t) (littleEndian ? ((unsigned char) out[at] | ((unsigned char) out[at + 1] << 8)
                                                              | ((unsigned char) out[at + 2] << 16) | ((std::uint32_t) (unsigned char) out[at + 3] << 24))
                                                            : (((std::uint32_t) (unsigned char) out[at] << 24) | ((unsigned char) out[at + 1] << 16)
                                                              | ((unsigned char) out[at + 2] << 8) | (unsigned char) out[at + 3]));
            }
        }

        return out;
    }

    Bytes bigEndian16 (std::uint32_t value)
    {
        Bytes out;
        put (out, value, 2, false);
        return out;
    }

    Bytes bigEndian32 (std::uint32_t value)
    {
        Bytes out;
        put (out, value, 4, false);
        return out;
    }

    Bytes segment (int marker, const Bytes& payload)
    {
        // The length counts its own two bytes but not the marker: a nine-byte payload gives 00 0b.
        // Payloads above 65533 bytes would wrap the 16-bit length.
        return Bytes ("\xff", 1) + (char) marker + bigEndian16 ((std::uint32_t) payload.size() + 2) + payload;
    }

    Bytes exifSegment (const Bytes& tiffBlock)
    {
        return segment (0xe1, Bytes ("Exif\0\0", 6) + tiffBlock);
    }

    Bytes xmpSegment (const Bytes& packet)
    {
        return segment (0xe1, Bytes ("http://ns.adobe.com/xap/1.0/\0", 29) + packet);
    }

    Bytes iccSegment (int chunk, int chunks, const Bytes& profile)
    {
        return segment (0xe2, Bytes ("ICC_PROFILE\0", 12) + (char) chunk + (char) chunks + profile);
    }

    Bytes comment (const Bytes& text)
    {
        return segment (0xfe, text);
    }

    // Ends with the end-of-image marker, so it belongs last among the parts. There are no
    // quantisation or Huffman tables: the result suits header parsing, not decoding.
    Bytes imageData()
    {
        // 8 bits, 16 x 16 pixels, one component.
        const auto frame = segment (0xc0, Bytes ("\x08\x00\x10\x00\x10\x01\x01\x11\x00", 9));
        const auto scan = segment (0xda, Bytes ("\x01\x01\x00\x00\x3f\x00", 6));
        return frame + scan + Bytes ("\x12\x34\x56\x78\xff\xd9", 6);
    }

    Bytes jpeg (const std::vector<Bytes>& parts)
    {
        Bytes out ("\xff\xd8", 2);

        for (const auto& part : parts)
            out += part;

        return out;
    }

    Tiff describedTiff (const Bytes& textWithNul)
    {
        Tiff tiff;
        // The entry's count is the text's size, so the caller's text must bring its own NUL. The
        // tags ascend, and the Exif pointer that build() appends keeps them sorted.
        tiff.ifd0 = { Entry::ascii (0x010e, textWithNul), Entry::ascii (0x010f, Bytes ("Lintwick\0", 9)) };
        tiff.exifIfd = { { 0x9000, 7, 4, Bytes ("0230", 4) } };
        return tiff;
    }
}
