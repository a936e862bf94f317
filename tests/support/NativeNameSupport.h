#pragma once

#include <juce_core/juce_core.h>

#include <set>
#include <string>

/** File names as bytes, made and read with the system's own calls, so that a
    test sees exactly the names on disk and never a framework's reading of
    them. */
namespace NativeNameSupport
{
    /** Writes the bytes to a new file at path; false if it failed. */
    bool writeFile (const std::string& path, const juce::MemoryBlock& bytes);

    /** The file's bytes; empty if it cannot be read. */
    std::string readFile (const std::string& path);

    bool makeFolder (const std::string& path);

    /** The names in a folder, "." and ".." aside. */
    std::set<std::string> namesIn (const std::string& folder);

    /** Single-quotes any bytes for /bin/sh. */
    std::string shellQuote (const std::string& bytes);

    /** Runs the command line through /bin/sh as bytes and returns its stdout;
        status receives the exit status when given. */
    std::string run (const std::string& commandLine, int* status = nullptr);

    /** Reads a field of lintwick-cli's text output back into bytes, as a
        script would: \\ \t \n \r, \uXXXX (written as UTF-8) and \xNN (that
        byte). ok becomes false on anything else after a backslash. */
    std::string unescapeField (const std::string& field, bool& ok);

    /** True when the bytes are well-formed UTF-8 by the Unicode standard's
        table: no overlong forms, no surrogates, nothing beyond U+10FFFF
        (the framework's own check lets surrogates through). */
    bool isWellFormedUtf8 (const std::string& bytes);

    /** The description as the exiv2 tool reads the file at path ("" when
        none). */
    std::string exiv2Description (const std::string& path);
}
