// HeldPath::openListedFile: the scan's one-call open of a name its walk
// listed as a regular file, tried on what another user may have put there
// since, and on files of another user.

#include "TestSupport.h"

#include "safefile/HeldPath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using TestSupport::TemporaryFolder;

namespace
{
    struct OpenedListed
    {
        int fd = -1;
        int error = 0;
        struct stat info {};

        ~OpenedListed()
        {
            if (fd >= 0)
                ::close (fd);
        }
    };

    void openListed (const juce::File& folder, const char* name, OpenedListed& opened)
    {
        const HeldPath::OpenFolder held (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        errno = 0;
        opened.fd = HeldPath::openListedFile (held.get(), name, opened.info);
        opened.error = opened.fd < 0 ? errno : 0;
    }

    bool flagSet (int fd, int flag)
    {
        return (::fcntl (fd, F_GETFL) & flag) == flag;
    }

    /** Sets the file's access time an hour before its modification time,
        where any read that may move it moves it (relatime included). */
    void ageAccessTime (const juce::File& file)
    {
        struct stat info {};
        ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
        const timespec times[2] = { { info.st_mtim.tv_sec - 3600, 0 }, info.st_mtim };
        ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
    }
}

TEST (HeldPath, OpensAListedRegularFileAndNothingSwappedInForIt)
{
    TemporaryFolder temp;
    const auto file = temp / "photo.jpg";
    ASSERT_TRUE (file.replaceWithText ("not much of a photo"));
    ASSERT_EQ (::mkfifo ((temp / "fifo").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink (file.getFullPathName().toRawUTF8(), (temp / "link").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE ((temp / "folder").createDirectory());

    {
        OpenedListed opened;
        openListed (temp.get(), "photo.jpg", opened);
        ASSERT_GE (opened.fd, 0) << std::strerror (opened.error);
        EXPECT_TRUE (S_ISREG (opened.info.st_mode));
        EXPECT_EQ (opened.info.st_size, file.getSize());
        EXPECT_TRUE (flagSet (opened.fd, O_NONBLOCK));
    }

    // A FIFO, a link or a folder where the listing saw a file: none is
    // handed on, and the FIFO, with no writer, does not block the open.
    const struct { const char* name; int error; } refused[] = {
        { "fifo", EINVAL }, { "link", ELOOP }, { "folder", EINVAL }, { "gone", ENOENT }
    };

    for (const auto& entry : refused)
    {
        OpenedListed opened;
        openListed (temp.get(), entry.name, opened);
        EXPECT_EQ (opened.fd, -1) << entry.name;
        EXPECT_EQ (opened.error, entry.error) << entry.name;
    }
}

TEST (HeldPath, KeepsTheAccessTimeOfOwnFilesAndStillOpensThoseOfOtherUsers)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";

    TemporaryFolder temp;
    const TestSupport::TemporaryUser reader;
    ASSERT_TRUE (reader.isValid());
    ASSERT_EQ (::chmod (temp.get().getFullPathName().toRawUTF8(), 0755), 0);

    const auto own = temp / "own.jpg", others = temp / "others.jpg";
    ASSERT_TRUE (own.replaceWithText ("the reader's photo"));
    ASSERT_TRUE (others.replaceWithText ("root's photo"));
    ASSERT_EQ (::chown (own.getFullPathName().toRawUTF8(), reader.uid(), reader.gid()), 0);
    ASSERT_EQ (::chmod (others.getFullPathName().toRawUTF8(), 0644), 0);
    ageAccessTime (own);

    // Exit status: 0 when all holds, else the number of the check that failed.
    const auto status = reader.runAs ([&]
    {
        OpenedListed mine, theirs;
        openListed (temp.get(), "own.jpg", mine);
        openListed (temp.get(), "others.jpg", theirs);
        char byte = 0;

        if (mine.fd < 0 || ! flagSet (mine.fd, O_NOATIME) || ::pread (mine.fd, &byte, 1, 0) != 1)
            return 1;

        if (theirs.fd < 0 || flagSet (theirs.fd, O_NOATIME) || ::pread (theirs.fd, &byte, 1, 0) != 1)
            return 2;

        struct stat after {};
        return ::fstat (mine.fd, &after) == 0 && after.st_atim.tv_sec == mine.info.st_atim.tv_sec ? 0 : 3;
    });

    EXPECT_EQ (status, 0);
}
