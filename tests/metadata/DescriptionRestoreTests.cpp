/*
 * Takes descriptions out of copies of sample pictures while a journal records each removal, then
 * puts them back from that journal and compares bytes, hashes, metadata and file times. The tests
 * share one path: a file is prepared in a temporary folder, its original state is captured, the
 * removal runs with the journal in its options, and the restore works from the journal or from a
 * single record. The state must be captured before the removal, since the file itself is changed.
 * Other tests step in between removal and restore, by editing the file, altering the record or
 * stopping the run, and check what is refused, skipped or left as it was.
 */
#include "RemovalTestSupport.h"

#include "metadata/DescriptionRemoval.h"
#include "metadata/DescriptionRestore.h"
#include "metadata/ExivLibrary.h"
#include "safefile/SafeFileReplacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::TemporaryFolder;
using TestSupport::shellQuote;
using namespace RemovalTestSupport;

namespace
{
    // Reads the whole file into memory and copies it once more for the hash, so the test that
    // measures memory compares files with cmp instead.
    juce::String sha256OfFile (const juce::File& file)
    {
        const auto bytes = TestSupport::bytesOf (file);
        return sha256Of (std::vector<char> (static_cast<const char*> (bytes.getData()),
                                            static_cast<const char*> (bytes.getData()) + bytes.getSize()));
    }

    /** The plain SHA-256 of bytes from..end of a file's bytes. */
    juce::String sha256OfPart (const juce::MemoryBlock& bytes, std::uint64_t from, std::uint64_t end)
    {
        // The end is exclusive and nothing is checked against the block's size: a caller must know
        // that from <= end <= size before it calls.
        const auto* data = static_cast<const char*> (bytes.getData());
        return sha256Of (std::vector<char> (data + from, data + end));
    }

    // Writes with exiftool and reads back with exiv2, so a caption that only one of them
    // understands stops the helper. A failed ASSERT returns from this helper alone; the calling
    // test runs on.
    void setDescription (const juce::File& file, const juce::String& description)
    {
        // Starts as a failure, so a command that never reports a status does not pass for a
        // success.
        int status = -1;
        TestSupport::run ("exiftool -q -overwrite_original -ImageDescription=" + shellQuote (description) + " "
                              + shellQuote (file.getFullPathName()) + " 2>/dev/null",
                          &status);
        ASSERT_EQ (status, 0) << file.getFullPathName();
        ASSERT_EQ (TestSupport::exiv2CliDescription (file), description) << file.getFullPathName();
    }

    /** Removes the description with a journal; returns the journal's contents. */
    RemovalJournal::Contents removeWithJournal (const juce::StringArray& paths, RemovalJournal& journal)
    {
        // The run has to begin before any removal appends its record. These checks are EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE (journal.beginRun()) << journal.getError();
        DescriptionRemoval::Options options;
        options.journal = &journal;

        for (const auto& path : paths)
        {
            const auto result = DescriptionRemoval::removeFrom (path, nullptr, options);
            EXPECT_EQ (result.outcome, DescriptionRemoval::Outcome::removed) << path << ": " << result.reason;
        }

        // Read back from the file rather than taken from the journal object, so the tests see what
        // a later restore would find.
        return RemovalJournal::read (journal.getFile());
    }

    // Turns each result into a line such as "restored a.jpg", so one comparison covers outcomes,
    // file names and their order.
    juce::StringArray outcomesOf (const std::vector<DescriptionRestore::Result>& results)
    {
        // Indexed by the enum's number, so the names must stand in the order of
        // DescriptionRestore::Outcome.
        static const char* names[] = { "restored", "skipped", "failed" };
        juce::StringArray lines;

        for (const auto& result : results)
            lines.add (juce::String (names[(int) result.outcome]) + " " + juce::File (result.path).getFileName());

        return lines;
    }

    struct timespec modificationTimeOf (const juce::File& file)
    {
        return statOf (file).st_mtim;
    }

    /** How far this process's resident memory rises above what it was when
        this was made (Linux: the peak, VmHWM, reset through clear_refs), so
        that what earlier tests in the same process hold does not count. */
    class MemoryGrowth
    {
    public:
        MemoryGrowth()
        {
            // The peak is reset before the baseline is read; the other way round, an earlier
            // test's peak could still be counted as growth.
            juce::File ("/proc/self/clear_refs").replaceWithText ("5");
            start = statusValue ("VmRSS:");
        }

