#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/** What a description holds, so that people can keep what they wrote. */
enum class DescriptionKind
{
    cameraText, ///< boilerplate that a camera or phone writes by itself
    blank,      ///< nothing but spaces and NULs
    written     ///< anything else, presumably written by a person
};

/** The texts that cameras write by themselves, from the data file
    resources/camera-texts.tsv that is built into the program.

    A description is one of them when, trimmed of spaces and NULs at both
    ends, it equals a listed text as a whole, ignoring the case of ASCII
    letters. A text listed with a maker (a phone's "hdr") counts only when
    the photo's Exif.Image.Make names that maker.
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
        maker (may be empty) and source; # starts a comment. Rows it cannot
        use are skipped and described in problems when given. */
    static CameraTexts parse (std::string_view data, juce::StringArray* problems = nullptr);

    /** The list built into the program. Any thread. */
    static const CameraTexts& builtIn();

    bool contains (std::string_view description, std::string_view make) const;

    const std::vector<Text>& getTexts() const noexcept { return texts; }

private:
    std::vector<Text> texts;
    std::unordered_multimap<std::string, size_t> indexByFoldedText;
};

namespace DescriptionClassifier
{
    /** The kind of a description given as the tag's bytes (NULs allowed)
        and the photo's Exif.Image.Make. Any thread. */
    DescriptionKind classify (std::string_view description, std::string_view make,
                              const CameraTexts& cameraTexts = CameraTexts::builtIn());

    DescriptionKind classify (const juce::String& description, const juce::String& make);

    /** What the window shows for a blank description, say "(31 blanks)":
        an empty-looking cell would only puzzle. */
    juce::String blankLabel (const juce::String& description);

    /** "cameraText", "blank" or "written", for machine-readable output. */
    const char* nameOf (DescriptionKind kind);

    /** The text without spaces and NULs at either end. */
    std::string_view trimmed (std::string_view text);

    /** True when the maker's words appear in make as whole words, in
        order, ignoring the case of ASCII letters: "HUAWEI" names the make
        "HUAWEI", "Samsung" names "Samsung Techwin". */
    bool makeNames (std::string_view make, std::string_view maker);
}
