/*
 * Walks the boxes of a JPEG 2000 file from header to header, sorting what it meets into Exif
 * blocks and structure. Each header is a big-endian length and a type; jp2h is entered for its
 * sub-boxes, uuid boxes are checked for the Exif id, and other types are stepped over. A header
 * that cannot be read whole or a length of 0 ends the walk and keeps what was found, while a box
 * that does not fit fails the whole file.
 */
#include "ExifBlocks_int.h"

namespace ExifBlockLocator::Internal
{
    /** JPEG 2000: every uuid box with the Exif id, whose TIFF data
        starts at once or after "Exif\0\0". A box with 8 bytes or fewer
        makes exiv2 forget what it decoded before. */
    Location locateInJp2 (const ByteSource& source)
    {
        Location location;
        Reader in (source, location);

        if (! in.read (0, 12))
            return failure ("not a JPEG 2000 file");

        int boxes = 0;

        // Boxes and sub-boxes share this count. The old value is compared, so 1001 headers pass
        // and the next one fails.
        const auto tooManyBoxes = [&boxes] { return boxes++ > 1000; };

        for (std::uint64_t start = 12;;)
        {
            const auto header = in.read (start, 8);

            if (! header)
                return location;

            if (tooManyBoxes())
                return failure ("the JPEG 2000 file has too many boxes");

            const std::uint64_t length = bigEndian32 (*header, 0);
            const auto type = bigEndian32 (*header, 4);

            if (length > in.size() - start)
                return failure ("a JPEG 2000 box runs past the end of the file");

            if (length == 0)
                return location;

            if (type == 0x6a703268) // jp2h: exiv2 reads sub-boxes until one has length 0
            {
                // This walk has its own position and is not held to the jp2h box's length; the
                // outer walk goes on from start + length wherever it ends.
                for (auto at = start + 8;;)
                {
                    const auto sub = in.read (at, 8);

                    if (! sub || bigEndian32 (*sub, 0) == 0)
                        break;

                    if (tooManyBoxes())
                        return failure ("the JPEG 2000 file has too many boxes");

                    const std::uint64_t subLength = bigEndian32 (*sub, 0);

                    if (subLength > in.size())
                        return failure ("a JPEG 2000 box is longer than the file");

                    if (bigEndian32 (*sub, 4) == 0x636f6c72 && subLength != 15) // colr
                    {
                        if (subLength + 8 > in.size() - (at + 8))
                            return failure ("a JPEG 2000 colour box runs past the end of the file");

                        // The range is longer than the box's content: for a sub-box of 100 bytes
                        // at 200 it runs from 208 to 316, 16 bytes past the box's end.
                        in.note ({ at + 8, subLength + 8 });
                    }
                    else if (bigEndian32 (*sub, 4) == 0x69686472) // ihdr
                    {
                        in.note ({ at + 8, 16 });
                    }

                    if (subLength > in.size() - at)
                        return failure ("a JPEG 2000 box runs past the end of the file");

                    at += subLength;
                }
            }
            else if (type == 0x75756964) // uuid
            {
                if (const auto uuid = in.read (start + 8, 16))
                {
                    if (matches (*uuid, 0, "JpgTiffExif->JP2", 16))
                    {
                        if (length < 24)
                            return failure ("a JPEG 2000 Exif box is too short");

                        const ByteRange data { start + 24, length - 24 };
                        // Peeked, not read: read would note all of the data as structure, and the
                        // block found in it would then overlap a protected range.
                        const auto bytes = in.peek (data.start, (std::size_t) data.size);

                        if (! bytes)
                            return failure ("a JPEG 2000 box runs past the end of the file");

                        if (data.size > 8)
                        {
                            std::optional<std::size_t> at;

                            // TIFF data opens with II or MM, its byte order mark; the size test
                            // above ensures both bytes exist.
                            if ((*bytes)[0] == (*bytes)[1] && ((*bytes)[0] == 'I' || (*bytes)[0] == 'M'))
                                at = 0;
                            else if (const auto exifHeader = find (*bytes, "Exif\0\0", 6))
                                at = *exifHeader + 6;

                            if (at)
                            {
                                // What precedes the TIFF header is structure. If 100 bytes of data
                                // begin with the Exif prefix, 6 go here and the block gets 94.
                                location.structure.push_back ({ data.start, *at });
                                location.blocks.push_back (blockOf ({ data.start + *at, data.size - *at }, true));
                            }
                            else
                            {
                                location.structure.push_back (data);
                            }
                        }
                        else
                        {
                            location.structure.push_back (data);
                            // Blocks from later boxes can still be added after this.
                            discardBlocks (location);
                        }
                    }
                    else if (length > 24)
                    {
                        // Other uuid content is protected whole; the length test keeps the
                        // subtraction from wrapping.
                        location.structure.push_back ({ start + 24, length - 24 });
                    }
                }
            }

            start += length;
        }
    }
}
