/*
 * Finds the byte ranges that hold Photoshop image resources, in a JPEG's APP13 segments or in a
 * Photoshop file's own section, and splits such a range into its records. A caller gets ranges
 * from blocksInJpeg or blockInPsd and hands each to resourcesIn, which answers with offsets into
 * the same source. On a short read blocksInJpeg keeps what it has found so far, while the other
 * two return nothing.
 */
#include "PhotoshopResources.h"

#include "JpegSegments.h"

#include <cstring>

namespace PhotoshopResources
{
    namespace
    {
        std::uint32_t bigEndianAt (const ByteSource::Bytes& bytes, size_t at, size_t count)
        {
            std::uint32_t value = 0;

            for (size_t i = 0; i < count; ++i)
                value = (value << 8) | (unsigned char) bytes[at + i];

            return value;
        }

        bool isSignature (const char* bytes)
        {
            for (const auto* signature : { "8BIM", "AgHg", "DCSR", "PHUT" })
                if (std::memcmp (bytes, signature, 4) == 0)
                    return true;

            return false;
        }
    }

    std::vector<ByteRange> blocksInJpeg (const ByteSource& source)
    {
        std::vector<ByteRange> blocks;
        // sizeof also counts the NUL that the compiler adds, which is taken off; the NUL written
        // in the literal belongs to the signature, which makes 14 bytes.
        constexpr std::uint64_t signatureSize = sizeof (JpegSegments::photoshopSignature) - 1;
        const auto start = source.read (0, 2);

        if (start.size() != 2 || (unsigned char) start[0] != 0xff || (unsigned char) start[1] != 0xd8)
            return {};

        for (std::uint64_t position = 2;;)
        {
            const auto header = source.read (position, 2);

            if (header.size() != 2 || (unsigned char) header[0] != 0xff)
                return blocks;

            const int marker = (unsigned char) header[1];

            if (marker == 0xff) // a fill byte
            {
                ++position;
                continue;
            }

            if (JpegSegments::endsWalk (marker))
                return blocks;

            // These markers stand alone. Reading a length after one would take the next segment's
            // bytes for a size.
            if ((marker >= 0xd0 && marker <= 0xd8) || marker == 0x01)
            {
                position += 2;
                continue;
            }

            const auto lengthBytes = source.read (position + 2, 2);

            if (lengthBytes.size() != 2)
                return blocks;

            const auto length = bigEndianAt (lengthBytes, 0, 2);

            if (length < 2)
                return blocks;

            // length counts its own two bytes, so a segment of length 100 gives a range of 84
            // bytes, and one of exactly 16 an empty range.
            if (marker == JpegSegments::app13 && length >= 2 + signatureSize
                && source.read (position + 4, signatureSize) == ByteSource::Bytes (JpegSegments::photoshopSignature,
                                                                                  JpegSegments::photoshopSignature + signatureSize))
                blocks.push_back ({ position + 4 + signatureSize, length - 2 - signatureSize });

            position += 2 + length;
        }
    }

    std::optional<ByteRange> blockInPsd (const ByteSource& source)
    {
        const auto header = source.read (0, 30);

        if (header.size() != 30 || std::memcmp (header.data(), "8BPS", 4) != 0)
            return {};

        const std::uint64_t lengthAt = 30 + bigEndianAt (header, 26, 4);
        const auto lengthBytes = source.read (lengthAt, 4);

        if (lengthBytes.size() != 4)
            return {};

        const ByteRange block { lengthAt + 4, bigEndianAt (lengthBytes, 0, 4) };

        if (block.end() > source.size())
            return {};

        return block;
    }

    std::optional<std::vector<Resource>> resourcesIn (const ByteSource& source, ByteRange block)
    {
        std::vector<Resource> resources;

        // The smallest record takes 12 bytes: signature 4, id 2, an empty name 2 and size 4. Fewer
        // bytes left over end the run without failure.
        for (auto position = block.start; position + 12 <= block.end();)
        {
            const auto head = source.read (position, 7);

            if (head.size() != 7)
                return {};

            if (! isSignature (head.data()))
                break;

            Resource resource;
            resource.id = (std::uint16_t) bigEndianAt (head, 4, 2);

            // The name's length byte and the name, padded to an even length.
            const std::uint64_t nameSize = ((unsigned char) head[6] + 2u) & ~1u;
            // An empty name takes 2 bytes and a 4-byte name 6, which puts the size field 8 or 12
            // bytes from the record's start.
            const auto sizeAt = position + 6 + nameSize;

            if (sizeAt + 4 > block.end())
                return {};

            const auto sizeBytes = source.read (sizeAt, 4);

            if (sizeBytes.size() != 4)
                return {};

            resource.data = { sizeAt + 4, bigEndianAt (sizeBytes, 0, 4) };

            if (resource.data.size > block.end() - resource.data.start)
                return {};

            resources.push_back (resource);
            // An odd size is followed by a pad byte. If the block ends without it, position passes
            // the end by one and the loop stops.
            position = resource.data.end() + (resource.data.size & 1);
        }

        return resources;
    }
}
