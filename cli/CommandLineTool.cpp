/*
 * Takes one command line from its arguments to an exit status: it resolves and checks the paths,
 * loads the taught texts and hands over to a scan, a removal, a restore or a listing. Scanning and
 * removing share one step that collects the entries and filters them by kind; a removal then
 * begins a journal run before its engine starts, and restoring and listing work from that journal.
 * Results go to one stream, messages and progress to the other, so results can be piped. The
 * failure and progress flags are set along the way and not cleared, so one object serves one run.
 */
#include "CommandLineTool.h"

#include "CommandLineArguments.h"
#include "metadata/DescriptionRestore.h"
#include "metadata/ExivLibrary.h"
#include "metadata/JournalHistory.h"
#include "safefile/NativePath.h"
#include "metadata/RemovalEngine.h"
#include "metadata/RemovalJournal.h"
#include "metadata/RemovalTally.h"
#include "settings/AppProperties.h"
#include "threads/WorkerPool.h"
#include "ProductInfo.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace
{
    // Started in /srv/photos, "trip/a.jpg" becomes /srv/photos/trip/a.jpg. The test comes first
    // because juce::File expects a full path in its constructor.
    juce::File absolute (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) ? juce::File (path)
                                                 : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    /** Progress appears only when the work takes longer than this. */
    constexpr juce::uint32 progressDelayMs = 700;
}

// Both streams are held by reference and must outlive the tool. Without a terminal on the error
// side no progress is written, so a log file gets no control sequences.
CommandLineTool::CommandLineTool (std::ostream& output, std::ostream& errors, bool errIsTerminal)
    : out (output), err (errors), showProgress (errIsTerminal)
{
}

int CommandLineTool::run (const juce::StringArray& arguments)
{
    const auto parsed = CommandLineArguments::parse (arguments);

    // A usage error wins over --help and --version, and the function returns before it has looked
    // at a path or the journal.
    if (parsed.problem.isNotEmpty())
    {
        err << "lintwick-cli: " << parsed.problem << "\nTry 'lintwick-cli --help'.\n";
        return usageError;
    }

    if (parsed.help)
    {
        printUsage (out);
        return success;
    }

    if (parsed.version)
    {
        out << ProductInfo::version << "\n";
        return success;
    }

    // The dispatch below compares this name, while the check for the taught texts uses the enum: a
    // new command has to be thought of in both places.
    const auto command = parsed.commandName;
    const auto& paths = parsed.paths;
    Options options;
    options.asJson = parsed.asJson;
    options.keepTime = parsed.keepTime;
    options.exifOnly = parsed.exifOnly;
    options.kinds = parsed.kinds;
    options.listRuns = parsed.listRuns;
    options.run = parsed.run;

    // An option that was not given leaves an empty juce::File, which is the sign further down to
    // use the default place.
    if (parsed.journal.isNotEmpty())
        options.journal = absolute (parsed.journal);

    if (parsed.cameraTexts.isNotEmpty())
        options.cameraTexts = absolute (parsed.cameraTexts);

    // Relative paths name files from where the command was started, as a
    // terminal user expects; the window only ever sees absolute ones.
    juce::StringArray existingPaths;
    // A missing path does not stop the others. It is remembered here and raises the exit status at
    // the very end.
    bool somePathCannotBeRead = false;

    for (const auto& path : paths)
    {
        const auto absolutePath = absolute (path).getFullPathName();

        // A restore names files as the journal does, and says itself which
        // of them it has no record of: one that is gone must not drop out of
        // the list, which would leave it empty, and an empty list restores
        // the whole last run.
        if (command == "restore")
        {
            existingPaths.add (absolutePath);
            continue;
        }

        // A typing error must not pass for a folder without descriptions.
        struct stat info {};

        // The empty argument is tested by itself because absolute() would turn it into the current
        // directory, and a removal would then work through that whole folder. stat() follows
        // links, so a link to nothing counts as missing.
        if (path.isEmpty() || ::stat (NativePath::toBytes (absolutePath).c_str(), &info) != 0)
        {
            // errno is taken before anything is written, since output may change it. For an empty
            // path stat() was not called and errno would be left over from something else, hence
            // the fixed ENOENT.
            const auto reason = path.isEmpty() ? ENOENT : errno;
            err << "lintwick-cli: " << escapeForLine (path) << ": " << std::strerror (reason) << "\n";
            somePathCannotBeRead = true;
            continue;
        }

        existingPaths.add (absolutePath);
    }

    if (options.journal == juce::File())
        options.journal = AppProperties::getJournalFile();

    // The texts taught in the window decide kinds here too. A list that
    // cannot be used stops the command: a removal without it would erase
    // captions the user said to keep.
    if (parsed.command == CommandLineArguments::Command::scan || parsed.command == CommandLineArguments::Command::remove)
    {
        // A list named with --camera-texts must exist; the default one may be absent, which just
        // means that nothing was taught. A refusal stops the command in both cases.
        const auto given = options.cameraTexts != juce::File();
        const auto file = given ? options.cameraTexts : AppProperties::getCameraTextsFile();
        auto loaded = TaughtTexts::load (file);

        if (loaded.refusal.isNotEmpty() || (given && ! loaded.found))
        {
            // loaded.found picks the wording: a list that is there gives its refusal, one that is
            // not gives the system's text for a missing file. The status is 1 and not 2, as the
            // command line itself was well formed.
            err << "lintwick-cli: " << escapeForLine (file.getFullPathName()) << ": "
                << (loaded.found ? "cannot be used, as " + loaded.refusal : juce::String (std::strerror (ENOENT)))
                << "; nothing was done\n";
            return someFilesFailed;
        }

        options.taught = std::move (loaded.texts);
    }

    // The delay before the first progress line is counted from here, so the time spent on checking
    // paths and loading texts is left out.
    startTime = juce::Time::getMillisecondCounter();

    // Whatever is neither scan nor remove ends up in the last two branches, so a further command
    // needs its own case before them.
    const auto status = command == "scan"   ? scan (existingPaths, options)
                      : command == "remove" ? remove (existingPaths, options)
                      : options.listRuns    ? listRuns (options)
                                            : restore (existingPaths, options);

    // The worse result wins: a scan that returns 0 beside a missing path gives 1, and a 1 stays 1.
    // The cast gives jmax two arguments of the same type.
    return somePathCannotBeRead ? juce::jmax (status, (int) someFilesFailed) : status;
}

