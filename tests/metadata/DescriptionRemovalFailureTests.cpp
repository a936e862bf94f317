/*
 * Makes description removals fail, meet odd files or die midway, and checks what is left on disk
 * and in the image list. Parameterised cases put one photo that cannot be changed between two that
 * can and run them through ListedRemoval, which fills a model, runs a RemovalJob on it and records
 * what the listeners saw. Other tests call DescriptionRemoval::removeFrom on a single path to
 * check links, modes, owners and the size limit, or prepare in a forked child that is killed.
 * Cases that need root, a mount or file attributes skip themselves where the system refuses.
 * Guards on the stack hold limits, dropped capabilities and attributes, so their order of
 * declaration and the moment of their release matter.
 */
#include "RemovalTestSupport.h"

#include "imagelist/ImageListModel.h"
#include "app/RemovalJob.h"
#include "metadata/ExivLibrary.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace RemovalTestSupport;
using DescriptionRemoval::Outcome;
using TestSupport::TemporaryFolder;

namespace
{
    /** Two small described samples that every run also rewrites, and larger
        ones to make fail. */
    constexpr const char* smallSample = "jpg/WWL_(Polaroid)_ION230.jpg";       // 4 kB
    constexpr const char* otherSmallSample = "jpg/long_description.jpg";     // 7.5 kB
    constexpr const char* largeSample = "jpg/exif-org/olympus-c960.jpg";     // 86 kB, Exif APP1 right after SOI
    constexpr const char* otherLargeSample = "jpg/exif-org/sanyo-vpcg250.jpg"; // 61 kB

    // Asks the exiv2 command line tool, so the check does not rest on the removal's own reading.
    // An empty description counts as none.
    bool hasDescription (const juce::File& file)
    {
        return TestSupport::exiv2CliDescription (file).isNotEmpty();
    }

    // Keeps the order of the run, so one comparison with an expected vector checks both the number
    // of results and the outcome at each position.
    std::vector<Outcome> outcomesOf (const std::vector<DescriptionRemoval::Result>& results)
    {
        std::vector<Outcome> outcomes;

        for (const auto& result : results)
            outcomes.push_back (result.outcome);

        return outcomes;
    }

    // Puts a dash where a result has no reason, so the position still shows which file failed: a
    // failure in the middle of three reads as "- | some reason | -".
    juce::String reasonsOf (const std::vector<DescriptionRemoval::Result>& results)
    {
        juce::StringArray reasons;

        for (const auto& result : results)
            reasons.add (result.reason.isEmpty() ? "-" : result.reason);

        return reasons.joinIntoString (" | ");
    }

    /** A model of its own, listed with the given files, that counts how
        often its listeners are told. */
    struct ListedRemoval
    {
        ListedRemoval()
        {
            // The lambda keeps a pointer to this object, so a ListedRemoval must stay where it was
            // made and must not be copied or moved. The list is captured inside the call, because
            // a look after the run could not tell whether the model was already up to date when
            // its listeners heard of it.
            model.addListener ([this] (const ImageListModel* m)
            {
                ++notifications;
                listedWhenNotified = pathsListed (*m);
            });
        }

