/*
 * Runs the batch removal of image descriptions over real files on disk and compares the outcome
 * with a plain loop over an equal list. One helper builds the lists below a fresh temporary
 * folder, so entry i stands for the same case under each root, and results and bytes can be
 * compared by index. Further tests stop a run part way, plant old temporary files beside a photo,
 * and squeeze many workers onto a nearly full disk. The files are set up first, then the engine
 * runs, and afterwards contents, descriptions, link counts and leftover temporary files are
 * checked.
 */
#include "RemovalTestSupport.h"

#include "metadata/DescriptionRemoval.h"
#include "metadata/ExivLibrary.h"
#include "metadata/JournalHistory.h"
#include "metadata/RemovalEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>
#include <utime.h>

using namespace RemovalTestSupport;
using DescriptionRemoval::Failure;
using DescriptionRemoval::Outcome;
using TestSupport::TemporaryFolder;

namespace
{
    /** The corpus's described samples below 250 kB, XMP-bearing ones among
        them, relative to the corpus folder. */
    const std::vector<const char*> describedSamples {
        "jpg/WWL_(Polaroid)_ION230.jpg", "jpg/Nikon_COOLPIX_P1.jpg", "jpg/long_description.jpg",
        "jpg/xmp/BlueSquare.jpg", "jpg/Konica_Minolta_DiMAGE_Z3.jpg", "jpg/Samsung_Digimax_i50_MP3.jpg",
        "jpg/exif-org/sanyo-vpcg250.jpg", "jpg/exif-org/olympus-c960.jpg", "jpg/gps/DSCN0029.jpg",
        "jpg/exif-org/nikon-e950.jpg", "jpg/tests/33-type_error.jpg", "jpg/xmp/no_exif.jpg",
        "jpg/tests/45-gps_ifd.jpg"
    };

    // Removing from this sample is expected to end as skipped, which is asserted on the reference
    // run before the engine is compared with it.
    constexpr const char* undescribedSample = "jpg/Canon_40D.jpg";

    /** A writable copy of a corpus file, without a shell per file. */
    juce::File copyOf (const char* sample, const juce::File& destination)
    {
        // EXPECT_TRUE because gtest's fatal assertions work only in functions returning void.
        // After a failed copy the path is still returned, so the caller carries on with a file
        // that may be absent.
        EXPECT_TRUE (TestSupport::corpusFolder().getChildFile (sample).copyFileTo (destination)) << sample;
        ::chmod (destination.getFullPathName().toRawUTF8(), 0644);
        return destination;
    }