void CommandLineTool::printUsage (std::ostream& stream) const
{
    // GNU layout, which help2man turns into the man page.
    stream << "Usage: lintwick-cli scan [--json] [--kind KIND[,KIND...]] [--camera-texts FILE] PATH...\n"
              "  or:  lintwick-cli remove [--kind KIND[,KIND...]] [--camera-texts FILE] [--keep-time] [--exif-only] [--journal FILE] PATH...\n"
              "  or:  lintwick-cli restore [--keep-time] [--journal FILE] [--run ID] [PATH...]\n"
              "  or:  lintwick-cli restore --list [--journal FILE] [--run ID]\n"
              "Lists the image files under PATH... whose Exif description\n"
              "(Exif.Image.ImageDescription) is not empty, erases that description\n"
              "from them, or takes such removals back. Folders are scanned recursively.\n"
              "\n"
              "Commands:\n"
              "  scan       print each such file: the path, a tab and the description,\n"
              "             one file a line. Backslash, tab, newline and carriage return\n"
              "             are written \\\\ \\t \\n \\r, other control characters,\n"
              "             U+2028/U+2029 and the direction controls U+202A-U+202E and\n"
              "             U+2066-U+2069 \\uXXXX. A byte of a file name that is not\n"
              "             part of valid UTF-8 is written \\xNN, so each line can be\n"
              "             read back into the name's exact bytes; bytes of a description\n"
              "             that are not UTF-8 are shown as U+FFFD\n"
              "  remove     erase the description from every file that scan lists,\n"
              "             rewriting each file safely, and report each file. Before a\n"
              "             file is replaced, what is needed to take the change back is\n"
              "             written to the undo journal (a few hundred bytes a file),\n"
              "             with the file's access and modification times\n"
              "  restore    take removals back: with no PATH, every file of the newest\n"
              "             removal not taken back yet, so that each restore takes back\n"
              "             the removal before the last one's; otherwise the latest\n"
              "             removal from each file at or below PATH. Each file gets back\n"
              "             its bytes and the times it had before the removal. A file\n"
              "             changed since the removal is refused and left as it is\n"
              "\n"
              "Options:\n"
              "  --json          (scan) print one JSON object per line instead, which\n"
              "                  also says what kind of text it is: cameraText, blank\n"
              "                  or written. A file name with bytes that are not UTF-8\n"
              "                  shows them as U+FFFD in \"path\", and \"pathBytes\" holds\n"
              "                  the name's exact bytes in base64\n"
              "  --kind KIND[,KIND...]\n"
              "                  (scan, remove) only descriptions of these kinds: camera-text\n"
              "                  (boilerplate a camera writes, such as \"OLYMPUS DIGITAL\n"
              "                  CAMERA\"), blank (only spaces and NULs), written (anything\n"
              "                  else); by default all. remove --kind K changes exactly the\n"
              "                  files that scan --kind K lists: --kind camera-text,blank\n"
              "                  keeps the captions people wrote\n"
              "  --camera-texts FILE\n"
              "                  (scan, remove) the texts taught to be camera text or\n"
              "                  written, one a line (\"camera text: TEXT\" or \"written:\n"
              "                  TEXT\"), which decide before the built-in rules; by\n"
              "                  default the window's, " << AppProperties::getCameraTextsFile().getFullPathName().replace (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName(), "~") << ".\n"
              "                  A file that is a link, that another user owns or may\n"
              "                  write, or larger than 1 MiB stops the command\n"
              "  --keep-time     (remove) the changed files keep their access and\n"
              "                  modification times, as they were before anything read\n"
              "                  them. Off by default: the removal mostly keeps a file's\n"
              "                  size, so with its old time too, backup and sync tools\n"
              "                  that compare size and time (rsync's default check) would\n"
              "                  miss the change. (restore) for files of journals written\n"
              "                  before the times were kept: they keep their times\n"
              "  --exif-only     (remove) erase the Exif description only; by default the\n"
              "                  XMP (dc:description, tiff:ImageDescription) and IPTC\n"
              "                  (Caption-Abstract) copies that hold the same text go too,\n"
              "                  and copies with another text always stay\n"
              "  --journal FILE  (remove, restore) the undo journal to write or read,\n"
              "                  which must be yours and writable by you alone, as must\n"
              "                  its folder; by\n"
              "                  default " << AppProperties::getJournalFile().getFullPathName().replace (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName(), "~") << ",\n"
              "                  which keeps the last " << RemovalJournal::Limits().runsKept << " removals (older ones go\n"
              "                  first beyond " << RemovalJournal::Limits().bytesKept / (1024 * 1024) << " MiB)\n"
              "  --list          (restore) list the removals the journal holds, newest\n"
              "                  first, one a line of tab-separated fields: its ID, when it\n"
              "                  ran, how many files it changed, how many of them are\n"
              "                  restored, and the folder they all lie in (or the first\n"
              "                  three folders and how many more); with --run ID, that\n"
              "                  removal's files, each after \"removed\" or \"restored\"\n"
              "  --run ID        (restore) take back the removal with this ID (or the one\n"
              "                  whose ID starts with it) instead of the newest one not\n"
              "                  taken back\n"
              "  --help          print this help and exit\n"
              "  --version       print the version and exit\n"
              "\n"
              "An option's value follows it (--journal FILE) or an equals sign\n"
              "(--journal=FILE); -- ends the options.\n"
              "\n"
              "Exit status:\n"
              "  0  everything asked was done\n"
              "  1  a PATH does not exist, some files could not be changed, the\n"
              "     journal is not yours alone or holds no removal that --run ID\n"
              "     names, lines of the removal being restored could not be read, or\n"
              "     the camera texts file cannot be used (then nothing is done)\n"
              "  2  usage error: one line on stderr says what is wrong\n";
}

