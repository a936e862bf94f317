/*
 * Drives the built command line through remove and restore on copies of sample photos, and checks
 * that the undo journal brings back the bytes, and in some tests the times, from before. The usual
 * path is to take digests, remove with a journal, restore from that journal and compare. The
 * journal is what one process hands to the next, so the expectations rest on the order of the
 * commands in a test. Other tests kill a removal midway, edit a photo in between, damage the
 * journal, or change its mode or owner.
 */
#include "support/TestSupport.h"

#include "metadata/RemovalEngine.h"

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

using TestSupport::TemporaryFolder;
using TestSupport::shellQuote;

namespace
{
    // What one run printed and how it ended. The exit code starts at -1, so a run that never set
    // it cannot pass for a success.
    struct Outcome
    {
        juce::String output;
        int exitCode = -1;
        juce::StringArray lines() const
        {
            // Without the empty strings, size() is the number of lines printed, and 0 for no
            // output. The false keeps lines that consist of blanks.
            auto result = juce::StringArray::fromLines (output);
            result.removeEmptyStrings (false);
            return result;
        }
    };

    juce::String cli() { return shellQuote (LINTWICK_CLI_BINARY); }
    juce::String quoted (const juce::File& file) { return shellQuote (file.getFullPathName()); }

    // The home is that of whoever runs the tests, so a removal or restore that is meant to do its
    // work must be given a journal with --journal, or it would use that user's own.
    Outcome runCli (const juce::String& arguments)
    {
        Outcome outcome;
        outcome.output = TestSupport::run (cli() + " " + arguments + " 2>/dev/null", &outcome.exitCode);
        return outcome;
    }

    /** Path -> SHA-256 of every file below folder, as coreutils computes it;
        the removal's own temporary files left by a killed process aside. */
    std::map<juce::String, juce::String> digestsOf (const juce::File& folder)
    {
        std::map<juce::String, juce::String> digests;
        // Names are passed on separated by NULs, so blanks in them do no harm. With -r, an empty
        // folder runs no sha256sum at all, which would otherwise wait on stdin or digest it.
        const auto output = TestSupport::run ("find " + quoted (folder) + " -type f ! -name '.*.lintwick-*' -print0"
                                              " | xargs -0 -r sha256sum");

        // A line is 64 hex digits, two separating characters and then the path, which therefore
        // starts at index 66. Shorter lines name no file.
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.length() > 66)
                digests[line.substring (66)] = line.substring (0, 64);

        return digests;
    }

    /** The camera samples whose description is not empty. */
    juce::Array<juce::File> describedSamples()
    {
        juce::Array<juce::File> files;

        for (const auto& file : TestSupport::corpusFolder().getChildFile ("jpg").findChildFiles (juce::File::findFiles, true, "*.jpg"))
            if (TestSupport::exiv2CliDescription (file).isNotEmpty() && ! file.getFullPathName().contains ("/invalid/"))
                files.add (file);

        // The folder search promises no order; sorting makes sample number i the same file in each
        // run of the tests.
        files.sort();
        return files;
    }

    // Counts the journal's lines that stand for a file, told by the text of their type field; its
    // other lines do not count. A journal that cannot be opened gives 0.
    int recordsIn (const juce::File& journal)
    {
        juce::StringArray lines;
        journal.readLines (lines);
        int records = 0;

        for (const auto& line : lines)
            records += line.contains ("\"type\": \"file\"") ? 1 : 0;

        return records;
    }
}