    /** A list as a user could build it: described copies in two folders,
        a file listed twice, a symbolic link listed after and before its
        target, both names of a hard-linked file, a file without a
        description, a format exiv2 cannot write (listed twice) and a file
        deleted after the scan. The same layout below any root. */
    std::vector<juce::String> buildList (const juce::File& root, int copiesPerSample)
    {
        // Needs copiesPerSample of at least 2. The fixed steps of 5 and 20 further down would run
        // past the end of the 26 entries that a single copy per sample gives.
        std::vector<juce::String> list;
        const auto add = [&list] (const juce::File& file) { list.push_back (file.getFullPathName()); };

        for (const auto* folderName : { "a", "b" })
        {
            const auto folder = root.getChildFile (folderName);
            folder.createDirectory();

            // The copy number in front keeps names apart within a folder, as in 0-BlueSquare.jpg
            // and 1-BlueSquare.jpg. The samples come from several corpus folders, so their bare
            // file names have to differ as well.
            for (int copy = 0; copy < copiesPerSample; ++copy)
                for (const auto* sample : describedSamples)
                    add (copyOf (sample, folder.getChildFile (juce::String (copy) + "-" + juce::File (sample).getFileName())));
        }

        const auto odd = root.getChildFile ("odd");
        odd.createDirectory();

        // The odd files pick their samples by position in describedSamples. Reordering that array
        // changes what these cases are made of, and every entry picked here must carry a
        // description.
        const auto twice = copyOf (describedSamples[2], odd.getChildFile ("twice.jpg"));
        const auto target = copyOf (describedSamples[4], odd.getChildFile ("target.jpg"));
        // Both symbolic links are made with a bare file name as target, which resolves beside the
        // link itself. The links of one root therefore never lead into another root's files.
        const auto linkAfter = odd.getChildFile ("link-after.jpg");
        const auto earlyTarget = copyOf (describedSamples[5], odd.getChildFile ("early-target.jpg"));
        const auto linkBefore = odd.getChildFile ("link-before.jpg");
        // Hard-linked below as hard-too.jpg, so both names share one set of bytes and a removal
        // through either has to show through the other.
        const auto hard = copyOf (describedSamples[7], odd.getChildFile ("hard.jpg"));
        const auto hardToo = odd.getChildFile ("hard-too.jpg");
        const auto plain = copyOf (undescribedSample, odd.getChildFile ("plain.jpg"));
        const auto raf = odd.getChildFile ("unwritable.raf");
        // Nothing creates this file. A path with no file behind it is what a deletion after the
        // scan looks like to the removal.
        const auto gone = odd.getChildFile ("gone.jpg");

        ::symlink ("target.jpg", linkAfter.getFullPathName().toRawUTF8());
        ::symlink ("early-target.jpg", linkBefore.getFullPathName().toRawUTF8());
        ::link (hard.getFullPathName().toRawUTF8(), hardToo.getFullPathName().toRawUTF8());
        // exiv2 cannot write a RAF, and the description hidden in its raw
        // data stays after the in-place erasure of the first one.
        const auto rafBytes = rafAround (TestSupport::bytesOf (TestSupport::corpusFolder().getChildFile (describedSamples[7])),
                                         tiffWithDescription ("In the raw data too"));
        raf.replaceWithData (rafBytes.getData(), rafBytes.getSize());

        // Spread through the list, so that they fall into different batches
        // and between the copies.
        auto at = list.begin() + (std::ptrdiff_t) (list.size() / 3);
        // Each insert can reallocate the vector, so the position is always taken anew from the
        // iterator it returns. With two copies per sample there are 52 entries, and this group
        // lands at 17 to 19.
        at = list.insert (at, { twice.getFullPathName(), linkBefore.getFullPathName(), hard.getFullPathName() }) + 3;
        at = list.insert (at + 5, { twice.getFullPathName(), target.getFullPathName(), raf.getFullPathName(), plain.getFullPathName() }) + 4;
        // With two copies per sample this group lands at 49 to 51, after target.jpg and hard.jpg
        // but with early-target.jpg behind its link. That order decides which name finds the
        // description and which comes too late. The last insert brings the list to 64 entries.
        at = list.insert (at + 20, { linkAfter.getFullPathName(), earlyTarget.getFullPathName(), hardToo.getFullPathName() }) + 3;
        list.insert (at, { gone.getFullPathName(), raf.getFullPathName() });

        return list;
    }

    // Both vectors run parallel to the list: entry i of each belongs to path i.
    struct RunResult
    {
        std::vector<DescriptionRemoval::Result> results;
        std::vector<juce::MemoryBlock> bytesAfter;
    };

    // Turns a result into text so that a mismatch prints readably. The reason text is left out, so
    // two results count as equal when outcome and failure agree.
    juce::String describe (const DescriptionRemoval::Result& result)
    {
        return juce::String (result.outcome == Outcome::removed ? "removed" : result.outcome == Outcome::skipped ? "skipped" : "failed")
             + (result.failure != Failure::none ? " (" + DescriptionRemoval::describe (result.failure) + ")" : juce::String());
    }

    std::vector<juce::MemoryBlock> bytesOfAll (const std::vector<juce::String>& list)
    {
        std::vector<juce::MemoryBlock> bytes;

        for (const auto& path : list)
            bytes.push_back (TestSupport::bytesOf (juce::File (path)));

        return bytes;
    }

    /** One file after another, the way the removal worked before it ran on
        several threads: the meaning the engine must keep. */
    RunResult removeOneAfterAnother (const std::vector<juce::String>& list)
    {
        RunResult run;

        for (const auto& path : list)
            run.results.push_back (DescriptionRemoval::removeFrom (path));

        // Read only after the whole list is done, because a later entry may change a file that was
        // listed earlier under another name.
        run.bytesAfter = bytesOfAll (list);
        return run;
    }

    RunResult removeWithEngine (const std::vector<juce::String>& list, RemovalEngine::Options options)
    {
        RunResult run;
        const auto caller = std::this_thread::get_id();

        const auto reported = RemovalEngine (options).run (list, [&] (size_t index, const DescriptionRemoval::Result& result)
        {
            // The next index must equal the number of results already stored, so a gap, a repeat
            // or a swap shows at the first result out of place.
            EXPECT_EQ (index, run.results.size()) << "results must come in list order";
            EXPECT_EQ (std::this_thread::get_id(), caller) << "results must come on the calling thread";
            run.results.push_back (result);
        });

        EXPECT_EQ (reported, list.size());
        run.bytesAfter = bytesOfAll (list);
        return run;
    }