// Rewrites one status line in place. The final flag does not get round the delay, so callers test
// progressShown first and a closing line appears just where a progress line stood before it.
void CommandLineTool::reportProgress (const juce::String& line, bool final)
{
    if (! showProgress)
        return;

    // Once a line has been shown the delay no longer counts. The unsigned subtraction holds when
    // the millisecond counter wraps: from 4294967000 to 200 it gives 496, still below 700, so
    // nothing is shown yet.
    if (! progressShown && juce::Time::getMillisecondCounter() - startTime < progressDelayMs)
        return;

    progressShown = true;
    // The carriage return and the erase sequence clear the rest of a longer earlier line. The
    // newline of the final line lets the next message start on a line of its own.
    err << "\r\x1b[K" << line << (final ? "\n" : "") << std::flush;
}

// The step that scan() and remove() share. A false result means that the scan as a whole did not
// finish; single paths that could not be read are kept apart in somePathsUnread, and the entries
// found are still good for use then.
bool CommandLineTool::scanPaths (const juce::StringArray& paths, const Options& options, std::vector<DescribedImage>& entries,
                                  DescriptionScan::Settling settling)
{
    ExivLibrary::initialise();

    WorkerPool readers;

    std::vector<UnreadPath> unread;
    // The count of entries in the progress text is taken while the scan fills the vector, before
    // any kind is filtered out.
    const auto finished = DescriptionScan::scanPaths (paths, entries, [] { return true; },
                                                     readers.starter(), readers.getNumThreads(),
                                                     [this, &entries] (size_t filesRead)
                                                     {
                                                         reportProgress ("scanned " + juce::String ((juce::int64) filesRead)
                                                                         + " files, " + juce::String ((juce::int64) entries.size())
                                                                         + " with a description");
                                                     },
                                                     settling, &unread);

    // The taught texts are laid over the classification the scan made. An unconfirmed entry is
    // left out, as its description is not settled yet; remove() decides its kind by the accepts
    // function once the file has been read.
    for (auto& entry : entries)
        if (! entry.unconfirmed)
            entry.setClassification (options.taught.applyTo (entry.description, entry.classification()));

    // This has to follow the loop above. If "OLYMPUS DIGITAL CAMERA" was taught to be written, the
    // entry changes from camera text to written there, and --kind camera-text must no longer take
    // it.
    options.kinds.keepAccepted (entries);

    // This counts after the filter, so the closing line can name fewer files than the last
    // progress line: 40 found with 12 of the kind asked for ends as 12. It also closes the status
    // line before messages follow on the same stream.
    if (progressShown)
        reportProgress ("scanned: " + juce::String ((juce::int64) entries.size()) + " files with a description", true);

    // A cron job must not report success having read nothing: each path
    // that could not be read is named, and the exit status says so.
    for (const auto& path : unread)
        err << "lintwick-cli: " << escapeForLine (path.path) << ": " << escapeForLine (path.reason) << "\n";

    err << std::flush;
    // Kept in a member because the caller still prints or removes what was found, and needs the
    // flag later for its exit status.
    somePathsUnread = somePathsUnread || ! unread.empty();

    return finished;
}

