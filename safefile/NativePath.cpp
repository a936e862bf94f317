/*
 * Converts file names between raw bytes and juce::String without losing bytes that are not UTF-8.
 * fromBytes() walks the name with wellFormedLengthAt() and stores a byte that fits no sequence as
 * a code point in a reserved range; rawByteOf() recognises that range for toBytes(), which
 * restores the byte, and for forDisplay(), which replaces it.
 */
#include "NativePath.h"

#include <cstring>

namespace
{
    // 0xdc00 plus the byte, for bytes 0x80 to 0xff. ASCII bytes are well-formed by themselves and
    // need no place here.
    constexpr juce::juce_wchar firstRawByte = 0xdc80, lastRawByte = 0xdcff;
    constexpr juce::juce_wchar replacementCharacter = 0xfffd;

    /** The length of the well-formed UTF-8 sequence at p, or 0 when the
        byte there does not start one (the bounds of the Unicode standard's
        table of well-formed byte sequences: no overlong forms, no
        surrogates, nothing beyond U+10FFFF). */
    size_t wellFormedLengthAt (const unsigned char* p, size_t available) noexcept
    {
        const auto lead = p[0];

        if (lead < 0x80)
            return 1;

        size_t length = 0;
        unsigned char low = 0x80, high = 0xbf; // bounds of the second byte

        // The narrowed bounds shut out overlong forms after 0xe0 and 0xf0, surrogates after 0xed
        // and values beyond U+10FFFF after 0xf4. For example, E0 80 80 fails because 0x80 is below
        // 0xa0.
        if (lead >= 0xc2 && lead <= 0xdf)      length = 2;
        else if (lead == 0xe0)                 { length = 3; low = 0xa0; }
        else if (lead == 0xed)                 { length = 3; high = 0x9f; }
        else if (lead >= 0xe1 && lead <= 0xef) length = 3;
        else if (lead == 0xf0)                 { length = 4; low = 0x90; }
        else if (lead == 0xf4)                 { length = 4; high = 0x8f; }
        else if (lead >= 0xf1 && lead <= 0xf3) length = 4;
        else                                   return 0;

        // The length is tested first, so p[1] is not read past the end.
        if (available < length || p[1] < low || p[1] > high)
            return 0;

        for (size_t i = 2; i < length; ++i)
            if (p[i] < 0x80 || p[i] > 0xbf)
                return 0;

        return length;
    }

    bool isWellFormed (const unsigned char* p, size_t size) noexcept
    {
        for (size_t i = 0; i < size;)
        {
            const auto length = wellFormedLengthAt (p + i, size - i);

            if (length == 0)
                return false;

            i += length;
        }

        return true;
    }
}

namespace NativePath
{
    int rawByteOf (juce::juce_wchar c) noexcept
    {
        // U+DCE9 gives 0xE9. Results lie between 0x80 and 0xff and cannot be mistaken for -1.
        return c >= firstRawByte && c <= lastRawByte ? (int) (c - 0xdc00) : -1;
    }

    bool holdsRawBytes (const juce::String& path)
    {
        // The UTF-8 form of U+DC80..U+DCFF starts with 0xED, which a path
        // rarely holds otherwise (Hangul beyond U+D000): most paths need no
        // closer look.
        if (std::strchr (path.toRawUTF8(), '\xed') == nullptr)
            return false;

        // 0xED also starts ordinary characters, so the decoded code points decide.
        for (auto p = path.getCharPointer(); ! p.isEmpty();)
            if (rawByteOf (p.getAndAdvance()) >= 0)
                return true;

        return false;
    }

    std::string toBytes (const juce::String& path)
    {
        if (! holdsRawBytes (path))
            return path.toStdString();

        std::string bytes;
        bytes.reserve (path.getNumBytesAsUTF8());

        for (auto p = path.getCharPointer(); ! p.isEmpty();)
        {
            // Kept from before the advance, so that an ordinary character's UTF-8 bytes can be
            // copied as they are.
            const auto start = p.getAddress();
            const auto c = p.getAndAdvance();
            const auto raw = rawByteOf (c);

            if (raw >= 0)
                bytes.push_back ((char) raw);
            else
                bytes.append (start, p.getAddress());
        }

        return bytes;
    }

    juce::String fromBytes (const char* bytes, size_t numBytes)
    {
        // Returns before bytes is looked at, so it may be null for an empty name.
        if (numBytes == 0)
            return {};

        const auto* p = reinterpret_cast<const unsigned char*> (bytes);

        if (isWellFormed (p, numBytes))
            return juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + numBytes));

        juce::String text;
        // The worst case: a raw byte takes three bytes in UTF-8 as a surrogate, while well-formed
        // text keeps its length.
        text.preallocateBytes (numBytes * 3);

        for (size_t i = 0; i < numBytes;)
        {
            const auto length = wellFormedLengthAt (p + i, numBytes - i);

            if (length == 0)
            {
                // Just one byte is consumed, and decoding resumes at the next. In 66 E9 2E, E9
                // would need a continuation byte but 2E is none, so E9 becomes U+DCE9 and 2E stays
                // a full stop.
                text += juce::String::charToString ((juce::juce_wchar) (0xdc00 + p[i]));
                ++i;
            }
            else
            {
                text += juce::String (juce::CharPointer_UTF8 (bytes + i), juce::CharPointer_UTF8 (bytes + i + length));
                i += length;
            }
        }

        return text;
    }

    juce::String fromBytes (const std::string& bytes)
    {
        return fromBytes (bytes.data(), bytes.size());
    }

    juce::String forDisplay (const juce::String& path)
    {
        if (! holdsRawBytes (path))
            return path;

        juce::String text;

        for (auto p = path.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            // Different raw bytes end up as the same character, so this text cannot be turned back
            // into the name.
            text += juce::String::charToString (rawByteOf (c) >= 0 ? replacementCharacter : c);
        }

        return text;
    }
}
