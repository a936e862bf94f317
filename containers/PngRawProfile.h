#pragma once

#include "ByteSource.h"

#include <string>
#include <vector>

/** The "raw profile" text in which ImageMagick and exiv2 keep a PNG's Exif
    (and IPTC) in a text chunk: a newline, the profile's name, a newline, its
    length in bytes (padded with spaces), a newline, then its bytes as
    lower-case hex digits, broken into lines.

    exiv2 reads the digits wherever they are and skips whatever else lies
    between them, so the text is read here only when it is written as
    described: nothing but white space between the digits, no upper-case
    digit (which exiv2 would skip, not read), nothing after the last one. A
    profile read so can be given new bytes of the same length by rewriting
    the digits of the bytes that change, in place: every other character of
    the text stays. */
namespace PngRawProfile
{
    using Bytes = ByteSource::Bytes;

    struct Decoded
    {
        Bytes bytes;                         ///< the profile
        std::vector<std::size_t> digitsAt;   ///< where in the text each byte's two digits are
        std::string problem;                 ///< why the text is not read; empty when it is
    };

    Decoded decode (const Bytes& text);

    /** The text with the profile's bytes replaced by newBytes, as long as the
        decoded ones: only the digits of bytes that differ are rewritten. */
    Bytes withBytes (const Bytes& text, const Decoded& decoded, const Bytes& newBytes);
}
