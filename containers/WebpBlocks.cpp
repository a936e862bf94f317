/*
 * Walks the chunks of a WebP file and records what each EXIF chunk holds. A payload is split at
 * the TIFF header found in it: the bytes before count as structure, the rest becomes a block.
 * Lengths are checked before they are used, so a chunk that claims more than the file holds ends
 * the search with a failure.
 */
#include "ExifBlocks_int.h"

namespace ExifBlockLocator::Internal
{
    /** WebP: every EXIF chunk (any case). exiv2 looks for the TIFF
        header anywhere in the chunk, and forgets everything decoded so
        far when it finds none. */
    Location locateInWebp (const ByteSource& source)
    {
        Location location;
        Reader in (source, location);

        const auto header = in.read (0, 12);

        if (! header)
            return failure ("not a WebP file");

        const auto end = (std::uint64_t) littleEndian32 (*header, 4) + 8;

        if (end > in.size())
            return failure ("the WebP file is shorter than its header says");

        const auto isChunk = [] (const Bytes& id, const char* name)
        {
            for (int i = 0; i < 4; ++i)
                if (std::toupper ((unsigned char) id[(std::size_t) i]) != name[i])
                    return false;

            return true;
        };

        for (std::uint64_t pos = 12; pos < end;)
        {
            const auto chunk = in.read (pos, 8);

            if (! chunk)
                return failure ("a WebP chunk runs past the end of the file");

            const std::uint64_t size = littleEndian32 (*chunk, 4);
            const auto payload = pos + 8;

            if (payload > end || size > end - payload)
                return failure ("a WebP chunk runs past the end of the file");

            if (isChunk (*chunk, "EXIF"))
            {
                const auto data = in.peek (payload, (std::size_t) size);

                if (! data)
                    return failure ("a WebP chunk runs past the end of the file");

                // The patterns are tried in turn, so an earlier one wins even over a later one
                // that sits nearer the payload's start.
                auto at = find (*data, "\xff\x01\xff\xe1", 4);

                if (! at)
                    at = find (*data, "\xff\x01\xff\xe1\0\0", 6);

                if (! at)
                    at = find (*data, "II*", 3);

                if (! at)
                    at = find (*data, "MM\0*", 4);

                if (at)
                {
                    // With the payload at 20, a size of 100 and the header at 6, the structure
                    // gets bytes 20 to 25 and the block starts at 26 with 94 bytes.
                    location.structure.push_back ({ payload, *at });
                    location.blocks.push_back (blockOf ({ payload + *at, size - *at }, true));
                }
                else
                {
                    location.structure.push_back ({ payload, size });
                    discardBlocks (location);
                }
            }

            pos = payload + size;

            // Chunks start at even positions: 5 bytes at 20 end at 25, so the next chunk is read
            // at 26.
            if (pos % 2 != 0)
                ++pos;
        }

        return location;
    }
}
