#include "RemovalTestSupport.h"

#include "imagelist/ImageListModel.h"
#include "removal/ListedDescriptionRemoval.h"
#include "metadata/ExivLibrary.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

    bool hasDescription (const juce::File& file)
    {
        return TestSupport::exiv2CliDescription (file).isNotEmpty();
    }

    std::vector<Outcome> outcomesOf (const std::vector<DescriptionRemoval::Result>& results)
    {
        std::vector<Outcome> outcomes;

        for (const auto& result : results)
            outcomes.push_back (result.outcome);

        return outcomes;
    }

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

            model.setEntries (std::move (entries));
            return DescriptionRemoval::removeListedDescriptions (model);
        }

        static juce::StringArray pathsListed (const ImageListModel& m)
        {
            juce::StringArray paths;

            for (const auto& entry : m.getEntries())
                paths.add (entry.path);

            return paths;
        }

        juce::StringArray listed() const { return pathsListed (model); }

        ImageListModel model;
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
        explicit ImmutableFile (const juce::File& f) : file (f)
        {
            int exitCode = -1;
            TestSupport::run ("chattr +i " + TestSupport::shellQuote (file.getFullPathName()) + " 2>/dev/null", &exitCode);
            applied = exitCode == 0;
        }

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
        const auto raf = rafAround (TestSupport::bytesOf (TestSupport::corpusFolder().getChildFile (largeSample)),
                                    tiffWithDescription ("In the raw data too"));
        return destination.replaceWithData (raf.getData(), raf.getSize());
    }

    bool canCreateFileIn (const juce::File& folder)
    {
        const auto probe = folder.getChildFile ("probe").getFullPathName();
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
    readOnlyFileInReadOnlyFolder,
    immutableFile,
    formatExiv2CannotWrite,
    deletedAfterTheScan,
    fileSizeLimitBelowTheFile,
    fileSystemFull
};