    juce::String descriptionOf (const juce::String& path)
    {
        auto image = ExivLibrary::openForReading (path);

        // The marker differs from an empty description, so a file damaged beyond opening cannot
        // pass a check for "no description left".
        if (image.get() == nullptr)
            return "<cannot be opened>";

        image->readMetadata();
        return ExivLibrary::descriptionOf (image->exifData());
    }

    // Looks through subfolders too, and for names with a leading dot, since that is how the
    // temporary copies beside a photo are called. An empty array means that none was left behind.
    juce::StringArray leftoversBelow (const juce::File& root)
    {
        juce::StringArray names;

        for (const auto& file : root.findChildFiles (juce::File::findFiles, true, ".*.lintwick-*"))
            names.add (file.getFullPathName());

        return names;
    }
}

//==============================================================================
TEST (RemovalEngine, GivesExactlyWhatOneFileAfterAnotherGives)
{
    // Repeated in each test because gtest can run any one of them alone. In a full run it is
    // therefore called several times in one process.
    ExivLibrary::initialise();

    TemporaryFolder reference;
    const auto referenceList = buildList (reference.get(), 2);
    const auto expected = removeOneAfterAnother (referenceList);

    // The layout's own cases, as one file after another sees them.
    const auto at = [&referenceList] (const char* name)
    {
        // Takes the first entry with that ending, which matters for files listed twice. A name not
        // in the list would give the list's size, one past the last result.
        return (size_t) std::distance (referenceList.begin(),
                                       std::find_if (referenceList.begin(), referenceList.end(),
                                                     [name] (const juce::String& p) { return p.endsWith (name); }));
    };
    // The reference is pinned down first. If the layout no longer produced these cases, the engine
    // could agree with the loop without having been tried on them.
    ASSERT_EQ (expected.results[at ("odd/gone.jpg")].failure, Failure::fileGone);
    ASSERT_EQ (expected.results[at ("odd/unwritable.raf")].failure, Failure::formatCannotBeWritten);
    // hard.jpg comes earlier in the list and shares its bytes, so no description is left to find
    // under this name.
    ASSERT_EQ (expected.results[at ("odd/hard-too.jpg")].outcome, Outcome::skipped);
    ASSERT_EQ (expected.results[at ("odd/link-after.jpg")].outcome, Outcome::skipped);
    // Listed ahead of its target, the link is the name through which the description goes. For
    // link-after.jpg the target has already been done, hence skipped.
    ASSERT_EQ (expected.results[at ("odd/link-before.jpg")].outcome, Outcome::removed);
    ASSERT_EQ (expected.results[at ("odd/plain.jpg")].outcome, Outcome::skipped);

    struct Case { int workers; size_t filesPerBatch; RemovalEngine::Durability durability; };

    // The list has 64 entries, so a batch of 64 can hold every duplicate and link pair together,
    // while batches of 1 keep them all apart. The sizes between mix both situations.
    const Case cases[] = {
        { 0, 64, RemovalEngine::Durability::perBatch }, // as the application runs it
        { 2, 1,  RemovalEngine::Durability::perBatch },
        { 3, 7,  RemovalEngine::Durability::perBatch },
        { 4, 16, RemovalEngine::Durability::perFile },
        { 1, 5,  RemovalEngine::Durability::perBatch },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("workers " + std::to_string (c.workers) + ", batches of " + std::to_string (c.filesPerBatch)
                      + (c.durability == RemovalEngine::Durability::perFile ? ", fsync per file" : ", syncfs per batch"));
        TemporaryFolder temp;
        // Built afresh for each case, since a run uses up the descriptions it removes.
        const auto list = buildList (temp.get(), 2);
        const auto found = removeWithEngine (list, { c.workers, c.filesPerBatch, c.durability, {}, {} });

        ASSERT_EQ (found.results.size(), expected.results.size());

        for (size_t i = 0; i < list.size(); ++i)
        {
            EXPECT_EQ (describe (found.results[i]), describe (expected.results[i])) << i << ": " << list[i];
            EXPECT_TRUE (found.bytesAfter[i] == expected.bytesAfter[i]) << i << ": " << list[i] << " differs from one file after another";
        }

        // Replacing the file by renaming a new one over it would leave the two names on separate
        // files, each with a count of 1.
        EXPECT_EQ (statOf (temp / "odd/hard.jpg").st_nlink, (nlink_t) 2) << "the hard link must survive";
        EXPECT_TRUE (S_ISLNK (lstatOf (temp / "odd/link-after.jpg").st_mode));
        EXPECT_TRUE (leftoversBelow (temp.get()).isEmpty()) << leftoversBelow (temp.get()).joinIntoString ("\n");
    }
}

