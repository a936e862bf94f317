/*
 * Exercises replacing a file by a copy that differs in a few patched spans, without reading the
 * file whole. A replacer opens the file, writePatchedTemporary makes the changed copy, and commit
 * puts it in place; the tests step in before, between and after these calls. They cover files with
 * one and two names, a process killed in the middle of the work, a file changed by someone else
 * meanwhile, and patches that are refused. Each test compares the file's bytes with a model in
 * memory and looks for leftovers in the folder.
 */
#include "RemovalTestSupport.h"

#include "safefile/SafeFileReplacer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace RemovalTestSupport;
using PatchedFileCopy::Patch;
using TestSupport::TemporaryFolder;

/*  SafeFileReplacer's patched copies: the file is never read whole, and the
    new file is the original with a few bytes changed. */
namespace
{
    using Bytes = std::vector<char>;

    /** One span inside the file's first bytes and one across the border of
        the first two chunks, where the file reaches it. */
    Patch patchFor (std::size_t fileSize)
    {
        // The spans are in ascending order and do not overlap, which a patch needs to be accepted.
        // The third field, the bytes expected to be there before, stays empty here; a test that
        // wants them compared fills it in.
        Patch patch { { 10, Bytes (5, 'a'), {} } };
        const auto border = PatchedFileCopy::defaultChunkSize;
        // In a file that reaches past the border, the 8 bytes cover the last 4 of the first chunk
        // and the first 4 of the second. A file of 4096 bytes that does not get that far has the
        // span at 2048 instead, well clear of the one at 10.
        patch.push_back ({ fileSize > border + 4 ? border - 4 : fileSize / 2, Bytes (8, 'b'), {} });
        return patch;
    }

    // Works out the expected file in memory, apart from the code under test. There is no range
    // check, so each span must lie inside bytes.
    Bytes patched (Bytes bytes, const Patch& patch)
    {
        for (const auto& span : patch)
            std::copy (span.bytes.begin(), span.bytes.end(), bytes.begin() + (std::ptrdiff_t) span.offset);

        return bytes;
    }

    /** The names in folder, hidden ones included, sorted. */
    juce::StringArray namesIn (const juce::File& folder)
    {
        // Lists the whole folder so that a leftover is found whatever it is called. A directory
        // scan has no fixed order, hence the sort, which lets the result be compared with a
        // literal list.
        juce::StringArray names;

        for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (child.getFileName());

        names.sort (false);
        return names;
    }
}

//==============================================================================
class PatchedReplacement : public testing::TestWithParam<std::tuple<bool, std::size_t>> {};

// Runs the full sequence of open, write and commit for a file with one name and for a file with
// two. With one name the copy takes the file's place; with two the new bytes have to go into the
// existing file, or the second name would keep the old ones.
TEST_P (PatchedReplacement, ChangesOnlyThePatchedBytesOfTheFileAndAllItsNames)
{
    const auto [hardLinked, size] = GetParam();
    TemporaryFolder temp;
    const auto bytes = randomBytes (size, 7);
    const auto file = writeFile (temp / "photo.tif", bytes);
    const auto otherName = temp / "same-photo.tif";
    // Under the common umask 022 a new file gets 0644, so finding 0640 afterwards shows that the
    // mode was carried over to the copy.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0640), 0);

    if (hardLinked)
    {
        // The second name has to exist before the replacer opens the file, so that the link count
        // is 2 during the whole replacement.
        ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), otherName.getFullPathName().toRawUTF8()), 0);
    }

    // Taken before the replacement, as the inode number tells afterwards which of the two ways was
    // used.
    const auto inode = statOf (file).st_ino;
    const auto patch = patchFor (size);
    const auto expected = patched (bytes, patch);

    SafeFileReplacer replacer (file.getFullPathName(), SafeFileReplacer::Reading::openOnly);
    ASSERT_TRUE (replacer.wasRead()) << replacer.getError();
    // Opening alone must not load the contents; that is the point of openOnly for large files.
    EXPECT_TRUE (replacer.getOriginalBytes().empty()) << "the file was read whole";

    ASSERT_TRUE (replacer.writePatchedTemporary (patch)) << replacer.getError();

    // A reader that wants a path sees the new file before it is in place,
    // and the original as it is.
    EXPECT_TRUE (readFile (juce::File (replacer.getPathForReadingTemporary())) == expected);
    EXPECT_TRUE (readFile (juce::File (replacer.getPathForReadingOriginal())) == bytes);
    // The path itself still leads to the old bytes: until commit, the patched copy exists beside
    // the file and not in its place.
    EXPECT_TRUE (readFile (file) == bytes);

    ASSERT_TRUE (replacer.commit()) << replacer.getError();

    EXPECT_TRUE (readFile (file) == expected);
    EXPECT_EQ (statOf (file).st_mode & 07777, (mode_t) 0640);
    EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty()) << temporaryLeftovers (temp.get()).joinIntoString (", ");

    if (hardLinked)
    {
        EXPECT_EQ (statOf (file).st_ino, inode) << "a file with two names must stay one file";
        // The other name was never passed to the replacer, so the new bytes can be seen here only
        // if both names still belong to one file.
        EXPECT_TRUE (readFile (otherName) == expected);
        EXPECT_EQ (statOf (file).st_nlink, (nlink_t) 2);
    }
    else
    {
        // The copy and the file existed side by side before the commit, so they cannot have had
        // the same inode number.
        EXPECT_NE (statOf (file).st_ino, inode) << "the file should have been replaced by its copy";
    }
}