// Nothing is printed until the scan is over and the kinds are filtered, so a scan that fails
// leaves the result stream empty.
int CommandLineTool::scan (const juce::StringArray& paths, const Options& options)
{
    std::vector<DescribedImage> entries;

    if (! scanPaths (paths, options, entries))
        return someFilesFailed;

    for (const auto& entry : entries)
    {
        // Both fields of the plain form are escaped, so the tab between them is the one raw tab in
        // the line and a reader can split there. In the JSON form each line is a complete object,
        // not an element of an array.
        if (options.asJson)
            out << "{" << jsonPathFields (entry.path) << ",\"description\":" << jsonString (entry.description)
                << ",\"kind\":\"" << DescriptionClassifier::nameOf (entry.kind) << "\",\"copies\":" << copiesJson (entry.copies) << "}\n";
        else
            out << escapeForLine (entry.path) << "\t" << escapeForLine (entry.description) << "\n";
    }

    out << std::flush;
    // The entries that were found have been printed by now; an unread path still turns the status
    // into 1.
    return somePathsUnread ? someFilesFailed : success;
}

// The order matters: set half-written files right, scan, begin a run in the journal, then let the
// engine change files. A failure in the scan or at the journal returns before the engine is
// started.
int CommandLineTool::remove (const juce::StringArray& paths, const Options& options)
{
    // A file a killed run left half written can read as having no
    // description: it is set right first, so that the scan sees it as it is.
    if (options.journal.existsAsFile())
    {
        // This object lives just for the mending and is gone before the journal of the new run is
        // made below.
        RemovalJournal journal (options.journal);

        // If the journal does not open, the mending is skipped without a message here; beginRun()
        // further down is what holds back a removal that cannot be recorded.
        if (journal.open())
            for (const auto& note : JournalMending::mend (journal))
                reportMended (note);
    }

    std::vector<DescribedImage> entries;

    // The removal reads each file with exiv2 anyway: a JPEG the scan's quick
    // reader cannot settle alone is left to that read, which passes over it,
    // unreported, when it has no description of the kinds asked for, as the
    // scan would not have listed it.
    if (! scanPaths (paths, options, entries, DescriptionScan::Settling::leaveUnsureJpegs))
        return someFilesFailed;

    // Two lists in step: index i means the same file in both. The engine gets the first and
    // reports by index, which the callback uses to look up the second.
    std::vector<juce::String> files;
    std::vector<bool> unconfirmed;
    files.reserve (entries.size());
    unconfirmed.reserve (entries.size());

    for (const auto& entry : entries)
    {
        files.push_back (entry.path);
        unconfirmed.push_back (entry.unconfirmed);
    }

    // No file changes without its way back.
    RemovalJournal journal (options.journal);

    // With no files to change no run is begun, so the journal gains no run from a removal that
    // found nothing. The engine then has an empty list and the summary reads 0 removed.
    if (! files.empty() && ! journal.beginRun())
    {
        err << "lintwick-cli: " << journal.getError() << "; nothing was changed\n";
        return someFilesFailed;
    }

    RemovalEngine::Options engineOptions;
    // The engine gets a pointer to the local journal, which therefore has to stay alive until
    // run() has returned.
    engineOptions.removal.journal = &journal;
    engineOptions.mendsFirst = false; // done above, before the scan
    engineOptions.removal.keepModificationTime = options.keepTime;
    // The option is turned round: --exif-only set means that matching copies are not removed.
    engineOptions.removal.removeMatchingCopies = ! options.exifOnly;
    // Reading a file can change its access time, so the times that --keep-time puts back have to
    // come from the scan's entries, taken before the scan read the files.
    engineOptions.removal.timesBeforeScan = DescriptionRemoval::timesBeforeScanOf (DescriptionScan::timesBeforeScanOf (entries));
    // Called by the engine with the description it read itself. The options are captured by
    // reference, which holds because the engine finishes within this function.
    engineOptions.removal.accepts = [&options] (const juce::String& description, const MakerTags& tags)
    {
        // These are the steps of scanPaths() in the same order: classify, lay the taught texts
        // over it, ask the filter. A change to one has to be made in the other, or remove --kind
        // would change other files than scan --kind lists.
        return options.kinds.accepts (options.taught.applyTo (description, DescriptionClassifier::classify (description, tags)).kind);
    };

    // The same rule for a file the removal did not get to read.
    const auto describedAsAsked = [&accepts = engineOptions.removal.accepts] (const juce::String& path)
    {
        const auto image = DescriptionScan::readImage (path);
        // The empty description is ruled out first, since the filter judges just the kind. One of
        // three spaces is not empty and goes on to the filter, which can take it as blank.
        return image.description.isNotEmpty() && accepts (image.description, image.tags);
    };

    RemovalTally tally;
    // Counts unconfirmed files that turned out to have nothing to change. They are in the engine's
    // list but not in the tally, so the total shown has to be corrected by them.
    size_t passedOver = 0;
    // The delay starts anew for the removal. If the scan has already shown progress, progressShown
    // is still set and the lines go on at once.
    startTime = juce::Time::getMillisecondCounter();

    // The engine reports in list order, a batch of files at a time, so each
    // line appears soon after its file is done.
    RemovalEngine (engineOptions).run (files, [&] (size_t index, const DescriptionRemoval::Result& result)
    {
        // A file refused before it was read (one this user may not write,
        // say) is read now to tell whether it was one to change.
        if (unconfirmed[index] && ! result.descriptionFound
            && ! (result.outcome == DescriptionRemoval::Outcome::failed && describedAsAsked (files[index])))
        {
            // Reached by a file the scan was unsure of in which no fitting description was found:
            // no line, no count, as scan would not have listed it. A failed file whose second
            // reading shows a description of the kinds asked for goes on to be reported, and so
            // does any file the scan had confirmed.
            ++passedOver;
            return;
        }

        const auto path = escapeForLine (files[index]);
        tally.add (result);

        switch (result.outcome)
        {
            case DescriptionRemoval::Outcome::removed:
                out << "removed\t" << path;

                // The third field is there just when copies were kept, so a "removed" line has two
                // fields or three.
                if (result.keptCopies.isNotEmpty())
                    out << "\t" << escapeForLine (result.keptCopies);

                out << "\n";
                break;

            case DescriptionRemoval::Outcome::skipped:
                out << "skipped\t" << path << "\n";
                break;

            case DescriptionRemoval::Outcome::failed:
                out << "failed\t" << path << "\t" << escapeForLine (result.reason) << "\n";
                break;
        }

        // With 10 files in the list, 3 passed over so far and 4 in the tally, this reads "4 of 7
        // files". The total can shrink while the removal runs, as more files are passed over.
        reportProgress (juce::String ((juce::int64) tally.total()) + " of "
                        + juce::String ((juce::int64) (files.size() - passedOver)) + " files: "
                        + juce::String ((juce::int64) tally.changed) + " removed, "
                        + juce::String ((juce::int64) tally.failed()) + " failed");
    });

    // Ends the status line on the error stream before the summary is written, so that on a
    // terminal the summary does not land behind it.
    if (progressShown)
        reportProgress ("done", true);

    out << tally.changed << " removed, " << tally.skipped << " skipped, " << tally.failed() << " failed\n" << std::flush;
    // Skipped files do not spoil the status. A failed file, a path the scan could not read, or a
    // half-written file that the mending left alone does.
    return tally.failed() == 0 && ! somePathsUnread && ! filesLeftAsFound ? success : someFilesFailed;
}