        // The smaller of the two is subtracted because the values are unsigned: a start of 200 MB
        // and a peak of 230 MB give 30 MB, while a peak of 190 MB gives 0 and not a huge number.
        std::uint64_t peakBytes() const { return statusValue ("VmHWM:") - std::min (start, statusValue ("VmHWM:")); }

        // The baseline stays 0 where /proc/self/status is absent or lacks the line, and then the
        // growth says nothing.
        bool isMeasured() const { return start > 0; }

    private:
        // The kernel gives these values in kB: "VmRSS:  2048 kB" yields 2048 * 1024 = 2097152
        // bytes, as the number is read up to the first character that is not a digit.
        static std::uint64_t statusValue (const char* name)
        {
            for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
                if (line.startsWith (name))
                    return (std::uint64_t) line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;

            return 0;
        }

        std::uint64_t start = 0;
    };

    // Sets the access time to the same value too, since utimensat takes both.
    void setModificationTime (const juce::File& file, time_t seconds, long nanoseconds)
    {
        const struct timespec times[2] { { seconds, nanoseconds }, { seconds, nanoseconds } };
        ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
    }
}

// Each case must take the in-place path. The journal's records are checked first, against bytes
// captured before the removal, and only then does the restore run.
TEST (DescriptionRestore, AFileErasedInPlaceComesBackByteForByte)
{
    TemporaryFolder temp;

    // A null source stands for the generated big TIFF; a null newDescription keeps the description
    // the sample already has.
    struct Case { const char* source; const char* name; const char* newDescription; };
    const Case cases[] = {
        { "jpg/exif-org/olympus-c960.jpg", "olympus.jpg", nullptr },          // camera text, Exif right after SOI
        { "jpg/Nikon_COOLPIX_P1.jpg",      "blanks.jpg", nullptr },           // ten blanks
        { "jpg/long_description.jpg",      "long.jpg", nullptr },             // a long written caption
        { "tiff/Arbitro.tiff",             "arbitro.tiff", "A witty caption" },
        { nullptr,                         "big.tif", nullptr },              // 24 MB, hashed and patched in chunks
    };

    juce::StringArray paths;
    std::map<juce::String, juce::String> before;
    std::map<juce::String, juce::MemoryBlock> bytesBefore;

    for (const auto& c : cases)
    {
        // A caption is set before the hash is taken below, so "original" means the file with the
        // new caption, not the sample as it lies in the corpus.
        const auto file = c.source != nullptr ? copySample (c.source, temp / c.name) : copyBigDescribedTiff (temp / c.name);

        if (c.newDescription != nullptr)
            setDescription (file, c.newDescription);

        paths.add (file.getFullPathName());
        // The maps are keyed by full path, which the records' path must match: operator[] would
        // give an empty block for any other spelling, and the size check below would fail.
        before[file.getFullPathName()] = sha256OfFile (file);
        bytesBefore[file.getFullPathName()] = TestSupport::bytesOf (file);
    }

    RemovalJournal journal (temp / "journal");
    const auto contents = removeWithJournal (paths, journal);

    ASSERT_EQ (contents.records.size(), (size_t) paths.size());

    for (const auto& record : contents.records)
    {
        EXPECT_EQ (record.method, JournalRecord::Method::inPlace) << record.path;

        // Written into the file itself: the hashes cover each version's
        // head, through the last changed byte, and the size; the rest,
        // which nothing writes, is not hashed.
        const auto& original = bytesBefore[record.path];
        // Must be read before the restore runs, as it is the version that sha256After describes.
        const auto after = TestSupport::bytesOf (juce::File (record.path));
        // Taken as the region that reaches furthest: one at offset 300 with 20 bytes demands a
        // split of at least 320.
        const auto& lastRegion = record.regions.back();
        const auto split = record.hashSplit;
        ASSERT_EQ (after.getSize(), original.getSize());
        EXPECT_GE (split, lastRegion.offset + lastRegion.originalBytes.size()) << record.path;
        // An ASSERT, because the split is used below as an end pointer and is subtracted from the
        // size; a larger one would read past the block.
        ASSERT_LE (split, original.getSize()) << record.path;
        ASSERT_GT (split, 0u) << record.path;
        EXPECT_EQ (record.fileSize, original.getSize()) << record.path;
        EXPECT_EQ (record.sha256Before, sha256OfPart (original, 0, split)) << record.path;
        EXPECT_EQ (record.sha256After, sha256OfPart (after, 0, split)) << record.path;
        EXPECT_TRUE (record.sha256Rest.isEmpty()) << record.path;
        // The record's hashes say nothing of the bytes from the split on, so the test itself
        // compares them.
        EXPECT_TRUE (std::memcmp (static_cast<const char*> (original.getData()) + split, static_cast<const char*> (after.getData()) + split, original.getSize() - split) == 0) << record.path;
        // Equal hashes would mean that the hashed head misses the change, and the restore could
        // not tell the two versions apart.
        EXPECT_NE (record.sha256After, record.sha256Before);
        // The value is there twice, as itself and in the zeroed text's
        // region; so is each XMP copy that went with it (long.jpg's), as its
        // text and in its packet's region.
        size_t copiesText = 0;

        // Counted in UTF-8 bytes, like the record's JSON below. A value of 40 bytes with one copy
        // of 40 has a limit of 770 + 3 * 80 = 1010 bytes.
        for (const auto& copy : record.copies)
            copiesText += copy.text.getNumBytesAsUTF8();

        // The times before the removal take some 70 bytes.
        EXPECT_LT (record.toJson().getNumBytesAsUTF8(), 770 + 3 * (record.removedValue.size() + copiesText))
            << "a few hundred bytes a file, not a copy: " << record.path;
    }

    // An empty list of paths chooses every file in the journal.
    const auto results = DescriptionRestore::restore (journal, {}, {});
    // The results come in the order in which the files were removed, and the comparison depends on
    // it.
    EXPECT_EQ (outcomesOf (results), juce::StringArray ({ "restored olympus.jpg", "restored blanks.jpg",
                                                          "restored long.jpg", "restored arbitro.tiff", "restored big.tif" }));

    for (const auto& path : paths)
        EXPECT_EQ (sha256OfFile (juce::File (path)), before[path]) << path;

    EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());
}