        std::vector<DescriptionRemoval::Result> run (const juce::Array<juce::File>& files)
        {
            std::vector<ImageListModel::Entry> entries;

            for (const auto& file : files)
                entries.push_back ({ file.getFullPathName(), "as scanned" });

            // The listener is already in place here, so a notification from this call would be
            // counted together with those of the job. The tests expect one for both steps
            // together.
            model.setEntries (std::move (entries));

            // The window's way: a job off the message thread, which then
            // updates the list.
            RemovalJob job (model);
            EXPECT_TRUE (job.start());
            // The message loop has to run while waiting, since the job's last step, updating the
            // list, belongs to the message thread. After a minute the wait gives up and the test
            // fails instead of hanging.
            EXPECT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! job.isRunning(); }, 60000));

            std::vector<DescriptionRemoval::Result> results;

            for (const auto& result : job.getResults())
            {
                EXPECT_TRUE (result.has_value()) << "a run that was not stopped reaches every entry";
                // A missing result is replaced by a default one, so the vector keeps one place per
                // entry and index 1 still means the second file.
                results.push_back (result.value_or (DescriptionRemoval::Result {}));
            }

            return results;
        }

        // Static and given the model, so the listener can read the model it was handed while
        // listed() reads the member, both by the same rule.
        static juce::StringArray pathsListed (const ImageListModel& m)
        {
            juce::StringArray paths;

            for (const auto& entry : m.getEntries())
                paths.add (entry.path);

            return paths;
        }

        juce::StringArray listed() const { return pathsListed (model); }

        ImageListModel model;
        // Counts from construction on and is not reset by run, so the expected value of 1 holds
        // for one run per object.
        int notifications = 0;
        juce::StringArray listedWhenNotified;
    };

    juce::StringArray pathsOf (std::initializer_list<juce::File> files)
    {
        juce::StringArray paths;

        for (const auto& file : files)
            paths.add (file.getFullPathName());

        return paths;
    }

    /** Undoes `chattr +i` even when the test fails. */
    struct ImmutableFile
    {
        // Setting the attribute takes privileges and a file system that supports it, so failure is
        // normal. It is recorded in applied, which the test must look at before relying on the
        // file being immutable.
        explicit ImmutableFile (const juce::File& f) : file (f)
        {
            // Starts at a value that is not success, so applied stays false if the command never
            // reports an exit code.
            int exitCode = -1;
            TestSupport::run ("chattr +i " + TestSupport::shellQuote (file.getFullPathName()) + " 2>/dev/null", &exitCode);
            applied = exitCode == 0;
        }

        // An immutable file cannot be deleted, not even by root, so the attribute has to go before
        // the folder around the file is cleaned up.
        ~ImmutableFile()
        {
            if (applied)
                TestSupport::run ("chattr -i " + TestSupport::shellQuote (file.getFullPathName()));
        }

        juce::File file;
        bool applied = false;
    };

    /** A RAF around the large sample, which exiv2 reads but cannot write,
        with a second description in its raw data: the in-place erasure
        takes out the first, exiv2 still reads the second, and no writer
        can do better. */
    bool writeRaf (const juce::File& destination)
    {
        // The JPEG goes in as the embedded preview and carries the first description. The small
        // TIFF stands for the raw data and carries the second.
        const auto raf = rafAround (TestSupport::bytesOf (TestSupport::corpusFolder().getChildFile (largeSample)),
                                    tiffWithDescription ("In the raw data too"));
        return destination.replaceWithData (raf.getData(), raf.getSize());
    }

    /** The photo a case makes fail: the large sample, or a TIFF of 24 MB,
        many times the chunks in which the removal copies and checks. */
    juce::File copyFailingPhoto (bool big, const juce::File& folder, const juce::String& name = "failing")
    {
        // The extension follows the kind of photo: the name "failing" gives failing.tif here and
        // failing.jpg below. The link tests use the same helper for photos whose removal must
        // succeed.
        if (big)
            return copyBigDescribedTiff (folder.getChildFile (name + ".tif"));

        return copySample (largeSample, folder.getChildFile (name + ".jpg"));
    }

    // Tries it for real instead of reading the mode bits, because a privileged process may write
    // to a folder whose mode forbids it.
    bool canCreateFileIn (const juce::File& folder)
    {
        const auto probe = folder.getChildFile ("probe").getFullPathName();
        // O_EXCL makes sure that a success means a new directory entry was made, not that an
        // existing file was opened. The probe is unlinked afterwards, so it cannot be taken for a
        // leftover of the removal.
        const auto fd = ::open (probe.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0600);

        if (fd < 0)
            return false;

        ::close (fd);
        ::unlink (probe.toRawUTF8());
        return true;
    }
}

//==============================================================================
/** One file that cannot be changed, listed between two that can. */
enum class FailureKind
{
    // Both are locked, so neither writing into the file nor putting a new one beside it is
    // possible.
    readOnlyFileInReadOnlyFolder,
    immutableFile,
    formatExiv2CannotWrite,
    deletedAfterTheScan,
    // A limit on the process rather than on the disk: writes past it fail although there is free
    // space.
    fileSizeLimitBelowTheFile,
    fileSystemFull
};

/** A kind of failure, on the large sample or on a big TIFF. */
struct FailureCase
{
    FailureKind kind;
    bool bigPhoto;
};

// The result becomes part of a test name, so each kind needs its own text, made of letters and
// digits only.
std::string nameOf (FailureKind kind)
{
    switch (kind)
    {
        case FailureKind::readOnlyFileInReadOnlyFolder: return "ReadOnlyFileInReadOnlyFolder";
        case FailureKind::immutableFile:                 return "ImmutableFile";
        case FailureKind::formatExiv2CannotWrite:        return "FormatExiv2CannotWrite";
        case FailureKind::deletedAfterTheScan:           return "DeletedAfterTheScan";
        case FailureKind::fileSizeLimitBelowTheFile:     return "FileSizeLimitBelowTheFile";
        case FailureKind::fileSystemFull:                return "FileSystemFull";
    }

    return "Unknown";
}

// A big photo is marked by a suffix, which keeps the two cases of one kind apart: ImmutableFile
// and ImmutableFile_BigTiff.
std::string nameOfCase (const testing::TestParamInfo<FailureCase>& info)
{
    return nameOf (info.param.kind) + (info.param.bigPhoto ? "_BigTiff" : "");
}