// Used before the scan of a removal and after the files of a restore. Once a note says that a file
// was left alone the flag stays set, whatever later notes say. The notes go to the error stream,
// so the results keep their form.
void CommandLineTool::reportMended (const JournalMending::Note& note)
{
    filesLeftAsFound = filesLeftAsFound || note.leftAlone;
    err << "lintwick-cli: " << (note.leftAlone ? "left alone" : "mended") << "\t" << escapeForLine (note.path)
        << "\t" << escapeForLine (note.what) << "\n";
}

// Turns the beginning of an ID into the whole one. With the runs a1f0 and a1c2 in the journal,
// "a1f" finds the first, while "a1" fits both and fails with the message about several removals.
// On false, run is empty and the reason has been printed, so callers just return.
bool CommandLineTool::findRun (const RemovalJournal::Contents& contents, const Options& options, juce::String& run)
{
    bool ambiguous = false;
    run = JournalHistory::findRun (contents, options.run, ambiguous);

    if (run.isNotEmpty())
        return true;

    err << "lintwick-cli: " << (ambiguous ? "several removals in the journal have an ID that starts with "
                                          : "the journal holds no removal with the ID ")
        << escapeForLine (options.run) << " (restore --list shows them)\n";
    return false;
}

int CommandLineTool::restore (const juce::StringArray& paths, const Options& options)
{
    // This is a message and not an end: the steps below still run and decide the status.
    if (! options.journal.existsAsFile())
        err << "lintwick-cli: no journal at " << escapeForLine (options.journal.getFullPathName()) << "\n";

    RemovalJournal journal (options.journal);
    DescriptionRestore::Options restoring;
    restoring.keepModificationTime = options.keepTime;

    if (options.run.isNotEmpty())
    {
        // The journal is read here just to find the whole ID for --run. Without that option the
        // choice of the removal is left to DescriptionRestore.
        const auto contents = RemovalJournal::read (options.journal);

        if (contents.problem.isNotEmpty())
        {
            err << "lintwick-cli: " << escapeForLine (contents.problem) << "; nothing was restored\n";
            return someFilesFailed;
        }

        if (! findRun (contents, options, restoring.run))
            return someFilesFailed;
    }

    RemovalTally tally;
    // Filled in by the restore call and of use after it has returned: which run was taken, what
    // was mended, and which lines could not be read.
    DescriptionRestore::JournalReading reading;

    DescriptionRestore::restore (journal, paths, restoring, [&] (const DescriptionRestore::Result& result)
    {
        const auto path = escapeForLine (result.path);
        tally.add (result);

        switch (result.outcome)
        {
            case DescriptionRestore::Outcome::restored:
                out << "restored\t" << path;

                // A restored file can carry a remark too, so this line has two fields or three,
                // while skipped and failed lines have three.
                if (result.reason.isNotEmpty())
                    out << "\t" << escapeForLine (result.reason);

                out << "\n";
                break;

            case DescriptionRestore::Outcome::skipped:
                out << "skipped\t" << path << "\t" << escapeForLine (result.reason) << "\n";
                break;

            case DescriptionRestore::Outcome::failed:
                out << "failed\t" << path << "\t" << escapeForLine (result.reason) << "\n";
                break;
        }

        // Each result is sent off before the progress text goes to the other stream, so the two
        // keep their order on a terminal.
        out << std::flush;
        reportProgress (juce::String ((juce::int64) tally.total()) + " files: "
                        + juce::String ((juce::int64) tally.changed) + " restored, "
                        + juce::String ((juce::int64) tally.failed()) + " failed");
    },
    nullptr, &reading);

    if (progressShown)
        reportProgress ("done", true);

    // The restore does its own mending and hands the notes back, where remove() mends before it
    // scans. They must be reported before the status is worked out, because they can set
    // filesLeftAsFound.
    for (const auto& note : reading.mended)
        reportMended (note);

    // The journal as a whole could not be used: the function ends with 1 and without the summary
    // line.
    if (reading.problem.isNotEmpty())
    {
        err << "lintwick-cli: " << escapeForLine (reading.problem) << "; nothing was restored\n";
        return someFilesFailed;
    }

    // No path was given and no run was chosen although the journal is there: nothing is left to
    // take back. This is a notice and does not change the status.
    if (paths.isEmpty() && reading.run.isEmpty() && options.journal.existsAsFile())
        err << "lintwick-cli: every removal in the journal is taken back (restore --list shows them; --run ID takes one back again)\n";

    // Damage elsewhere in the journal is just told; damage in the run being restored also makes
    // the status 1, because files may be missing from it. With 3 unreadable lines and 1 of them in
    // this run, both parts of the message appear.
    if (reading.unreadableLines > 0)
    {
        err << "lintwick-cli: " << reading.unreadableLines << (reading.unreadableLines == 1 ? " line" : " lines")
            << " of the journal could not be read (damaged, as a crash can leave it)";

        if (reading.unreadableOfRun > 0)
            err << "; " << reading.unreadableOfRun << " of them in this removal, whose files may not all be restored";

        err << "\n";
    }

    out << tally.changed << " restored, " << tally.skipped << " skipped, " << tally.failed() << " failed\n" << std::flush;
    return tally.failed() == 0 && reading.unreadableOfRun == 0 && ! filesLeftAsFound ? success : someFilesFailed;
}