TEST (UndoCommandLine, RemoveThenRestoreGivesEveryFileBackByteForByte)
{
    TemporaryFolder temp;
    const auto photos = temp / "photos";
    TestSupport::copyTree (TestSupport::corpusFolder(), photos);

    // TIFF-based raw files and a TIFF, with captions of their own.
    for (const auto* name : { "DNG.dng", "CanonRaw.cr2" })
        ASSERT_TRUE (TestSupport::corpusFolder().getSiblingFile ("formats").getChildFile (name).copyFileTo (photos.getChildFile (name)));

    int status = -1;
    TestSupport::run ("exiftool -q -overwrite_original -ImageDescription='A witty caption' "
                          + quoted (photos.getChildFile ("DNG.dng")) + " " + quoted (photos.getChildFile ("CanonRaw.cr2")) + " "
                          + quoted (photos.getChildFile ("tiff/Arbitro.tiff")),
                      &status);
    ASSERT_EQ (status, 0);

    const auto journal = temp / "undo.journal";
    // Taken after exiftool's edit, as the captioned files are the state that the restore has to
    // reach.
    const auto before = digestsOf (photos);
    // Scan prints one line per described file, so this is the number that the removal, the journal
    // and the restore must each arrive at below.
    const auto described = runCli ("scan " + quoted (photos)).lines().size();
    // Keeps the equalities below from holding for an empty set, and the division by described from
    // dividing by zero.
    ASSERT_GT (described, 25);

    const auto removal = runCli ("remove --journal " + quoted (journal) + " " + quoted (photos));
    ASSERT_EQ (removal.exitCode, 0) << removal.output;
    // The summary is the last line: what follows the last line break once the lines are joined
    // again.
    EXPECT_EQ (removal.lines().joinIntoString ("\n").fromLastOccurrenceOf ("\n", false, false),
               juce::String (described) + " removed, 0 skipped, 0 failed");
    EXPECT_EQ (runCli ("scan " + quoted (photos)).output, "");
    EXPECT_NE (digestsOf (photos), before);

    // A few hundred bytes a file erased in place, not a copy; the few that
    // lose XMP and IPTC copies through exiv2's writer keep the span it
    // changed, a few KiB.
    EXPECT_EQ (recordsIn (journal), described);
    // An average in whole bytes: 30000 bytes for 30 files, for example, would count as 1000 each
    // and stay below the limit.
    const auto bytesPerFile = journal.getSize() / described;
    EXPECT_LT (bytesPerFile, 2048) << "journal bytes per file";
    std::cout << "[ figures  ] journal: " << journal.getSize() << " bytes for " << described << " files, "
              << bytesPerFile << " bytes per file\n";

    const auto restore = runCli ("restore --journal " + quoted (journal));
    EXPECT_EQ (restore.exitCode, 0) << restore.output;
    EXPECT_TRUE (restore.output.endsWith (juce::String (described) + " restored, 0 skipped, 0 failed\n")) << restore.output;
    EXPECT_EQ (restore.lines()[0].upToFirstOccurrenceOf ("\t", false, false), "restored");
    EXPECT_EQ (digestsOf (photos), before);

    // Twice is harmless: nothing is left to take back, and the removal
    // named again finds its files restored.
    const auto again = runCli ("restore --journal " + quoted (journal));
    EXPECT_EQ (again.exitCode, 0);
    EXPECT_TRUE (again.output.endsWith ("0 restored, 0 skipped, 0 failed\n")) << again.output;
    // The start of an ID is enough to name a removal as long as it fits just one, and this journal
    // holds one. Naming it reaches a removal that is already taken back, so its files are reported
    // as skipped, where the plain restore above found nothing to do.
    const auto named = runCli ("restore --journal " + quoted (journal) + " --run 2");
    EXPECT_EQ (named.exitCode, 0);
    EXPECT_TRUE (named.output.endsWith ("0 restored, " + juce::String (described) + " skipped, 0 failed\n")) << named.output;
    EXPECT_EQ (digestsOf (photos), before);
}

TEST (UndoCommandLine, ARemovalKilledMidwayIsTakenBackCompletely)
{
    const auto samples = describedSamples();
    // With too few samples, the copies below would hardly differ from each other in how their
    // descriptions are stored.
    ASSERT_GT (samples.size(), 20);

    // Killed after the first record, early, and late in the run.
    for (const auto killAfter : { 1, 60, 300 })
    {
        TemporaryFolder temp;
        const auto photos = temp / "photos";
        const auto journal = temp / "undo.journal";
        constexpr int copies = 500;

        for (int i = 0; i < copies; ++i)
        {
            // The samples are used in turn and a folder takes 100 copies: with 30 samples, copy
            // 234 would be sample 24 in folder d2. The number in front of the name keeps copies of
            // one sample apart.
            const auto& source = samples.getReference (i % samples.size());
            const auto target = photos.getChildFile ("d" + juce::String (i / 100)).getChildFile (juce::String (i) + "-" + source.getFileName());
            target.getParentDirectory().createDirectory();
            ASSERT_TRUE (source.copyFileTo (target));
        }

        const auto before = digestsOf (photos);
        ASSERT_EQ ((int) before.size(), copies);

        // The shell starts the removal in the background and counts the journal's records every 5
        // ms, for at least 30 seconds in all, until there are enough to kill it. Before the
        // journal exists grep prints no number, hence the default of 0. The removal's own output
        // is thrown away, so the echoed status is all that comes back.
        const auto status = TestSupport::run (
            cli() + " remove --journal " + quoted (journal) + " " + quoted (photos) + " >/dev/null 2>&1 & pid=$!\n"
            "tries=0\n"
            "while [ $tries -lt 6000 ]; do\n"
            "  records=$(grep -c '\"type\": \"file\"' " + quoted (journal) + " 2>/dev/null)\n"
            "  [ \"${records:-0}\" -ge " + juce::String (killAfter) + " ] && break\n"
            "  sleep 0.005; tries=$((tries + 1))\n"
            "done\n"
            "kill -9 $pid; wait $pid; echo $?");

        // 128 plus signal 9: wait reports this only if the kill ended the process. A removal that
        // was already done would give its own exit code instead.
        ASSERT_EQ (status.trim(), "137") << "the removal ended before it could be killed after " << killAfter << " files";

        // Each record is on disk before its file changes, and the workers
        // record the batch being put in place and the next one ahead: all
        // files with a record are changed but at most those two batches.
        const auto left = runCli ("scan " + quoted (photos)).lines().size();
        const auto records = recordsIn (journal);
        const auto inFlight = 2 * (int) RemovalEngine::Options().filesPerBatch;
        EXPECT_GE (records, killAfter);
        // If every copy had a record, the kill would have come too late to test a removal that
        // stopped midway.
        EXPECT_LT (records, copies);
        // With 60 records for 500 copies, at least 440 files must still be described, since a file
        // without a record may not have changed. Up to inFlight more may be, as their records were
        // written first.
        EXPECT_GE (left, copies - records) << killAfter;
        EXPECT_LE (left, copies - records + inFlight) << killAfter;

        const auto restore = runCli ("restore --journal " + quoted (journal));
        EXPECT_EQ (restore.exitCode, 0) << restore.output;
        // How many files are restored and how many are skipped depends on where the kill fell, so
        // only the number of failures is fixed.
        EXPECT_TRUE (restore.output.endsWith (" 0 failed\n")) << restore.output;

        const auto after = digestsOf (photos);
        EXPECT_EQ (after.size(), before.size());

        // A path that is gone counts as an empty digest, so it is reported by name and the loop
        // goes on, where at() alone would throw.
        for (const auto& [path, digest] : before)
            EXPECT_EQ (after.count (path) != 0 ? after.at (path) : juce::String(), digest) << path << " (killed after " << killAfter << ")";
    }
}

