/*
 * Overrules the rules' classification with the user's own choices, looked up by a normalised key,
 * and keeps those choices in a text file. The texts sit in a vector and a map leads from each key
 * to its index there, so teach() has to change both together. load() checks the opened file and
 * hands its bytes to parse(), which fills a new object through teach(); save() first asks load()
 * whether an existing file is acceptable, then writes what format() returns. Escaping in format()
 * and unescaping in parse() must stay matched.
 */
#include "TaughtTexts.h"

#include "ExivLibrary.h"
#include "safefile/FileDescriptorIo.h"
#include "safefile/NativePath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    constexpr std::string_view cameraTextPrefix = "camera text:";
    constexpr std::string_view writtenPrefix = "written:";

    std::string_view viewOf (const juce::String& text)
    {
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    // The prefix must already be lower case, as just the line's side is normalised. Trimming
    // shortens a cut that begins with a space, so an indented "written:" does not match.
    bool startsWithIgnoringCase (std::string_view line, std::string_view prefix)
    {
        return line.size() >= prefix.size() && DescriptionClassifier::comparable (line.substr (0, prefix.size())) == prefix;
    }

    /** A text on one line: a backslash, a line feed and a carriage return
        are written \\, \n and \r. */
    std::string escaped (std::string_view text)
    {
        std::string line;

        for (auto c : text)
        {
            // parse() splits lines before it unescapes, so a raw line feed here would cut the text
            // in two. The backslash is escaped too, or a literal \n in a text would come back as a
            // line break.
            if (c == '\\')       line += "\\\\";
            else if (c == '\n')  line += "\\n";
            else if (c == '\r')  line += "\\r";
            else                 line += c;
        }

        return line;
    }

    /** The other way; a backslash before anything else stays itself, so a
        path typed as it is (DCIM\100OLYMP) reads as it looks. */
    std::string unescaped (std::string_view line)
    {
        std::string text;

        for (size_t i = 0; i < line.size(); ++i)
        {
            if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == 'n' || line[i + 1] == 'r'))
            {
                // Skips the second character of the pair, so \\n gives a backslash and then a
                // plain n, not a line break.
                ++i;
                text += line[i] == 'n' ? '\n' : line[i] == 'r' ? '\r' : '\\';
            }
            else
            {
                text += line[i];
            }
        }

        return text;
    }

    juce::String errorText (int error)
    {
        return std::strerror (error);
    }
}

//==============================================================================
std::optional<DescriptionKind> TaughtTexts::kindOf (std::string_view description) const
{
    if (texts.empty())
        return std::nullopt;

    const auto found = indexByText.find (DescriptionClassifier::comparable (description));

    if (found == indexByText.end())
        return std::nullopt;

    return texts[found->second].kind;
}

std::optional<DescriptionKind> TaughtTexts::kindOf (const juce::String& description) const
{
    return kindOf (viewOf (description));
}

Classification TaughtTexts::applyTo (const juce::String& description, Classification byRules) const
{
    // Tested before the lookup, so no list entry can turn a blank into something else.
    if (byRules.kind == DescriptionKind::blank)
        return byRules;

    if (const auto kind = kindOf (description))
        return { *kind, KindSource::yourList };

    return byRules;
}

bool TaughtTexts::teach (const juce::String& text, std::optional<DescriptionKind> kind)
{
    const auto key = DescriptionClassifier::comparable (viewOf (text));

    // A request to forget gets past the second test, as an empty optional does not equal blank.
    if (key.empty() || kind == DescriptionKind::blank)
        return false;

    const auto found = indexByText.find (key);

    if (! kind)
    {
        if (found == indexByText.end())
            return false;

        const auto index = found->second;
        texts.erase (texts.begin() + (std::ptrdiff_t) index);
        indexByText.erase (found);

        // Elements behind the erased one moved down by one: with three texts, forgetting index 1
        // turns the last one's 2 into 1. Without this, kindOf() would read the wrong element or
        // past the end.
        for (auto& entry : indexByText)
            if (entry.second > index)
                --entry.second;

        return true;
    }

    if (found != indexByText.end())
    {
        auto& taught = texts[found->second];

        if (taught.kind == *kind)
            return false;

        // Keeps the place in the order, but takes the new spelling along with the new kind.
        taught = { text, *kind };
        return true;
    }

    // The size before the push is the index the new element gets, so this must come first.
    indexByText.emplace (key, texts.size());
    texts.push_back ({ text, *kind });
    return true;
}

//==============================================================================
const char* TaughtTexts::fileFormat()
{
    return "# Texts you told Lintwick how to treat, whatever its rules say. One a line:\n"
           "#   camera text: TEXT   always camera text\n"
           "#   written: TEXT       always written, a caption to keep\n"
           "# TEXT is the whole description; spaces at its ends and the case of the\n"
           "# letters A to Z do not matter. A backslash, a line break and a carriage\n"
           "# return in it are written \\\\, \\n and \\r. Lines starting with # are ignored.\n";
}

