/*
 * Writes removal journals into temporary folders, reads them back and checks what survives:
 * records with odd bytes, runs, damaged lines, trimming and parallel writers. A journal is a text
 * file with one JSON object per line. A writer begins a run, appends records or notes about them
 * and syncs, and a separate read of the path gives a snapshot with records, run ids and counts of
 * unreadable lines. Most expectations compare that snapshot with the ids and paths that the
 * helpers wrote. The last test builds such a snapshot in memory and checks how a run's folders are
 * summed up.
 */
#include "support/TestSupport.h"

#include "safefile/NativePath.h"
#include "metadata/JournalHistory.h"
#include "metadata/RemovalJournal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using TestSupport::TemporaryFolder;

namespace
{
    using Bytes = std::vector<char>;

    Bytes bytesOf (const std::string& text) { return Bytes (text.begin(), text.end()); }

    // Builds an in-place erasure from an invented file: 8 bytes of head, the value with its
    // closing NUL, and 4 bytes of tail. The version after it has zeros over value and NUL and the
    // same length. With the default value that is 8 + 23 + 4 = 35 bytes. The run stays empty,
    // since the journal supplies it on writing.
    JournalRecord recordFor (const juce::String& path, const std::string& value = "OLYMPUS DIGITAL CAMERA")
    {
        auto before = bytesOf ("....II*." + value + std::string (1, '\0') + "....");
        auto after = before;
        std::fill (after.begin() + 8, after.end() - 4, '\0');
        return JournalRecord::ofRemoval (path, Bytes (before.begin() + 8, before.end() - 4), 2, before, after,
                                         JournalRecord::Method::inPlace);
    }

    // A field added to JournalRecord has to be compared here too, or its loss on the way through
    // the file would go unnoticed.
    bool sameRecord (const JournalRecord& a, const JournalRecord& b)
    {
        return a.run == b.run && a.path == b.path && a.removedValue == b.removedValue && a.valueType == b.valueType
            && a.sha256Before == b.sha256Before && a.sha256After == b.sha256After && a.method == b.method
            && a.regions == b.regions && a.hashSplit == b.hashSplit && a.sha256Rest == b.sha256Rest;
    }

    juce::Array<juce::File> compactionLeftovers (const juce::File& folder)
    {
        return folder.findChildFiles (juce::File::findFiles, false, "*.compacting-*");
    }

    // Tells whether a path still names the same file. Compaction that puts a new file in place
    // changes the number, while appending does not. If stat fails, the zeroed struct yields 0.
    ino_t inodeOf (const juce::File& file)
    {
        struct stat info {};
        ::stat (file.getFullPathName().toRawUTF8(), &info);
        return info.st_ino;
    }

    /** Runs of two records each, with the given limits; returns their ids. */
    juce::StringArray writeRuns (const juce::File& file, int count, RemovalJournal::Limits limits)
    {
        juce::StringArray runs;

        for (int i = 0; i < count; ++i)
        {
            // A new journal object for each run, destroyed at the end of the pass. No writer of
            // this loop is then still open when the next run begins, so trimming to the limits can
            // take place.
            RemovalJournal journal (file, limits);
            EXPECT_TRUE (journal.beginRun()) << journal.getError();
            EXPECT_TRUE (journal.append (recordFor ("/photos/run" + juce::String (i) + "/a.jpg")));
            EXPECT_TRUE (journal.append (recordFor ("/photos/run" + juce::String (i) + "/b.jpg")));
            EXPECT_TRUE (journal.appendFinished()); // as a run that ends notes
            EXPECT_TRUE (journal.sync());
            runs.add (journal.getRunId());
        }

        return runs;
    }
}