TEST (DescriptionRestore, AFileThatExiv2RewroteGetsItsValueBack)
{
    // exiv2 keeps a PNG's Exif in a compressed text chunk, which cannot be
    // patched in place: the file is rewritten, the chunk written anew.
    TemporaryFolder temp;
    const auto file = temp / "picture.png";
    int status = -1;
    // Joined by &&, so the status is a failure if either program fails, and exiv2 does not run on
    // a picture that was not made.
    TestSupport::run ("convert -size 8x8 xc:gray " + shellQuote (file.getFullPathName())
                          + " && exiv2 -M" + shellQuote ("set Exif.Image.ImageDescription A witty caption") + " "
                          + shellQuote (file.getFullPathName()),
                      &status);
    ASSERT_EQ (status, 0);
    ASSERT_EQ (TestSupport::exiv2CliDescription (file), "A witty caption");
    const auto dumpBefore = metadataDump (file);
    const auto bytesBefore = readFile (file);

    RemovalJournal journal (temp / "journal");
    const auto contents = removeWithJournal ({ file.getFullPathName() }, journal);
    ASSERT_EQ (contents.records.size(), 1u);
    EXPECT_EQ (contents.records[0].method, JournalRecord::Method::rewritten);
    EXPECT_EQ (contents.records[0].regions.size(), 1u) << "the span the writer changed";
    // A rewrite may change the file's length, so the size before is recorded as well.
    EXPECT_EQ (contents.records[0].sizeBefore, bytesBefore.size());
    EXPECT_EQ (TestSupport::exiv2CliDescription (file), "");

    const auto results = DescriptionRestore::restore (journal, {}, {});
    EXPECT_EQ (outcomesOf (results), juce::StringArray ("restored picture.png"));

    // Two independent readers see the value again, and nothing else changed.
    EXPECT_EQ (TestSupport::exiv2CliDescription (file), "A witty caption");
    // Three times -s makes exiftool print the bare value, without the tag's name.
    EXPECT_EQ (TestSupport::run ("exiftool -s -s -s -ImageDescription " + shellQuote (file.getFullPathName())).trim(),
               "A witty caption");
    EXPECT_EQ (metadataDump (file), dumpBefore) << differences (dumpBefore, metadataDump (file));
    // The strictest check comes last: when it fails, the ones above show whether the value or
    // other metadata is what differs.
    EXPECT_TRUE (readFile (file) == bytesBefore) << "not byte for byte";
}

