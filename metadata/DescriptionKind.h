#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/** What a description holds, so that people can keep what they wrote. */
enum class DescriptionKind
{
    cameraText, ///< boilerplate that a camera, phone or program writes by itself
    blank,      ///< nothing but spaces and NULs
    written     ///< anything else, presumably written by a person
};

/** Why a description is of its kind: the rule that decided. */
enum class KindSource
{
    noRule,         ///< written: no rule calls it camera text
    blanks,         ///< blank
    knownText,      ///< camera text: in resources/camera-texts.tsv
    makeAndModel,   ///< camera text: the file's own Make and Model, with generic camera words
    software,       ///< camera text: the program the file's Software tag names
    cardPath,       ///< camera text: a path on the camera's memory card
    cameraStandard, ///< camera text: a camera standard's name and version
    programDefault, ///< camera text: a program's or converter's default text
    yourList        ///< either kind: the user's own list (TaughtTexts)
};

/** What a file says about what made it, as exiv2 reads it:
    Exif.Image.Make, Exif.Image.Model and Exif.Image.Software. */
struct MakerTags
{
    juce::String make, model, software;

    bool operator== (const MakerTags& other) const noexcept
    {
        return make == other.make && model == other.model && software == other.software;
    }
};

/** A description's kind and the rule that gave it. */
struct Classification
{
    DescriptionKind kind = DescriptionKind::written;
    KindSource source = KindSource::noRule;

    bool operator== (const Classification& other) const noexcept { return kind == other.kind && source == other.source; }
};

/** The texts that cameras write by themselves, from the data file
    resources/camera-texts.tsv that is built into the program.

    A description is one of them when, trimmed of spaces and NULs at both
    ends, it equals a listed text as a whole, ignoring the case of ASCII
    letters, or is a listed text followed by nothing but a version number
    ("Intel(R) JPEG Library, version [1.51.12.44]"). A text listed with
    makers (a phone's "hdr") counts only when the photo's Exif.Image.Make
    names one of them.
*/
class CameraTexts
{
public:
    struct Text
    {
        std::string text, maker, source;
        int line = 0; ///< in the data file, for messages
    };

    /** Reads the data file's format: one text a line, tab-separated text,
        makers (may be empty; several separated by "|") and source; # starts
        a comment. Rows it cannot use are skipped and described in problems
        when given. */
    static CameraTexts parse (std::string_view data, juce::StringArray* problems = nullptr);

    /** The list built into the program. Any thread. */
    static const CameraTexts& builtIn();

    bool contains (std::string_view description, std::string_view make) const;

    const std::vector<Text>& getTexts() const noexcept { return texts; }

private:
    bool containsWhole (std::string_view foldedText, std::string_view make) const;

    std::vector<Text> texts;
    std::unordered_multimap<std::string, size_t> indexByFoldedText;
    size_t longestText = 0;
};

namespace DescriptionClassifier
{
    /** The kind of a description given as the tag's bytes (NULs allowed)
        and the photo's own tags, by the rules built into the program (the
        user's list is TaughtTexts'). Any thread. */
    Classification classify (std::string_view description, const MakerTags& tags,
                             const CameraTexts& cameraTexts = CameraTexts::builtIn());

    Classification classify (const juce::String& description, const MakerTags& tags);

    /** What the window shows for a blank description, say "(31 blanks)":
        an empty-looking cell would only puzzle. */
    juce::String blankLabel (const juce::String& description);

    /** Where a kind came from, for a tooltip: "camera text: Make and model",
        "written: your list"; empty for a blank or a text no rule decided. */
    juce::String originNote (const Classification& classification);

    /** "cameraText", "blank" or "written", for machine-readable output. */
    const char* nameOf (DescriptionKind kind);

    /** The text without spaces and NULs at either end. */
    std::string_view trimmed (std::string_view text);

    /** The text as lists compare it: trimmed, ASCII letters in lower case. */
    std::string comparable (std::string_view text);

    /** True when one of the makers' words appear in make as whole words,
        in order, ignoring the case of ASCII letters: "HUAWEI" names the make
        "HUAWEI", "Samsung" names "Samsung Techwin", "HUAWEI|HONOR" names
        "HONOR". */
    bool makeNames (std::string_view make, std::string_view makers);
}