/** The system's error that must be the cause, where there is one. */
int systemCauseOf (FailureKind kind)
{
    switch (kind)
    {
        case FailureKind::readOnlyFileInReadOnlyFolder: return EACCES;
        case FailureKind::immutableFile:                 return EPERM;
        // Zero means that no system call fails here. The test then skips the check for the
        // system's message and looks for the removal's own wording instead.
        case FailureKind::formatExiv2CannotWrite:        return 0;
        case FailureKind::deletedAfterTheScan:           return ENOENT;
        // A write beyond RLIMIT_FSIZE gives this error only when SIGXFSZ does not end the process
        // first.
        case FailureKind::fileSizeLimitBelowTheFile:     return EFBIG;
        case FailureKind::fileSystemFull:                return ENOSPC;
    }

    return 0;
}

/** The kind of reason the user is shown. */
DescriptionRemoval::Failure shownReasonOf (FailureKind kind)
{
    using Shown = DescriptionRemoval::Failure;

    switch (kind)
    {
        case FailureKind::readOnlyFileInReadOnlyFolder: return Shown::readOnly;
        case FailureKind::immutableFile:                 return Shown::readOnly;
        case FailureKind::formatExiv2CannotWrite:        return Shown::formatCannotBeWritten;
        case FailureKind::deletedAfterTheScan:           return Shown::fileGone;
        // The user is told the same as for a full disk, although the system's error differs: EFBIG
        // here, ENOSPC for the full file system. The precise cause remains in the result's reason.
        case FailureKind::fileSizeLimitBelowTheFile:     return Shown::diskFull;
        case FailureKind::fileSystemFull:                return Shown::diskFull;
    }

    return Shown::other;
}

class RemovalFailure : public testing::TestWithParam<FailureCase> {};

