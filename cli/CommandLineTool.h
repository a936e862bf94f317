#pragma once

#include "scanning/DescriptionScan.h"

#include <ostream>

/** lintwick-cli: the window's scan and removal from a terminal, and the
    restore of removals from the undo journal.

      lintwick-cli scan [--json] PATH...
      lintwick-cli remove [--keep-time] [--journal FILE] PATH...
      lintwick-cli restore [--keep-time] [--journal FILE] [PATH...]

    Exit status: 0 when everything asked was done, 1 when a path does not
    exist (reported on stderr; the others are still done) or some file
    could not be changed, 2 for a usage error.
*/
class CommandLineTool
{
public:
    enum ExitCode
    {
        success = 0,
        someFilesFailed = 1,   ///< also: a path that does not exist
        usageError = 2
    };

    CommandLineTool (std::ostream& out, std::ostream& err, bool errIsTerminal);

    int run (const juce::StringArray& arguments);

    /** The text form of a path or a description, so that one entry is one
        line of tab-separated fields whatever the file holds: backslash, tab,
        newline and carriage return become \\ \t \n \r, and every other
        control character (C0, DEL, C1 such as U+0085) and the line and
        paragraph separators U+2028 and U+2029 become \uXXXX. */
    static juce::String escapeForLine (const juce::String& text);

    /** A JSON string literal, with the same characters escaped as \uXXXX. */
    static juce::String jsonString (const juce::String& text);

    /** The copies of a file's caption, for scan --json. */
    static juce::String copiesJson (const CaptionCopies& copies);

private:
    int scan (const juce::StringArray& paths, bool asJson);
    struct Options
    {
        bool asJson = false;
        bool keepTime = false;
        bool exifOnly = false; ///< remove: the caption's XMP and IPTC copies stay
        juce::File journal;
    };

    int remove (const juce::StringArray& paths, const Options& options);
    int restore (const juce::StringArray& paths, const Options& options);
    /** The window's scan of the paths, on all cores; false if it failed. */
    bool scanPaths (const juce::StringArray& paths, std::vector<DescribedImage>& entries);
    void printUsage (std::ostream& stream) const;
    void reportProgress (const juce::String& line, bool final = false);

    std::ostream& out;
    std::ostream& err;
    bool showProgress;
    juce::uint32 startTime = 0;
    bool progressShown = false;
};