// Prints the runs, or with --run the files of one run. It reads the journal's contents and does
// not go through the restore, so no image is changed here.
int CommandLineTool::listRuns (const Options& options)
{
    if (! options.journal.existsAsFile())
        err << "lintwick-cli: no journal at " << escapeForLine (options.journal.getFullPathName()) << "\n";

    const auto contents = RemovalJournal::read (options.journal);

    if (contents.problem.isNotEmpty())
    {
        err << "lintwick-cli: " << escapeForLine (contents.problem) << "\n";
        return someFilesFailed;
    }

    // Unreadable lines do not fail a listing: what could be read is still shown, and the status
    // stays 0.
    if (contents.unreadableLines > 0)
        err << "lintwick-cli: " << contents.unreadableLines << (contents.unreadableLines == 1 ? " line" : " lines")
            << " of the journal could not be read (damaged, as a crash can leave it)\n";

    // One removal: its files, each with whether it is back.
    if (options.run.isNotEmpty())
    {
        juce::String run;

        // A wrong or ambiguous ID has been explained by findRun() already, so nothing more is
        // printed here.
        if (! findRun (contents, options, run))
            return someFilesFailed;

        for (const auto& file : JournalHistory::filesOf (contents, run))
            out << (file.restored ? "restored\t" : "removed\t") << escapeForLine (file.path) << "\n";

        out << std::flush;
        return success;
    }

    for (const auto& run : JournalHistory::runsNewestFirst (contents))
    {
        // A default juce::Time stands for a start that is not known; formatted as it is, it would
        // show the beginning of 1970 as if it were real.
        out << escapeForLine (run.id) << "\t"
            << (run.started == juce::Time() ? juce::String ("unknown time") : run.started.formatted ("%Y-%m-%d %H:%M:%S")) << "\t"
            << run.files << (run.files == 1 ? " file\t" : " files\t")
            << run.restored << " restored";

        // The number of places varies from run to run, so they come last: the ID, time, file count
        // and restored count keep their positions as the first four fields.
        for (const auto& place : JournalHistory::placesOf (run))
            out << "\t" << escapeForLine (place);

        out << "\n";
    }

    out << std::flush;
    return success;
}