// Gives names such as TwoNames_4096Bytes. The tuple holds the link flag first and the size second,
// in the order in which Combine is given its generators below.
std::string nameOfPatchedReplacement (const testing::TestParamInfo<PatchedReplacement::ParamType>& info)
{
    return std::string (std::get<0> (info.param) ? "TwoNames_" : "OneName_") + std::to_string (std::get<1> (info.param)) + "Bytes";
}

// Two flags and two sizes make four cases. The larger size ends in a partial chunk of 7 bytes and
// is long enough for the second span to cross a chunk border.
INSTANTIATE_TEST_SUITE_P (NamesAndSizes, PatchedReplacement,
                          testing::Combine (testing::Bool(),
                                            testing::Values (4096, 3 * PatchedFileCopy::defaultChunkSize + 7)),
                          nameOfPatchedReplacement);

//==============================================================================
/** A process that dies at some moment of writing its patched copy, before
    putting it in place. */
struct KillMoment
{
    const char* name;
    rlim_t fileSizeLimit;   ///< SIGXFSZ once a write reaches this; RLIM_INFINITY for none
    bool afterTheCopy;      ///< SIGKILL once the copy is complete and checked
};

class PatchedReplacementKilled : public testing::TestWithParam<KillMoment> {};

TEST_P (PatchedReplacementKilled, LeavesTheOriginalAndNothingElse)
{
    const auto& moment = GetParam();
    // Eight chunks and a little more, so that a limit of four chunks falls near the middle of the
    // copy.
    constexpr std::size_t size = 8 * PatchedFileCopy::defaultChunkSize + 3;

    TemporaryFolder temp;
    const auto bytes = randomBytes (size, 8);
    const auto file = writeFile (temp / "photo.tif", bytes);
    const auto path = file.getFullPathName();

    // A forked copy of this process dies without running any destructor,
    // as a process killed with SIGKILL does.
    GTEST_FLAG_SET (death_test_style, "fast");

    // In the fast style the forked child goes straight on with this block and already has path and
    // size. The size limit is set inside it so that the test process keeps its own. A child that
    // survives ends with 0 or 1, and neither passes, as only death by the expected signal does.
    EXPECT_EXIT ({
                     TestSupport::dieWhenAFileExceeds (moment.fileSizeLimit);

                     SafeFileReplacer replacer (path, SafeFileReplacer::Reading::openOnly);
                     const auto written = replacer.writePatchedTemporary (patchFor (size), SafeFileReplacer::Flush::now);

                     if (written && moment.afterTheCopy)
                         ::raise (SIGKILL);

                     ::_exit (written ? 0 : 1);
                 },
                 testing::KilledBySignal (moment.afterTheCopy ? SIGKILL : SIGXFSZ), "");

    // Checked in the parent after the child's death. A copy with a name in this folder would still
    // be listed after SIGKILL, because nothing ran that could have deleted it.
    EXPECT_TRUE (readFile (file) == bytes);
    EXPECT_EQ (namesIn (temp.get()), juce::StringArray { "photo.tif" });
}

