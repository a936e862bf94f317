/*
 * Handles file names and contents as raw bytes through POSIX calls, and runs shell commands whose
 * output comes back as bytes too. Failures are reported by return value or an empty result, not by
 * exceptions of its own. shellQuote makes a path fit to be placed in a command line for run, which
 * is how exiv2Description asks the external tool. unescapeField and isWellFormedUtf8 work on
 * strings alone: one turns escaped text back into bytes, the other judges whether bytes are valid
 * UTF-8.
 */
#include "NativeNameSupport.h"

#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace NativeNameSupport
{
    bool writeFile (const std::string& path, const juce::MemoryBlock& bytes)
    {
        // O_EXCL makes the call fail when the path already exists, so an existing file is never
        // overwritten.
        const auto fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (fd < 0)
            return false;

        const auto written = ::write (fd, bytes.getData(), bytes.getSize());
        // close comes first in the condition so that the descriptor is released even after a short
        // write, which also counts as failure.
        return ::close (fd) == 0 && written == (ssize_t) bytes.getSize();
    }

    std::string readFile (const std::string& path)
    {
        std::string bytes;
        const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

        if (fd < 0)
            return bytes;

        char buffer[65536];

        // Both end of file and a read error stop the loop; after an error the bytes read so far
        // are returned.
        for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) > 0;)
            bytes.append (buffer, (size_t) got);

        ::close (fd);
        return bytes;
    }

    bool makeFolder (const std::string& path)
    {
        return ::mkdir (path.c_str(), 0755) == 0;
    }

    std::set<std::string> namesIn (const std::string& folder)
    {
        std::set<std::string> names;

        if (auto* dir = ::opendir (folder.c_str()))
        {
            while (const auto* entry = ::readdir (dir))
                if (std::string (entry->d_name) != "." && std::string (entry->d_name) != "..")
                    names.insert (entry->d_name);

            ::closedir (dir);
        }

        return names;
    }

    std::string shellQuote (const std::string& bytes)
    {
        std::string quoted = "'";

        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and reopens it: a'b becomes 'a'\''b'.
        for (const auto c : bytes)
            quoted += c == '\'' ? std::string ("'\\''") : std::string (1, c);

        return quoted + "'";
    }

    std::string run (const std::string& commandLine, int* status)
    {
        std::string output;
        auto* pipe = ::popen (commandLine.c_str(), "r");

        if (pipe == nullptr)
        {
            if (status != nullptr)
                *status = -1;

            return output;
        }

        char buffer[8192];

        for (size_t got; (got = std::fread (buffer, 1, sizeof (buffer), pipe)) > 0;)
            output.append (buffer, got);

        // pclose waits for the shell to end, so the output is drained first; a command blocked on
        // a full pipe would otherwise never finish.
        const auto result = ::pclose (pipe);

        // A command ended by a signal has no exit code and gives -1, the same as a failed popen.
        if (status != nullptr)
            *status = WIFEXITED (result) ? WEXITSTATUS (result) : -1;

        return output;
    }

    std::string unescapeField (const std::string& field, bool& ok)
    {
        std::string bytes;

        // Reads exactly the given number of lowercase hex digits without moving i; the caller
        // skips them after success. For "e9" value goes 14, then 14 * 16 + 9 = 233.
        const auto hexAt = [&field] (size_t start, size_t digits, unsigned& value)
        {
            if (start + digits > field.size())
                return false;

            value = 0;

            for (size_t i = start; i < start + digits; ++i)
            {
                // The cast through unsigned char keeps bytes from 0x80 up from turning negative,
                // which isupper does not allow.
                const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) field[i]);

                if (digit < 0 || std::isupper ((unsigned char) field[i]))
                    return false;

                value = value * 16 + (unsigned) digit;
            }

            return true;
        };

        // ok is only ever cleared here, so the caller must set it to true beforehand. After a bad
        // escape the scan goes on, dropping the backslash and the character after it.
        for (size_t i = 0; i < field.size(); ++i)
        {
            if (field[i] != '\\')
            {
                bytes += field[i];
                continue;
            }

            // This steps i onto the escape letter, so digits start at i + 1. A backslash at the
            // very end yields a zero byte, which matches no escape and clears ok.
            const auto next = i + 1 < field.size() ? field[++i] : '\0';
            unsigned value = 0;

            if (next == '\\')       bytes += '\\';
            else if (next == 't')   bytes += '\t';
            else if (next == 'n')   bytes += '\n';
            else if (next == 'r')   bytes += '\r';
            else if (next == 'x' && hexAt (i + 1, 2, value))
            {
                bytes += (char) value;
                i += 2;
            }
            else if (next == 'u' && hexAt (i + 1, 4, value))
            {
                char utf8[8] = {};
                juce::CharPointer_UTF8 writer (utf8);
                writer.write ((juce::juce_wchar) value);
                bytes += utf8;
                i += 4;
            }
            else
                ok = false;
        }

        return bytes;
    }

    bool isWellFormedUtf8 (const std::string& bytes)
    {
        const auto in = [] (unsigned char c, unsigned low, unsigned high) { return c >= low && c <= high; };

        for (size_t i = 0; i < bytes.size();)
        {
            // Positions past the end read as 0, which lies outside every continuation range, so a
            // sequence cut short is rejected without reading out of bounds.
            const auto b = [&] (size_t k) { return i + k < bytes.size() ? (unsigned char) bytes[i + k] : 0; };
            const auto lead = b (0);
            size_t length = 0;

            // The second byte's range depends on the lead: e0 needs a0 or more to bar overlong
            // forms, and ed stops at 9f, so ed a0 80 (U+D800) fails. Leads c0, c1 and f5 upwards
            // match no branch.
            if (lead < 0x80)                                                          length = 1;
            else if (in (lead, 0xc2, 0xdf) && in (b (1), 0x80, 0xbf))                 length = 2;
            else if (lead == 0xe0 && in (b (1), 0xa0, 0xbf) && in (b (2), 0x80, 0xbf)) length = 3;
            else if ((in (lead, 0xe1, 0xec) || in (lead, 0xee, 0xef)) && in (b (1), 0x80, 0xbf) && in (b (2), 0x80, 0xbf)) length = 3;
            else if (lead == 0xed && in (b (1), 0x80, 0x9f) && in (b (2), 0x80, 0xbf)) length = 3;
            else if (lead == 0xf0 && in (b (1), 0x90, 0xbf) && in (b (2), 0x80, 0xbf) && in (b (3), 0x80, 0xbf)) length = 4;
            else if (in (lead, 0xf1, 0xf3) && in (b (1), 0x80, 0xbf) && in (b (2), 0x80, 0xbf) && in (b (3), 0x80, 0xbf)) length = 4;
            else if (lead == 0xf4 && in (b (1), 0x80, 0x8f) && in (b (2), 0x80, 0xbf) && in (b (3), 0x80, 0xbf)) length = 4;
            else return false;

            i += length;
        }

        return true;
    }

    std::string exiv2Description (const std::string& path)
    {
        auto text = run ("exiv2 -q -K Exif.Image.ImageDescription -Pv " + shellQuote (path) + " 2>/dev/null");

        // The tool ends its output with a newline; any newlines at the end of the description
        // itself are removed along with it.
        while (! text.empty() && text.back() == '\n')
            text.pop_back();

        return text;
    }
}
