#pragma once

#include "metadata/JournalMending.h"
#include "metadata/RemovalJournal.h"
#include "metadata/TaughtTexts.h"
#include "scanning/DescriptionKindFilter.h"

#include <ostream>

/** lintwick-cli: the window's scan and removal from a terminal, and the
    restore of removals from the undo journal.

      lintwick-cli scan [--json] [--kind KIND[,KIND...]] [--camera-texts FILE] PATH...
      lintwick-cli remove [--kind KIND[,KIND...]] [--camera-texts FILE] [--keep-time] [--journal FILE] PATH...
      lintwick-cli restore [--keep-time] [--journal FILE] [--run ID] [PATH...]
      lintwick-cli restore --list [--journal FILE]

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
        someFilesFailed = 1,   ///< also: a path that does not exist or could not be read
        usageError = 2
    };

    CommandLineTool (std::ostream& out, std::ostream& err, bool errIsTerminal);

    int run (const juce::StringArray& arguments);

    /** The text form of a path or a description, so that one entry is one
        line of tab-separated fields whatever the file holds, and reads in
        the order of its characters: backslash, tab, newline and carriage
        return become \\ \t \n \r; every other control character (C0, DEL,
        C1 such as U+0085), the line and paragraph separators U+2028 and
        U+2029 and the direction controls U+202A..U+202E and U+2066..U+2069
        become \uXXXX; and each byte of a file name that is not part of
        well-formed UTF-8 becomes \xNN, so that the line can be read back
        into the name's very bytes. */
    static juce::String escapeForLine (const juce::String& text);

    /** A JSON string literal, with the same characters escaped as \uXXXX.
        Bytes that are not UTF-8 show as U+FFFD: see jsonPathFields(). */
    static juce::String jsonString (const juce::String& text);

    /** The JSON fields of a path: "path", and for a name with bytes that are
        not UTF-8 (which JSON text cannot hold) also "pathBytes", the name's
        exact bytes in base64. */
    static juce::String jsonPathFields (const juce::String& path);
    /** The copies of a file's caption, for scan --json. */
    static juce::String copiesJson (const CaptionCopies& copies);

private:
    struct Options
    {
        bool asJson = false;
        bool keepTime = false;
        bool exifOnly = false; ///< remove: the caption's XMP and IPTC copies stay
        juce::File journal;
        juce::File cameraTexts; ///< --camera-texts; by default the window's, beside the settings
        TaughtTexts taught;     ///< what that file holds
        DescriptionKindFilter kinds;
        bool listRuns = false;
        juce::String run;
    };

    int scan (const juce::StringArray& paths, const Options& options);
    int remove (const juce::StringArray& paths, const Options& options);
    int restore (const juce::StringArray& paths, const Options& options);
    void reportMended (const JournalMending::Note& note);
    int listRuns (const Options& options);

    /** The run that --run names; false, having said why, when none is. */
    bool findRun (const RemovalJournal::Contents& contents, const Options& options, juce::String& run);

    /** The window's scan of the paths, on all cores, with the taught texts'
        kinds, keeping the kinds asked for; false if it failed. */
    bool scanPaths (const juce::StringArray& paths, const Options& options, std::vector<DescribedImage>& entries,
                    DescriptionScan::Settling settling = DescriptionScan::Settling::everyFile);
    void printUsage (std::ostream& stream) const;
    void reportProgress (const juce::String& line, bool final = false);

    std::ostream& out;
    std::ostream& err;
    bool showProgress;
    juce::uint32 startTime = 0;
    bool progressShown = false;
    bool somePathsUnread = false; ///< the scan named a path it could not read
    bool filesLeftAsFound = false; ///< a file a killed run left half written could not be set right
};
