/*
 * Checks that file names of arbitrary bytes can be held as text and come back byte for byte. Bytes
 * that are not valid UTF-8 are held as lone surrogates, U+DC80 to U+DCFF, while valid names stay
 * as they are. The tests send the names through UTF-8 copies and path handling, turn them into
 * displayable text, and check the borders of the escape range.
 */
#include "safefile/NativePath.h"

#include <gtest/gtest.h>

#include <set>

using namespace std::string_literals;

namespace
{
    struct Name
    {
        const char* what;
        std::string bytes;
        bool wellFormed;
    };

    const Name names[] = {
        { "ASCII",                           "photo 01.jpg",               true },
        { "UTF-8 letters and an emoji",      "caf\xc3\xa9 \xf0\x9f\x93\xb7.jpg", true },
        { "Hangul just below the surrogates", "\xed\x9f\xbf.jpg",          true },
        { "Latin-1",                         "caf\xe9.jpg",                false },
        { "a lone continuation byte",        "a\x80" "b.jpg",              false },
        { "0xFF and 0xFE",                   "x\xff\xfe.jpg",              false },
        { "a sequence cut short",            "end\xe2\x82",                false },
        { "an overlong slash",               "\xc0\xaf" "etc",             false },
        { "an encoded surrogate",            "\xed\xb2\x80.jpg",           false },
        { "beyond U+10FFFF",                 "\xf4\x90\x80\x80",           false },
        { "a backslash and \\x text",         "caf\\xe9.jpg",               true },
    };

    juce::String roundTripThroughUtf8 (const juce::String& text)
    {
        // What any juce::String copy does: write its characters as UTF-8
        // and read them again.
        const auto bytes = text.toStdString();
        return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
    }
}

TEST (NativePath, EveryNameComesBackAsItsOwnBytes)
{
    // Collects the texts of all names, since a round trip checked name by name says little about
    // two names meeting in the same text.
    std::set<juce::String> distinct;

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.what);
        const auto text = NativePath::fromBytes (name.bytes);

        EXPECT_EQ (NativePath::toBytes (text), name.bytes);
        EXPECT_EQ (NativePath::holdsRawBytes (text), ! name.wellFormed);
        distinct.insert (text);

        if (name.wellFormed)
        {
            EXPECT_EQ (text.toStdString(), name.bytes) << "a UTF-8 name is held as it is";
        }

        // The lone surrogates survive the framework's own handling of text:
        // copies through UTF-8, joining to a folder, taking a file name.
        EXPECT_EQ (NativePath::toBytes (roundTripThroughUtf8 (text)), name.bytes);

        // Valid but not ASCII, so the joined path mixes real multi-byte characters with escaped
        // bytes.
        const std::string folder = "/tmp/folder \xe2\x82\xac";
        const auto inFolder = juce::File (NativePath::fromBytes (folder)).getChildFile (text);
        EXPECT_EQ (NativePath::toBytes (inFolder.getFullPathName()), folder + "/" + name.bytes);
        EXPECT_EQ (NativePath::toBytes (inFolder.getFileName()), name.bytes);
        EXPECT_EQ (NativePath::toBytes (inFolder.getParentDirectory().getFullPathName()), folder);
    }

    // Holds only while the names in the table differ from each other, so a repeated row would fail
    // here.
    EXPECT_EQ (distinct.size(), std::size (names)) << "two names became one text";
}

TEST (NativePath, DisplayShowsEachForeignByteAsAReplacementCharacter)
{
    struct Case { std::string bytes; const char* shown; };

    // EF BF BD is U+FFFD in UTF-8. There is one for each byte and not one for each broken
    // sequence: ED B2 80 is shown as three.
    const Case cases[] = {
        { "caf\xe9.jpg",         "caf\xef\xbf\xbd.jpg" },
        { "x\xff\xfe.jpg",       "x\xef\xbf\xbd\xef\xbf\xbd.jpg" },
        { "\xed\xb2\x80",        "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "caf\xc3\xa9.jpg",     "caf\xc3\xa9.jpg" },
    };

    for (const auto& c : cases)
    {
        const auto shown = NativePath::forDisplay (NativePath::fromBytes (c.bytes));
        EXPECT_EQ (shown.toStdString(), c.shown) << c.bytes;
        // The shown text no longer carries the foreign bytes, so it cannot be turned back into the
        // name of the file.
        EXPECT_FALSE (NativePath::holdsRawBytes (shown));
    }
}

TEST (NativePath, OnlyTheEscapedBytesStandForBytes)
{
    // The byte is the distance from U+DC00: 0xdc80 gives 0x80 and 0xdcff gives 0xff.
    EXPECT_EQ (NativePath::rawByteOf (0xdc80), 0x80);
    EXPECT_EQ (NativePath::rawByteOf (0xdcff), 0xff);

    // The direct neighbours of the range on both sides, an ordinary letter, and the replacement
    // character used for display. Bytes below 0x80 are ASCII and need no escape, which is why
    // 0xdc7f stands for none.
    for (const auto c : { (juce::juce_wchar) 'a', (juce::juce_wchar) 0xdc7f, (juce::juce_wchar) 0xdd00, (juce::juce_wchar) 0xfffd })
        EXPECT_EQ (NativePath::rawByteOf (c), -1) << (int) c;

    EXPECT_TRUE (NativePath::fromBytes ("", 0).isEmpty());
    EXPECT_EQ (NativePath::toBytes ({}), "");
}
