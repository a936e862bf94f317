#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/** The CRC-32 that ends every PNG chunk, over its type and data. Kept here
    without zlib, so that the in-place eraser, which only patches an eXIf
    chunk's checksum, needs nothing more than the chunk editor does. */
namespace PngCrc
{
    /** The running value over more bytes: start from 0, feed the parts in
        order. */
    inline std::uint32_t update (std::uint32_t crc, const char* data, std::size_t size) noexcept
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

        crc ^= 0xffffffffu;

        for (std::size_t i = 0; i < size; ++i)
            crc = table[(crc ^ (unsigned char) data[i]) & 0xff] ^ (crc >> 8);

        return crc ^ 0xffffffffu;
    }
}