TEST (UndoCommandLine, AFileEditedAfterTheRemovalIsRefusedAndLeftUnchanged)
{
    TemporaryFolder temp;
    const auto photos = temp / "photos";
    ASSERT_TRUE (photos.createDirectory());
    const auto edited = photos.getChildFile ("edited.jpg");
    const auto kept = photos.getChildFile ("kept.jpg");
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/exif-org/olympus-c960.jpg").copyFileTo (edited));
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg").copyFileTo (kept));

    const auto journal = temp / "undo.journal";
    const auto before = digestsOf (photos);
    ASSERT_EQ (runCli ("remove --journal " + quoted (journal) + " " + quoted (photos)).exitCode, 0);

    int status = -1;
    // Adds a field that has nothing to do with the description. The file's bytes are then no
    // longer those the removal left, and that alone must be enough to refuse it.
    TestSupport::run ("exiv2 -M'set Exif.Image.Artist Someone' " + quoted (edited), &status);
    ASSERT_EQ (status, 0);
    // Restore must leave the edited file in exactly this state, neither as it was before the
    // removal nor partly mended.
    const auto editedDigest = digestsOf (photos)[edited.getFullPathName()];

    const auto restore = runCli ("restore --journal " + quoted (journal));
    // One refused file makes the whole command end with 1, yet the other file is still restored.
    EXPECT_EQ (restore.exitCode, 1);
    EXPECT_TRUE (restore.output.contains ("failed\t" + edited.getFullPathName() + "\tchanged since the removal")) << restore.output;
    EXPECT_TRUE (restore.output.contains ("restored\t" + kept.getFullPathName() + "\n")) << restore.output;
    EXPECT_TRUE (restore.output.endsWith ("1 restored, 0 skipped, 1 failed\n")) << restore.output;

    const auto after = digestsOf (photos);
    EXPECT_EQ (after.at (edited.getFullPathName()), editedDigest);
    EXPECT_EQ (after.at (kept.getFullPathName()), before.at (kept.getFullPathName()));
    EXPECT_EQ (TestSupport::exiv2CliDescription (edited), "") << "the refused file keeps what it has";
}

TEST (UndoCommandLine, KeepTimeKeepsTheModificationTimeAndRestoreGivesItBack)
{
    for (const auto keep : { false, true })
    {
        TemporaryFolder temp;
        const auto photo = temp / "photo.jpg";
        const auto journal = temp / "undo.journal";
        ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg").copyFileTo (photo));

        // All nine decimals are given so that a time kept only to the second or microsecond does
        // not compare equal.
        const auto stamp = "2001-09-09 01:46:40.123456789";
        // Access and modification time: the scan's read must not cost the
        // file its access time either.
        const auto timeOf = [&] { return TestSupport::run ("TZ=UTC stat -c '%x|%y' " + quoted (photo)).trim(); };
        TestSupport::run ("TZ=UTC touch -d '" + juce::String (stamp) + "' " + quoted (photo));
        const auto original = timeOf();
        // Shows that touch set both times and that the file system stores the nanoseconds;
        // otherwise the comparisons below would prove nothing.
        ASSERT_TRUE (original.startsWith (stamp) && original.contains ("|" + juce::String (stamp))) << original;

        const juce::String flag = keep ? "--keep-time " : "";
        ASSERT_EQ (runCli ("remove " + flag + "--journal " + quoted (journal) + " " + quoted (photo)).exitCode, 0);
        // With --keep-time both times must be unchanged; without it at least one must differ. The
        // times are read before exiv2 opens the photo, as a read can move the access time.
        EXPECT_EQ (timeOf() == original, keep) << "after remove " << flag << timeOf();
        EXPECT_EQ (TestSupport::exiv2CliDescription (photo), "");

        // The journal holds the times from before the removal either way.
        ASSERT_EQ (runCli ("restore --journal " + quoted (journal)).exitCode, 0);
        EXPECT_EQ (timeOf(), original) << "after restore";
        EXPECT_EQ (TestSupport::exiv2CliDescription (photo), "KONICA MINOLTA DIGITAL CAMERA");
    }
}