// Builds the obstacle for one kind, proves that the three photos carry descriptions, runs the
// removal and then checks results, model and disk. The good photo after the failing one shows that
// the run goes on, the one before it that earlier work is kept.
TEST_P (RemovalFailure, LeavesTheFileAsItWasAndListedWhileTheRunGoesOn)
{
    ExivLibrary::initialise();
    const auto kind = GetParam().kind;
    const auto bigPhoto = GetParam().bigPhoto;

    TemporaryFolder temp;
    // Declared after temp and before the guards below, so on leaving the test the guards let go
    // first, then the file system, then the folder.
    std::unique_ptr<SmallFileSystem> smallFileSystem;
    auto folder = temp.get();

    if (kind == FailureKind::fileSystemFull)
    {
        // Room for the photos, but not for a second copy of the failing one.
        smallFileSystem = std::make_unique<SmallFileSystem> (bigPhoto ? 40 * 1024 : 512);

        if (! smallFileSystem->isMounted())
            GTEST_SKIP() << "cannot mount a tmpfs here";

        folder = smallFileSystem->get();
    }

    const auto before = copySample (smallSample, folder.getChildFile ("before.jpg"));
    const auto after = copySample (otherSmallSample, folder.getChildFile ("after.jpg"));
    // The same path that copyFailingPhoto forms for its default name, which is why some cases
    // below ignore what it returns. The read-only and RAF cases put another path here.
    auto failing = folder.getChildFile (bigPhoto ? "failing.tif" : "failing.jpg");

    // These start empty and are filled only by the kind that needs them. An early return through a
    // skip or a failed assertion still releases whatever was set up by then.
    std::unique_ptr<ImmutableFile> immutable;
    std::unique_ptr<WithoutPermissionOverride> asOrdinaryOwner;
    std::unique_ptr<FileSizeLimit> sizeLimit;

    switch (kind)
    {
        case FailureKind::readOnlyFileInReadOnlyFolder:
        {
            const auto locked = folder.getChildFile ("locked");
            locked.createDirectory();
            // Must come before the modes are changed, as nothing can be added to the folder once
            // it is 0555.
            failing = copyFailingPhoto (bigPhoto, locked);
            ASSERT_EQ (::chmod (failing.getFullPathName().toRawUTF8(), 0444), 0);
            ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0555), 0);

            // As root, permissions bind only once the overriding capabilities
            // are gone from this thread.
            asOrdinaryOwner = std::make_unique<WithoutPermissionOverride>();

            // Without this check the removal might succeed on such a system, and the test would
            // report a failure that says nothing about the removal.
            if (canCreateFileIn (locked))
                GTEST_SKIP() << "a read-only folder does not stop this process from writing";

            break;
        }

        case FailureKind::immutableFile:
            copyFailingPhoto (bigPhoto, folder);
            immutable = std::make_unique<ImmutableFile> (failing);

            if (! immutable->applied)
                GTEST_SKIP() << "chattr +i is not possible here";

            break;

        case FailureKind::formatExiv2CannotWrite:
        {
            failing = folder.getChildFile ("failing.raf");
            ASSERT_TRUE (writeRaf (failing));
            // The tool prints one description per line, and the camera pads its text with spaces,
            // hence the split and the trim. The order matters too: the embedded JPEG's text has to
            // come first.
            auto descriptions = juce::StringArray::fromLines (TestSupport::exiv2CliDescription (failing));
            descriptions.trim();
            ASSERT_EQ (descriptions, juce::StringArray ("OLYMPUS DIGITAL CAMERA", "In the raw data too"))
                << "exiv2 should read the embedded JPEG's description and then the raw data's";
            int exitCode = -1;
            // The exit code of a pipeline is that of its last command, so 0 means grep found the
            // line, whatever exiv2 itself returned.
            TestSupport::run ("exiv2 -pS " + TestSupport::shellQuote (failing.getFullPathName()) + " | grep -q 'STRUCTURE OF RAF FILE'", &exitCode);
            ASSERT_EQ (exitCode, 0) << "exiv2 should take the file for a RAF";
            break;
        }

        case FailureKind::deletedAfterTheScan:
            copyFailingPhoto (bigPhoto, folder);
            break;

        case FailureKind::fileSizeLimitBelowTheFile:
            copyFailingPhoto (bigPhoto, folder);
            break;

        case FailureKind::fileSystemFull:
        {
            copyFailingPhoto (bigPhoto, folder);
            const auto largeSize = (std::uint64_t) failing.getSize();
            // Half the photo's size is too little for a second copy but plenty for the small ones.
            // For the 86 kB sample about 43 kB stay free, while the check below asks for 7.5 kB
            // plus 4096 bytes; for the 24 MB TIFF about 12 MB stay free.
            ASSERT_TRUE (smallFileSystem->fillLeaving (largeSize / 2));
            ASSERT_GT (smallFileSystem->freeBytes(), (std::uint64_t) after.getSize() + 4096)
                << "the small files must still fit";
            break;
        }
    }

    // Without these a sample that never had a description would pass the checks at the end. The
    // failing photo still exists at this point, even in the case that deletes it.
    ASSERT_TRUE (hasDescription (before));
    ASSERT_TRUE (hasDescription (after));
    ASSERT_TRUE (hasDescription (failing));

    // Taken before the deletion and before the limits, while the file is certainly there and
    // complete.
    const auto failingBytes = TestSupport::bytesOf (failing);

    if (kind == FailureKind::deletedAfterTheScan)
    {
        ASSERT_TRUE (failing.deleteFile());
    }

    // Set only now, because the limit would also have stopped the copying of the photo above. Half
    // of 86 kB is about 43 kB, so the small files of 4 and 7.5 kB can still be rewritten while the
    // failing one cannot.
    if (kind == FailureKind::fileSizeLimitBelowTheFile)
        sizeLimit = std::make_unique<FileSizeLimit> ((rlim_t) failing.getSize() / 2);

    ListedRemoval removal;
    const auto results = removal.run ({ before, failing, after });

    // Both are lifted before the checks, since the exiv2 processes started there would inherit
    // them. They had to last for the whole run, as a new thread takes over the capabilities of the
    // one that creates it.
    sizeLimit.reset();
    asOrdinaryOwner.reset();

    EXPECT_EQ (outcomesOf (results), (std::vector<Outcome> { Outcome::removed, Outcome::failed, Outcome::removed }))
        << reasonsOf (results);
    // The size is tested before index 1 is used, so a run with missing results fails on the
    // outcomes above instead of reading past the end.
    if (const auto cause = systemCauseOf (kind); cause != 0 && results.size() == 3)
    {
        EXPECT_TRUE (results[1].reason.contains (std::strerror (cause))) << "failed for another reason: " << results[1].reason;
    }

    if (results.size() == 3)
    {
        // Compares the texts rather than the enum values, so a mismatch is printed in the words
        // the user would see.
        EXPECT_EQ (DescriptionRemoval::describe (results[1].failure), DescriptionRemoval::describe (shownReasonOf (kind)))
            << results[1].reason;
    }

    if (removal.model.getEntries().size() == 1)
    {
        // The entry that stays carries two texts: the general one for the user and, as its detail,
        // the exact reason from the result.
        const auto& entry = removal.model.getEntries()[0];
        EXPECT_EQ (entry.reason, DescriptionRemoval::describe (shownReasonOf (kind)));
        EXPECT_EQ (entry.reasonDetail, results[1].reason);
    }

    if (kind == FailureKind::formatExiv2CannotWrite && results.size() == 3)
    {
        EXPECT_TRUE (results[1].reason.contains ("cannot be written") && results[1].reason.contains ("still carries a description"))
            << "failed for another reason: " << results[1].reason;
    }

    // Removed files leave the list and the failed one stays. Being told once, with this same list,
    // means that the listeners never saw a half-updated model.
    EXPECT_EQ (removal.listed(), pathsOf ({ failing }));
    EXPECT_EQ (removal.notifications, 1);
    EXPECT_EQ (removal.listedWhenNotified, pathsOf ({ failing }));

    if (kind == FailureKind::deletedAfterTheScan)
    {
        // A removal that writes a new file and moves it into place could bring the deleted photo
        // back, so the path must still be free.
        EXPECT_FALSE (failing.exists()) << "nothing may appear in place of the deleted file";
    }
    else
    {
        EXPECT_TRUE (TestSupport::bytesOf (failing) == failingBytes) << "the failing file changed";
    }

    EXPECT_FALSE (hasDescription (before)) << "the file before the failure keeps its description";
    EXPECT_FALSE (hasDescription (after)) << "the run did not go on after the failure";

    EXPECT_TRUE (temporaryLeftovers (folder).isEmpty()) << temporaryLeftovers (folder).joinIntoString (", ");
    // The read-only case keeps its photo in a folder of its own, which the check above is not sure
    // to reach.
    EXPECT_TRUE (temporaryLeftovers (failing.getParentDirectory()).isEmpty());
}