// Three files share one journal, so the test also shows that a refused file does not keep the
// others from being restored.
TEST (DescriptionRestore, RefusesWhatItCannotTakeBackAndLeavesItAsItIs)
{
    TemporaryFolder temp;
    const auto edited = copySample ("jpg/exif-org/olympus-c960.jpg", temp / "edited.jpg");
    const auto endChanged = copySample ("jpg/exif-org/olympus-c960.jpg", temp / "end-changed.jpg");
    const auto untouched = copySample ("jpg/Konica_Minolta_DiMAGE_Z3.jpg", temp / "untouched.jpg");
    const auto konicaBefore = sha256OfFile (untouched);

    RemovalJournal journal (temp / "journal");
    removeWithJournal ({ edited.getFullPathName(), endChanged.getFullPathName(), untouched.getFullPathName() }, journal);

    // Someone writes a caption of their own meanwhile; another program
    // changes the last byte of a file, far from what the removal changed.
    setDescription (edited, "Written after the removal");
    // Captured after the new caption is written, to prove that the refused restore leaves the file
    // exactly as it was edited.
    const auto editedBytes = TestSupport::bytesOf (edited);
    auto endChangedBytes = TestSupport::bytesOf (endChanged);
    // Flipping the lowest bit changes the byte whatever its value, and the size stays the same.
    static_cast<char*> (endChangedBytes.getData())[endChangedBytes.getSize() - 1] ^= 1;
    ASSERT_TRUE (endChanged.replaceWithData (endChangedBytes.getData(), endChangedBytes.getSize()));

    const auto results = DescriptionRestore::restore (journal, {}, {});
    ASSERT_EQ (results.size(), 3u);

    // The new caption changed bytes in the hashed head, so the file no longer matches the version
    // the removal left.
    EXPECT_EQ (results[0].outcome, DescriptionRestore::Outcome::failed) << results[0].path;
    EXPECT_TRUE (results[0].reason.contains ("changed since the removal")) << results[0].reason;
    EXPECT_EQ (TestSupport::bytesOf (edited), editedBytes);

    // The removal wrote only the head, and the restore writes only inside
    // the head it checked: a change beyond it is the other program's, and
    // stays as it made it, with the original head back.
    EXPECT_EQ (results[1].outcome, DescriptionRestore::Outcome::restored) << results[1].reason;
    // The expected result is built from the corpus sample with the same bit flipped: the original
    // head, with the other program's end.
    auto originalWithTheirByte = TestSupport::bytesOf (TestSupport::corpusFolder().getChildFile ("jpg/exif-org/olympus-c960.jpg"));
    static_cast<char*> (originalWithTheirByte.getData())[originalWithTheirByte.getSize() - 1] ^= 1;
    EXPECT_EQ (TestSupport::bytesOf (endChanged), originalWithTheirByte);

    EXPECT_EQ (results[2].outcome, DescriptionRestore::Outcome::restored);
    EXPECT_EQ (sha256OfFile (untouched), konicaBefore);
    EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());
}

TEST (DescriptionRestore, ARecordThatHashesEachWholeVersionStillRestoresTheFile)
{
    // Journals written before the hashes were split hold the SHA-256 of
    // each whole version, and no "split" or "rest".
    TemporaryFolder temp;
    const auto file = copySample ("jpg/exif-org/olympus-c960.jpg", temp / "photo.jpg");
    const auto bytesBefore = TestSupport::bytesOf (file);

    RemovalJournal journal (temp / "journal");
    // A real record is turned into the older form, so its regions and its path are genuine and
    // only the hashes differ.
    auto record = removeWithJournal ({ file.getFullPathName() }, journal).records.at (0);
    const auto bytesAfter = TestSupport::bytesOf (file);
    record.sha256Before = sha256OfPart (bytesBefore, 0, bytesBefore.getSize());
    record.sha256After = sha256OfPart (bytesAfter, 0, bytesAfter.getSize());
    // A split of 0 stands for hashes over the whole file. The JSON must then leave out both
    // fields, which the checks below confirm before the record is used.
    record.hashSplit = 0;
    record.sha256Rest = {};
    ASSERT_FALSE (record.toJson().contains ("\"split\"")) << record.toJson();
    ASSERT_FALSE (record.toJson().contains ("\"rest\"")) << record.toJson();

    // A journal of its own, so the restore finds the reworked record and not the one the removal
    // wrote.
    RemovalJournal earlierJournal (temp / "earlier-journal");
    ASSERT_TRUE (earlierJournal.beginRun());
    ASSERT_TRUE (earlierJournal.append (record));
    ASSERT_TRUE (earlierJournal.sync());

    const auto results = DescriptionRestore::restore (earlierJournal, {}, {});
    ASSERT_EQ (results.size(), 1u);
    EXPECT_EQ (results[0].outcome, DescriptionRestore::Outcome::restored) << results[0].reason;
    EXPECT_EQ (TestSupport::bytesOf (file), bytesBefore);
}