TaughtTexts TaughtTexts::parse (std::string_view data, juce::StringArray* problems)
{
    TaughtTexts result;
    int lineNumber = 0;

    while (! data.empty())
    {
        ++lineNumber;
        const auto end = data.find ('\n');
        auto line = data.substr (0, end);
        // With "a", a line feed and "b", the first pass finds the end at 1 and drops two bytes;
        // the second finds none, takes "b" and empties data, which ends the loop.
        data.remove_prefix (end == std::string_view::npos ? data.size() : end + 1);

        // Accepts CRLF line ends. A carriage return that belongs to a text is stored escaped, so
        // it is not lost here.
        if (! line.empty() && line.back() == '\r')
            line.remove_suffix (1);

        if (DescriptionClassifier::trimmed (line).empty() || line.front() == '#')
            continue;

        const auto isCameraText = startsWithIgnoringCase (line, cameraTextPrefix);

        if (! isCameraText && ! startsWithIgnoringCase (line, writtenPrefix))
        {
            if (problems != nullptr)
                problems->add ("line " + juce::String (lineNumber) + ": expected \"camera text: TEXT\" or \"written: TEXT\"");

            continue;
        }

        const auto text = unescaped (line.substr (isCameraText ? cameraTextPrefix.size() : writtenPrefix.size()));
        const auto kept = DescriptionClassifier::trimmed (text);

        // teach() also returns false for a text already taught with the same kind, so the empty
        // check keeps repeats from being reported. A text listed under both prefixes ends with the
        // kind of its later line.
        if (! result.teach (ExivLibrary::decodeText (kept.data(), kept.size()),
                            isCameraText ? DescriptionKind::cameraText : DescriptionKind::written)
            && kept.empty() && problems != nullptr)
            problems->add ("line " + juce::String (lineNumber) + ": no text");
    }

    return result;
}

std::string TaughtTexts::format() const
{
    std::string data = fileFormat();

    for (const auto& taught : texts)
        data += std::string (taught.kind == DescriptionKind::cameraText ? cameraTextPrefix : writtenPrefix) + " "
              + escaped (DescriptionClassifier::trimmed (viewOf (taught.text))) + "\n";

    return data;
}

//==============================================================================
TaughtTexts::Loaded TaughtTexts::load (const juce::File& file)
{
    Loaded result;
    const auto path = NativePath::toBytes (file.getFullPathName());

    // Never through a link, and never blocking on a FIFO put in its place.
    FileDescriptorIo::FileDescriptor descriptor (::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));

    if (! descriptor.isValid())
    {
        // A missing file is not a refusal: found stays false, and save() goes on to create it.
        if (errno == ENOENT)
            return result;

        result.found = true;
        result.refusal = errno == ELOOP ? juce::String ("it is a symbolic link") : errorText (errno);
        return result;
    }

    result.found = true;
    struct stat info {};

    // Asks about the open descriptor, not the path, so the checks concern the very file that is
    // read below, even if its name is given to another meanwhile.
    if (::fstat (descriptor.get(), &info) != 0)
        result.refusal = errorText (errno);
    else if (! S_ISREG (info.st_mode))
        result.refusal = "it is not a regular file";
    else if (info.st_uid != ::geteuid())
        result.refusal = "another user owns it";
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        result.refusal = "other users may write it";
    else if ((std::uint64_t) info.st_size > largestFile)
        result.refusal = "it is larger than " + juce::String ((int) (largestFile / 1024)) + " KiB";

    if (result.refusal.isNotEmpty())
        return result;

    // It may grow while it is read: one byte more than allowed tells.
    std::string data (largestFile + 1, '\0');
    const auto count = FileDescriptorIo::readFully (descriptor.get(), data.data(), data.size(), 0);

    if (count < 0)
        result.refusal = errorText (errno);
    else if ((size_t) count > largestFile)
        result.refusal = "it is larger than " + juce::String ((int) (largestFile / 1024)) + " KiB";
    else
        result.texts = parse (std::string_view (data.data(), (size_t) count));

    return result;
}

juce::String TaughtTexts::save (const juce::File& file) const
{
    if (const auto existing = load (file); existing.refusal.isNotEmpty())
        return "not written, as " + existing.refusal;

    const auto folder = NativePath::toBytes (file.getParentDirectory().getFullPathName());

    // Makes one level only: a missing parent folder ends here as an error.
    if (::mkdir (folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errorText (errno);

    // Written beside it and renamed over it: a reader sees the old file or
    // the new one, whole, and a rename replaces a link put in its place
    // instead of following it.
    auto temporary = folder + "/." + NativePath::toBytes (file.getFileName()) + ".XXXXXX";
    // Fills in the X's within temporary itself, which then holds the real name. The file gets mode
    // 0600, which passes load()'s check for writing by others.
    FileDescriptorIo::FileDescriptor descriptor (::mkostemp (temporary.data(), O_CLOEXEC));

    if (! descriptor.isValid())
        return errorText (errno);

    const auto data = format();
    // Flushed before the rename, or a crash could leave the final name on a file whose bytes never
    // reached the disk.
    auto written = FileDescriptorIo::writeFully (descriptor.get(), data.data(), data.size(), 0) && ::fsync (descriptor.get()) == 0;
    auto error = errno;
    // close() stands first so that it runs after a failed write too.
    written = descriptor.close() && written;

    if (written && ::rename (temporary.c_str(), NativePath::toBytes (file.getFullPathName()).c_str()) == 0)
    {
        FileDescriptorIo::syncFolder (folder);
        return {};
    }

    // If written is true, the rename failed, and its errno must be read before unlink() can change
    // it.
    error = written ? errno : error;
    ::unlink (temporary.c_str());
    return errorText (error);
}