namespace
{
    /** Characters that a terminal, a line-oriented reader or a JavaScript
        parser may take as the end of a line, that are invisible controls,
        or that make a terminal show the text around them in another order
        than it has (the embeddings, overrides and isolates of the
        bidirectional algorithm). */
    bool needsUnicodeEscape (juce::juce_wchar c) noexcept
    {
        // Tab, newline and carriage return fall in this range too, but escaped() has given them
        // their short forms before it asks here. The largest value accepted is U+2069, so four hex
        // digits are enough for each of them.
        return c < 0x20                       // C0
            || (c >= 0x7f && c <= 0x9f)       // DEL and C1, U+0085 (next line) among them
            || c == 0x2028 || c == 0x2029
            || (c >= 0x202a && c <= 0x202e)   // LRE, RLE, PDF, LRO, RLO
            || (c >= 0x2066 && c <= 0x2069);  // LRI, RLI, FSI, PDI
    }

    /** Escapes text for one line; quote, when not 0, is escaped as well. */
    juce::String escaped (const juce::String& text, juce::juce_wchar quote)
    {
        // Goes through the text one character at a time, not byte by byte, and the first branch
        // that fits decides, so the order of the branches below is part of the format.
        juce::String result;
        result.preallocateBytes (text.getNumBytesAsUTF8() + 8);

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            // Doubling the backslash is what lets the text be read back: a newline becomes \n,
            // while a backslash followed by the letter n becomes \\n.
            if (c == '\\')                       result << "\\\\";
            else if (quote != 0 && c == quote)   result << "\\" << juce::String::charToString (c);
            else if (c == '\t')                  result << "\\t";
            else if (c == '\n')                  result << "\\n";
            else if (c == '\r')                  result << "\\r";
            else if (needsUnicodeEscape (c))     result << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
            else if (NativePath::rawByteOf (c) >= 0)
                result << "\\x" << juce::String::toHexString (NativePath::rawByteOf (c)).paddedLeft ('0', 2);
            else                                 result << juce::String::charToString (c);
        }