// The file stays as the removal left it, so its own state gives no ground for a refusal; what
// fails is the result that the record's regions would produce.
TEST (DescriptionRestore, ARecordWhoseBytesDoNotGiveTheOriginalIsRefused)
{
    TemporaryFolder temp;
    const auto file = copySample ("jpg/exif-org/olympus-c960.jpg", temp / "photo.jpg");

    RemovalJournal journal (temp / "journal");
    auto record = removeWithJournal ({ file.getFullPathName() }, journal).records.at (0);
    const auto afterRemoval = TestSupport::bytesOf (file);

    struct Case { const char* name; std::function<void (JournalRecord&)> damage; };
    // One case for each way the regions can be wrong: content, position, range and absence. The
    // offset 1u << 30 is 1 GiB, far beyond the photo's end.
    const Case cases[] = {
        { "a byte of a region changed", [] (JournalRecord& r) { r.regions.at (0).originalBytes.at (0) ^= 1; } },
        { "a region moved",             [] (JournalRecord& r) { r.regions.at (0).offset += 1; } },
        { "a region past the end",      [] (JournalRecord& r) { r.regions.at (0).offset = 1u << 30; } },
        { "no regions at all",          [] (JournalRecord& r) { r.regions.clear(); } },
    };

    for (const auto& c : cases)
    {
        // A fresh copy for each case, so one damage does not carry over into the next.
        auto damaged = record;
        c.damage (damaged);

        const auto result = DescriptionRestore::restoreFile (damaged);
        EXPECT_EQ (result.outcome, DescriptionRestore::Outcome::failed) << c.name;
        EXPECT_TRUE (result.reason.contains ("do not give back the original")) << c.name << ": " << result.reason;
        // Checked after each case, because the next one needs the file in the same state to fail
        // for its own reason.
        EXPECT_EQ (TestSupport::bytesOf (file), afterRemoval) << c.name;
    }

    EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());
}

TEST (DescriptionRestore, ABigPhotoComesBackWithoutEverBeingHeldInMemory)
{
    // Compared by cmp and hashed by the restore in chunks: this process
    // never reads the photo whole, so its peak memory shows whether the
    // removal or the restore did.
    constexpr int megabytes = 128;
    TemporaryFolder temp;
    // Two files built the same way: one goes through removal and restore, the other is the
    // reference.
    const auto photo = copyBigDescribedTiff (temp / "photo.tif", megabytes);
    const auto original = copyBigDescribedTiff (temp / "original.tif", megabytes);
    // Made after both files are written, so building them does not count towards the growth.
    const MemoryGrowth memory;

    RemovalJournal journal (temp / "journal");
    const auto contents = removeWithJournal ({ photo.getFullPathName() }, journal);
    ASSERT_EQ (contents.records.size(), (size_t) 1);
    ASSERT_TRUE (TestSupport::exiv2CliDescription (photo).isEmpty());

    const auto results = DescriptionRestore::restore (journal, {}, {});
    EXPECT_EQ (outcomesOf (results), juce::StringArray ({ "restored photo.tif" }));

    int status = -1;
    // cmp runs as a process of its own, so what it reads does not add to the memory measured here;
    // it exits with 0 for equal files.
    TestSupport::run ("cmp -s " + shellQuote (photo.getFullPathName()) + " " + shellQuote (original.getFullPathName()), &status);
    EXPECT_EQ (status, 0) << "the restored photo differs from the original";
    EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());

    // Holding the photo once would take its whole size; a patched copy
    // takes a few chunks of a megabyte. Under a sanitizer the shadow of the
    // file that exiv2 maps grows with it, so there is nothing to compare.
   #if ! (defined (__SANITIZE_THREAD__) || defined (__SANITIZE_ADDRESS__))
    ASSERT_TRUE (memory.isMeasured());
    // For a photo of about 128 MB the limit is about 64 MB: well above a few chunks, well below
    // one whole copy.
    EXPECT_LT (memory.peakBytes(), (std::uint64_t) photo.getSize() / 2) << "memory grew by half the photo's size";
   #endif
}

