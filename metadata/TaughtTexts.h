#pragma once

#include "DescriptionKind.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct LoadedTaughtTexts;

/** The texts the user told the program to treat as camera text or as
    written, whatever its rules say: the window's "Treat as Camera Text" and
    "Treat as Written". A text counts as in the camera texts' list: trimmed
    of spaces and NULs, ignoring the case of ASCII letters. A blank stays
    blank.

    Kept in a file of its own, one text a line, that people may read and
    edit (fileFormat() describes it). That file is read as hostile input:
    at most largestFile bytes, never through a symbolic link, and refused
    when another user owns it or anyone but its owner may write it.
*/
class TaughtTexts
{
public:
    /** The kind the user gave this description, if any. */
    std::optional<DescriptionKind> kindOf (std::string_view description) const;
    std::optional<DescriptionKind> kindOf (const juce::String& description) const;

    /** The rules' classification, overruled by the user's choice. */
    Classification applyTo (const juce::String& description, Classification byRules) const;

    /** Records the text as camera text or written (a blank text is not
        taught); nullopt forgets it. False when nothing changed. */
    bool teach (const juce::String& text, std::optional<DescriptionKind> kind);

    bool isEmpty() const noexcept { return texts.empty(); }
    size_t size() const noexcept { return texts.size(); }

    /** Reads the file format; lines it cannot use are skipped and
        described in problems when given. */
    static TaughtTexts parse (std::string_view data, juce::StringArray* problems = nullptr);

    /** The file's text: a comment that explains the format, then one line
        for each text, in the order they were taught. */
    std::string format() const;

    /** The comment at the top of the file, which says how a line reads. */
    static const char* fileFormat();

    static constexpr size_t largestFile = 1024 * 1024;

    using Loaded = struct LoadedTaughtTexts;

    /** The file's texts; a missing file holds none. */
    static Loaded load (const juce::File& file);

    /** Writes the file through a temporary file beside it that replaces it,
        creating its folder when needed; an error message, empty on success.
        A file that load() refuses is left as it is. */
    juce::String save (const juce::File& file) const;

private:
    struct Taught
    {
        juce::String text;
        DescriptionKind kind;
    };

    std::vector<Taught> texts; ///< in the order taught
    std::unordered_map<std::string, size_t> indexByText;
};

/** What TaughtTexts::load() found. */
struct LoadedTaughtTexts
{
    TaughtTexts texts;
    bool found = false;    ///< the file exists
    juce::String refusal;  ///< why it cannot be used; empty when it can (or is missing)
};
