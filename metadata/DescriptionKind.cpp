/*
 * Sorts image descriptions into blank, known camera boilerplate and everything else. The list of
 * camera texts is parsed from tab-separated data into rows and a case-folded index. Classifying
 * trims the description, looks it up whole in that index, and compares the camera make word by
 * word where a row names a maker. Parsing and lookup share the same trimming and folding, and must
 * keep doing so for rows to be found.
 */
#include "DescriptionKind.h"

#include "BinaryData.h"

namespace
{
    // Changes ASCII letters only, independent of the locale, so the bytes of multi-byte UTF-8
    // characters pass through intact.
    char foldCase (char c) noexcept
    {
        return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c;
    }

    std::string folded (std::string_view text)
    {
        std::string result (text);

        for (auto& c : result)
            c = foldCase (c);

        return result;
    }

    bool isWordCharacter (char c) noexcept
    {
        const auto byte = (unsigned char) c;
        // Bytes from 0x80 up belong to UTF-8 characters outside ASCII; counting them as word
        // characters keeps such words whole.
        return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte >= 0x80;
    }

    std::vector<std::string> wordsOf (std::string_view text)
    {
        std::vector<std::string> words;
        std::string word;

        for (auto c : text)
        {
            if (isWordCharacter (c))
            {
                word += foldCase (c);
            }
            else if (! word.empty())
            {
                words.push_back (std::move (word));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word is collected.
                word.clear();
            }
        }

        if (! word.empty())
            words.push_back (std::move (word));

        return words;
    }

    // Keeps empty parts, so n separators always give n + 1 parts: a row with nothing between its
    // two tabs still has three fields, the maker being empty. The parts are views into text and
    // must not outlive it.
    std::vector<std::string_view> splitAt (std::string_view text, char separator)
    {
        std::vector<std::string_view> parts;
        size_t start = 0;

        for (;;)
        {
            const auto end = text.find (separator, start);
            parts.push_back (text.substr (start, end == std::string_view::npos ? std::string_view::npos : end - start));

            if (end == std::string_view::npos)
                return parts;

            start = end + 1;
        }
    }
}

//==============================================================================
CameraTexts CameraTexts::parse (std::string_view data, juce::StringArray* problems)
{
    CameraTexts result;
    int lineNumber = 0;

    // Captures lineNumber by reference, so each message carries the line being read at that
    // moment.
    const auto complain = [&] (const juce::String& what)
    {
        if (problems != nullptr)
            problems->add ("line " + juce::String (lineNumber) + ": " + what);
    };

    for (auto line : splitAt (data, '\n'))
    {
        ++lineNumber;

        if (! line.empty() && line.back() == '\r')
            line.remove_suffix (1);

        if (line.empty() || line.front() == '#')
            continue;

        const auto fields = splitAt (line, '\t');

        if (fields.size() != 3)
        {
            complain ("expected text, maker and source separated by tabs");
            continue;
        }

        Text text { std::string (fields[0]), std::string (fields[1]), std::string (fields[2]), lineNumber };

        // contains() trims the description before its lookup, so a listed text with blanks at its
        // ends could never match.
        if (text.text.empty() || DescriptionClassifier::trimmed (text.text) != text.text)
        {
            complain ("the text is empty or starts or ends with a space");
            continue;
        }

        if (DescriptionClassifier::trimmed (text.source).empty())
        {
            complain ("\"" + juce::String (text.text) + "\" has no source");
            continue;
        }

        // The size before push_back is the index this row is about to get, and text must be folded
        // before it is moved from. Rows with the same text but different makers each keep their
        // own index entry.
        result.indexByFoldedText.emplace (folded (text.text), result.texts.size());
        result.texts.push_back (std::move (text));
    }

    return result;
}

const CameraTexts& CameraTexts::builtIn()
{
    static const CameraTexts texts = parse (std::string_view (BinaryData::cameratexts_tsv,
                                                              (size_t) BinaryData::cameratexts_tsvSize));
    return texts;
}

// Several rows may share the folded text. One without a maker, or with a maker that make names, is
// enough.
bool CameraTexts::contains (std::string_view description, std::string_view make) const
{
    const auto range = indexByFoldedText.equal_range (folded (DescriptionClassifier::trimmed (description)));

    for (auto it = range.first; it != range.second; ++it)
    {
        const auto& text = texts[it->second];

        if (text.maker.empty() || DescriptionClassifier::makeNames (make, text.maker))
            return true;
    }

    return false;
}

//==============================================================================
namespace DescriptionClassifier
{
    std::string_view trimmed (std::string_view text)
    {
        const auto isBlank = [] (char c) { return c == ' ' || c == '\0'; };

        while (! text.empty() && isBlank (text.front()))
            text.remove_prefix (1);

        while (! text.empty() && isBlank (text.back()))
            text.remove_suffix (1);

        return text;
    }

    bool makeNames (std::string_view make, std::string_view maker)
    {
        const auto makeWords = wordsOf (make);
        const auto makerWords = wordsOf (maker);

        // Without the check for no words, a maker made up of punctuation alone would match at the
        // first position.
        if (makerWords.empty() || makerWords.size() > makeWords.size())
            return false;

        // Tries each position where the maker's words still fit: "Techwin" is found in "Samsung
        // Techwin" at start 1, while "Sam" is not found, since whole words are compared.
        for (size_t start = 0; start + makerWords.size() <= makeWords.size(); ++start)
            if (std::equal (makerWords.begin(), makerWords.end(), makeWords.begin() + (std::ptrdiff_t) start))
                return true;

        return false;
    }

    DescriptionKind classify (std::string_view description, std::string_view make, const CameraTexts& cameraTexts)
    {
        // Decided before the lookup, so a blank description is blank whatever the make or the
        // list.
        if (trimmed (description).empty())
            return DescriptionKind::blank;

        return cameraTexts.contains (description, make) ? DescriptionKind::cameraText : DescriptionKind::written;
    }

    DescriptionKind classify (const juce::String& description, const juce::String& make)
    {
        return classify (std::string_view (description.toRawUTF8(), description.getNumBytesAsUTF8()),
                         std::string_view (make.toRawUTF8(), make.getNumBytesAsUTF8()));
    }

    juce::String blankLabel (const juce::String& description)
    {
        const auto count = description.length();
        return "(" + juce::String (count) + (count == 1 ? " blank)" : " blanks)");
    }

    const char* nameOf (DescriptionKind kind)
    {
        switch (kind)
        {
            case DescriptionKind::cameraText: return "cameraText";
            case DescriptionKind::blank:      return "blank";
            case DescriptionKind::written:    return "written";
        }

        // Reached only by a value outside the enumerators; it is then reported as written by a
        // person.
        return "written";
    }
}
