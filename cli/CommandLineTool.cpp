#include "CommandLineTool.h"

#include "metadata/DescriptionRemoval.h"
#include "metadata/ExivLibrary.h"
#include "metadata/SafeFileReplacer.h"

namespace
{
    constexpr auto version = "0.2.0";

    /** Progress appears only when the work takes longer than this. */
    constexpr juce::uint32 progressDelayMs = 700;
}

CommandLineTool::CommandLineTool (std::ostream& output, std::ostream& errors, bool errIsTerminal)
    : out (output), err (errors), showProgress (errIsTerminal)
{
}

int CommandLineTool::run (const juce::StringArray& arguments)
{
    if (arguments.contains ("--help") || arguments.contains ("-h"))
    {
        printUsage (out);
        return success;
    }

    if (arguments.contains ("--version"))
    {
        out << version << "\n";
        return success;
    }

    if (arguments.isEmpty())
    {
        printUsage (err);
        return usageError;
    }

    const auto command = arguments[0];
    juce::StringArray paths;
    bool asJson = false;
    bool optionsEnded = false;

    for (int i = 1; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (! optionsEnded && argument == "--")
            optionsEnded = true;
        else if (! optionsEnded && argument == "--json" && command == "scan")
            asJson = true;
        else if (! optionsEnded && argument.startsWith ("-") && argument.length() > 1)
        {
            err << "lintwick-cli: unknown option " << argument << "\n";
            printUsage (err);
            return usageError;
        }
        else
            paths.add (argument);
    }

    if ((command != "scan" && command != "remove") || paths.isEmpty())
    {
        printUsage (err);
        return usageError;
    }

    // Relative paths name files from where the command was started, as a
    // terminal user expects; the window only ever sees absolute ones.
    for (auto& path : paths)
        if (! juce::File::isAbsolutePath (path))
            path = juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName();

    startTime = juce::Time::getMillisecondCounter();
    return command == "scan" ? scan (paths, asJson) : remove (paths);
}

void CommandLineTool::printUsage (std::ostream& stream) const
{
    stream << "Usage: lintwick-cli scan [--json] PATH...\n"
              "       lintwick-cli remove PATH...\n"
              "       lintwick-cli --help | --version\n"
              "\n"
              "scan    lists the image files under PATH... whose Exif description\n"
              "        (Exif.Image.ImageDescription) is not empty: the path, a tab and\n"
              "        the description, with tab, newline and backslash escaped;\n"
              "        --json prints one JSON object per line instead.\n"
              "remove  erases that description from every file that scan lists,\n"
              "        rewriting each file safely, and reports each file.\n"
              "\n"
              "Exit status: 0 all done, 1 some files could not be changed, 2 usage error.\n";
}

void CommandLineTool::reportProgress (const juce::String& line, bool final)
{
    if (! showProgress)
        return;

    if (! progressShown && juce::Time::getMillisecondCounter() - startTime < progressDelayMs)
        return;

    progressShown = true;
    err << "\r\x1b[K" << line << (final ? "\n" : "") << std::flush;
}

bool CommandLineTool::scanPaths (const juce::StringArray& paths, std::vector<ImageListModel::Entry>& entries)
{
    ExivLibrary::initialise();

    juce::ThreadPool readers;

    const auto finished = ImageListModel::scanPaths (paths, entries, [] { return true; },
                                                     &readers, readers.getNumThreads(),
                                                     [this, &entries] (size_t filesRead)
                                                     {
                                                         reportProgress ("scanned " + juce::String ((juce::int64) filesRead)
                                                                         + " files, " + juce::String ((juce::int64) entries.size())
                                                                         + " with a description");
                                                     });

    if (progressShown)
        reportProgress ("scanned: " + juce::String ((juce::int64) entries.size()) + " files with a description", true);

    return finished;
}

int CommandLineTool::scan (const juce::StringArray& paths, bool asJson)
{
    std::vector<ImageListModel::Entry> entries;

    if (! scanPaths (paths, entries))
        return someFilesFailed;

    for (const auto& entry : entries)
    {
        if (asJson)
            out << "{\"path\":" << jsonString (entry.path) << ",\"description\":" << jsonString (entry.description)
                << ",\"kind\":\"" << DescriptionClassifier::nameOf (entry.kind) << "\"}\n";
        else
            out << escapeForLine (entry.path) << "\t" << escapeForLine (entry.description) << "\n";
    }

    out << std::flush;
    return success;
}

int CommandLineTool::remove (const juce::StringArray& paths)
{
    std::vector<ImageListModel::Entry> entries;

    if (! scanPaths (paths, entries))
        return someFilesFailed;

    size_t removed = 0, skipped = 0, failed = 0;
    PendingFolderSyncs pendingSyncs;
    startTime = juce::Time::getMillisecondCounter();

    // File by file, as the window's button does, so that each line appears
    // as soon as its file is done.
    for (const auto& entry : entries)
    {
        const auto result = DescriptionRemoval::removeFrom (entry.path, &pendingSyncs);
        const auto path = escapeForLine (entry.path);

        switch (result.outcome)
        {
            case DescriptionRemoval::Outcome::removed:
                ++removed;
                out << "removed\t" << path << "\n";
                break;

            case DescriptionRemoval::Outcome::skipped:
                ++skipped;
                out << "skipped\t" << path << "\n";
                break;

            case DescriptionRemoval::Outcome::failed:
                ++failed;
                out << "failed\t" << path << "\t" << escapeForLine (result.reason) << "\n";
                break;
        }

        reportProgress (juce::String ((juce::int64) (removed + skipped + failed)) + " of "
                        + juce::String ((juce::int64) entries.size()) + " files: "
                        + juce::String ((juce::int64) removed) + " removed, "
                        + juce::String ((juce::int64) failed) + " failed");
    }

    pendingSyncs.syncAll();

    if (progressShown)
        reportProgress ("done", true);

    out << removed << " removed, " << skipped << " skipped, " << failed << " failed\n" << std::flush;
    return failed == 0 ? success : someFilesFailed;
}

juce::String CommandLineTool::escapeForLine (const juce::String& text)
{
    return text.replace ("\\", "\\\\").replace ("\t", "\\t").replace ("\n", "\\n").replace ("\r", "\\r");
}

juce::String CommandLineTool::jsonString (const juce::String& text)
{
    juce::String result ("\"");

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        switch (c)
        {
            case '"':  result << "\\\""; break;
            case '\\': result << "\\\\"; break;
            case '\n': result << "\\n"; break;
            case '\r': result << "\\r"; break;
            case '\t': result << "\\t"; break;
            default:
                if (c < 0x20)
                    result << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    result << juce::String::charToString (c);
        }
    }

    return result + "\"";
}
