/*
 * Walks the chunks from just after the 8-byte signature to IEND and collects those that hold Exif.
 * eXIf data becomes a block that also carries its chunk's position, and a text chunk whose data
 * starts with one of two raw profile keywords becomes an opaque block. Reaching IEND is the one
 * way to succeed, even when no block was found.
 */
#include "ExifBlocks_int.h"

namespace ExifBlockLocator::Internal
{
    /** PNG: every eXIf chunk, in chunk order, up to IEND. A raw profile
        text chunk holding Exif is decoded too, but from hex text. */
    Location locateInPng (const ByteSource& source)
    {
        Location location;
        Reader in (source, location);

        if (! in.read (0, 8))
            return failure ("not a PNG file");

        for (std::uint64_t pos = 8;;)
        {
            const auto header = in.read (pos, 8);

            if (! header)
                return failure ("the PNG file ends without an IEND chunk");

            const std::uint64_t length = bigEndian32 (*header, 0);
            const auto data = pos + 8;

            if (length > 0x7fffffff || length > in.size() - data)
                return failure ("a PNG chunk runs past the end of the file");

            if (matches (*header, 4, "IEND", 4))
                return location;

            if (matches (*header, 4, "eXIf", 4))
            {
                auto block = blockOf ({ data, length }, true);
                block.pngChunk = pos;
                location.blocks.push_back (block);
            }
            else if (matches (*header, 4, "tEXt", 4) || matches (*header, 4, "zTXt", 4) || matches (*header, 4, "iTXt", 4))
            {
                // Both keywords are 21 bytes long. A shorter chunk is read just to the end of its
                // data, so its CRC is not taken for text.
                const auto keyword = in.read (data, (std::size_t) std::min<std::uint64_t> (length, 21));

                if (keyword && (matches (*keyword, 0, "Raw profile type exif", 21) || matches (*keyword, 0, "Raw profile type APP1", 21)))
                {
                    auto block = blockOf ({ data, length }, true);
                    block.opaque = true;
                    location.blocks.push_back (block);
                }
            }

            // The 4 bytes after the data are the CRC: a chunk at 8 with 10 bytes of data puts the
            // next one at 30.
            pos = data + length + 4;

            if (pos > in.size())
                return failure ("a PNG chunk runs past the end of the file");
        }
    }
}