// Gives eleven cases: six kinds with the JPEG sample, and five of them again with the big TIFF.
std::vector<FailureCase> everyFailureCase()
{
    std::vector<FailureCase> cases;

    for (const auto kind : { FailureKind::readOnlyFileInReadOnlyFolder, FailureKind::immutableFile,
                             FailureKind::formatExiv2CannotWrite, FailureKind::deletedAfterTheScan,
                             FailureKind::fileSizeLimitBelowTheFile, FailureKind::fileSystemFull })
    {
        cases.push_back ({ kind, false });

        // The RAF is made around the JPEG sample.
        if (kind != FailureKind::formatExiv2CannotWrite)
            cases.push_back ({ kind, true });
    }

    return cases;
}

INSTANTIATE_TEST_SUITE_P (Kinds, RemovalFailure, testing::ValuesIn (everyFailureCase()), nameOfCase);

//==============================================================================
TEST (DescriptionRemoval, SeveralFailuresStayListedInOrderAndRepeatsAreSkipped)
{
    ExivLibrary::initialise();

    TemporaryFolder temp;
    const auto first = copySample (smallSample, temp / "first.jpg");
    const auto second = copySample (otherSmallSample, temp / "second.jpg");
    const auto raf = temp / "unwritable.raf";
    ASSERT_TRUE (writeRaf (raf));
    const auto gone = copySample (otherLargeSample, temp / "gone.jpg");
    const auto rafBytes = TestSupport::bytesOf (raf);
    ASSERT_TRUE (gone.deleteFile());

    ListedRemoval removal;
    // A file that was already changed is skipped when it comes again, but one that failed fails
    // again. So first gives removed and then skipped, and raf gives failed both times.
    const auto results = removal.run ({ first, raf, first, gone, second, raf });

    EXPECT_EQ (outcomesOf (results), (std::vector<Outcome> { Outcome::removed, Outcome::failed, Outcome::skipped,
                                                              Outcome::failed, Outcome::removed, Outcome::failed }))
        << reasonsOf (results);
    // Each failed entry keeps its own place, so raf is listed twice with gone between its two
    // entries, in the order of the run.
    EXPECT_EQ (removal.listed(), pathsOf ({ raf, gone, raf }));
    EXPECT_EQ (removal.notifications, 1);
    EXPECT_TRUE (TestSupport::bytesOf (raf) == rafBytes);
    EXPECT_FALSE (hasDescription (first));
    EXPECT_FALSE (hasDescription (second));
    EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());
}

TEST (DescriptionRemoval, AFileListedTwiceIsWrittenOnce)
{
    ExivLibrary::initialise();

    TemporaryFolder temp;
    const auto file = copySample (smallSample, temp / "twice.jpg");

    ListedRemoval removal;
    const auto results = removal.run ({ file, file });
    const auto inodeAfterFirst = statOf (file).st_ino;

    EXPECT_EQ (outcomesOf (results), (std::vector<Outcome> { Outcome::removed, Outcome::skipped }));
    // A skipped entry leaves the list like a removed one, since nothing is left to do for it.
    EXPECT_TRUE (removal.listed().isEmpty());
    EXPECT_EQ (removal.notifications, 1);
    EXPECT_FALSE (hasDescription (file));
    EXPECT_EQ (statOf (file).st_ino, inodeAfterFirst);
}