TEST (UndoCommandLine, TheJournalLivesBesideTheSettingsAndPathsChooseFiles)
{
    TemporaryFolder temp;
    const auto home = temp / "home";
    const auto photos = temp / "photos";
    ASSERT_TRUE (home.createDirectory() && photos.createDirectory());

    for (const auto* name : { "a.jpg", "b.jpg" })
        ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg").copyFileTo (photos.getChildFile (name)));

    const auto before = digestsOf (photos);
    // Put before each command that names no journal, so the default one is looked for in this home
    // and the real one is left alone.
    const auto withHome = "HOME=" + quoted (home) + " ";
    const auto a = photos.getChildFile ("a.jpg"), b = photos.getChildFile ("b.jpg");

    Outcome removal;
    removal.output = TestSupport::run (withHome + cli() + " remove " + quoted (photos) + " 2>/dev/null", &removal.exitCode);
    ASSERT_EQ (removal.exitCode, 0) << removal.output;
    EXPECT_EQ (recordsIn (home.getChildFile (".Lintwick/Lintwick.journal")), 2);

    // Relative paths, from where the command runs.
    Outcome one;
    one.output = TestSupport::run ("cd " + quoted (photos) + " && " + withHome + cli() + " restore b.jpg 2>/dev/null", &one.exitCode);
    EXPECT_EQ (one.exitCode, 0);
    EXPECT_EQ (one.output, "restored\t" + b.getFullPathName() + "\n1 restored, 0 skipped, 0 failed\n");
    EXPECT_EQ (digestsOf (photos).at (b.getFullPathName()), before.at (b.getFullPathName()));
    // Naming b.jpg takes back that file alone; a.jpg from the same removal stays without its
    // description.
    EXPECT_NE (digestsOf (photos).at (a.getFullPathName()), before.at (a.getFullPathName()));

    Outcome unknown;
    // The journal has no record of this path, so it is reported as a failure and not passed over
    // in silence.
    unknown.output = TestSupport::run (withHome + cli() + " restore " + quoted (temp / "other.jpg") + " 2>/dev/null", &unknown.exitCode);
    EXPECT_EQ (unknown.exitCode, 1);
    EXPECT_TRUE (unknown.output.startsWith ("failed\t" + (temp / "other.jpg").getFullPathName() + "\t")) << unknown.output;

    Outcome rest;
    // Without a path the rest of the removal is taken back. It still counts as open because a.jpg
    // was not restored, and b.jpg turns up as skipped.
    rest.output = TestSupport::run (withHome + cli() + " restore 2>/dev/null", &rest.exitCode);
    EXPECT_EQ (rest.exitCode, 0);
    auto lines = rest.lines();
    // Sorted so that the order of the files does not matter. The summary comes first, as its
    // leading digit sorts before the letters.
    lines.sort (false);
    EXPECT_EQ (lines, juce::StringArray (juce::String ("1 restored, 1 skipped, 0 failed"), "restored\t" + a.getFullPathName(),
                                         "skipped\t" + b.getFullPathName() + "\talready restored"));
    EXPECT_EQ (digestsOf (photos), before);

    // Nothing to restore from a journal that does not exist.
    const auto none = runCli ("restore --journal " + quoted (temp / "none.journal"));
    EXPECT_EQ (none.exitCode, 0);
    EXPECT_EQ (none.output, "0 restored, 0 skipped, 0 failed\n");
}