TEST (RemovalEngine, AStopLeavesTheFilesNotReachedUntouched)
{
    ExivLibrary::initialise();

    // With 0 the predicate is false from the first time it is asked. With 100 the run is well
    // under way before it stops.
    for (const size_t stopAfter : { (size_t) 0, (size_t) 1, (size_t) 100 })
    {
        SCOPED_TRACE ("stop once " + std::to_string (stopAfter) + " results are in");
        TemporaryFolder copy;
        const auto copiedList = buildList (copy.get(), 12);
        const auto before = bytesOfAll (copiedList);
        // 12 copies of 13 samples in two folders make 312 entries, and the odd ones bring them to
        // 324. Even the latest stop thus leaves many files unreached.
        ASSERT_GT (copiedList.size(), 300u);
        std::atomic<size_t> resultsIn { 0 };
        std::vector<DescriptionRemoval::Result> results;
        // Held by pointer so that it can be destroyed before its file is read back. The engine's
        // options only borrow it, so it must live until run has returned.
        auto journal = std::make_unique<RemovalJournal> (copy / "undo.journal");
        ASSERT_TRUE (journal->beginRun());
        DescriptionRemoval::Options removal;
        removal.journal = journal.get();

        const auto reported = RemovalEngine ({ 2, 16, RemovalEngine::Durability::perBatch, removal, {} })
                                  .run (copiedList,
                                        [&] (size_t index, const DescriptionRemoval::Result& result)
                                        {
                                            EXPECT_EQ (index, results.size());
                                            results.push_back (result);
                                            ++resultsIn;
                                        },
                                        [&] { return resultsIn.load() < stopAfter; });

        EXPECT_EQ (reported, results.size());
        EXPECT_GE (reported, stopAfter);
        // For a stop at 100 the count has to lie between 100 and 115. Whole batches of 16 would
        // end at 112.
        EXPECT_LT (reported, stopAfter + 16) << "at most the batch in hand is finished";

        const auto after = bytesOfAll (copiedList);

        // The copies have one name each; the odd files' other names may
        // have been reached.
        for (size_t i = reported; i < copiedList.size(); ++i)
        {
            if (copiedList[i].contains ("/a/") || copiedList[i].contains ("/b/"))
            {
                EXPECT_TRUE (after[i] == before[i]) << i << ": a file not reached was changed";
            }
        }

        for (size_t i = 0; i < reported; ++i)
        {
            if (results[i].outcome == Outcome::removed)
            {
                EXPECT_EQ (descriptionOf (copiedList[i]), "") << i << ": " << copiedList[i];
            }
        }

        EXPECT_TRUE (leftoversBelow (copy.get()).isEmpty()) << leftoversBelow (copy.get()).joinIntoString ("\n");

        // The journal counts the files changed, not those prepared and then
        // thrown away with the stop.
        journal.reset();
        const auto removed = (size_t) std::count_if (results.begin(), results.end(),
                                                     [] (const DescriptionRemoval::Result& r) { return r.outcome == Outcome::removed; });
        const auto runs = JournalHistory::runsNewestFirst (RemovalJournal::read (copy / "undo.journal"));
        // When no file was changed the history may hold no run at all, which counts as 0 here.
        EXPECT_EQ (runs.empty() ? 0 : runs[0].files, removed);
    }
}