TEST (DescriptionRemoval, AnEmptyListIsToldOnceAndStaysEmpty)
{
    ListedRemoval removal;
    // The job has to start and finish even without entries, and its single notification still has
    // to come, or a window waiting for the end of the run would hear nothing.
    const auto results = removal.run ({});

    EXPECT_TRUE (results.empty());
    EXPECT_TRUE (removal.listed().isEmpty());
    EXPECT_EQ (removal.notifications, 1);
}

//==============================================================================
TEST (DescriptionRemoval, AFileWithTwoHardLinksStaysOneFile)
{
    ExivLibrary::initialise();

    for (const auto bigPhoto : { false, true })
    {
        SCOPED_TRACE (bigPhoto ? "big TIFF" : "JPEG");
        TemporaryFolder temp;
        const auto name = copyFailingPhoto (bigPhoto, temp.get(), "photo");
        // Gives same-photo.jpg or same-photo.tif, in the same folder, since a hard link cannot
        // cross file systems.
        const auto otherName = temp / ("same-" + name.getFileName());
        ASSERT_EQ (::link (name.getFullPathName().toRawUTF8(), otherName.getFullPathName().toRawUTF8()), 0);
        const auto inode = statOf (name).st_ino;
        const auto bytesBefore = TestSupport::bytesOf (name);

        // The removal is given the second name and the checks look through both. A new file
        // renamed over one name would leave the other pointing at the old data.
        const auto result = DescriptionRemoval::removeFrom (otherName.getFullPathName());
        ASSERT_EQ (result.outcome, Outcome::removed) << result.reason;

        EXPECT_FALSE (hasDescription (name));
        EXPECT_FALSE (hasDescription (otherName));
        // An unchanged inode under both names and a link count of 2 prove that neither name was
        // detached from the shared file.
        EXPECT_EQ (statOf (name).st_ino, inode);
        EXPECT_EQ (statOf (otherName).st_ino, inode);
        EXPECT_EQ (statOf (name).st_nlink, (nlink_t) 2);

        const auto bytesAfter = TestSupport::bytesOf (name);
        EXPECT_TRUE (bytesAfter == TestSupport::bytesOf (otherName));
        EXPECT_EQ (statOf (name).st_size, (off_t) bytesAfter.getSize());
        // Text overwritten in place cannot change the length, so a different size would mean that
        // the file was rebuilt.
        EXPECT_EQ (bytesAfter.getSize(), bytesBefore.getSize());
        EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());

        // In place means in place: only the directory entry and the text.
        size_t changed = 0;

        // Compares position by position, so image data shifted by even a single byte would push
        // the count far beyond the 200 allowed below.
        for (size_t i = 0; i < bytesBefore.getSize() && i < bytesAfter.getSize(); ++i)
            changed += bytesBefore[i] != bytesAfter[i] ? 1u : 0u;

        EXPECT_LT (changed, (size_t) 200);
    }
}