TEST (UndoCommandLine, ListShowsEachRemovalNewestFirstAndRunTakesOneBack)
{
    TemporaryFolder temp;
    const auto journal = temp / "undo.journal";
    const auto photos = temp / "photos";
    const auto first = photos.getChildFile ("first"), second = photos.getChildFile ("second");
    const auto sample = TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg");

    // Two files in two folders, then one file in a third.
    for (const auto& file : { first.getChildFile ("a/1.jpg"), first.getChildFile ("b/2.jpg"), second.getChildFile ("3.jpg") })
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (sample.copyFileTo (file));
    }

    const auto before = digestsOf (photos);
    // Runs the command afresh at each call, so it shows the journal as it is at that moment.
    const auto list = [&] { return runCli ("restore --list --journal " + quoted (journal)); };

    const auto empty = list();
    EXPECT_EQ (empty.exitCode, 0);
    EXPECT_EQ (empty.output, "") << "no journal, no removals";

    ASSERT_EQ (runCli ("remove --journal " + quoted (journal) + " " + quoted (first)).exitCode, 0);
    ASSERT_EQ (runCli ("remove --journal " + quoted (journal) + " " + quoted (second)).exitCode, 0);
    // Names no removal, so it takes back the newest one, that of the second folder. The list then
    // has one restored and one open removal to show.
    ASSERT_EQ (runCli ("restore --journal " + quoted (journal)).exitCode, 0);

    const auto history = list();
    EXPECT_EQ (history.exitCode, 0);
    const auto lines = history.lines();
    ASSERT_EQ (lines.size(), 2) << history.output;

    struct Expected { juce::String files, restored, folders; };
    const Expected expected[] = {
        { "1 file",  "1 restored", second.getFullPathName() },
        { "2 files", "0 restored", first.getFullPathName() },
    };

    juce::StringArray ids;

    for (int i = 0; i < lines.size(); ++i)
    {
        // The fields are the ID, the time, the number of files, the number restored and the
        // folders. No quote characters are given, so a quotation mark in a path would not join
        // fields.
        const auto fields = juce::StringArray::fromTokens (lines[i], "\t", "");
        ASSERT_GE (fields.size(), 5) << lines[i];
        ids.add (fields[0]);

        // When it ran, to the second, in local time.
        const auto when = fields[1];
        // Date and time take 19 characters, of which 14 are digits; which separators stand between
        // them is left open.
        EXPECT_TRUE (when.length() == 19 && when.retainCharacters ("0123456789").length() == 14) << lines[i];
        // juce::Time counts months from 0, hence the 1 taken off. The ten minutes leave room for a
        // slow machine, while a time printed in UTC would fail wherever the local zone is further
        // off than that.
        EXPECT_LE (std::abs (juce::Time::getCurrentTime().toMilliseconds()
                             - juce::Time (when.substring (0, 4).getIntValue(), when.substring (5, 7).getIntValue() - 1,
                                           when.substring (8, 10).getIntValue(), when.substring (11, 13).getIntValue(),
                                           when.substring (14, 16).getIntValue(), when.substring (17, 19).getIntValue()).toMilliseconds()),
                   10 * 60 * 1000) << when;

        EXPECT_EQ (fields[2], expected[i].files);
        EXPECT_EQ (fields[3], expected[i].restored);
        // Takes all that follows the fourth field, so further folders after another tab would be
        // noticed as well.
        EXPECT_EQ (lines[i].fromFirstOccurrenceOf (fields[3] + "\t", false, false), expected[i].folders);
    }

    // The two removals may well fall into the same second, and their IDs must differ even then.
    EXPECT_NE (ids[0], ids[1]);

    // The older removal, chosen by its ID; the newer one stays as it is.
    const auto older = runCli ("restore --run " + shellQuote (ids[1]) + " --journal " + quoted (journal));
    EXPECT_EQ (older.exitCode, 0) << older.output;
    EXPECT_TRUE (older.output.endsWith ("2 restored, 0 skipped, 0 failed\n")) << older.output;
    EXPECT_EQ (digestsOf (photos), before) << "every file as it was";
    EXPECT_TRUE (list().output.contains ("\t2 files\t2 restored\t")) << list().output;

    // Taken back once only; an ID that names no removal, or several, says so.
    const auto again = runCli ("restore --run " + shellQuote (ids[1]) + " --journal " + quoted (journal));
    EXPECT_TRUE (again.output.endsWith ("0 restored, 2 skipped, 0 failed\n")) << again.output;

    const auto commonStart = ids[0].substring (0, 2);
    // Both IDs must share these two characters, or the start would name a single removal and the
    // case of several would not be tested.
    ASSERT_TRUE (ids[1].startsWith (commonStart));

    for (const auto& id : { juce::String ("no-such-removal"), commonStart })
    {
        // A refused ID gives nothing on stdout, not even a summary, which sets it apart from a
        // restore that found nothing to do.
        const auto refused = runCli ("restore --run " + shellQuote (id) + " --journal " + quoted (journal));
        EXPECT_EQ (refused.exitCode, 1) << id;
        EXPECT_EQ (refused.output, "") << id;
    }

    EXPECT_EQ (digestsOf (photos), before);

    // A command line that makes no sense ends with 2, as against 1 for a command that was
    // understood but could not be carried out. In turn: a path after --list, --run without its ID,
    // and the options of restore given to scan and remove.
    for (const auto* wrong : { "restore --list /tmp", "restore --run", "scan --list /tmp", "remove --run x /tmp" })
        EXPECT_EQ (runCli (wrong).exitCode, 2) << wrong;
}

namespace
{
    /** stdout and stderr of a run, apart. */
    struct Streams
    {
        juce::String out, err;
        int exitCode = -1;
    };

    // Like runCli, but keeps stderr for the tests that check messages. It goes through a file of
    // its own so that stdout can still be compared exactly.
    Streams runCliApart (const juce::String& arguments)
    {
        TemporaryFolder temp;
        Streams streams;
        streams.out = TestSupport::run (cli() + " " + arguments + " 2>" + quoted (temp / "err"), &streams.exitCode);
        streams.err = (temp / "err").loadFileAsString();
        return streams;
    }

    /** Access and modification time to the nanosecond, as coreutils reads them. */
    juce::String timesOf (const juce::File& file)
    {
        return TestSupport::run ("TZ=UTC stat -c '%x|%y' " + quoted (file)).trim();
    }

    // Fed through stdin, so the line starts with the digest whatever the file is called. This
    // reads the file and can move its access time: a test that checks times must call timesOf
    // first.
    juce::String fileSha256 (const juce::File& file)
    {
        return TestSupport::run ("sha256sum < " + quoted (file)).substring (0, 64);
    }
}

