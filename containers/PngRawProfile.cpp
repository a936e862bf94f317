/*
 * Reads a raw profile's hex text into bytes and writes changed bytes back into the same text.
 * Decoding records where each byte's digit pair stands, and rewriting uses those positions, so the
 * text passed to withBytes() must be the one that was decoded. Length and line breaks of the text
 * therefore never change.
 */
#include "PngRawProfile.h"

namespace PngRawProfile
{
    namespace
    {
        bool isSpace (char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

        // Gives -1 for anything but a lower-case hex digit: 'c' gives 12, 'C' gives -1.
        int valueOfDigit (char c)
        {
            if (c >= '0' && c <= '9')
                return c - '0';

            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;

            return -1;
        }

        constexpr char digits[] = "0123456789abcdef";

        Decoded failure (std::string problem)
        {
            Decoded decoded;
            decoded.problem = std::move (problem);
            return decoded;
        }
    }

    Decoded decode (const Bytes& text)
    {
        const auto size = text.size();

        if (size == 0 || text[0] != '\n')
            return failure ("the raw profile does not start with a newline");

        // The profile's name, on a line of its own.
        std::size_t at = 1;

        while (at < size && text[at] != '\n')
            ++at;

        // Steps past the newline. If there was none, this lies beyond the end, and the checks
        // against size below lead to a refusal.
        ++at;

        while (at < size && text[at] == ' ')
            ++at;

        std::size_t length = 0, lengthDigits = 0;

        for (; at < size && text[at] >= '0' && text[at] <= '9'; ++at, ++lengthDigits)
        {
            // Checking after each digit keeps the length from overflowing, and bounds the
            // reserve() calls below by the text's size.
            length = length * 10 + (std::size_t) (text[at] - '0');

            // More digits than there are characters left cannot be a length.
            if (length > size)
                return failure ("the raw profile's length is larger than its text");
        }

        if (lengthDigits == 0 || at >= size || text[at] != '\n')
            return failure ("the raw profile's length is not a number on a line of its own");

        Decoded decoded;
        decoded.bytes.reserve (length);
        decoded.digitsAt.reserve (length);

        while (decoded.bytes.size() < length)
        {
            // White space is skipped between pairs only: "4d 0a" reads as two bytes, "4 d" is
            // refused.
            while (at < size && isSpace (text[at]))
                ++at;

            if (at + 1 >= size)
                return failure ("the raw profile's text ends before its length in bytes");

            const auto high = valueOfDigit (text[at]), low = valueOfDigit (text[at + 1]);

            if (high < 0 || low < 0)
                return failure ("the raw profile's text holds a character that is not a lower-case hex digit");

            decoded.digitsAt.push_back (at);
            decoded.bytes.push_back ((char) (high * 16 + low));
            at += 2;
        }

        for (; at < size; ++at)
            if (! isSpace (text[at]))
                return failure ("the raw profile's text goes on after its length in bytes");

        return decoded;
    }

    Bytes withBytes (const Bytes& text, const Decoded& decoded, const Bytes& newBytes)
    {
        auto result = text;

        // The cast to unsigned char keeps the table index from going negative for bytes above
        // 0x7f. A 0x4d that becomes 0 has its "4d" overwritten with "00".
        for (std::size_t i = 0; i < newBytes.size() && i < decoded.bytes.size(); ++i)
        {
            if (newBytes[i] == decoded.bytes[i])
                continue;

            const auto byte = (unsigned char) newBytes[i];
            result[decoded.digitsAt[i]] = digits[byte >> 4];
            result[decoded.digitsAt[i] + 1] = digits[byte & 0x0f];
        }

        return result;
    }
}
