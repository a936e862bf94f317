#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** File names as the system gives them: bytes, which need not be UTF-8.

    A Linux file name is any run of bytes (a Latin-1 name copied from an old
    archive, a FAT card or a Windows share), while a juce::String holds
    Unicode text. So a name from the system (readdir, argv, realpath, the
    journal) is carried in a juce::String with each byte that is not part of
    a well-formed UTF-8 sequence held as the lone surrogate U+DC80 + (byte -
    0x80), U+DC80..U+DCFF, and turned back into that byte at every call into
    the system. Surrogates never come out of well-formed UTF-8, so no real
    name maps to the same text, and a name that is UTF-8 is stored as it is.
    (The same scheme as Python's "surrogateescape".)

    Every path handed to the system goes through toBytes(); every name read
    from it through fromBytes().
*/
namespace NativePath
{
    /** The name's bytes, for open(), stat() and the like. */
    std::string toBytes (const juce::String& path);

    /** A name from the system, whatever bytes it holds. */
    juce::String fromBytes (const char* bytes, size_t numBytes);
    juce::String fromBytes (const std::string& bytes);

    /** The byte that c stands for, or -1 when c is a character of its own. */
    int rawByteOf (juce::juce_wchar c) noexcept;

    /** True when the name holds bytes that are not UTF-8. */
    bool holdsRawBytes (const juce::String& path);

    /** The name for people to read: each byte that is not UTF-8 shown as
        U+FFFD. Never handed to the system. */
    juce::String forDisplay (const juce::String& path);
}