std::string nameOfKillMoment (const testing::TestParamInfo<KillMoment>& info)
{
    return info.param.name;
}

// A limit of 0 stops the very first byte, four chunks stop the copy midway, and no limit lets it
// finish so that the raised SIGKILL ends the process. The names are handed to GoogleTest as they
// are, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Moments, PatchedReplacementKilled, testing::Values (
    KillMoment { "AtTheFirstByteOfTheCopy",       0,                                     false },
    KillMoment { "HalfwayThroughTheCopy",         4 * PatchedFileCopy::defaultChunkSize, false },
    KillMoment { "WithTheCopyCompleteAndChecked", RLIM_INFINITY,                         true }),
    nameOfKillMoment);

//==============================================================================
TEST (PatchedReplacement, RefusesAFileChangedAtAnyStepAndLeavesNothingBehind)
{
    // Leaves a last chunk of 100 bytes, so offset size - 50 lies in it and outside both patch
    // spans.
    constexpr std::size_t size = 2 * PatchedFileCopy::defaultChunkSize + 100;

    struct Case
    {
        const char* name;
        bool beforeTheCopy;            ///< the change comes before writePatchedTemporary, else before commit
        bool twoNames;                 ///< a file with two hard links, whose attributes are not copied
        // Plays the other program. It must return nothing, because the ASSERT macros inside leave
        // the function with a plain return; they end only the change and not the test.
        std::function<void (const juce::File&)> change;
        // Compared with the replacer's error as a whole, so a change in the wording must be made
        // here too.
        const char* reason;
    };

    // Makes a change that overwrites one byte and keeps the file's length. The offset is captured
    // by value, since the inner function runs long after this call has ended.
    const auto overwriteAt = [] (std::uint64_t offset)
    {
        return [offset] (const juce::File& file)
        {
            // JUCE opens an existing file at its end, so without setPosition the byte would be
            // appended. The stream is flushed when it goes out of scope, which puts the byte in
            // the file before the replacer goes on.
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (out.setPosition ((juce::int64) offset));
            out.writeByte ('!');
        };
    };

    // A file under 8 MiB is checked as it is copied, before its attributes
    // are: a byte the patch replaces is found where it changed.
    const Case cases[] = {
        { "a byte the patch replaces",   true,  false, overwriteAt (12),        "the file was changed by another program meanwhile at byte 12" },
        { "a byte the patch replaces, in a file with two names",
                                         true,  true,  overwriteAt (12),        "the file was changed by another program meanwhile at byte 12" },
        { "a byte elsewhere",            true,  false, overwriteAt (size - 50), "the file was changed by another program meanwhile" },
        { "a byte elsewhere, in a file with two names",
                                         true,  true,  overwriteAt (size - 50), "the file was changed by another program meanwhile" },
        { "cut short",                   true,  true,  [] (const juce::File& f) { ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), (off_t) size / 2), 0); },
                                                                                "the file changed while it was copied" },
        { "written to after the copy",   false, false, overwriteAt (size - 50), "the file was changed by another program meanwhile" },
        { "replaced after the copy",     false, false, [] (const juce::File& f) { writeFile (f, randomBytes (size, 9)); },
                                                                                "the file was changed by another program meanwhile" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder temp;
        const auto file = writeFile (temp / "photo.tif", randomBytes (size, 10));
        juce::StringArray names { "photo.tif" };

        if (c.twoNames)
        {
            ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), (temp / "same-photo.tif").getFullPathName().toRawUTF8()), 0);
            names.add ("same-photo.tif");
        }

        auto patch = patchFor (size);
        const auto original = readFile (file);
        // The first span covers offsets 10 to 14, so these five bytes are what the replacer should
        // find there. They are read before the change, which is how the overwritten byte can be
        // reported as byte 12. The second span keeps its field empty.
        patch[0].originalBytes = Bytes (original.begin() + 10, original.begin() + 15);

        // Opened before any change is made, so that the change happens between opening and
        // replacing, as it would with another program at work.
        SafeFileReplacer replacer (file.getFullPathName(), SafeFileReplacer::Reading::openOnly);
        ASSERT_TRUE (replacer.wasRead());

        // Where the kernel stamps change times coarsely, let a tick pass.
        juce::Thread::sleep (20);

        if (c.beforeTheCopy)
            c.change (file);

        const auto written = replacer.writePatchedTemporary (patch);

        // For a late change the copy must have succeeded first; otherwise the case would test the
        // earlier step and not commit.
        if (! c.beforeTheCopy)
        {
            ASSERT_TRUE (written) << replacer.getError();
            c.change (file);
        }

        // Read after the change, because what has to survive is the other program's version of the
        // file and not the one that was opened.
        const auto changedBytes = readFile (file);

        // A refusal at either step is accepted, and commit is called only when there is a copy to
        // put in place.
        EXPECT_FALSE (written && replacer.commit());
        EXPECT_EQ (replacer.getError(), c.reason);
        EXPECT_TRUE (replacer.wasChangedMeanwhile());
        // The replacer is still alive here, so the copy has to be dropped by the refusal itself
        // and not by the destructor.
        EXPECT_FALSE (replacer.hasTemporary());
        EXPECT_TRUE (readFile (file) == changedBytes) << "the changed file was overwritten";
        EXPECT_EQ (namesIn (temp.get()), names);
    }
}

