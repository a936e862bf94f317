#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/** Numbers of one to four bytes, in either byte order: the one reader and
    writer of every container's and TIFF directory's numbers. Inline, as the
    scan's quick reader calls them for every segment and entry. */
namespace ByteOrder
{
    inline std::uint32_t unsignedAt (const unsigned char* bytes, int width, bool littleEndian) noexcept
    {
        std::uint32_t value = 0;

        for (int i = 0; i < width; ++i)
            value = (value << 8) | bytes[littleEndian ? width - 1 - i : i];

        return value;
    }

    inline std::uint32_t bigEndian16 (const unsigned char* bytes) noexcept { return unsignedAt (bytes, 2, false); }
    inline std::uint32_t bigEndian32 (const unsigned char* bytes) noexcept { return unsignedAt (bytes, 4, false); }

    /** The same at a position of a byte buffer, which must hold it. */
    inline std::uint32_t unsignedAt (const std::vector<char>& bytes, std::size_t at, int width, bool littleEndian) noexcept
    {
        return unsignedAt (reinterpret_cast<const unsigned char*> (bytes.data()) + at, width, littleEndian);
    }

    inline std::uint32_t bigEndian16 (const std::vector<char>& bytes, std::size_t at) noexcept    { return unsignedAt (bytes, at, 2, false); }
    inline std::uint32_t bigEndian32 (const std::vector<char>& bytes, std::size_t at) noexcept    { return unsignedAt (bytes, at, 4, false); }
    inline std::uint32_t littleEndian32 (const std::vector<char>& bytes, std::size_t at) noexcept { return unsignedAt (bytes, at, 4, true); }

    /** Writes value's low width bytes at a position of a buffer that holds them. */
    inline void writeUnsigned (std::vector<char>& bytes, std::size_t at, int width, bool littleEndian, std::uint32_t value) noexcept
    {
        for (int i = 0; i < width; ++i)
        {
            const auto shift = 8 * (littleEndian ? i : width - 1 - i);
            bytes[at + (std::size_t) i] = (char) ((value >> shift) & 0xff);
        }
    }
}