TEST (RemovalJournal, RecordsComeBackAsTheyWereWritten)
{
    TemporaryFolder temp;
    const auto file = temp / "journal";

    // The NUL in the middle would end an ordinary C string. The length is therefore passed as
    // sizeof minus 1, which drops only the terminator and keeps all 19 bytes.
    static constexpr char oddValue[] = "caption\0with NUL \xff\xfe";
    auto odd = recordFor (juce::String (juce::CharPointer_UTF8 ("/photos/\"quoted\"\ttab\nnew line \xc3\xbc\xe2\x82\xac.jpg")),
                          std::string (oddValue, sizeof (oddValue) - 1));
    auto rewritten = JournalRecord::ofRemoval ("/photos/b.jp2", bytesOf ("SONY DSC"), 7, bytesOf ("before"), bytesOf ("after!!"),
                                               JournalRecord::Method::rewritten);
    // A rewritten file keeps the one span where the versions differ, and
    // the original's length.
    ASSERT_EQ (rewritten.regions.size(), 1u);
    // The two versions share neither their first nor their last byte, so the differing span is all
    // 6 bytes of the old one, starting at 0.
    EXPECT_EQ (rewritten.regions[0], (ChangedRegions::Region { 0, bytesOf ("before") }));
    EXPECT_EQ (rewritten.sizeBefore, 6u);
    EXPECT_FALSE (odd.toJson().containsAnyOf ("\r\n")) << "one record is one line";
    // Split and second hash go together: a line with one but not the other is refused as a record,
    // and so is a split on anything but an erasure in place. That is why this record gets them and
    // the rewritten one does not.
    odd.hashSplit = 12;
    odd.sha256Rest = sha256Of (bytesOf ("...."));

    RemovalJournal journal (file);
    ASSERT_TRUE (journal.beginRun()) << journal.getError();
    ASSERT_TRUE (journal.append (odd));
    ASSERT_TRUE (journal.append (rewritten));
    ASSERT_TRUE (journal.sync());

    // Both were built without a run, while the lines read back carry the id of the journal that
    // wrote them.
    odd.run = rewritten.run = journal.getRunId();
    const auto contents = RemovalJournal::read (file);

    ASSERT_EQ (contents.records.size(), 2u);
    EXPECT_TRUE (sameRecord (contents.records[0], odd));
    EXPECT_TRUE (sameRecord (contents.records[1], rewritten));
    EXPECT_EQ (contents.runs, juce::StringArray (journal.getRunId()));
    EXPECT_EQ (contents.lastRun(), journal.getRunId());
    EXPECT_EQ (contents.unreadableLines, 0);

    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u) << "the journal holds paths and captions: the owner's only";
}

TEST (RemovalJournal, PathsOfAnyBytesComeBackAsTheyWere)
{
    TemporaryFolder temp;
    const auto file = temp / "journal";

    // In the second name, ed b2 80 is how U+DC80 would look in UTF-8. That is a lone surrogate and
    // not valid, so its three bytes have to be kept one by one and not taken for an escape already
    // made.
    const std::string names[] = {
        "/photos/caf\xe9.jpg",                  // Latin-1
        "/photos/\xed\xb2\x80 x\xff.jpg",       // bytes that look like an escaped one
        "/photos/camera \xf0\x9f\x93\xb7.jpg",   // beyond U+FFFF, valid UTF-8
        "/photos/caf\xc3\xa9.jpg",
    };

    RemovalJournal journal (file);
    ASSERT_TRUE (journal.beginRun()) << journal.getError();

    for (const auto& name : names)
    {
        ASSERT_TRUE (journal.append (recordFor (NativePath::fromBytes (name))));
        // Restored notes are matched to records by path, so the odd bytes must come through both
        // kinds of line in the same way.
        ASSERT_TRUE (journal.appendRestored (journal.getRunId(), NativePath::fromBytes (name)));
    }

    ASSERT_TRUE (journal.sync());

    const auto contents = RemovalJournal::read (file);
    ASSERT_EQ (contents.records.size(), std::size (names));
    EXPECT_EQ (contents.unreadableLines, 0);

    for (size_t i = 0; i < std::size (names); ++i)
    {
        EXPECT_EQ (NativePath::toBytes (contents.records[i].path), names[i]);
        EXPECT_TRUE (contents.wasRestored (contents.records[i])) << names[i];
    }

    // Every line is JSON in valid UTF-8 for any reader, and says the name
    // legibly.
    int status = -1;
    // A reader other than the journal's own. Strict decoding makes the script fail on one invalid
    // byte, which shows as a status other than 0, and PYTHONIOENCODING keeps the printed names in
    // UTF-8 whatever the locale.
    const auto shown = TestSupport::run ("PYTHONIOENCODING=utf-8 python3 -c 'import json, sys\n"
                                         "for line in open(sys.argv[1], encoding=\"utf-8\", errors=\"strict\"):\n"
                                         "    record = json.loads(line)\n"
                                         "    if record[\"type\"] == \"file\": print(record[\"path\"])' "
                                             + TestSupport::shellQuote (file.getFullPathName()),
                                         &status);
    EXPECT_EQ (status, 0);
    // Each byte that is not valid UTF-8 is shown as one replacement character: one for e9 in the
    // first name, three for ed b2 80 and one for ff in the second.
    EXPECT_EQ (shown, juce::String (juce::CharPointer_UTF8 ("/photos/caf\xef\xbf\xbd.jpg\n"
                                                            "/photos/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd x\xef\xbf\xbd.jpg\n"
                                                            "/photos/camera \xf0\x9f\x93\xb7.jpg\n"
                                                            "/photos/caf\xc3\xa9.jpg\n")));

    // A line of an older journal, with the framework's escapes of a
    // character beyond U+FFFF, names the same file.
    const auto older = temp / "older";
    // The pair d83d, dcf7 stands for U+1F4F7, in UTF-8 f0 9f 93 b7, the camera of the third name.
    // The run is filled in by hand, as no journal wrote this line.
    ASSERT_TRUE (older.replaceWithText (recordFor ("/x").toJson().replace ("\"/x\"", "\"/photos/camera \\ud83d\\udcf7.jpg\"")
                                            .replace ("\"run\": \"\"", "\"run\": \"r\"") + "\n"));
    const auto olderContents = RemovalJournal::read (older);
    ASSERT_EQ (olderContents.records.size(), 1u) << older.loadFileAsString();
    EXPECT_EQ (NativePath::toBytes (olderContents.records[0].path), names[2]);
}

