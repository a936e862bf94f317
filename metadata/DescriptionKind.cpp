#include "DescriptionKind.h"

#include "BinaryData.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace
{
    using Words = std::vector<std::string>;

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

    /** The text's words, case folded: runs of ASCII letters and digits and
        of anything beyond ASCII. Punctuation and spaces only separate them. */
    Words wordsOf (std::string_view text)
    {
        Words words;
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

    std::string_view viewOf (const juce::String& text)
    {
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    bool isOneOf (const std::string& word, std::initializer_list<const char*> words)
    {
        return std::any_of (words.begin(), words.end(), [&word] (const char* w) { return word == w; });
    }

    bool contains (const Words& words, const std::string& word)
    {
        return std::find (words.begin(), words.end(), word) != words.end();
    }

    bool hasLetter (const std::string& word)
    {
        return std::any_of (word.begin(), word.end(), [] (char c) { return (c >= 'a' && c <= 'z') || (unsigned char) c >= 0x80; });
    }

    bool hasDigit (const std::string& word)
    {
        return std::any_of (word.begin(), word.end(), [] (char c) { return c >= '0' && c <= '9'; });
    }

    /** "2", "0220", "v1" and the words that announce one ("1.51.12.44"
        comes apart at its dots into such words). */
    bool isVersionWord (const std::string& word)
    {
        if (word == "ver" || word == "version")
            return true;

        const auto digits = word.size() > 1 && word[0] == 'v' ? std::string_view (word).substr (1) : std::string_view (word);
        return ! digits.empty() && std::all_of (digits.begin(), digits.end(), [] (char c) { return c >= '0' && c <= '9'; });
    }

    /** Words that say only that a file is a digital photo. */
    bool isGenericCameraWord (const std::string& word)
    {
        return isOneOf (word, { "digital", "camera", "cameras", "still", "image", "images", "picture", "pictures",
                                "photo", "photos", "photograph", "dsc", "jpeg", "jpg", "exif", "dcf" });
    }

    /** Words of a company's name that are not the maker's own name. */
    bool isCompanyWord (const std::string& word)
    {
        return isOneOf (word, { "co", "ltd", "inc", "corp", "corporation", "company", "limited", "gmbh", "ag", "llc", "kk",
                                "the", "optical", "imaging", "electric", "electronics", "technologies", "technology",
                                "industries", "international" });
    }

    /** The names of the standards a camera's files follow. */
    bool isCameraStandardName (const std::string& word)
    {
        return isOneOf (word, { "exif", "dcf", "dpof", "jfif", "pictbridge" });
    }

    bool isImageFormatName (const std::string& word)
    {
        return isOneOf (word, { "pnm", "ppm", "pgm", "pbm", "bmp", "png", "gif", "tif", "tiff", "raw", "jpeg", "jpg",
                                "pcx", "tga", "psd", "pict", "xpm", "dng", "webp", "heic" });
    }

    /** The program's own name in a Software tag: its first word that is
        neither a version nor a company's or a generic camera word ("GIMP"
        of "GIMP 2.4.5", "adobe" of "Adobe Photoshop CS2"). */
    std::string programNameIn (const Words& software)
    {
        for (const auto& word : software)
            if (hasLetter (word) && ! isVersionWord (word) && ! isCompanyWord (word) && ! isGenericCameraWord (word))
                return word;

        return {};
    }

    //==============================================================================
    /** Camera text when every word is one the file says about itself
        (its Make, Model or Software) or a generic camera word or a version,
        and the text names this camera or program: a maker's name from the
        Make, every word of the Model, or the program's name from Software.

        A caption cannot pass: whatever a person writes about a photo (a
        place, a name, "Dad's new toy") is a word that none of these tags
        holds; a text made only of the camera's name and "digital camera"
        tells nothing the tags do not. "hdr" on a Canon stays written, as
        no tag of the file says "hdr". */
    std::optional<KindSource> byOwnTags (const Words& words, const MakerTags& tags)
    {
        const auto make = wordsOf (viewOf (tags.make));
        const auto model = wordsOf (viewOf (tags.model));
        const auto software = wordsOf (viewOf (tags.software));

        for (const auto& word : words)
            if (! contains (make, word) && ! contains (model, word) && ! contains (software, word)
                && ! isGenericCameraWord (word) && ! isVersionWord (word))
                return {};

        const auto namesMaker = std::any_of (words.begin(), words.end(), [&make] (const std::string& word)
        {
            return contains (make, word) && hasLetter (word) && word.size() > 1 && ! isCompanyWord (word) && ! isGenericCameraWord (word);
        });

        const auto namesModel = std::any_of (model.begin(), model.end(), hasLetter)
                             && std::all_of (model.begin(), model.end(), [&words] (const std::string& word) { return contains (words, word); });

        if (namesMaker || namesModel)
            return KindSource::makeAndModel;

        const auto program = programNameIn (software);

        if (! program.empty() && contains (words, program))
            return KindSource::software;

        return {};
    }

    /** Camera text when it is a standard's name with its version and
        nothing else ("Exif 2.2", "DCF Version 1.0"): a caption says
        something about the picture, not which file format it follows. */
    bool namesCameraStandard (const Words& words)
    {
        const auto allOfIt = std::all_of (words.begin(), words.end(), [] (const std::string& w) { return isCameraStandardName (w) || isVersionWord (w); });

        return allOfIt && std::any_of (words.begin(), words.end(), isCameraStandardName)
                       && std::any_of (words.begin(), words.end(), hasDigit);
    }

    /** Camera text when it is a path below DCIM, the folder where DCF
        cameras keep their photos (`DCIM\100OLYMP\P1010001.JPG`), with no
        spaces: a caption has words separated by spaces, and people do not
        caption a photo with its own folder on a memory card. */
    bool isCardPath (std::string_view text)
    {
        if (text.size() > 2 && text[1] == ':' && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
            text.remove_prefix (2);

        if (! text.empty() && (text[0] == '\\' || text[0] == '/'))
            text.remove_prefix (1);

        if (text.size() < 6 || folded (text.substr (0, 4)) != "dcim" || (text[4] != '\\' && text[4] != '/'))
            return false;

        return std::all_of (text.begin(), text.end(), [] (char c)
        {
            const auto asciiWordCharacter = isWordCharacter (c) && (unsigned char) c < 0x80;
            return asciiWordCharacter || c == '\\' || c == '/' || c == '_' || c == '-' || c == '.';
        });
    }

    /** Camera text when it is a program's default text: "Created with",
        "File written by" and the like, followed only by words of the
        program the file's Software tag names (and versions); or a
        converter's "Converted PNM file", which names nothing but a file
        format. A caption has words of its own beyond a program's name. */
    bool isProgramDefault (const Words& words, const MakerTags& tags)
    {
        if (words.size() >= 3 && words.size() <= 5 && words.front() == "converted" && words.back() == "file")
        {
            const auto middle = std::vector<std::string> (words.begin() + 1, words.end() - 1);

            if (std::all_of (middle.begin(), middle.end(), [] (const std::string& w) { return isImageFormatName (w) || w == "from"; })
                && std::any_of (middle.begin(), middle.end(), isImageFormatName))
                return true;
        }

        static const std::vector<Words> openings = {
            { "created", "with" }, { "created", "by" }, { "made", "with" }, { "edited", "with" }, { "edited", "by" },
            { "processed", "with" }, { "processed", "by" }, { "generated", "by" }, { "generated", "with" },
            { "saved", "with" }, { "saved", "by" }, { "exported", "with" }, { "exported", "by" },
            { "converted", "with" }, { "converted", "by" }, { "optimized", "with" }, { "optimized", "by" },
            { "compressed", "with" }, { "compressed", "by" }, { "encoded", "with" }, { "encoded", "by" },
            { "file", "written", "by" }, { "written", "by" }, { "creator" },
        };

        const auto software = wordsOf (viewOf (tags.software));

        for (const auto& opening : openings)
        {
            if (words.size() <= opening.size() || ! std::equal (opening.begin(), opening.end(), words.begin()))
                continue;

            const Words rest (words.begin() + (std::ptrdiff_t) opening.size(), words.end());

            const auto onlyTheProgram = std::all_of (rest.begin(), rest.end(), [&software] (const std::string& w)
            {
                return contains (software, w) || isVersionWord (w) || w == "the";
            });

            const auto namesIt = std::any_of (rest.begin(), rest.end(), [&software] (const std::string& w)
            {
                return contains (software, w) && hasLetter (w) && ! isVersionWord (w);
            });

            return onlyTheProgram && namesIt;
        }

        return false;
    }

    /** What may follow a listed text: a version and nothing else
        (", version [1.51.12.44]", " V1.01"). A program stamps its version
        after its name; a person's caption after a camera's text has words. */
    bool isVersionTail (std::string_view tail)
    {
        const auto words = wordsOf (tail);
        return ! words.empty() && std::all_of (words.begin(), words.end(), isVersionWord) && std::any_of (words.begin(), words.end(), hasDigit);
    }
}

//==============================================================================
CameraTexts CameraTexts::parse (std::string_view data, juce::StringArray* problems)
{
    CameraTexts result;
    int lineNumber = 0;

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

        result.longestText = std::max (result.longestText, text.text.size());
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

bool CameraTexts::containsWhole (std::string_view foldedText, std::string_view make) const
{
    const auto range = indexByFoldedText.equal_range (std::string (foldedText));

    for (auto it = range.first; it != range.second; ++it)
    {
        const auto& text = texts[it->second];

        if (text.maker.empty() || DescriptionClassifier::makeNames (make, text.maker))
            return true;
    }

    return false;
}

bool CameraTexts::contains (std::string_view description, std::string_view make) const
{
    const auto text = DescriptionClassifier::comparable (description);

    if (containsWhole (text, make))
        return true;

    // A listed text and a version after it: the listed text ends where a
    // word does, so "SONY DSC2" is not "SONY DSC" and a 2.
    for (size_t end = 1; end < text.size() && end <= longestText; ++end)
        if (! (isWordCharacter (text[end - 1]) && isWordCharacter (text[end]))
            && containsWhole (std::string_view (text).substr (0, end), make)
            && isVersionTail (std::string_view (text).substr (end)))
            return true;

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

    std::string comparable (std::string_view text)
    {
        return folded (trimmed (text));
    }

    bool makeNames (std::string_view make, std::string_view makers)
    {
        const auto makeWords = wordsOf (make);

        for (const auto maker : splitAt (makers, '|'))
        {
            const auto makerWords = wordsOf (maker);

            if (makerWords.empty() || makerWords.size() > makeWords.size())
                continue;

            for (size_t start = 0; start + makerWords.size() <= makeWords.size(); ++start)
                if (std::equal (makerWords.begin(), makerWords.end(), makeWords.begin() + (std::ptrdiff_t) start))
                    return true;
        }

        return false;
    }

    Classification classify (std::string_view description, const MakerTags& tags, const CameraTexts& cameraTexts)
    {
        const auto text = trimmed (description);

        if (text.empty())
            return { DescriptionKind::blank, KindSource::blanks };

        if (cameraTexts.contains (text, viewOf (tags.make)))
            return { DescriptionKind::cameraText, KindSource::knownText };

        if (isCardPath (text))
            return { DescriptionKind::cameraText, KindSource::cardPath };

        const auto words = wordsOf (text);

        if (const auto source = byOwnTags (words, tags))
            return { DescriptionKind::cameraText, *source };

        if (namesCameraStandard (words))
            return { DescriptionKind::cameraText, KindSource::cameraStandard };

        if (isProgramDefault (words, tags))
            return { DescriptionKind::cameraText, KindSource::programDefault };

        return { DescriptionKind::written, KindSource::noRule };
    }

    Classification classify (const juce::String& description, const MakerTags& tags)
    {
        return classify (viewOf (description), tags);
    }

    juce::String blankLabel (const juce::String& description)
    {
        const auto count = description.length();
        return "(" + juce::String (count) + (count == 1 ? " blank)" : " blanks)");
    }

    juce::String originNote (const Classification& classification)
    {
        switch (classification.source)
        {
            case KindSource::noRule:
            case KindSource::blanks:         return {};
            case KindSource::knownText:      return juce::translate ("camera text: a text cameras write");
            case KindSource::makeAndModel:   return juce::translate ("camera text: Make and model");
            case KindSource::software:       return juce::translate ("camera text: the program in Software");
            case KindSource::cardPath:       return juce::translate ("camera text: a folder on the camera's card");
            case KindSource::cameraStandard: return juce::translate ("camera text: a camera standard and its version");
            case KindSource::programDefault: return juce::translate ("camera text: a program's default text");
            case KindSource::yourList:
                return classification.kind == DescriptionKind::cameraText ? juce::translate ("camera text: your list")
                                                                          : juce::translate ("written: your list");
        }

        return {};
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