TEST (UndoCommandLine, ThreeRemovalsAreUndoneByThreeRestoresEachFileAsItWasAndAtItsTimes)
{
    TemporaryFolder temp;
    const auto photos = temp / "photos";
    const auto journal = temp / "undo.journal";

    // kind is the value that --kind takes for this photo. It selects the files expected back from
    // each restore below.
    struct Photo { const char* sample; const char* name; const char* kind; };
    const Photo set[] = {
        { "jpg/exif-org/olympus-c960.jpg",    "olympus.jpg", "camera-text" },
        { "jpg/Konica_Minolta_DiMAGE_Z3.jpg", "konica.jpg",  "camera-text" },
        { "jpg/Nikon_COOLPIX_P1.jpg",         "nikon.jpg",   "blank" },
        { "jpg/long_description.jpg",         "caption.jpg", "written" },
    };

    std::map<juce::String, juce::String> digests, times;
    int stampSeconds = 0;

    for (const auto& p : set)
    {
        const auto file = photos.getChildFile (p.name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (TestSupport::corpusFolder().getChildFile (p.sample).copyFileTo (file));
        // The digest comes before touch, as reading the file afterwards could move the access time
        // just set.
        digests[p.name] = fileSha256 (file);

        // Dated 2015, read last a month later: the scan's read moves the
        // access time of such a file.
        ++stampSeconds;
        // Each photo gets seconds of its own, :01 for the first and :02 for the second, so times
        // given to the wrong file would show. The single digit is enough for up to nine photos.
        TestSupport::run ("TZ=UTC touch -m -d '2015-05-01 10:00:0" + juce::String (stampSeconds) + ".123456789' " + quoted (file)
                          + " && TZ=UTC touch -a -d '2015-06-01 08:30:0" + juce::String (stampSeconds) + ".987654321' " + quoted (file));
        times[p.name] = timesOf (file);
        ASSERT_TRUE (times[p.name].startsWith ("2015-06-01 08:30:0")) << times[p.name];
    }

    // Camera texts, then blanks, then the written caption.
    for (const auto* kind : { "camera-text", "blank", "written" })
    {
        // Each run removes one kind only, so the journal ends up with three removals of two, one
        // and one files. Every run is given the whole folder, including the photos whose turn has
        // not come.
        const auto removal = runCli ("remove --kind " + juce::String (kind) + " --journal " + quoted (journal) + " " + quoted (photos));
        ASSERT_EQ (removal.exitCode, 0) << removal.output;
    }

    const auto history = runCli ("restore --list --journal " + quoted (journal)).lines();
    ASSERT_EQ (history.size(), 3) << history.joinIntoString ("\n");

    // Each restore takes back the removal before the last one's; its files
    // come back byte for byte with both times, the others stay as they are.
    for (const auto* kind : { "written", "blank", "camera-text" })
    {
        // The command is the same each time. It takes the newest removal that is not yet taken
        // back, which is why the kinds return in the reverse of the order they were removed in.
        const auto restore = runCli ("restore --journal " + quoted (journal));
        EXPECT_EQ (restore.exitCode, 0) << kind << ": " << restore.output;

        juce::StringArray restored;

        // Only the lines for restored files count here; the summary does not start with this word
        // and a tab.
        for (const auto& line : restore.lines())
            if (line.startsWith ("restored\t"))
                restored.add (juce::File (line.fromFirstOccurrenceOf ("\t", false, false)).getFileName());

        juce::StringArray expected;

        for (const auto& p : set)
            if (juce::String (p.kind) == kind)
                expected.add (p.name);

        // Both lists are sorted, so the order in which the files are restored does not matter.
        restored.sort (false);
        expected.sort (false);
        EXPECT_EQ (restored, expected) << kind << ": " << restore.output;

        // Times first: reading a file moves its access time.
        for (const auto& name : expected)
            EXPECT_EQ (timesOf (photos.getChildFile (name)), times[name]) << kind << ": " << name;

        for (const auto& name : expected)
            EXPECT_EQ (fileSha256 (photos.getChildFile (name)), digests[name]) << kind << ": " << name;
    }

    // This holds for nikon.jpg too: its description is blank, which is not the same as empty.
    for (const auto& p : set)
        EXPECT_EQ (TestSupport::exiv2CliDescription (photos.getChildFile (p.name)).isNotEmpty(), true) << p.name;

    // Nothing is left to take back, and restore says so.
    const auto fourth = runCliApart ("restore --journal " + quoted (journal));
    EXPECT_EQ (fourth.exitCode, 0);
    EXPECT_EQ (fourth.out, "0 restored, 0 skipped, 0 failed\n");
    EXPECT_TRUE (fourth.err.contains ("every removal in the journal is taken back")) << fourth.err;

    // The third and fourth fields start with their numbers, so "2 files" and "2 restored" both
    // read as 2.
    for (const auto& line : runCli ("restore --list --journal " + quoted (journal)).lines())
        EXPECT_EQ (juce::StringArray::fromTokens (line, "\t", "")[2].getIntValue(),
                   juce::StringArray::fromTokens (line, "\t", "")[3].getIntValue()) << "every file restored: " << line;
}

TEST (UndoCommandLine, ADamagedJournalLosesNothingAfterTheDamage)
{
    const auto sample = TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg");

    // Both cases have the NULs between the two removals; cutTheNewRun damages a record of the
    // newer removal as well.
    struct Case { const char* name; bool cutTheNewRun; };

    for (const auto& c : { Case { "NULs at the end", false }, Case { "a line of the new removal cut short", true } })
    {
        TemporaryFolder temp;
        const auto journal = temp / "undo.journal";
        const auto older = temp / "older", newer = temp / "newer";

        for (int i = 0; i < 5; ++i)
        {
            ASSERT_TRUE (older.getChildFile (juce::String (i) + ".jpg").getParentDirectory().createDirectory());
            ASSERT_TRUE (sample.copyFileTo (older.getChildFile (juce::String (i) + ".jpg")));
            ASSERT_TRUE (newer.getChildFile (juce::String (i) + ".jpg").getParentDirectory().createDirectory());
            ASSERT_TRUE (sample.copyFileTo (newer.getChildFile (juce::String (i) + ".jpg")));
        }

        // All ten photos are copies of one sample, so this one digest tells whether any of them is
        // back as it was.
        const auto sampleDigest = fileSha256 (sample);
        ASSERT_EQ (runCli ("remove --journal " + quoted (journal) + " " + quoted (older)).exitCode, 0);

        // What a crash leaves on some file systems: the end of the file
        // zeroed where the last writes were.
        {
            // The stream opens an existing file at its end, so the NULs are added after the first
            // removal's records. The block closes it before the next command opens the journal. No
            // line break follows the NULs, so the new removal has to keep its first line apart
            // from them.
            juce::FileOutputStream stream (journal);
            stream.writeRepeatedByte (0, 300);
        }

        ASSERT_EQ (runCli ("remove --journal " + quoted (journal) + " " + quoted (newer)).exitCode, 0);

        if (c.cutTheNewRun)
        {
            // Cut the third record of the new removal in the middle.
            juce::MemoryBlock bytes;
            ASSERT_TRUE (journal.loadFileAsData (bytes));
            std::string text ((const char*) bytes.getData(), bytes.getSize());
            // The search starts at the new folder's name and so passes over the older removal's
            // records. The 1 added steps past the match just found, so that the next one is found
            // and not the same again.
            const auto third = text.find ("\"type\": \"file\"", text.find ("\"type\": \"file\"", text.find ("newer/")) + 1);
            ASSERT_NE (third, std::string::npos);
            const auto lineEnd = text.find ('\n', third);
            // Keeps 60 characters from the type field on and the line break itself. Only this
            // record becomes unreadable, and the next still starts on a line of its own.
            text.erase (third + 60, lineEnd - third - 60);
            ASSERT_TRUE (journal.replaceWithData (text.data(), text.size()));
        }

        const auto list = runCli ("restore --list --journal " + quoted (journal)).lines();
        ASSERT_EQ (list.size(), 2) << c.name << ": both removals are found";
        // The cut record can no longer be counted, so the removal shows four files where five were
        // changed.
        EXPECT_TRUE (list[0].contains (c.cutTheNewRun ? "\t4 files\t0 restored\t" : "\t5 files\t0 restored\t")) << list[0];

        const auto restore = runCliApart ("restore --journal " + quoted (journal));
        // A record lost from the removal being restored makes the command end with 1, although
        // every file it could still read is restored and none failed. The NULs belong to no
        // removal and leave the exit code at 0.
        EXPECT_EQ (restore.exitCode, c.cutTheNewRun ? 1 : 0) << c.name << ": " << restore.out << restore.err;
        EXPECT_TRUE (restore.out.endsWith (c.cutTheNewRun ? "4 restored, 0 skipped, 0 failed\n" : "5 restored, 0 skipped, 0 failed\n"))
            << c.name << ": " << restore.out;
        // The stretch of NULs counts as one line, and the cut record makes it two.
        EXPECT_TRUE (restore.err.contains (c.cutTheNewRun ? "2 lines of the journal could not be read" : "1 line of the journal could not be read"))
            << c.name << ": " << restore.err;
        EXPECT_EQ (restore.err.contains ("1 of them in this removal"), c.cutTheNewRun) << c.name << ": " << restore.err;

        int back = 0;

        for (int i = 0; i < 5; ++i)
            back += fileSha256 (newer.getChildFile (juce::String (i) + ".jpg")) == sampleDigest ? 1 : 0;

        // The file whose record was cut stays without its description, as nothing else in the
        // journal can give it back.
        EXPECT_EQ (back, c.cutTheNewRun ? 4 : 5) << c.name;

        // The older removal is still there to take back.
        const auto second = runCli ("restore --journal " + quoted (journal));
        EXPECT_TRUE (second.output.endsWith ("5 restored, 0 skipped, 0 failed\n")) << c.name << ": " << second.output;
    }
}

TEST (UndoCommandLine, AJournalOthersMayWriteIsRefusedAndNothingChanges)
{
    TemporaryFolder temp;
    const auto photo = temp / "photo.jpg";
    const auto journal = temp / "undo.journal";
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg").copyFileTo (photo));
    ASSERT_EQ (runCli ("remove --journal " + quoted (journal) + " " + quoted (photo)).exitCode, 0);
    const auto stripped = fileSha256 (photo);
    const auto journalBefore = journal.loadFileAsString();
    // This photo still has a description, so the remove below has something it could take away. A
    // run that ignored the journal's state would change its digest.
    const auto described = temp / "described.jpg";
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg").copyFileTo (described));
    const auto describedBefore = fileSha256 (described);

    ASSERT_EQ (::chmod (journal.getFullPathName().toRawUTF8(), 0666), 0);

    // Listing changes no photo and yet is refused as well: a journal that others may write is not
    // even read for display.
    for (const auto* command : { "restore", "restore --list", "restore --run 2", "remove" })
    {
        // Only remove is given a path; the forms of restore take their files from the journal.
        const auto refused = runCliApart (juce::String (command) + " --journal " + quoted (journal)
                                          + (juce::String (command) == "remove" ? " " + quoted (described) : juce::String()));
        EXPECT_EQ (refused.exitCode, 1) << command;
        EXPECT_TRUE (refused.err.contains ("other users may write it (mode 0666)")) << command << ": " << refused.err;
    }

    EXPECT_EQ (fileSha256 (photo), stripped) << "nothing was restored";
    EXPECT_EQ (fileSha256 (described), describedBefore) << "nothing was removed without a journal to undo it";
    EXPECT_EQ (journal.loadFileAsString(), journalBefore) << "nothing was written";
}

TEST (UndoCommandLine, ListSaysInOneShortLineWhereARunOverManyFoldersWent)
{
    TemporaryFolder temp;
    const auto photos = temp / "photos";
    const auto journal = temp / "undo.journal";
    const auto sample = TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg");
    constexpr int folders = 300;

    for (int i = 0; i < folders; ++i)
    {
        // The days are spread over 20 year folders: number 45 becomes year2005/day45/p.jpg. Each
        // photo thus lies in a folder of its own, two levels below photos.
        const auto file = photos.getChildFile ("year" + juce::String (2000 + i % 20)).getChildFile ("day" + juce::String (i)).getChildFile ("p.jpg");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (sample.copyFileTo (file));
    }

    const auto removal = runCli ("remove --journal " + quoted (journal) + " " + quoted (photos));
    ASSERT_TRUE (removal.output.endsWith (juce::String (folders) + " removed, 0 skipped, 0 failed\n")) << removal.output;

    const auto list = runCli ("restore --list --journal " + quoted (journal)).lines();
    ASSERT_EQ (list.size(), 1);
    const auto fields = juce::StringArray::fromTokens (list[0], "\t", "");
    // Exactly five fields: 300 folders must not add any to the line.
    ASSERT_EQ (fields.size(), 5) << list[0];
    EXPECT_EQ (fields[2], juce::String (folders) + " files") << "as many as remove said";
    EXPECT_EQ (fields[3], "0 restored");
    // The one folder above all of them is named, not the 20 years or the 300 days.
    EXPECT_EQ (fields[4], photos.getFullPathName());

    // --run ID lists the files themselves.
    const auto files = runCli ("restore --list --run " + shellQuote (fields[0]) + " --journal " + quoted (journal)).lines();
    EXPECT_EQ (files.size(), folders);

    for (const auto& line : files)
        EXPECT_TRUE (line.startsWith ("removed\t" + photos.getFullPathName() + "/year")) << line;
}

TEST (UndoCommandLine, AnotherUsersJournalIsRefused)
{
    // Making a user and giving files away both need root, so this test is skipped for anyone else.
    TestSupport::TemporaryUser other;

    if (! other.isValid())
        GTEST_SKIP() << "another user cannot be made here (useradd needs root)";

    TemporaryFolder temp;
    const auto photo = temp / "photo.jpg";
    const auto journal = temp / "undo.journal";
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg").copyFileTo (photo));
    ASSERT_EQ (runCli ("remove --journal " + quoted (journal) + " " + quoted (photo)).exitCode, 0);
    // The state after the removal: a restore that used the journal in spite of its owner would
    // change this digest.
    const auto stripped = fileSha256 (photo);

    // Readable by us, written by them.
    ASSERT_EQ (::chown (journal.getFullPathName().toRawUTF8(), (uid_t) other.uid(), (gid_t) other.gid()), 0);

    // The mode is still the one the command gave its journal, so the owner alone must lead to the
    // refusal, for reading the list as well as for restoring.
    for (const auto* command : { "restore", "restore --list" })
    {
        const auto refused = runCliApart (juce::String (command) + " --journal " + quoted (journal));
        EXPECT_EQ (refused.exitCode, 1) << command;
        EXPECT_TRUE (refused.err.contains ("is not used: another user owns it (user ID " + juce::String (other.uid()) + ")"))
            << command << ": " << refused.err;
    }

    EXPECT_EQ (fileSha256 (photo), stripped);
}