TEST (DescriptionRemoval, ASymbolicLinkChangesItsTargetAndStaysALink)
{
    ExivLibrary::initialise();

    for (const auto bigPhoto : { false, true })
    {
        SCOPED_TRACE (bigPhoto ? "big TIFF" : "JPEG");
        TemporaryFolder temp;
        const auto photos = temp / "photos";
        const auto links = temp / "links";
        photos.createDirectory();
        links.createDirectory();

        const auto target = copyFailingPhoto (bigPhoto, photos, "photo");
        const auto link = links.getChildFile (target.getFileName());
        // A relative target, resolved from the folder that holds the link. The text is compared
        // again after the removal, so a link remade with an absolute path would fail even though
        // it leads to the same photo.
        const auto linkText = "../photos/" + target.getFileName();
        ASSERT_EQ (::symlink (linkText.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

        const auto result = DescriptionRemoval::removeFrom (link.getFullPathName());
        ASSERT_EQ (result.outcome, Outcome::removed) << result.reason;

        EXPECT_FALSE (hasDescription (target));
        // lstat looks at the link itself, whereas stat would follow it and report a regular file
        // in either case.
        EXPECT_TRUE (S_ISLNK (lstatOf (link).st_mode)) << "the link was replaced by a file";
        EXPECT_TRUE (S_ISREG (lstatOf (target).st_mode));

        char text[PATH_MAX] {};
        // readlink adds no terminating zero, so the text is built from the returned length. Its -1
        // on failure is raised to 0 first, because as a size_t it would be huge; the empty text
        // then fails the comparison.
        const auto length = ::readlink (link.getFullPathName().toRawUTF8(), text, sizeof (text) - 1);
        EXPECT_EQ (juce::String (text, (size_t) juce::jmax ((ssize_t) 0, length)), linkText);

        // Both folders are searched, as a temporary file could have been made beside the link or
        // beside the real photo.
        EXPECT_TRUE (temporaryLeftovers (photos).isEmpty());
        EXPECT_TRUE (temporaryLeftovers (links).isEmpty());
    }
}

TEST (DescriptionRemoval, PermissionBitsAreKept)
{
    ExivLibrary::initialise();

    // Checked as an ordinary owner would be. A file its owner made read-only
    // is left as it is, though the owner may write its folder: the mode says
    // no, and a copy renamed over it would go round that.
    for (const auto mode : { 0640, 0600, 0604, 0755, 0444, 02750 })
    {
        // The bit that lets the owner write. Of these modes only 0444 lacks it, so that is the
        // only one expected to be refused.
        const auto ownerMayWrite = (mode & 0200) != 0;
        // Prints the mode in octal, one digit for each three bits: 02750 becomes "mode 2750" and
        // 0640 becomes "mode 0640".
        SCOPED_TRACE ("mode " + std::to_string (mode >> 9) + std::to_string ((mode >> 6) & 7)
                      + std::to_string ((mode >> 3) & 7) + std::to_string (mode & 7));
        TemporaryFolder temp;
        const auto file = copySample (smallSample, temp / "photo.jpg");
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode), 0);
        const auto before = TestSupport::bytesOf (file);

        DescriptionRemoval::Result result;
        {
            // The block ends right after the removal, so the capabilities are missing for that
            // call alone and the checks and the cleanup run with the usual rights.
            const WithoutPermissionOverride asOrdinaryOwner;
            result = DescriptionRemoval::removeFrom (file.getFullPathName());
        }

        if (ownerMayWrite)
        {
            ASSERT_EQ (result.outcome, Outcome::removed) << result.reason;
            EXPECT_FALSE (hasDescription (file));
        }
        else
        {
            ASSERT_EQ (result.outcome, Outcome::failed);
            EXPECT_EQ (result.failure, DescriptionRemoval::Failure::readOnly) << result.reason;
            EXPECT_EQ (TestSupport::bytesOf (file), before);
        }

        // The mask drops the file type and keeps the set-ID and sticky bits with the permissions.
        // This matters for 02750, as writing to a file or changing its owner can clear the
        // set-group-ID bit.
        EXPECT_EQ (statOf (file).st_mode & 07777, (mode_t) mode);
        EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());
    }
}

TEST (DescriptionRemoval, AnotherUsersFileKeepsItsOwnerWhenRootRemoves)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";

    ExivLibrary::initialise();

    TemporaryFolder temp;
    const auto file = copySample (smallSample, temp / "photo.jpg");
    // Plain numbers, which need not belong to an existing account. A file newly made by root would
    // belong to root, so these ids survive only if the removal keeps or restores them.
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 4321, 5432), 0);
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0640), 0);

    const auto result = DescriptionRemoval::removeFrom (file.getFullPathName());
    ASSERT_EQ (result.outcome, Outcome::removed) << result.reason;

    const auto info = statOf (file);
    EXPECT_EQ (info.st_uid, (uid_t) 4321);
    EXPECT_EQ (info.st_gid, (gid_t) 5432);
    EXPECT_EQ (info.st_mode & 07777, (mode_t) 0640);
}

//==============================================================================
/** A removal of a big photo that dies before its new file is in place. */
struct KilledRemoval
{
    // Used as the name of the test case, so it may hold only letters, digits and underscores.
    const char* name;
    rlim_t fileSizeLimit;   ///< SIGXFSZ once a write reaches this; RLIM_INFINITY for none
    bool afterPreparing;    ///< SIGKILL once the new file is written and checked, before the commit
};

class RemovalKilled : public testing::TestWithParam<KilledRemoval> {};

// Lets a child process die partway through a removal, then checks from the parent that the old
// photo is untouched and alone in its folder. A normal removal afterwards shows that the dead one
// left nothing in the way.
TEST_P (RemovalKilled, LeavesTheOldPhotoAndNoTemporaryFileAndTheNextRunRemoves)
{
    ExivLibrary::initialise();
    const auto& moment = GetParam();

    TemporaryFolder temp;
    const auto photo = copyBigDescribedTiff (temp / "photo.tif");
    const auto bytesBefore = TestSupport::bytesOf (photo);
    const auto path = photo.getFullPathName();

    // A forked copy of this process dies without running any destructor,
    // as a process killed with SIGKILL does.
    GTEST_FLAG_SET (death_test_style, "fast");

    // The child only prepares and never commits. If it survives, it leaves through _exit with 0 or
    // 1, and neither counts as killed by the expected signal, so a moment that failed to strike is
    // reported.
    EXPECT_EXIT ({
                     TestSupport::dieWhenAFileExceeds (moment.fileSizeLimit);

                     auto preparation = DescriptionRemoval::prepare (path, SafeFileReplacer::Flush::now);

                     if (preparation.isPending() && moment.afterPreparing)
                         ::raise (SIGKILL);

                     ::_exit (preparation.isPending() ? 0 : 1);
                 },
                 testing::KilledBySignal (moment.afterPreparing ? SIGKILL : SIGXFSZ), "");

    EXPECT_TRUE (TestSupport::bytesOf (photo) == bytesBefore) << "the photo changed";
    // The one entry is the photo. No destructor ran in the child, so the clean folder cannot be
    // owed to code that tidies up on the way out.
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
        << "something was left beside the photo";

    const auto result = DescriptionRemoval::removeFrom (path);
    EXPECT_EQ (result.outcome, Outcome::removed) << result.reason;
    EXPECT_FALSE (hasDescription (photo));
}