std::string nameOf (const testing::TestParamInfo<FailureKind>& info)
{
    switch (info.param)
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

/** The system's error that must be the cause, where there is one. */
int systemCauseOf (FailureKind kind)
{
    switch (kind)
    {
        case FailureKind::readOnlyFileInReadOnlyFolder: return EACCES;
        case FailureKind::immutableFile:                 return EPERM;
        case FailureKind::formatExiv2CannotWrite:        return 0;
        case FailureKind::deletedAfterTheScan:           return ENOENT;
        case FailureKind::fileSizeLimitBelowTheFile:     return EFBIG;
        case FailureKind::fileSystemFull:                return ENOSPC;
    }

    return 0;
}

class RemovalFailure : public testing::TestWithParam<FailureKind> {};

TEST_P (RemovalFailure, LeavesTheFileAsItWasAndListedWhileTheRunGoesOn)
{
    ExivLibrary::initialise();

    TemporaryFolder temp;
    std::unique_ptr<SmallFileSystem> smallFileSystem;
    auto folder = temp.get();

    if (GetParam() == FailureKind::fileSystemFull)
    {
        smallFileSystem = std::make_unique<SmallFileSystem> (512);

        if (! smallFileSystem->isMounted())
            GTEST_SKIP() << "cannot mount a tmpfs here";

        folder = smallFileSystem->get();
    }

    const auto before = copySample (smallSample, folder.getChildFile ("before.jpg"));
    const auto after = copySample (otherSmallSample, folder.getChildFile ("after.jpg"));
    auto failing = folder.getChildFile ("failing.jpg");

    std::unique_ptr<ImmutableFile> immutable;
    std::unique_ptr<WithoutPermissionOverride> asOrdinaryOwner;
    std::unique_ptr<FileSizeLimit> sizeLimit;

    switch (GetParam())
    {
        case FailureKind::readOnlyFileInReadOnlyFolder:
        {
            const auto locked = folder.getChildFile ("locked");
            locked.createDirectory();
            failing = copySample (largeSample, locked.getChildFile ("failing.jpg"));
            ASSERT_EQ (::chmod (failing.getFullPathName().toRawUTF8(), 0444), 0);
            ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0555), 0);

            // As root, permissions bind only once the overriding capabilities
            // are gone from this thread.
            asOrdinaryOwner = std::make_unique<WithoutPermissionOverride>();

            if (canCreateFileIn (locked))
                GTEST_SKIP() << "a read-only folder does not stop this process from writing";

            break;
        }

        case FailureKind::immutableFile:
            copySample (largeSample, failing);
            immutable = std::make_unique<ImmutableFile> (failing);

            if (! immutable->applied)
                GTEST_SKIP() << "chattr +i is not possible here";

            break;

        case FailureKind::formatExiv2CannotWrite:
        {
            failing = folder.getChildFile ("failing.raf");
            ASSERT_TRUE (writeRaf (failing));
            auto descriptions = juce::StringArray::fromLines (TestSupport::exiv2CliDescription (failing));
            descriptions.trim();
            ASSERT_EQ (descriptions, juce::StringArray ("OLYMPUS DIGITAL CAMERA", "In the raw data too"))
                << "exiv2 should read the embedded JPEG's description and then the raw data's";
            int exitCode = -1;
            TestSupport::run ("exiv2 -pS " + TestSupport::shellQuote (failing.getFullPathName()) + " | grep -q 'STRUCTURE OF RAF FILE'", &exitCode);
            ASSERT_EQ (exitCode, 0) << "exiv2 should take the file for a RAF";
            break;
        }

        case FailureKind::deletedAfterTheScan:
            copySample (largeSample, failing);
            break;

        case FailureKind::fileSizeLimitBelowTheFile:
            copySample (largeSample, failing);
            break;

        case FailureKind::fileSystemFull:
        {
            copySample (largeSample, failing);
            const auto largeSize = (std::uint64_t) failing.getSize();
            ASSERT_TRUE (smallFileSystem->fillLeaving (largeSize / 2));
            ASSERT_GT (smallFileSystem->freeBytes(), (std::uint64_t) after.getSize() + 4096)
                << "the small files must still fit";
            break;
        }
    }

    ASSERT_TRUE (hasDescription (before));
    ASSERT_TRUE (hasDescription (after));
    ASSERT_TRUE (hasDescription (failing));

    const auto failingBytes = TestSupport::bytesOf (failing);

    if (GetParam() == FailureKind::deletedAfterTheScan)
    {
        ASSERT_TRUE (failing.deleteFile());
    }

    if (GetParam() == FailureKind::fileSizeLimitBelowTheFile)
        sizeLimit = std::make_unique<FileSizeLimit> ((rlim_t) failing.getSize() / 2);

    ListedRemoval removal;
    const auto results = removal.run ({ before, failing, after });

    sizeLimit.reset();
    asOrdinaryOwner.reset();

    EXPECT_EQ (outcomesOf (results), (std::vector<Outcome> { Outcome::removed, Outcome::failed, Outcome::removed }))
        << reasonsOf (results);
    if (const auto cause = systemCauseOf (GetParam()); cause != 0 && results.size() == 3)
    {
        EXPECT_TRUE (results[1].reason.contains (std::strerror (cause))) << "failed for another reason: " << results[1].reason;
    }

    if (GetParam() == FailureKind::formatExiv2CannotWrite && results.size() == 3)
    {
        EXPECT_TRUE (results[1].reason.contains ("cannot be written") && results[1].reason.contains ("still carries a description"))
            << "failed for another reason: " << results[1].reason;
    }

    EXPECT_EQ (removal.listed(), pathsOf ({ failing }));
    EXPECT_EQ (removal.notifications, 1);
    EXPECT_EQ (removal.listedWhenNotified, pathsOf ({ failing }));

    if (GetParam() == FailureKind::deletedAfterTheScan)
    {
        EXPECT_FALSE (failing.exists()) << "nothing may appear in place of the deleted file";
    }
    else
    {
        EXPECT_TRUE (TestSupport::bytesOf (failing) == failingBytes) << "the failing file changed";
    }

    EXPECT_FALSE (hasDescription (before)) << "the file before the failure keeps its description";
    EXPECT_FALSE (hasDescription (after)) << "the run did not go on after the failure";

    EXPECT_TRUE (temporaryLeftovers (folder).isEmpty()) << temporaryLeftovers (folder).joinIntoString (", ");
    EXPECT_TRUE (temporaryLeftovers (failing.getParentDirectory()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Kinds, RemovalFailure,
                          testing::Values (FailureKind::readOnlyFileInReadOnlyFolder,
                                           FailureKind::immutableFile,
                                           FailureKind::formatExiv2CannotWrite,
                                           FailureKind::deletedAfterTheScan,
                                           FailureKind::fileSizeLimitBelowTheFile,
                                           FailureKind::fileSystemFull),
                          nameOf);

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
    const auto results = removal.run ({ first, raf, first, gone, second, raf });

    EXPECT_EQ (outcomesOf (results), (std::vector<Outcome> { Outcome::removed, Outcome::failed, Outcome::skipped,
                                                              Outcome::failed, Outcome::removed, Outcome::failed }))
        << reasonsOf (results);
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
    EXPECT_TRUE (removal.listed().isEmpty());
    EXPECT_EQ (removal.notifications, 1);
    EXPECT_FALSE (hasDescription (file));
    EXPECT_EQ (statOf (file).st_ino, inodeAfterFirst);
}