TEST (DescriptionRestore, EachFileIsRestoredOnceAndPathsChooseFiles)
{
    TemporaryFolder temp;
    const auto folder = temp / "photos";
    ASSERT_TRUE (folder.createDirectory());

    juce::StringArray paths;

    for (const auto* name : { "a.jpg", "b.jpg", "c.jpg" })
        paths.add (copySample ("jpg/Konica_Minolta_DiMAGE_Z3.jpg", folder.getChildFile (name)).getFullPathName());

    // All three files are copies of one sample, so a single hash serves for each of them.
    const auto original = sha256OfFile (juce::File (paths[0]));

    RemovalJournal journal (temp / "journal");
    removeWithJournal (paths, journal);

    EXPECT_EQ (outcomesOf (DescriptionRestore::restore (journal, { paths[1] }, {})), juce::StringArray ("restored b.jpg"));
    // The file already restored on its own is reported as skipped rather than failed, which makes
    // a repeated restore harmless.
    EXPECT_EQ (outcomesOf (DescriptionRestore::restore (journal, {}, {})),
               juce::StringArray ({ "restored a.jpg", "skipped b.jpg", "restored c.jpg" }));
    // A folder, here with a slash at its end, chooses the files below it. All of them are back by
    // now, so all are skipped.
    EXPECT_EQ (outcomesOf (DescriptionRestore::restore (journal, { folder.getFullPathName() + "/" }, {})),
               juce::StringArray ({ "skipped a.jpg", "skipped b.jpg", "skipped c.jpg" }));

    // A path the journal does not know gives a failed result of its own instead of an empty list,
    // so a mistyped path does not go unnoticed.
    const auto unknown = DescriptionRestore::restore (journal, { (temp / "elsewhere.jpg").getFullPathName() }, {});
    ASSERT_EQ (unknown.size(), 1u);
    EXPECT_EQ (unknown[0].outcome, DescriptionRestore::Outcome::failed);

    for (const auto& path : paths)
        EXPECT_EQ (sha256OfFile (juce::File (path)), original) << path;
}

TEST (DescriptionRestore, AStoppedRestoreLeavesTheFilesNotReachedForTheNextOne)
{
    TemporaryFolder temp;
    juce::StringArray paths;

    for (const auto* name : { "a.jpg", "b.jpg", "c.jpg", "d.jpg" })
        paths.add (copySample ("jpg/Konica_Minolta_DiMAGE_Z3.jpg", temp / name).getFullPathName());

    const auto original = sha256OfFile (juce::File (paths[0]));

    RemovalJournal journal (temp / "journal");
    removeWithJournal (paths, journal);
    // The hash of the state after the removal; the copies are alike, so it holds for the files not
    // reached too.
    const auto removed = sha256OfFile (juce::File (paths[0]));

    int asked = 0;
    // The callback says whether to go on: it returns true for the first two questions and false
    // for the third, so a and b are restored and c is not begun. Files not reached have no result
    // at all.
    const auto stopped = DescriptionRestore::restore (journal, {}, {}, nullptr, [&asked] { return ++asked <= 2; });

    EXPECT_EQ (outcomesOf (stopped), juce::StringArray ({ "restored a.jpg", "restored b.jpg" }));
    EXPECT_EQ (sha256OfFile (juce::File (paths[1])), original);
    EXPECT_EQ (sha256OfFile (juce::File (paths[2])), removed) << "a file not reached was changed";
    EXPECT_EQ (sha256OfFile (juce::File (paths[3])), removed) << "a file not reached was changed";

    // The same journal serves again: a and b already hold their original bytes, and the restore
    // goes on with c and d.
    EXPECT_EQ (outcomesOf (DescriptionRestore::restore (journal, {}, {})),
               juce::StringArray ({ "skipped a.jpg", "skipped b.jpg", "restored c.jpg", "restored d.jpg" }));

    for (const auto& path : paths)
        EXPECT_EQ (sha256OfFile (juce::File (path)), original) << path;

    EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());
}