        return result;
    }
}

juce::String CommandLineTool::escapeForLine (const juce::String& text)
{
    // With 0 for the quote, quotation marks stay as they are; the tab-separated form has no use
    // for them.
    return escaped (text, 0);
}

juce::String CommandLineTool::copiesJson (const CaptionCopies& copies)
{
    juce::StringArray items;

    // nameOf() takes a whole copy, so it is given one with just the place filled in; language and
    // text have fields of their own. A caption without copies gives
    // {"places":[],"iptcDigest":false}, so both keys are present in either case.
    for (const auto& copy : copies.copies)
        items.add ("{\"place\":" + jsonString (CaptionCopies::nameOf ({ copy.place, {}, {}, false }))
                   + ",\"language\":" + jsonString (copy.language) + ",\"text\":" + jsonString (copy.text)
                   + ",\"same\":" + (copy.sameAsExif ? "true" : "false") + "}");

    return "{\"places\":[" + items.joinIntoString (",") + "],\"iptcDigest\":" + (copies.hasIptcDigest ? "true" : "false") + "}";
}

juce::String CommandLineTool::jsonString (const juce::String& text)
{
    // forDisplay() comes first, so that raw bytes are U+FFFD by the time the text is escaped; a
    // \xNN escape would not be valid JSON. The text a"b comes out as "a\"b".
    return "\"" + escaped (NativePath::forDisplay (text), '"') + "\"";
}

// Returns the fields without braces, so that the caller can add more of them to the same object.
juce::String CommandLineTool::jsonPathFields (const juce::String& path)
{
    auto fields = "\"path\":" + jsonString (path);

    // The second field is added just for a path with raw bytes, as its displayed form cannot be
    // turned back. The encoding covers the bytes of the whole path; the four bytes 63 61 66 e9
    // alone would give Y2Fm6Q==.
    if (NativePath::holdsRawBytes (path))
    {
        const auto bytes = NativePath::toBytes (path);
        fields << ",\"pathBytes\":\"" << juce::Base64::toBase64 (bytes.data(), bytes.size()) << "\"";
    }

    return fields;
}
