/*
 * Steps over a Photoshop file's header and colour data, then walks the image resource records
 * while counting down the bytes left in their section. The data of each 0x0422 record becomes an
 * Exif block; other data is noted as structure. The walk ends without failure when the count
 * reaches zero or at a record with an unfamiliar signature, but a record that overruns the section
 * or the file makes the whole search fail.
 */
#include "ExifBlocks_int.h"

namespace ExifBlockLocator::Internal
{
    namespace
    {
        bool isPhotoshopResource (const Bytes& bytes)
        {
            return matches (bytes, 0, "8BIM", 4) || matches (bytes, 0, "AgHg", 4)
                || matches (bytes, 0, "DCSR", 4) || matches (bytes, 0, "PHUT", 4);
        }
    }

    /** Photoshop: every ExifInfo image resource (0x0422). exiv2 gives up
        on a file with one that is not TIFF. */
    Location locateInPsd (const ByteSource& source)
    {
        Location location;
        Reader in (source, location);

        const auto header = in.read (0, 30);

        if (! header)
            return failure ("not a Photoshop file");

        const auto colourData = (std::uint64_t) bigEndian32 (*header, 26);
        const auto lengthAt = 30 + colourData;
        const auto lengthBytes = in.read (lengthAt, 4);

        if (! lengthBytes)
            return failure ("the Photoshop file ends before its image resources");

        std::uint64_t remaining = bigEndian32 (*lengthBytes, 0);

        if (remaining >= in.size())
            return failure ("the Photoshop image resources are longer than the file");

        for (auto pos = lengthAt + 4; remaining > 0;)
        {
            if (remaining < 8)
                return failure ("a Photoshop image resource runs past its section");

            remaining -= 8;
            const auto resource = in.read (pos, 8);

            if (! resource)
                return failure ("a Photoshop image resource runs past the end of the file");

            if (! isPhotoshopResource (*resource))
                break;

            const auto id = bigEndian16 (*resource, 4);
            // The 8 bytes just read already hold the name's length byte and one byte more, so what
            // is left of the padded name is the length rounded down to even: 3 leaves 2 bytes, 4
            // leaves 4.
            const std::uint64_t nameLength = (unsigned char) (*resource)[6] & ~1u;

            if (nameLength > remaining)
                return failure ("a Photoshop image resource runs past its section");

            remaining -= nameLength;

            if (remaining < 4)
                return failure ("a Photoshop image resource runs past its section");

            remaining -= 4;
            const auto sizeBytes = in.read (pos + 8 + nameLength, 4);

            if (! sizeBytes)
                return failure ("a Photoshop image resource runs past the end of the file");

            const std::uint64_t size = bigEndian32 (*sizeBytes, 0);
            const auto data = pos + 8 + nameLength + 4;

            // min keeps the subtraction from wrapping when data lies past the end of the file.
            if (size > remaining || size > in.size() - std::min (data, in.size()))
                return failure ("a Photoshop image resource runs past its section");

            if (id == 0x0422)
            {
                const ByteRange range { data, size };

                // An empty resource skips the TIFF check and still counts as a block.
                if (size > 0 && ! TiffStructure::readHeader (source, range))
                    return failure ("exiv2 cannot read a Photoshop Exif resource");

                location.blocks.push_back (blockOf (range, true));
            }
            else if (size > 0)
            {
                location.structure.push_back ({ data, size });
            }

            // Data is padded to an even length, so 5 bytes take up 6, and the pad byte has to fit
            // in the section too.
            const auto padded = (size + 1) & ~std::uint64_t (1);

            if (padded > remaining)
                return failure ("a Photoshop image resource runs past its section");

            remaining -= padded;
            pos = data + padded;
        }

        return location;
    }
}