TEST (DescriptionRestore, AFileRemovedTwiceGoesBackOneRemovalAtATime)
{
    TemporaryFolder temp;
    const auto file = copySample ("jpg/Konica_Minolta_DiMAGE_Z3.jpg", temp / "photo.jpg");
    const auto original = sha256OfFile (file);
    const auto journalFile = temp / "journal";

    {
        // The inner scope ends this journal object before the next one opens the same file and
        // adds a second run to it.
        RemovalJournal journal (journalFile);
        removeWithJournal ({ file.getFullPathName() }, journal);
    }

    setDescription (file, "A second caption");
    const auto withSecondCaption = sha256OfFile (file);

    {
        RemovalJournal journal (journalFile);
        removeWithJournal ({ file.getFullPathName() }, journal);
    }

    RemovalJournal journal (journalFile);
    // The journal now holds two records for this path: one leads back to the camera's text, the
    // other to the second caption.
    const auto first = DescriptionRestore::restore (journal, { file.getFullPathName() }, {});
    EXPECT_EQ (outcomesOf (first), juce::StringArray ("restored photo.jpg"));
    EXPECT_EQ (sha256OfFile (file), withSecondCaption) << "the newest removal goes first";

    // The older removal does not apply to the file as the newer one left it.
    const auto second = DescriptionRestore::restore (journal, { file.getFullPathName() }, {});
    // The older record expects the file without a description, but it holds the second caption
    // again. That matches neither of its versions, so the outcome is failed, not skipped.
    EXPECT_EQ (outcomesOf (second), juce::StringArray ("failed photo.jpg"));
    EXPECT_EQ (sha256OfFile (file), withSecondCaption);
    EXPECT_NE (sha256OfFile (file), original);
}

// A record may exist for a change that did not reach the file. The file then still matches the
// version before the removal, and the restore has nothing to do.
TEST (DescriptionRestore, ARecordOfAFileThatWasNeverReplacedChangesNothing)
{
    TemporaryFolder temp;
    const auto file = copySample ("jpg/Konica_Minolta_DiMAGE_Z3.jpg", temp / "photo.jpg");
    const auto bytes = TestSupport::bytesOf (file);

    RemovalJournal journal (temp / "journal");
    auto record = removeWithJournal ({ file.getFullPathName() }, journal).records.at (0);

    // As after a crash between the journal's flush and the rename.
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto result = DescriptionRestore::restoreFile (record);
    EXPECT_EQ (result.outcome, DescriptionRestore::Outcome::skipped) << result.reason;
    EXPECT_EQ (TestSupport::bytesOf (file), bytes);
}

TEST (DescriptionRestore, NoFileChangesWithoutItsRecord)
{
    TemporaryFolder temp;
    const auto file = copySample ("jpg/Konica_Minolta_DiMAGE_Z3.jpg", temp / "photo.jpg");
    const auto bytes = TestSupport::bytesOf (file);

    // A journal that cannot be written to: its folder is a file.
    ASSERT_TRUE ((temp / "not-a-folder").replaceWithText ("x"));
    // A path below a regular file cannot be created, whatever rights the user running the test
    // has.
    RemovalJournal broken ((temp / "not-a-folder").getChildFile ("journal"));
    EXPECT_FALSE (broken.beginRun());

    DescriptionRemoval::Options options;
    options.journal = &broken;
    // The journal is handed over although its run did not begin: the removal must notice this by
    // itself and stop before it writes.
    const auto result = DescriptionRemoval::removeFrom (file.getFullPathName(), nullptr, options);

    EXPECT_EQ (result.outcome, DescriptionRemoval::Outcome::failed);
    // The reason has to name the journal, so that a failure of another kind does not pass the
    // test.
    EXPECT_TRUE (result.reason.contains ("journal")) << result.reason;
    EXPECT_EQ (TestSupport::bytesOf (file), bytes);
}