TEST (RemovalEngine, CleansUpOnlyStaleTemporaryFilesOfItsOwn)
{
    ExivLibrary::initialise();

    TemporaryFolder temp;
    const auto photo = copyOf (describedSamples[0], temp / "photo.jpg");
    const auto linked = copyOf (undescribedSample, temp / "linked.jpg");
    // The second name raises the link count of linked.jpg to 2, which is what sets its planted
    // temporary file apart from that of photo.jpg.
    ASSERT_EQ (::link (linked.getFullPathName().toRawUTF8(), (temp / "linked-too.jpg").getFullPathName().toRawUTF8()), 0);

    struct Case { const char* name; int ageSeconds; bool removed; };

    // The first entry meets every condition for deletion, and each other entry breaks one: age,
    // link count, a matching photo, six characters at the end, the leading dot, or letters and
    // digits only.
    const Case cases[] = {
        { ".photo.jpg.lintwick-AbC123",   3600, true },  // a killed run's
        { ".photo.jpg.lintwick-Fresh1",   10,   false }, // perhaps another run's, still working
        { ".linked.jpg.lintwick-Xyz789",  3600, false }, // may be the one whole copy of a hard-linked file
        { ".missing.jpg.lintwick-Qwe456", 3600, false }, // beside no file of that name
        { ".photo.jpg.lintwick-short",    3600, false }, // not mkstemp's name
        { "photo.jpg.lintwick-AbC124",    3600, false }, // not hidden
        { ".photo.jpg.lintwick-AbC12!",   3600, false },
    };

    for (const auto& c : cases)
    {
        const auto file = temp / c.name;
        ASSERT_TRUE (file.replaceWithText ("partial"));
        // The age is set after the text is written, because writing would bring the modification
        // time back to now.
        const auto when = ::time (nullptr) - c.ageSeconds;
        const struct utimbuf times { when, when };
        ASSERT_EQ (::utime (file.getFullPathName().toRawUTF8(), &times), 0);
    }

    // Only photo.jpg is listed, yet the planted files beside it are judged as part of the same
    // run.
    const auto reported = RemovalEngine().run ({ photo.getFullPathName() }, [] (size_t, const DescriptionRemoval::Result& result)
    {
        EXPECT_EQ (result.outcome, Outcome::removed) << result.reason;
    });
    EXPECT_EQ (reported, 1u);

    for (const auto& c : cases)
        EXPECT_EQ ((temp / c.name).exists(), ! c.removed) << c.name;
}

TEST (RemovalEngine, FilesWithRoomForOneCopyAtATimeAreAllRemoved)
{
    ExivLibrary::initialise();

    // Many workers each write a temporary copy at the same moment; the disk
    // has room for one copy at a time, which is all one file after another
    // ever needs.
    constexpr int photos = 24;
    const auto sample = TestSupport::corpusFolder().getChildFile ("jpg/Samsung_Digimax_i50_MP3.jpg");
    const auto size = (std::uint64_t) sample.getSize();

    // The first case lets all 24 photos be worked on at once. The second has more workers than
    // files in a batch.
    struct Case { int workers; size_t filesPerBatch; };

    for (const auto& c : { Case { photos, (size_t) photos }, Case { 8, 6 } })
    {
        SCOPED_TRACE ("workers " + std::to_string (c.workers) + ", batches of " + std::to_string (c.filesPerBatch));
        SmallFileSystem smallFileSystem (2048);

        // GTEST_SKIP leaves the whole test, so the second case is not tried either.
        if (! smallFileSystem.isMounted())
            GTEST_SKIP() << "cannot mount a tmpfs here";

        std::vector<juce::String> list;

        for (int i = 0; i < photos; ++i)
            list.push_back (copyOf ("jpg/Samsung_Digimax_i50_MP3.jpg", smallFileSystem.get().getChildFile (juce::String (i) + ".jpg"))
                                .getFullPathName());

        // Filled only after the photos are in place. For a sample of 200,000 bytes this leaves
        // 300,000: one temporary copy fits, a second beside it does not.
        ASSERT_TRUE (smallFileSystem.fillLeaving (size + size / 2));
        ASSERT_GT (smallFileSystem.freeBytes(), size + 4096);

        const auto found = removeWithEngine (list, { c.workers, c.filesPerBatch, RemovalEngine::Durability::perBatch, {}, {} });

        for (size_t i = 0; i < found.results.size(); ++i)
        {
            EXPECT_EQ (describe (found.results[i]), describe ({ Outcome::removed, {} })) << list[i];
            // The description is read back from the file as well, so a result that merely claims
            // removal is not enough.
            EXPECT_EQ (descriptionOf (list[i]), juce::String()) << list[i];
        }

        EXPECT_TRUE (leftoversBelow (smallFileSystem.get()).isEmpty()) << leftoversBelow (smallFileSystem.get()).joinIntoString ("\n");
    }
}
