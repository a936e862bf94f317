#include "CommandLineTool.h"

#include "metadata/DescriptionRemoval.h"
#include "metadata/DescriptionRestore.h"
#include "metadata/ExivLibrary.h"
#include "metadata/RemovalJournal.h"
#include "metadata/SafeFileReplacer.h"
#include "settings/AppProperties.h"

namespace
{
    constexpr auto version = "0.2.0";

    juce::File absolute (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) ? juce::File (path)
                                                 : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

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
    const auto changesFiles = command == "remove" || command == "restore";
    juce::StringArray paths;
    Options options;
    bool optionsEnded = false;

    const auto usageProblem = [this] (const juce::String& problem)
    {
        if (problem.isNotEmpty())
            err << "lintwick-cli: " << problem << "\n";

        printUsage (err);
        return ExitCode::usageError;
    };

    for (int i = 1; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (! optionsEnded && argument == "--")
            optionsEnded = true;
        else if (! optionsEnded && argument == "--json" && command == "scan")
            options.asJson = true;
        else if (! optionsEnded && argument == "--keep-time" && changesFiles)
            options.keepTime = true;
        else if (! optionsEnded && argument == "--journal" && changesFiles)
        {
            if (++i >= arguments.size() || arguments[i].isEmpty())
                return usageProblem ("--journal needs a file");

            options.journal = absolute (arguments[i]);
        }
        else if (! optionsEnded && argument.startsWith ("-") && argument.length() > 1)
            return usageProblem ("unknown option " + argument);
        else
            paths.add (argument);
    }

    if ((command != "scan" && command != "remove" && command != "restore") || (paths.isEmpty() && command != "restore"))
        return usageProblem ({});

    // Relative paths name files from where the command was started, as a
    // terminal user expects; the window only ever sees absolute ones.
    for (auto& path : paths)
        path = absolute (path).getFullPathName();

    if (options.journal == juce::File())
        options.journal = AppProperties::getJournalFile();

    startTime = juce::Time::getMillisecondCounter();

    if (command == "scan")
        return scan (paths, options.asJson);

    return command == "remove" ? remove (paths, options) : restore (paths, options);
}

void CommandLineTool::printUsage (std::ostream& stream) const
{
    stream << "Usage: lintwick-cli scan [--json] PATH...\n"
              "       lintwick-cli remove [--keep-time] [--journal FILE] PATH...\n"
              "       lintwick-cli restore [--keep-time] [--journal FILE] [PATH...]\n"
              "       lintwick-cli --help | --version\n"
              "\n"
              "scan     lists the image files under PATH... whose Exif description\n"
              "         (Exif.Image.ImageDescription) is not empty: the path, a tab and\n"
              "         the description, with tab, newline and backslash escaped;\n"
              "         --json prints one JSON object per line instead, which also says\n"
              "         what kind of text it is: cameraText, blank or written.\n"
              "remove   erases that description from every file that scan lists,\n"
              "         rewriting each file safely, and reports each file. Before a file\n"
              "         is replaced, what is needed to take the change back is written to\n"
              "         the undo journal (a few hundred bytes a file, not a copy).\n"
              "restore  takes removals back: with no PATH, every file of the last\n"
              "         removal; otherwise the latest removal from each file at or\n"
              "         below PATH. A file changed since the removal is refused and\n"
              "         left as it is. Reports each file, then a summary.\n"
              "\n"
              "--keep-time     the changed files keep their modification time. Off by\n"
              "                default: the removal mostly keeps a file's size, so with\n"
              "                its old time too, backup and sync tools that compare size and time\n"
              "                (rsync's default check) would miss the change.\n"
              "--journal FILE  the undo journal to write or read; by default\n"
              "                " << AppProperties::getJournalFile().getFullPathName().replace (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName(), "~") << ",\n"
              "                which keeps the last " << RemovalJournal::Limits().runsKept << " removals (older ones go first\n"
              "                beyond " << RemovalJournal::Limits().bytesKept / (1024 * 1024) << " MiB).\n"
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

int CommandLineTool::remove (const juce::StringArray& paths, const Options& options)
{
    std::vector<ImageListModel::Entry> entries;

    if (! scanPaths (paths, entries))
        return someFilesFailed;

    // No file changes without its way back.
    RemovalJournal journal (options.journal);

    if (! entries.empty() && ! journal.beginRun())
    {
        err << "lintwick-cli: " << journal.getError() << "; nothing was changed\n";
        return someFilesFailed;
    }

    DescriptionRemoval::Options removal;
    removal.journal = &journal;
    removal.keepModificationTime = options.keepTime;

    size_t removed = 0, skipped = 0, failed = 0;
    PendingFolderSyncs pendingSyncs;
    startTime = juce::Time::getMillisecondCounter();

    // File by file, as the window's button does, so that each line appears
    // as soon as its file is done.
    for (const auto& entry : entries)
    {
        const auto result = DescriptionRemoval::removeFrom (entry.path, &pendingSyncs, removal);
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

int CommandLineTool::restore (const juce::StringArray& paths, const Options& options)
{
    if (! options.journal.existsAsFile())
        err << "lintwick-cli: no journal at " << options.journal.getFullPathName() << "\n";

    RemovalJournal journal (options.journal);
    DescriptionRestore::Options restoring;
    restoring.keepModificationTime = options.keepTime;

    size_t restored = 0, skipped = 0, failed = 0;

    DescriptionRestore::restore (journal, paths, restoring, [&] (const DescriptionRestore::Result& result)
    {
        const auto path = escapeForLine (result.path);

        switch (result.outcome)
        {
            case DescriptionRestore::Outcome::restored:
                ++restored;
                out << "restored\t" << path << "\n";
                break;

            case DescriptionRestore::Outcome::skipped:
                ++skipped;
                out << "skipped\t" << path << "\t" << escapeForLine (result.reason) << "\n";
                break;

            case DescriptionRestore::Outcome::failed:
                ++failed;
                out << "failed\t" << path << "\t" << escapeForLine (result.reason) << "\n";
                break;
        }

        out << std::flush;
        reportProgress (juce::String ((juce::int64) (restored + skipped + failed)) + " files: "
                        + juce::String ((juce::int64) restored) + " restored, "
                        + juce::String ((juce::int64) failed) + " failed");
    });

    if (progressShown)
        reportProgress ("done", true);

    out << restored << " restored, " << skipped << " skipped, " << failed << " failed\n" << std::flush;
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