TEST (DescriptionRestore, TheRestoredFileGetsTheTimesItHadBeforeTheRemoval)
{
    // A record without the times (written before they were kept) leaves
    // the restore to keep the times the file has, when asked.
    struct Case { const char* name; bool hardLink; bool keepOnRemoval; bool recordHasTimes; bool keepOnRestore; };
    // A hard link makes the removal and the restore write into the file instead of renaming a new
    // one over it. The first three rows get their times back although the restore is not asked to
    // keep any: times in the record come first.
    const Case cases[] = {
        { "renamed over",                         false, false, true,  false },
        { "renamed over, times kept on removal",  false, true,  true,  false },
        { "written in place",                     true,  false, true,  false },
        { "written in place, times kept",         true,  true,  true,  true },
        { "older record, times kept on restore",  false, false, false, true },
        { "older record, time of the restore",    false, false, false, false },
    };

    const time_t old = 1000000000; // 2001
    // The two times differ in seconds and in nanoseconds, so mixing them up or dropping the
    // fraction shows.
    const struct timespec accessed { old + 7, 42 }, modified { old, 123456789 };
    const auto same = [] (const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };

    for (const auto& c : cases)
    {
        TemporaryFolder temp;
        const auto file = copySample ("jpg/Konica_Minolta_DiMAGE_Z3.jpg", temp / "photo.jpg");

        if (c.hardLink)
        {
            ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), (temp / "link.jpg").getFullPathName().toRawUTF8()), 0);
        }

        // utimensat takes the access time first, then the modification time.
        const struct timespec times[2] { accessed, modified };
        ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);

        RemovalJournal journal (temp / "journal");
        // The steps of removeWithJournal are spelled out here because the removal needs an option
        // that the helper does not set.
        ASSERT_TRUE (journal.beginRun());
        DescriptionRemoval::Options options;
        options.journal = &journal;
        options.keepModificationTime = c.keepOnRemoval;

        ASSERT_EQ (DescriptionRemoval::removeFrom (file.getFullPathName(), nullptr, options).outcome,
                   DescriptionRemoval::Outcome::removed) << c.name;
        // Before anything reads the file, which moves its access time. A
        // file written in place keeps its access time anyway.
        EXPECT_EQ (same (modificationTimeOf (file), modified), c.keepOnRemoval) << c.name;

        if (c.keepOnRemoval)
        {
            EXPECT_TRUE (same (statOf (file).st_atim, accessed)) << c.name;
        }
        EXPECT_EQ (TestSupport::exiv2CliDescription (file), "") << c.name;
        ASSERT_TRUE (journal.sync());

        auto contents = RemovalJournal::read (journal.getFile());
        ASSERT_EQ (contents.records.size(), 1u);
        ASSERT_TRUE (contents.records[0].timesBefore.has_value()) << c.name;
        // The times are recorded whether or not the removal was asked to keep them on the file.
        EXPECT_TRUE (same (contents.records[0].timesBefore->accessed, accessed)) << c.name;
        EXPECT_TRUE (same (contents.records[0].timesBefore->modified, modified)) << c.name;

        if (! c.recordHasTimes)
        {
            // Makes an older record by writing the same one back without its times; the run's
            // marker in the first line stays.
            auto record = contents.records[0];
            record.timesBefore.reset();
            juce::StringArray lines;
            (temp / "journal").readLines (lines);
            lines.removeEmptyStrings();
            ASSERT_EQ (lines.size(), 2) << "the run's marker and its record";
            lines.set (1, record.toJson());
            // The line ending is given explicitly, as JUCE would otherwise write "\r\n".
            ASSERT_TRUE ((temp / "journal").replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n"));
            // Leaves the rewritten journal readable and writable by its owner alone, whatever mode
            // the replacement gave it.
            ASSERT_EQ (::chmod ((temp / "journal").getFullPathName().toRawUTF8(), 0600), 0);
        }

        // A third time, 60 seconds after the recorded one and years before now, so the checks
        // below can tell apart the record's time, the file's own and that of the restore.
        setModificationTime (file, old + 60, 5);
        DescriptionRestore::Options restoring;
        restoring.keepModificationTime = c.keepOnRestore;
        EXPECT_EQ (outcomesOf (DescriptionRestore::restore (journal, {}, restoring)), juce::StringArray ("restored photo.jpg"))
            << c.name;

        // Taken before the bytes are read below, since reading can move the access time.
        const auto afterRestore = statOf (file);

        if (c.recordHasTimes)
        {
            EXPECT_TRUE (same (afterRestore.st_mtim, modified)) << c.name;
            EXPECT_TRUE (same (afterRestore.st_atim, accessed)) << c.name;
        }
        else
        {
            // With the option the file keeps old + 60 seconds; without it the restore's own time
            // shows, which cannot equal that value.
            EXPECT_EQ (same (afterRestore.st_mtim, { old + 60, 5 }), c.keepOnRestore) << c.name;
        }

        // A rename would have parted the two names and left a count of 1; 2 shows that the restore
        // wrote into the shared file.
        EXPECT_EQ (afterRestore.st_nlink, (nlink_t) (c.hardLink ? 2 : 1)) << c.name;

        const auto original = TestSupport::bytesOf (TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg"));
        EXPECT_TRUE (TestSupport::bytesOf (file) == original) << c.name;

        if (c.hardLink)
        {
            EXPECT_TRUE (TestSupport::bytesOf (temp / "link.jpg") == original) << c.name;
        }
    }
}
