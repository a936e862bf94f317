#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

/** The tests' own reading and writing of PNG chunks, with zlib's CRC: an
    implementation apart from the one under test. */
namespace PngTestChunks
{
    using Bytes = std::vector<char>;

    struct Chunk
    {
        std::string type;
        Bytes data;
        Bytes whole;              ///< length, type, data and CRC as in the file
        std::uint64_t start = 0;
        bool crcRight = false;
    };

    inline Bytes bigEndian32 (std::uint32_t value)
    {
        return { (char) (value >> 24), (char) (value >> 16), (char) (value >> 8), (char) value };
    }

    inline std::uint32_t crcOf (const char* data, std::size_t size)
    {
        return (std::uint32_t) crc32 (crc32 (0, nullptr, 0), reinterpret_cast<const Bytef*> (data), (uInt) size);
    }

    /** The chunks after the signature, as far as whole ones go. */
    inline std::vector<Chunk> parse (const Bytes& file)
    {
        std::vector<Chunk> chunks;

        for (std::size_t pos = 8; pos + 12 <= file.size();)
        {
            const auto* p = reinterpret_cast<const unsigned char*> (file.data() + pos);
            const auto length = (std::size_t) ((std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | p[3]);

            if (length > file.size() - pos - 12)
                break;

            Chunk c;
            c.start = pos;
            c.type.assign (file.data() + pos + 4, 4);
            c.data.assign (file.begin() + (long) pos + 8, file.begin() + (long) (pos + 8 + length));
            c.whole.assign (file.begin() + (long) pos, file.begin() + (long) (pos + 12 + length));
            c.crcRight = Bytes (c.whole.end() - 4, c.whole.end()) == bigEndian32 (crcOf (file.data() + pos + 4, length + 4));
            chunks.push_back (std::move (c));
            pos += 12 + length;
        }

        return chunks;
    }

    /** A chunk with its length and CRC. */
    inline Bytes chunk (const std::string& type, const Bytes& data)
    {
        Bytes whole (12 + data.size());
        const auto put = [&whole] (std::size_t at, const Bytes& bytes) { std::copy (bytes.begin(), bytes.end(), whole.begin() + (long) at); };

        put (0, bigEndian32 ((std::uint32_t) data.size()));
        put (4, Bytes (type.begin(), type.end()));
        put (8, data);
        put (8 + data.size(), bigEndian32 (crcOf (whole.data() + 4, 4 + data.size())));
        return whole;
    }
}
