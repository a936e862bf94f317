/*
 * Holds compile-time 16-bit constants, the width of the tag and type fields in a TIFF directory
 * entry.
 */
#pragma once

#include <cstdint>

/** The TIFF tags and types the container code looks for, by name. */
namespace ExifTags
{
    inline constexpr std::uint16_t imageDescription = 0x010e;
    inline constexpr std::uint16_t make             = 0x010f;
    inline constexpr std::uint16_t model            = 0x0110;
    inline constexpr std::uint16_t software         = 0x0131;
    inline constexpr std::uint16_t subIfds          = 0x014a;
    inline constexpr std::uint16_t xmpPacket        = 0x02bc;
    inline constexpr std::uint16_t iptc             = 0x83bb;
    inline constexpr std::uint16_t photoshop        = 0x8649;
    /* The entry's value is the offset of a further directory, so its tags are reached only by
       following it. */
    inline constexpr std::uint16_t exifPointer      = 0x8769;
    inline constexpr std::uint16_t gpsPointer       = 0x8825;
    inline constexpr std::uint16_t makerNote        = 0x927c;
    inline constexpr std::uint16_t interopPointer   = 0xa005;
    inline constexpr std::uint16_t dngPrivateData   = 0xc634;

    /* A field type, not a tag; its count includes the terminating NUL. */
    inline constexpr std::uint16_t asciiType = 2;
}