TEST (DescriptionRemoval, AnEmptyListIsToldOnceAndStaysEmpty)
{
    ListedRemoval removal;
    const auto results = removal.run ({});

    EXPECT_TRUE (results.empty());
    EXPECT_TRUE (removal.listed().isEmpty());
    EXPECT_EQ (removal.notifications, 1);
}

//==============================================================================
TEST (DescriptionRemoval, AFileWithTwoHardLinksStaysOneFile)
{
    ExivLibrary::initialise();

    TemporaryFolder temp;
    const auto name = copySample (largeSample, temp / "photo.jpg");
    const auto otherName = temp / "same-photo.jpg";
    ASSERT_EQ (::link (name.getFullPathName().toRawUTF8(), otherName.getFullPathName().toRawUTF8()), 0);
    const auto inode = statOf (name).st_ino;

    const auto result = DescriptionRemoval::removeFrom (otherName.getFullPathName());
    ASSERT_EQ (result.outcome, Outcome::removed) << result.reason;

    EXPECT_FALSE (hasDescription (name));
    EXPECT_FALSE (hasDescription (otherName));
    EXPECT_EQ (statOf (name).st_ino, inode);
    EXPECT_EQ (statOf (otherName).st_ino, inode);
    EXPECT_EQ (statOf (name).st_nlink, (nlink_t) 2);
    EXPECT_TRUE (TestSupport::bytesOf (name) == TestSupport::bytesOf (otherName));
    EXPECT_EQ (statOf (name).st_size, (off_t) TestSupport::bytesOf (name).getSize());
    EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());
}

TEST (DescriptionRemoval, ASymbolicLinkChangesItsTargetAndStaysALink)
{
    ExivLibrary::initialise();

    TemporaryFolder temp;
    const auto photos = temp / "photos";
    const auto links = temp / "links";
    photos.createDirectory();
    links.createDirectory();

    const auto target = copySample (largeSample, photos.getChildFile ("photo.jpg"));
    const auto link = links.getChildFile ("photo.jpg");
    const juce::String linkText ("../photos/photo.jpg");
    ASSERT_EQ (::symlink (linkText.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    const auto result = DescriptionRemoval::removeFrom (link.getFullPathName());
    ASSERT_EQ (result.outcome, Outcome::removed) << result.reason;

    EXPECT_FALSE (hasDescription (target));
    EXPECT_TRUE (S_ISLNK (lstatOf (link).st_mode)) << "the link was replaced by a file";
    EXPECT_TRUE (S_ISREG (lstatOf (target).st_mode));

    char text[PATH_MAX] {};
    const auto length = ::readlink (link.getFullPathName().toRawUTF8(), text, sizeof (text) - 1);
    EXPECT_EQ (juce::String (text, (size_t) juce::jmax ((ssize_t) 0, length)), linkText);

    EXPECT_TRUE (temporaryLeftovers (photos).isEmpty());
    EXPECT_TRUE (temporaryLeftovers (links).isEmpty());
}

TEST (DescriptionRemoval, PermissionBitsAreKept)
{
    ExivLibrary::initialise();

    // Checked as an ordinary owner would be. A read-only file in a folder its
    // owner may write is replaced: the owner may rename over it, and it stays
    // read-only.
    for (const auto mode : { 0640, 0600, 0604, 0755, 0444, 02750 })
    {
        SCOPED_TRACE ("mode " + std::to_string (mode >> 9) + std::to_string ((mode >> 6) & 7)
                      + std::to_string ((mode >> 3) & 7) + std::to_string (mode & 7));
        TemporaryFolder temp;
        const auto file = copySample (smallSample, temp / "photo.jpg");
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode), 0);

        DescriptionRemoval::Result result;
        {
            const WithoutPermissionOverride asOrdinaryOwner;
            result = DescriptionRemoval::removeFrom (file.getFullPathName());
        }

        ASSERT_EQ (result.outcome, Outcome::removed) << result.reason;
        EXPECT_FALSE (hasDescription (file));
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
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 4321, 5432), 0);
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0640), 0);

    const auto result = DescriptionRemoval::removeFrom (file.getFullPathName());
    ASSERT_EQ (result.outcome, Outcome::removed) << result.reason;

    const auto info = statOf (file);
    EXPECT_EQ (info.st_uid, (uid_t) 4321);
    EXPECT_EQ (info.st_gid, (gid_t) 5432);
    EXPECT_EQ (info.st_mode & 07777, (mode_t) 0640);
}