TEST (PatchedReplacement, AnUnsoundPatchIsRefusedBeforeAnythingIsWritten)
{
    TemporaryFolder temp;
    const auto bytes = randomBytes (1000, 11);
    const auto file = writeFile (temp / "photo.tif", bytes);

    // The first patch runs past the end: 998 + 4 is 1002 in a file of 1000 bytes. The second has
    // spans 10 to 13 and 12 to 15, which both claim bytes 12 and 13.
    for (const auto& patch : { Patch { { 998, Bytes (4, 'x'), {} } },
                               Patch { { 10, Bytes (4, 'x'), {} }, { 12, Bytes (4, 'y'), {} } } })
    {
        // Made anew for each patch, so that the error looked at cannot come from the one before.
        SafeFileReplacer replacer (file.getFullPathName(), SafeFileReplacer::Reading::openOnly);
        EXPECT_FALSE (replacer.writePatchedTemporary (patch));
        EXPECT_TRUE (replacer.getError().startsWith ("the patch is not sound")) << replacer.getError();
        EXPECT_FALSE (replacer.hasTemporary());
        EXPECT_TRUE (readFile (file) == bytes);
        EXPECT_EQ (namesIn (temp.get()), juce::StringArray { "photo.tif" });
    }
}

TEST (PatchedReplacement, AFileOpenedOnlyCanStillBeReadWholeForAFullRewrite)
{
    TemporaryFolder temp;
    const auto bytes = randomBytes (3 * PatchedFileCopy::defaultChunkSize + 1, 12);
    const auto file = writeFile (temp / "photo.tif", bytes);

    {
        // The inner scope ends this replacer before the file is written again for the second half.
        SafeFileReplacer replacer (file.getFullPathName(), SafeFileReplacer::Reading::openOnly);
        ASSERT_TRUE (replacer.readOriginalBytes()) << replacer.getError();
        EXPECT_TRUE (replacer.getOriginalBytes() == bytes);

        auto newBytes = bytes;
        // A much shorter result: if the old tail were left behind after the first 100 bytes, the
        // comparison below would fail.
        newBytes.resize (100);
        ASSERT_TRUE (replacer.replaceWith (newBytes)) << replacer.getError();
        EXPECT_TRUE (readFile (file) == newBytes);
    }

    // Cut short between opening and reading.
    writeFile (file, bytes);
    // Opens the file at its full length, so the cut to 1000 bytes that follows is a change behind
    // the replacer's back.
    SafeFileReplacer replacer (file.getFullPathName(), SafeFileReplacer::Reading::openOnly);
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 1000), 0);

    EXPECT_FALSE (replacer.readOriginalBytes());
    EXPECT_TRUE (replacer.wasChangedMeanwhile());
    // The bytes that could still be read are not kept, so a caller cannot take part of a file for
    // the whole.
    EXPECT_TRUE (replacer.getOriginalBytes().empty());
}
