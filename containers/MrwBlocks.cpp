/*
 * Walks the chain of tagged blocks between an 8-byte file header and the end offset that header
 * gives, and returns the data of the first block tagged TTW as the Exif block.
 */
#include "ExifBlocks_int.h"

namespace ExifBlockLocator::Internal
{
    /** Minolta MRW: the TTW block among the blocks after the header. */
    Location locateInMrw (const ByteSource& source)
    {
        Location location;
        Reader in (source, location);

        const auto header = in.read (0, 8);

        if (! header)
            return failure ("not an MRW file");

        const std::uint64_t end = bigEndian32 (*header, 4);
        // pos stands just after the current block's own 8-byte header and stays at or below end,
        // so end - pos cannot wrap. A first block of 24 bytes moves it from 16 to 40, then to 48,
        // past the next header.
        std::uint64_t pos = 16;

        if (pos > end)
            return failure ("the MRW header is too short");

        auto block = in.read (8, 8);

        while (block && ! matches (*block, 1, "TTW", 3))
        {
            const std::uint64_t size = bigEndian32 (*block, 4);

            if (size > end - pos)
                return failure ("an MRW block runs past the header");

            pos += size;

            if (8 > end - pos)
                return failure ("the MRW header has no TTW block");

            pos += 8;
            block = in.read (pos - 8, 8);
        }

        if (! block)
            return failure ("the MRW header has no TTW block");

        const std::uint64_t size = bigEndian32 (*block, 4);

        if (size > in.size() - pos)
            return failure ("the MRW's TTW block runs past the end of the file");

        location.blocks.push_back (blockOf ({ pos, size }, true));
        return location;
    }
}