std::string nameOfKilledRemoval (const testing::TestParamInfo<KilledRemoval>& info)
{
    return info.param.name;
}

// With a limit of 0 the first byte written raises the signal, and 12,000,000 bytes are about half
// of the 24 MB photo. The last moment has no limit, so prepare completes and the child then kills
// itself.
INSTANTIATE_TEST_SUITE_P (Moments, RemovalKilled, testing::Values (
    KilledRemoval { "AtTheFirstByteOfTheCopy",       0,            false },
    KilledRemoval { "HalfwayThroughTheCopy",         12'000'000,   false },
    KilledRemoval { "WithTheNewFileReadyBesideIt",   RLIM_INFINITY, true }),
    nameOfKilledRemoval);

//==============================================================================
TEST (DescriptionRemoval, AFileOnlyExiv2sWriterCanChangeIsRefusedAboveTheLimitWithoutBeingRead)
{
    ExivLibrary::initialise();

    // exiv2 keeps a PNG's Exif in a compressed "Raw profile type exif" text
    // chunk, which cannot be patched in place: the file is rewritten in
    // memory, under exiv2's writer's limit. Zeros after the image's end make
    // the file large without taking disk space; exiv2 stops at the end
    // chunk.
    static const char* convertScript = "import sys\n"
                                       "from PIL import Image\n"
                                       "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\n";

    TemporaryFolder temp;
    const auto small = temp / "small.png";
    // The steps are joined with &&, so the description is set only on an image that was really
    // converted. The assertion below catches a failure of either step.
    TestSupport::run ("/usr/bin/python3 -c " + TestSupport::shellQuote (convertScript) + " "
                      + TestSupport::shellQuote (TestSupport::corpusFolder().getChildFile ("tiff/Picoawards.tiff").getFullPathName()) + " "
                      + TestSupport::shellQuote (small.getFullPathName())
                      + " && exiv2 -q -M'set Exif.Image.ImageDescription Described by exiv2' " + TestSupport::shellQuote (small.getFullPathName()));
    ASSERT_EQ (TestSupport::exiv2CliDescription (small), "Described by exiv2");

    const auto large = temp / "large.png";
    ASSERT_TRUE (small.copyFileTo (large));
    // One byte over the limit is the smallest size that has to be refused. Extending with truncate
    // leaves a hole that takes no disk blocks.
    const auto largeSize = (off_t) DescriptionRemoval::largestFileForRewrite + 1;
    ASSERT_EQ (::truncate (large.getFullPathName().toRawUTF8(), largeSize), 0);
    ASSERT_EQ (TestSupport::exiv2CliDescription (large), "Described by exiv2");
    const auto before = statOf (large);

    const auto refused = DescriptionRemoval::removeFrom (large.getFullPathName());

    EXPECT_EQ (refused.outcome, Outcome::failed);
    EXPECT_EQ (refused.failure, DescriptionRemoval::Failure::tooLargeToRewrite) << refused.reason;
    EXPECT_TRUE (refused.reason.contains ("512 MiB")) << refused.reason;

    // Same inode, size and modification time down to the nanosecond: the file was neither replaced
    // nor written to, not even with identical content.
    const auto after = statOf (large);
    EXPECT_EQ (after.st_ino, before.st_ino);
    EXPECT_EQ (after.st_size, largeSize);
    EXPECT_EQ (after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ (after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ (TestSupport::exiv2CliDescription (large), "Described by exiv2");
    EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());

    // Nor was it read into memory on the way.
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, hence the factor. It is the peak over the life of the process,
    // so tests that ran earlier in the same process count towards it.
    EXPECT_LT ((std::uint64_t) usage.ru_maxrss * 1024, DescriptionRemoval::largestFileForRewrite);

    // The same image below the limit takes exiv2's writer.
    const auto removed = DescriptionRemoval::removeFrom (small.getFullPathName());
    // Only the size differs between the two files, so this success shows that the refusal above
    // came from the limit and not from the format.
    EXPECT_EQ (removed.outcome, Outcome::removed) << removed.reason;
    EXPECT_FALSE (hasDescription (small));
}