TEST (RemovalJournal, Sha256IsTheStandardDigest)
{
    // The digest of "abc" from FIPS 180-2, and of nothing.
    EXPECT_EQ (sha256Of (bytesOf ("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ (sha256Of ({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // Given in pieces of any size, the same digest.
    const auto text = bytesOf ("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");

    // The text is 56 bytes long, so with SHA-256's padding it needs a second 64-byte block. Pieces
    // of 7 divide it evenly, and a piece of 64 is cut to the 56 that exist.
    for (const size_t piece : { (size_t) 1, (size_t) 7, (size_t) 64, text.size() })
    {
        Sha256Stream stream;

        for (size_t at = 0; at < text.size(); at += piece)
            stream.update (text.data() + at, std::min (piece, text.size() - at));

        EXPECT_EQ (stream.finish(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1") << "pieces of " << piece;
    }

    EXPECT_EQ (Sha256Stream().finish(), sha256Of ({}));

    // Split: the first bytes and the rest hashed apart, whatever the pieces.
    for (const size_t split : { (size_t) 3, (size_t) 55 })
        for (const size_t piece : { (size_t) 1, (size_t) 4, text.size() })
        {
            // In pieces of 4, a split at 3 falls inside the first piece: three bytes go to the
            // head and one to the rest. A split at 55 falls inside the last piece in the same way
            // and leaves a rest of one byte.
            SplitSha256Stream stream (split);

            for (size_t at = 0; at < text.size(); at += piece)
                stream.update (text.data() + at, std::min (piece, text.size() - at));

            const auto digest = stream.finish();
            EXPECT_EQ (digest.head, sha256Of (Bytes (text.begin(), text.begin() + (long) split))) << split << " in pieces of " << piece;
            EXPECT_EQ (digest.rest, sha256Of (Bytes (text.begin() + (long) split, text.end()))) << split << " in pieces of " << piece;
        }

    // A split of 0 means no split: the head digest covers everything and the rest stays an empty
    // string, not the digest of nothing.
    SplitSha256Stream unsplit (0);
    unsplit.update (text.data(), text.size());
    EXPECT_EQ (unsplit.finish(), (SplitSha256 { "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", {} }));
}

TEST (RemovalJournal, ALineWithAnUnsoundSplitIsNotARecord)
{
    const auto hash = sha256Of ({});
    // An empty split or rest leaves its key out altogether. The split goes in without quotes, so a
    // case can pass a number or, with quotes of its own, a string, whereas the rest is always
    // quoted.
    const auto line = [&hash] (const juce::String& method, const juce::String& split, const juce::String& rest)
    {
        return juce::JSON::parse ("{\"type\": \"file\", \"run\": \"r\", \"path\": \"/a.jpg\", \"value\": \"\", \"valueType\": 2, "
                                  "\"before\": \"" + hash + "\", \"after\": \"" + hash + "\", \"method\": \"" + method + "\", "
                                  "\"regions\": []" + (split.isEmpty() ? juce::String() : ", \"split\": " + split)
                                  + (rest.isEmpty() ? juce::String() : ", \"rest\": \"" + rest + "\"") + "}");
    };

    // hashSplit is compared only where isRecord is true. In the other rows it is just a filler.
    struct Case { const char* method; juce::String split, rest; bool isRecord; std::uint64_t hashSplit; };
    // A split counts only as a positive number with a full hash beside it. A written 0 is refused
    // too, because a record without a split simply lacks the key.
    const Case cases[] = {
        { "inPlace",   "",    "",         true,  0 },  // written before the split
        { "inPlace",   "40",  hash,       true,  40 },
        { "inPlace",   "40",  "",         false, 0 },  // the rest's hash missing
        { "inPlace",   "40",  "abc",      false, 0 },
        { "inPlace",   "0",   hash,       false, 0 },
        { "inPlace",   "-4",  hash,       false, 0 },
        { "inPlace",   "\"40\"", hash,  false, 0 },
        { "rewritten", "40",  hash,       false, 0 },  // only an erasure in place splits
    };

    for (const auto& c : cases)
    {
        JournalRecord record;
        EXPECT_EQ (JournalRecord::fromJson (line (c.method, c.split, c.rest), record), c.isRecord) << c.method << " " << c.split << " " << c.rest;

        if (c.isRecord)
        {
            EXPECT_EQ (record.hashSplit, c.hashSplit);
        }
    }
}

TEST (RemovalJournal, ARunThatChangesNothingLeavesNoTrace)
{
    TemporaryFolder temp;
    const auto file = temp / "journal";
    const auto earlier = writeRuns (file, 1, {});

    {
        // Begun and destroyed without a record. The id of this run must not turn up in the list of
        // runs, or the last run would point at one with nothing to take back.
        RemovalJournal journal (file);
        ASSERT_TRUE (journal.beginRun());
    }

    const auto contents = RemovalJournal::read (file);
    EXPECT_EQ (contents.runs, earlier);
    EXPECT_EQ (contents.lastRun(), earlier[0]);
}

TEST (RemovalJournal, ALineCutShortByACrashIsSkippedAndCutsNoOtherRecord)
{
    TemporaryFolder temp;
    const auto file = temp / "journal";
    const auto first = writeRuns (file, 1, {});

    // What a process killed in the middle of a write leaves behind.
    ASSERT_TRUE (file.appendText ("{\"type\": \"file\", \"run\": \"" + first[0] + "\", \"path\": \"/pho", false, false, nullptr));

    // The cut line has no line end, so the next run has to start on a line of its own. Glued to
    // the fragment, its first line would be at risk. Two records from each run make the four
    // expected.
    const auto second = writeRuns (file, 1, {});
    const auto contents = RemovalJournal::read (file);

    EXPECT_EQ (contents.unreadableLines, 1);
    EXPECT_EQ (contents.records.size(), 4u);
    EXPECT_EQ (contents.lastRun(), second[0]);
}

TEST (RemovalJournal, DamageHidesNoWholeLineAfterIt)
{
    // What crashes and torn writes leave, between a first run and a second
    // that a later removal appends.
    struct Case { const char* name; std::string damage; int unreadable; };
    // Damage is counted by line, not by byte: 300 NULs without a line end are one unreadable line
    // once the next run starts a new one. A line of spaces counts as nothing.
    const Case cases[] = {
        { "a run of NULs at the end",           std::string (300, '\0'),                                       1 },
        { "a line of NULs",                     std::string (40, '\0') + "\n",                                1 },
        { "a cut line",                         "{\"type\": \"file\", \"run\": \"cut\", \"path\": \"/pho",       1 },
        { "a cut line, then NULs",              "{\"type\": \"file\", \"pa" + std::string (100, '\0'),         1 },
        { "bytes that are not UTF-8",           "\xff\xfe\x80 not a line\n",                                   1 },
        { "a blank line",                       "   \n",                                                       0 },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder temp;
        const auto file = temp / "journal";
        const auto first = writeRuns (file, 1, {});

        {
            // JUCE opens an existing file for writing at its end, so this appends. The stream
            // takes raw bytes, which a juce::String could not carry past a NUL, and the block
            // closes it before the next run is written.
            juce::FileOutputStream stream (file);
            ASSERT_TRUE (stream.openedOk());
            stream.write (c.damage.data(), c.damage.size());
        }

        const auto second = writeRuns (file, 1, {});
        const auto contents = RemovalJournal::read (file);

        EXPECT_EQ (contents.records.size(), 4u) << c.name;
        // The run named "cut" is not listed, because no whole line of it exists.
        EXPECT_EQ (contents.runs, juce::StringArray (first[0], second[0])) << c.name;
        EXPECT_EQ (contents.nextRunToTakeBack(), second[0]) << c.name;
        EXPECT_EQ (contents.unreadableLines, c.unreadable) << c.name;
        EXPECT_TRUE (contents.problem.isEmpty()) << c.name;

        // Damage belongs to the run it names, else to the run before it.
        const auto* owner = c.damage.find ("\"run\": \"cut\"") != std::string::npos ? "cut" : first[0].toRawUTF8();
        // A run without damage may have no entry in the map, so a missing one is read as 0. The
        // blank line needs this.
        const auto counted = contents.unreadableOfRun.find (owner);
        EXPECT_EQ (counted != contents.unreadableOfRun.end() ? counted->second : 0, c.unreadable) << c.name;
    }

    // A whole line glued to damage, as a writer that did not start a new
    // line would have left it, is still found.
    TemporaryFolder temp;
    const auto file = temp / "journal";
    writeRuns (file, 1, {});
    juce::StringArray lines;
    file.readLines (lines);
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 4) << "the run's marker, two records and its end";
    // Puts the first 40 characters of the record for a.jpg directly in front of the whole record
    // for b.jpg. The fragment counts as one unreadable line, and b.jpg has to be found in the
    // middle of it.
    ASSERT_TRUE (file.replaceWithText (lines[0] + "\n" + lines[1].substring (0, 40) + lines[2] + "\n" + lines[3] + "\n", false, false, "\n"));
    ::chmod (file.getFullPathName().toRawUTF8(), 0600);

    const auto glued = RemovalJournal::read (file);
    ASSERT_EQ (glued.records.size(), 1u);
    EXPECT_EQ (glued.records[0].path, "/photos/run0/b.jpg");
    EXPECT_EQ (glued.unreadableLines, 1);
}

TEST (RemovalJournal, TrimmingKeepsTheRunsAfterDamage)
{
    TemporaryFolder temp;
    const auto file = temp / "journal";
    RemovalJournal::Limits limits;
    limits.runsKept = 3;
    writeRuns (file, 1, limits);

    {
        juce::FileOutputStream stream (file);
        stream.writeRepeatedByte (0, 300);
    }

    // Five runs are written in all and three may stay. As each new run begins, the oldest go until
    // two are left beside it, so the first run and the first of these four disappear.
    const auto runs = writeRuns (file, 4, limits);
    const auto contents = RemovalJournal::read (file);
    EXPECT_EQ (contents.runs, juce::StringArray (runs[1], runs[2], runs[3]));
    EXPECT_EQ (contents.records.size(), 6u);
    EXPECT_EQ (contents.unreadableLines, 0) << "the damage went with the oldest run";
}

TEST (RemovalJournal, DroppedRecordsAndRunsTakenBackCount)
{
    TemporaryFolder temp;
    const auto file = temp / "journal";
    const auto runs = writeRuns (file, 2, {});

    RemovalJournal journal (file);
    ASSERT_TRUE (journal.beginRun());
    // A drop cancels the record already written for that path, and a later append counts again.
    // Step by step: a and b, then a, then a and b, then c comes and goes, which leaves a and b.
    ASSERT_TRUE (journal.append (recordFor ("/photos/new/a.jpg")));
    ASSERT_TRUE (journal.append (recordFor ("/photos/new/b.jpg")));
    ASSERT_TRUE (journal.appendDropped ("/photos/new/b.jpg"));
    ASSERT_TRUE (journal.append (recordFor ("/photos/new/b.jpg"))); // prepared again, then replaced
    ASSERT_TRUE (journal.append (recordFor ("/photos/new/c.jpg")));
    ASSERT_TRUE (journal.appendDropped ("/photos/new/c.jpg"));
    ASSERT_TRUE (journal.sync());

    auto contents = RemovalJournal::read (file);
    juce::StringArray paths;

    for (const auto& record : contents.records)
        if (record.run == journal.getRunId())
            paths.add (record.path);

    EXPECT_EQ (paths, juce::StringArray ("/photos/new/a.jpg", "/photos/new/b.jpg"));
    EXPECT_EQ (contents.nextRunToTakeBack(), journal.getRunId());

    // Going through a run takes it back, whatever became of its files; so
    // does restoring every file of it.
    ASSERT_TRUE (journal.appendTakenBack (journal.getRunId()));
    // Notes name the run they belong to, so a journal that is busy with its own run can write them
    // for an older one.
    ASSERT_TRUE (journal.appendRestored (runs[1], "/photos/run1/a.jpg"));
    ASSERT_TRUE (journal.appendRestored (runs[1], "/photos/run1/b.jpg"));
    ASSERT_TRUE (journal.sync());
    // Contents are a snapshot, so the file has to be read again to see the notes just added.
    contents = RemovalJournal::read (file);
    // The newest run was gone through and both files of runs[1] were restored, which leaves
    // runs[0] as the newest one still open.
    EXPECT_EQ (contents.nextRunToTakeBack(), runs[0]);
    EXPECT_TRUE (contents.isTakenBack (runs[1]));
    EXPECT_FALSE (contents.isTakenBack (runs[0]));
    // The last run goes by order in the file alone. Being taken back changes only which run comes
    // next for taking back.
    EXPECT_EQ (contents.lastRun(), journal.getRunId());
}

TEST (RemovalJournal, RestoredFilesAreNoted)
{
    TemporaryFolder temp;
    const auto file = temp / "journal";
    const auto runs = writeRuns (file, 2, {});

    RemovalJournal journal (file);
    // Opened without beginning a run, so the note adds no run and runs[1] stays the last.
    ASSERT_TRUE (journal.open());
    ASSERT_TRUE (journal.appendRestored (runs[1], "/photos/run1/b.jpg"));
    ASSERT_TRUE (journal.sync());

    const auto contents = RemovalJournal::read (file);
    ASSERT_EQ (contents.records.size(), 4u);
    // Records come in the order written: a and b of run 0, then a and b of run 1. Index 1 has the
    // same file name as the restored one but lies in the other run, and index 2 is its neighbour
    // in the same run.
    EXPECT_FALSE (contents.wasRestored (contents.records[1]));
    EXPECT_FALSE (contents.wasRestored (contents.records[2]));
    EXPECT_TRUE (contents.wasRestored (contents.records[3]));
    EXPECT_EQ (contents.lastRun(), runs[1]) << "restoring a file does not make its run any less the last";
}

TEST (RemovalJournal, KeepsTheLastRunsAndStaysUnderItsByteLimit)
{
    TemporaryFolder temp;

    {
        const auto file = temp / "by-runs";
        RemovalJournal::Limits limits;
        limits.runsKept = 5;
        const auto runs = writeRuns (file, 12, limits);
        const auto contents = RemovalJournal::read (file);

        // Of runs 0 to 11 the five from index 7 on remain, with two records each.
        EXPECT_EQ (contents.runs, juce::StringArray (runs.strings.getRawDataPointer() + 7, 5));
        ASSERT_EQ (contents.records.size(), 10u);
        EXPECT_EQ (contents.records.front().path, "/photos/run7/a.jpg");
        EXPECT_EQ (contents.records.back().path, "/photos/run11/b.jpg");
        EXPECT_EQ (contents.unreadableLines, 0);
        EXPECT_TRUE (compactionLeftovers (temp.get()).isEmpty());
    }

    {
        const auto file = temp / "by-bytes";
        // Measures one run in a separate file, so the limit follows the real line lengths and need
        // not be changed when the format grows.
        const auto oneRun = [&]
        {
            const auto probe = temp / "probe";
            writeRuns (probe, 1, {});
            return probe.getSize();
        }();

        RemovalJournal::Limits limits;
        // Set far above the ten runs written, so that only the byte limit can cause trimming.
        limits.runsKept = 100;
        limits.bytesKept = oneRun * 3 + oneRun / 2;
        // Ten runs keep the number in each path to a single digit, so the paths stay as long as in
        // the measured run. Three and a half runs are allowed: three older ones fit, a fourth does
        // not, and the new run is added on top. Runs 6 to 9 remain.
        const auto runs = writeRuns (file, 10, limits);
        const auto contents = RemovalJournal::read (file);

        // Before the last run began, three older ones fitted.
        EXPECT_EQ (contents.runs, juce::StringArray (runs.strings.getRawDataPointer() + 6, 4));
        EXPECT_LE (file.getSize(), limits.bytesKept + oneRun);
    }
}

TEST (RemovalJournal, AJournalInUseIsNotCompactedUnderItsWriter)
{
    TemporaryFolder temp;
    const auto file = temp / "journal";
    RemovalJournal::Limits limits;
    limits.runsKept = 2;
    writeRuns (file, 2, limits);

    // A second journal object on the same path, held by pointer so that it can be closed half way
    // through the test.
    auto writer = std::make_unique<RemovalJournal> (file);
    ASSERT_TRUE (writer->open());
    const auto inode = inodeOf (file);

    // These runs have a limit of two, but all five must stay while the other writer is open.
    // Putting a compacted file in place would leave that writer appending to one that no longer
    // has a name.
    writeRuns (file, 3, limits);
    EXPECT_EQ (inodeOf (file), inode) << "the file was replaced under an open writer";
    ASSERT_TRUE (writer->appendRestored ("a run", "/photos/x.jpg"));
    // Read without a sync before it: an appended line is expected to be visible in the file at
    // once.
    EXPECT_EQ (RemovalJournal::read (file).restored.size(), 1u) << "the writer's line went to a file no one reads";
    EXPECT_EQ (RemovalJournal::read (file).runs.size(), 5);

    writer.reset();
    // With the writer closed, the next run to begin trims the five down to one and adds itself,
    // which makes two.
    writeRuns (file, 1, limits);
    EXPECT_EQ (RemovalJournal::read (file).runs.size(), 2) << "trimmed once the writer has gone";
}

TEST (RemovalJournal, ThreadsAppendWholeRecordsAndShareFlushes)
{
    TemporaryFolder temp;
    const auto file = temp / "journal";
    RemovalJournal journal (file);
    ASSERT_TRUE (journal.beginRun());

    constexpr int threads = 8, recordsPerThread = 150;
    std::vector<std::thread> workers;
    std::atomic<int> failures { 0 };

    for (int t = 0; t < threads; ++t)
    {
        // The thread number is captured by value because the loop goes on changing it while the
        // threads run. Journal and counter are shared by reference and outlive the join.
        workers.emplace_back ([&journal, &failures, t]
        {
            for (int i = 0; i < recordsPerThread; ++i)
            {
                const auto path = "/photos/thread" + juce::String (t) + "/" + juce::String (i) + ".jpg";

                // Value lengths go from 1 to 40 characters, so lines of different sizes meet and a
                // mixed-up one would show. If append fails, sync is not called and the file counts
                // as one failure.
                if (! journal.append (recordFor (path, std::string ((size_t) (i % 40) + 1, 'x'))) || ! journal.sync())
                    ++failures;
            }
        });
    }

    for (auto& worker : workers)
        worker.join();

    EXPECT_EQ (failures.load(), 0) << journal.getError();

    const auto contents = RemovalJournal::read (file);
    EXPECT_EQ (contents.unreadableLines, 0);
    ASSERT_EQ (contents.records.size(), (size_t) (threads * recordsPerThread));
    EXPECT_EQ (contents.runs.size(), 1);

    // Each thread's records in its own order, each one whole.
    std::vector<int> next (threads, 0);

    for (const auto& record : contents.records)
    {
        // getIntValue stops at the first character that is not a digit, so "3/17.jpg" gives 3 and
        // "17.jpg" gives 17.
        const auto t = record.path.fromFirstOccurrenceOf ("thread", false, false).getIntValue();
        const auto i = record.path.fromLastOccurrenceOf ("/", false, false).getIntValue();
        ASSERT_TRUE (t >= 0 && t < threads);
        EXPECT_EQ (i, next[(size_t) t]++);
        // One more than the letters written, for the closing NUL. Record 45 has 45 % 40 + 1 = 6
        // letters and so 7 bytes.
        EXPECT_EQ (record.removedValue.size(), (size_t) (i % 40) + 2);
    }
}

TEST (RemovalJournal, SaysWhyItCannotBeWritten)
{
    TemporaryFolder temp;
    const auto notAFolder = temp / "file";
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));

    // The parent of this path is an ordinary file, so no folder can be made or opened there,
    // whatever rights the user has.
    RemovalJournal journal (notAFolder.getChildFile ("journal"));
    EXPECT_FALSE (journal.beginRun());
    EXPECT_TRUE (journal.getError().contains (notAFolder.getFullPathName())) << journal.getError();
    // Appending after a failed beginRun must report failure, so a caller can rely on the return
    // value alone.
    EXPECT_FALSE (journal.append (recordFor ("/photos/a.jpg")));
}

TEST (JournalHistory, ARunIsSummedUpInOneShortLine)
{
    // Builds the contents in memory, with no journal file. The run id has to stand both in the
    // list of runs and on each record, since that is what ties them together.
    const auto placesOfFiles = [] (std::initializer_list<const char*> paths)
    {
        RemovalJournal::Contents contents;
        contents.runs.add ("run");

        for (const auto* path : paths)
        {
            auto record = recordFor (path);
            record.run = "run";
            contents.records.push_back (record);
        }

        const auto runs = JournalHistory::runsNewestFirst (contents);
        return runs.size() == 1 ? JournalHistory::placesOf (runs[0]).joinIntoString ("|") : juce::String ("no run");
    };

    EXPECT_EQ (placesOfFiles ({ "/srv/photos/2019/a.jpg", "/srv/photos/2019/b.jpg" }), "/srv/photos/2019");
    // Whole folder names are compared: /srv/photos/2019 and /srv/photos/2020/x share srv and
    // photos, and the next parts differ.
    EXPECT_EQ (placesOfFiles ({ "/srv/photos/2019/a.jpg", "/srv/photos/2020/x/b.jpg" }), "/srv/photos");
    EXPECT_EQ (placesOfFiles ({ "/srv/photos/a.jpg", "/srv/photos/2020/b.jpg" }), "/srv/photos");
    EXPECT_EQ (placesOfFiles ({ "/srv/photo/a.jpg", "/srv/photos/b.jpg" }), "/srv") << "a common start of names is no folder";
    EXPECT_EQ (placesOfFiles ({ "/a.jpg" }), "/");
    // Only the root is common here, which would say nothing, so the folders are listed one by one.
    // The root by itself is shown when a file lies directly in it.
    EXPECT_EQ (placesOfFiles ({ "/home/a/1.jpg", "/media/b/2.jpg" }), "/home/a|/media/b");
    // At most three folders are spelled out. Of five, the remaining two become a count.
    EXPECT_EQ (placesOfFiles ({ "/a/1.jpg", "/b/2.jpg", "/c/3.jpg", "/d/4.jpg", "/e/5.jpg" }), "/a|/b|/c|and 2 more folders");
}
