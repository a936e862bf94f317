#include "metadata/DescriptionRemoval.h"
#include "metadata/ExivLibrary.h"
#include "metadata/RemovalJournal.h"
#include "safefile/PlatformFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* Attacks on the trees Lintwick is run over, each by a real second process
   and, where it takes one, a real second user: Lintwick runs as root from
   cron over shared photo folders, and as people over folders others share
   with them. */

namespace
{
    using TestSupport::TemporaryFolder;
    using TestSupport::shellQuote;

    juce::File describedPhoto() { return TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg"); }

    std::string native (const juce::File& file) { return file.getFullPathName().toStdString(); }

    struct stat statOf (const juce::File& file)
    {
        struct stat info {};
        ::lstat (native (file).c_str(), &info);
        return info;
    }

    /** A shell command line run as the user. */
    juce::String asUser (const TestSupport::TemporaryUser& user, const juce::String& commandLine)
    {
        return "HOME=/nonexistent setpriv --reuid=" + juce::String ((int) user.uid()) + " --regid=" + juce::String ((int) user.gid())
             + " --clear-groups -- sh -c " + shellQuote (commandLine);
    }

    /** A process of its own that runs body as the given user until it is
        stopped. */
    class Attacker
    {
    public:
        template <typename Body>
        Attacker (const TestSupport::TemporaryUser& user, Body&& body)
        {
            pid = ::fork();

            if (pid == 0)
            {
                if (::setgroups (0, nullptr) != 0 || ::setgid (user.gid()) != 0 || ::setuid (user.uid()) != 0)
                    ::_exit (2);

                for (;;)
                    body();
            }
        }

        ~Attacker()
        {
            if (pid > 0)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, nullptr, 0);
            }
        }

        bool started() const { return pid > 0; }

    private:
        pid_t pid = -1;
    };

    struct CliRun
    {
        juce::String out, err;
        int exitCode = -1;
    };

    CliRun runCli (const juce::String& arguments, const TestSupport::TemporaryUser* as = nullptr)
    {
        TemporaryFolder temp;
        const auto errFile = temp / "stderr";
        ::chmod (temp.get().getFullPathName().toRawUTF8(), 0777);

        const auto commandLine = shellQuote (LINTWICK_CLI_BINARY) + " " + arguments + " 2>" + shellQuote (errFile.getFullPathName());
        CliRun run;
        run.out = TestSupport::run (as != nullptr ? asUser (*as, commandLine) : commandLine, &run.exitCode);
        run.err = errFile.loadFileAsString();
        return run;
    }

    juce::String quoted (const juce::File& file) { return shellQuote (file.getFullPathName()); }

    bool hasDescription (const juce::File& file) { return TestSupport::exiv2CliDescription (file).isNotEmpty(); }

    void giveTo (const juce::File& file, uid_t uid, gid_t gid, mode_t mode)
    {
        ASSERT_EQ (::chown (native (file).c_str(), uid, gid), 0);
        ASSERT_EQ (::chmod (native (file).c_str(), mode), 0);
    }

    bool runsAsRoot() { return ::geteuid() == 0; }

    /** A share with a folder of the second user's, holding a described photo
        of his, and his link beside it to a root-only folder outside the
        share, which holds root's photo. startSwapping() has the user swap the
        folder and the link over and over. */
    class SwappedFolder : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (! runsAsRoot())
                GTEST_SKIP() << "needs root, to be the victim, and a second user";

            ASSERT_TRUE (attacker.isValid());
            giveTo (temp.get(), 0, 0, 0755);
            ASSERT_TRUE (own.getChildFile ("sub").createDirectory());
            ASSERT_TRUE (secret.createDirectory());
            giveTo (secret, 0, 0, 0700);
            ASSERT_TRUE (describedPhoto().copyFileTo (victim));

            ASSERT_TRUE (describedPhoto().copyFileTo (own.getChildFile ("sub/photo.jpg")));
            TestSupport::run ("chown -R " + juce::String ((int) attacker.uid()) + ":" + juce::String ((int) attacker.gid()) + " " + quoted (own));
            ASSERT_EQ (::symlink (native (secret).c_str(), native (own.getChildFile ("link")).c_str()), 0);
            ASSERT_EQ (::lchown (native (own.getChildFile ("link")).c_str(), attacker.uid(), attacker.gid()), 0);
        }

        /** From a process of the user's, until the test ends; he also keeps a
            described photo of his own in his folder, wherever the swap has it. */
        void startSwapping()
        {
            swapper = std::make_unique<Attacker> (attacker, [this, swaps = 0]() mutable
            {
                (void) ::syscall (SYS_renameat2, AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), 2 /* RENAME_EXCHANGE */);

                if (++swaps % 64 == 0)
                {
                    for (const auto* path : { photoInSub.c_str(), photoInLink.c_str() })
                    {
                        // The root-only folder refuses him; his own takes it.
                        const auto fd = ::open (path, O_WRONLY | O_CREAT | O_TRUNC, 0644);

                        if (fd >= 0)
                        {
                            (void) ::write (fd, photo.getData(), photo.getSize());
                            ::close (fd);
                        }
                    }
                }
            });

            ASSERT_TRUE (swapper->started());
        }

        TestSupport::TemporaryUser attacker;
        TemporaryFolder temp;
        const juce::File tree = temp / "share", own = tree.getChildFile ("alice"), secret = temp / "secret",
                         victim = secret.getChildFile ("photo.jpg");
        const std::string sub = native (own.getChildFile ("sub")), link = native (own.getChildFile ("link")),
                          photoInSub = native (own.getChildFile ("sub/photo.jpg")), photoInLink = native (own.getChildFile ("link/photo.jpg"));
        const juce::MemoryBlock photo = TestSupport::bytesOf (describedPhoto());

        /** Last: stopped before anything else goes. */
        std::unique_ptr<Attacker> swapper;
    };

    /** A photo ready to be changed: without a journal by a checked copy
        to swap in, with one (as the window and the command line keep) by
        its changed bytes, to be written into it once the journal that
        holds the old ones is on disk, as it is here. */
    struct PreparedRemoval
    {
        std::unique_ptr<RemovalJournal> journal; ///< first: the preparation notes in it as it goes
        DescriptionRemoval::Preparation preparation;
    };

    PreparedRemoval prepareRemoval (const juce::File& photo, const juce::File& journalFile)
    {
        PreparedRemoval prepared;
        DescriptionRemoval::Options options;

        if (journalFile != juce::File())
        {
            prepared.journal = std::make_unique<RemovalJournal> (journalFile);
            EXPECT_TRUE (prepared.journal->beginRun());
            options.journal = prepared.journal.get();
        }

        prepared.preparation = DescriptionRemoval::prepare (photo.getFullPathName(), SafeFileReplacer::Flush::now, options);

        if (prepared.journal != nullptr)
        {
            EXPECT_TRUE (prepared.journal->sync());
            EXPECT_FALSE (prepared.preparation.replacer != nullptr && prepared.preparation.replacer->hasTemporary())
                << "a copy was made: the bytes are not written in place";
        }

        return prepared;
    }

    /** The two ways a photo is changed, for the tests of another program's write. */
    struct Route
    {
        const char* name;
        bool withJournal;
    };

    constexpr Route routes[] = { { "a copy swapped in", false }, { "the changed bytes written in place", true } };
}

//==============================================================================
TEST_F (SwappedFolder, AFolderSwappedForALinkCannotLeadRootsRemovalElsewhere)
{
    const auto victimBytes = TestSupport::bytesOf (victim);
    startSwapping();

    for (int run = 0; run < 25; ++run)
    {
        (void) runCli ("remove --journal " + quoted (temp / "journal") + " " + quoted (tree));
        juce::Thread::sleep (5);
    }

    // The root-only folder holds its one photo, as it was, and nothing else.
    EXPECT_EQ (secret.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    EXPECT_EQ (TestSupport::bytesOf (victim), victimBytes);
    EXPECT_EQ (statOf (victim).st_uid, 0u);
}

TEST_F (SwappedFolder, AFolderSwappedDuringTheScanCannotShowItARootOnlyFile)
{
    // Root's photo carries a text only root may read.
    TestSupport::run ("exiv2 -M" + shellQuote ("set Exif.Image.ImageDescription root's own secret") + " " + quoted (victim));
    ASSERT_EQ (TestSupport::exiv2CliDescription (victim).trim(), "root's own secret");
    startSwapping();

    // Each file is opened in the folder the walk opened, never through its
    // path again: root's text never shows.
    for (int run = 0; run < 40; ++run)
    {
        const auto scan = runCli ("scan " + quoted (tree));
        ASSERT_FALSE (scan.out.contains ("secret")) << scan.out;
    }
}

TEST (HostileTree, LinksInTheTreeAreNotFollowedAndCostNothing)
{
    if (! runsAsRoot())
        GTEST_SKIP() << "needs root and a second user";

    TestSupport::TemporaryUser other;
    ASSERT_TRUE (other.isValid());

    TemporaryFolder temp;
    giveTo (temp.get(), 0, 0, 0755);

    // Another user's private folder, which the tree's owner cannot even list.
    const auto privateFolder = temp / "bob/Pictures";
    ASSERT_TRUE (privateFolder.createDirectory());
    ASSERT_TRUE (describedPhoto().copyFileTo (privateFolder.getChildFile ("written.jpg")));
    giveTo (privateFolder.getChildFile ("written.jpg"), other.uid(), other.gid(), 0600);
    giveTo (privateFolder, other.uid(), other.gid(), 0700);
    const auto privateBytes = TestSupport::bytesOf (privateFolder.getChildFile ("written.jpg"));

    const auto tree = temp / "srv";
    ASSERT_TRUE (tree.getChildFile ("alice").createDirectory());
    ASSERT_EQ (::symlink (native (privateFolder).c_str(), native (tree.getChildFile ("alice/link")).c_str()), 0);
    ASSERT_EQ (::symlink ("..", native (tree.getChildFile ("alice/up")).c_str()), 0);

    // Twenty-five levels, each with a photo and two links to the next: a
    // walk that followed them would meet the deepest photo 2^25 times.
    auto level = tree.getChildFile ("deep");

    for (int depth = 0; depth < 25; ++depth)
    {
        ASSERT_TRUE (level.getChildFile ("next").createDirectory());
        ASSERT_TRUE (describedPhoto().copyFileTo (level.getChildFile ("p.jpg")));
        ASSERT_EQ (::symlink ("next", native (level.getChildFile ("a")).c_str()), 0);
        ASSERT_EQ (::symlink ("next", native (level.getChildFile ("b")).c_str()), 0);
        level = level.getChildFile ("next");
    }

    const auto scan = runCli ("scan " + quoted (tree));
    EXPECT_EQ (scan.exitCode, 0) << scan.err;
    EXPECT_EQ (juce::StringArray::fromLines (scan.out.trimEnd()).size(), 25) << scan.out.substring (0, 2000);
    EXPECT_FALSE (scan.out.contains ("written.jpg"));

    const auto removal = runCli ("remove --journal " + quoted (temp / "journal") + " " + quoted (tree));
    EXPECT_EQ (removal.exitCode, 0) << removal.err;
    EXPECT_TRUE (removal.out.endsWith ("25 removed, 0 skipped, 0 failed\n")) << removal.out.substring (0, 2000);
    EXPECT_EQ (TestSupport::bytesOf (privateFolder.getChildFile ("written.jpg")), privateBytes);
}

TEST (HostileTree, OnlyFilesTheUserMayWriteAreChangedAndOwnersStayAsTheyWere)
{
    if (! runsAsRoot())
        GTEST_SKIP() << "needs root to set owners, and a second user";

    TestSupport::TemporaryUser user;
    ASSERT_TRUE (user.isValid());

    TemporaryFolder temp;
    giveTo (temp.get(), 0, 0, 0755);
    const auto folder = temp / "photos";
    ASSERT_TRUE (folder.createDirectory());
    giveTo (folder, user.uid(), user.gid(), 0755);

    // A colleague's photo in a shared setgid folder, which the user may write
    // through the group; its owner must stay hers.
    const auto shared = temp / "shared";
    ASSERT_TRUE (shared.createDirectory());
    giveTo (shared, 4321, user.gid(), 02775);

    struct Case
    {
        juce::File file;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool changed;
        const char* reason;
    };

    const Case cases[] = {
        { folder.getChildFile ("roots.jpg"),      0,        0,        0644, false, "the file belongs to another user" },
        { folder.getChildFile ("anothers.jpg"),   4321,     4321,     0644, false, "the file belongs to another user" },
        { folder.getChildFile ("own-locked.jpg"), user.uid(), user.gid(), 0444, false, "the file is read-only" },
        { folder.getChildFile ("own.jpg"),        user.uid(), user.gid(), 0644, true,  nullptr },
        { shared.getChildFile ("colleague.jpg"),  4321,     user.gid(), 0664, true,  nullptr },
    };

    std::vector<juce::MemoryBlock> before;

    for (const auto& c : cases)
    {
        ASSERT_TRUE (describedPhoto().copyFileTo (c.file));
        giveTo (c.file, c.owner, c.group, c.mode);
        before.push_back (TestSupport::bytesOf (c.file));
    }

    const auto journalFolder = temp / "journal";
    ASSERT_TRUE (journalFolder.createDirectory());
    giveTo (journalFolder, user.uid(), user.gid(), 0700);

    const auto removal = runCli ("remove --journal " + quoted (journalFolder.getChildFile ("j")) + " "
                                 + quoted (folder) + " " + quoted (shared), &user);
    EXPECT_EQ (removal.exitCode, 1) << removal.out << removal.err;

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.file.getFileName().toStdString());
        const auto info = statOf (c.file);

        EXPECT_EQ (info.st_uid, c.owner);
        EXPECT_EQ (info.st_gid, c.group);
        EXPECT_EQ (info.st_mode & 07777, c.mode);
        EXPECT_EQ (hasDescription (c.file), ! c.changed);

        if (c.changed)
        {
            EXPECT_TRUE (removal.out.contains ("removed\t" + c.file.getFullPathName())) << removal.out;
        }
        else
        {
            EXPECT_EQ (TestSupport::bytesOf (c.file), before[i]);
            EXPECT_TRUE (removal.out.contains ("failed\t" + c.file.getFullPathName() + "\t" + c.reason)) << removal.out;
        }
    }

    // Nothing of the removal's was left beside them.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
    EXPECT_EQ (shared.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

TEST (HostileTree, AnotherProgramsWriteAtTheLastMomentIsNeverLostOrMangled)
{
    ExivLibrary::initialise();

    enum class Write { inPlace, inPlaceWithSecondLink, append, holdOpenForWriting };

    for (const auto& route : routes)
    for (const auto write : { Write::inPlace, Write::inPlaceWithSecondLink, Write::append, Write::holdOpenForWriting })
    {
        SCOPED_TRACE (route.name);
        SCOPED_TRACE ((int) write);
        TemporaryFolder temp, journalFolder;
        const auto photo = temp / "photo.jpg";
        ASSERT_TRUE (describedPhoto().copyFileTo (photo));

        if (write == Write::inPlaceWithSecondLink)
        {
            ASSERT_EQ (::link (native (photo).c_str(), native (temp / "second.jpg").c_str()), 0);
        }

        // Ready to be put in place: read, checked, its new version (or its
        // changed bytes) waiting.
        auto prepared = prepareRemoval (photo, route.withJournal ? journalFolder / "journal" : juce::File());
        auto& preparation = prepared.preparation;
        ASSERT_TRUE (preparation.isPending()) << preparation.result.reason;

        // Now another program writes the photo, from a process of its own,
        // and says when it has.
        int toHolder[2] = { -1, -1 }, written[2] = { -1, -1 };
        ASSERT_EQ (::pipe (toHolder), 0);
        ASSERT_EQ (::pipe (written), 0);
        const auto child = ::fork();

        if (child == 0)
        {
            ::close (toHolder[1]);
            ::close (written[0]);
            const auto fd = ::open (native (photo).c_str(), O_WRONLY | (write == Write::append ? O_APPEND : 0));
            const char bytes[] = "written by another program";

            if (fd < 0 || ::pwrite (fd, bytes, sizeof (bytes), write == Write::append ? 0 : 4096) != (ssize_t) sizeof (bytes))
                ::_exit (2);

            (void) ::write (written[1], "w", 1);

            // Holding it open: until the parent is done.
            char wait = 0;

            if (write == Write::holdOpenForWriting)
                (void) ::read (toHolder[0], &wait, 1);

            ::_exit (0);
        }

        ::close (toHolder[0]);
        ::close (written[1]);
        char ready = 0;
        ASSERT_EQ (::read (written[0], &ready, 1), 1);
        ::close (written[0]);

        if (write != Write::holdOpenForWriting)
        {
            int status = 0;
            ASSERT_EQ (::waitpid (child, &status, 0), child);
            ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
        }

        const auto writtenByTheOther = TestSupport::bytesOf (photo);
        const auto result = DescriptionRemoval::commit (preparation, nullptr);
        ::close (toHolder[1]);

        if (write == Write::holdOpenForWriting)
            ::waitpid (child, nullptr, 0);

        // Left exactly as the other program wrote it, and said why.
        EXPECT_EQ (result.outcome, DescriptionRemoval::Outcome::failed);
        EXPECT_EQ (result.failure, write == Write::holdOpenForWriting ? DescriptionRemoval::Failure::inUseByAnotherProgram
                                                                       : DescriptionRemoval::Failure::changedByAnotherProgram)
            << result.reason;
        EXPECT_EQ (TestSupport::bytesOf (photo), writtenByTheOther);
        const std::string mark ("written by another program");
        const auto* begin = static_cast<const char*> (writtenByTheOther.getData());
        EXPECT_NE (std::search (begin, begin + writtenByTheOther.getSize(), mark.begin(), mark.end()), begin + writtenByTheOther.getSize());

        if (write == Write::inPlaceWithSecondLink)
        {
            EXPECT_EQ (TestSupport::bytesOf (temp / "second.jpg"), writtenByTheOther);
            EXPECT_EQ (statOf (photo).st_ino, statOf (temp / "second.jpg").st_ino);
        }

        EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
    }
}

TEST (HostileTree, AProgramThatOpensThePhotoAsItIsSwappedGetsItAsItWas)
{
    ExivLibrary::initialise();

    // Between the last check and the swap: the other program's open then
    // waits for the removal's lease, which is how the removal sees it.
    for (const auto& route : routes)
    for (const auto secondLink : { false, true })
    {
        SCOPED_TRACE (route.name);
        SCOPED_TRACE (secondLink ? "two names" : "one name");
        TemporaryFolder temp, journalFolder;
        const auto photo = temp / "photo.jpg";
        ASSERT_TRUE (describedPhoto().copyFileTo (photo));

        if (secondLink)
        {
            ASSERT_EQ (::link (native (photo).c_str(), native (temp / "second.jpg").c_str()), 0);
        }

        const auto original = TestSupport::bytesOf (photo);
        auto prepared = prepareRemoval (photo, route.withJournal ? journalFolder / "journal" : juce::File());
        auto& preparation = prepared.preparation;
        ASSERT_TRUE (preparation.isPending()) << preparation.result.reason;

        const char mark[] = "written by another program";
        pid_t child = -1;
        auto& replacer = *preparation.replacer;

        replacer.setJustBeforeTheChange ([&]
        {
            child = ::fork();

            if (child == 0)
            {
                const auto fd = ::open (native (photo).c_str(), O_WRONLY);
                ::_exit (fd >= 0 && ::pwrite (fd, mark, sizeof (mark), 4096) == (ssize_t) sizeof (mark) ? 0 : 2);
            }

            // Until its open waits for the lease.
            for (int i = 0; i < 500 && PlatformFiles::leaseStillHeld (replacer.getOriginalDescriptor()); ++i)
                juce::Thread::sleep (10);
        });

        const auto result = DescriptionRemoval::commit (preparation, nullptr);

        int status = -1;
        ASSERT_GT (child, 0);
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);

        EXPECT_EQ (result.outcome, DescriptionRemoval::Outcome::failed);
        EXPECT_EQ (result.failure, DescriptionRemoval::Failure::inUseByAnotherProgram) << result.reason;

        // The photo as it was, with the other program's write in it.
        auto expected = original;
        expected.copyFrom (mark, 4096, sizeof (mark));
        EXPECT_EQ (TestSupport::bytesOf (photo), expected);
        EXPECT_TRUE (hasDescription (photo));
        EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
    }
}

TEST (HostileTree, AFifoInAPhotosPlaceNeitherBlocksTheRemovalNorTheRestore)
{
    TemporaryFolder temp;
    const auto photo = temp / "photo.jpg";
    const auto journal = temp / "journal";
    ASSERT_TRUE (describedPhoto().copyFileTo (photo));

    // The removal is given the path as a scan listed it; a FIFO took the
    // photo's place since.
    ASSERT_EQ (::unlink (native (photo).c_str()), 0);
    ASSERT_EQ (::mkfifo (native (photo).c_str(), 0644), 0);
    const auto result = DescriptionRemoval::removeFrom (photo.getFullPathName());
    EXPECT_EQ (result.outcome, DescriptionRemoval::Outcome::failed);
    EXPECT_TRUE (result.reason.contains ("not a regular file")) << result.reason;

    // A restore whose file became a FIFO ends, and says so.
    ASSERT_EQ (::unlink (native (photo).c_str()), 0);
    ASSERT_TRUE (describedPhoto().copyFileTo (photo));
    ASSERT_EQ (runCli ("remove --journal " + quoted (journal) + " " + quoted (photo)).exitCode, 0);
    ASSERT_EQ (::unlink (native (photo).c_str()), 0);
    ASSERT_EQ (::mkfifo (native (photo).c_str(), 0644), 0);

    const auto restore = runCli ("restore --journal " + quoted (journal));
    EXPECT_EQ (restore.exitCode, 1) << restore.out << restore.err;
}

TEST (HostileTree, WhatCannotBeReadIsNamedAndFailsTheRun)
{
    if (! runsAsRoot())
        GTEST_SKIP() << "root reads everything: the unreadable folder is read by a second user";

    TestSupport::TemporaryUser user;
    ASSERT_TRUE (user.isValid());

    TemporaryFolder temp;
    giveTo (temp.get(), 0, 0, 0755);
    const auto tree = temp / "photos";
    ASSERT_TRUE (tree.getChildFile ("closed").createDirectory());
    ASSERT_TRUE (describedPhoto().copyFileTo (tree.getChildFile ("closed/inside.jpg")));
    ASSERT_TRUE (describedPhoto().copyFileTo (tree.getChildFile ("locked.jpg")));
    ASSERT_TRUE (describedPhoto().copyFileTo (tree.getChildFile ("open.jpg")));
    ASSERT_TRUE (tree.getChildFile ("notes.txt").replaceWithText ("not a photo"));
    TestSupport::run ("chown -R " + juce::String ((int) user.uid()) + ":" + juce::String ((int) user.gid()) + " " + quoted (tree));
    giveTo (tree.getChildFile ("closed"), user.uid(), user.gid(), 0000);
    giveTo (tree.getChildFile ("locked.jpg"), user.uid(), user.gid(), 0000);

    const auto scan = runCli ("scan " + quoted (tree) + " " + quoted (tree.getChildFile ("notes.txt")), &user);
    EXPECT_EQ (scan.exitCode, 1);
    EXPECT_EQ (scan.out, tree.getChildFile ("open.jpg").getFullPathName() + "\tKONICA MINOLTA DIGITAL CAMERA\n");
    EXPECT_TRUE (scan.err.contains (tree.getChildFile ("closed").getFullPathName() + ": cannot open the folder")) << scan.err;
    EXPECT_TRUE (scan.err.contains (tree.getChildFile ("locked.jpg").getFullPathName() + ": cannot open the file")) << scan.err;
    EXPECT_TRUE (scan.err.contains (tree.getChildFile ("notes.txt").getFullPathName() + ": not an image")
                 || scan.err.contains (tree.getChildFile ("notes.txt").getFullPathName() + ": cannot be read as an image")) << scan.err;

    // The text file inside the folder is one of many a folder holds: not named.
    EXPECT_EQ (scan.err.indexOf ("notes.txt"), scan.err.lastIndexOf ("notes.txt"));
}

TEST (HostileTree, APathLongerThanTheSystemsLimitIsReadAndChanged)
{
    ExivLibrary::initialise();
    TemporaryFolder temp;

    // 24 folders of 200 letters: 4,800 bytes, past PATH_MAX, made one
    // folder at a time relative to the one before.
    int folder = ::open (native (temp.get()).c_str(), O_RDONLY | O_DIRECTORY);
    const std::string name (200, 'd');
    juce::String path = temp.get().getFullPathName();

    for (int depth = 0; depth < 24; ++depth)
    {
        ASSERT_EQ (::mkdirat (folder, name.c_str(), 0755), 0);
        const auto next = ::openat (folder, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close (folder);
        folder = next;
        path += "/" + juce::String (name);
    }

    const auto source = TestSupport::bytesOf (describedPhoto());
    const auto fd = ::openat (folder, "photo.jpg", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ (::write (fd, source.getData(), source.getSize()), (ssize_t) source.getSize());
    ::close (fd);
    path += "/photo.jpg";
    ASSERT_GT (path.getNumBytesAsUTF8(), (size_t) PATH_MAX);

    const auto scan = runCli ("scan " + quoted (temp.get()));
    EXPECT_EQ (scan.exitCode, 0) << scan.err;
    EXPECT_EQ (scan.out, path + "\tKONICA MINOLTA DIGITAL CAMERA\n");

    const auto removal = runCli ("remove --journal " + quoted (temp / "journal") + " " + quoted (temp.get()));
    EXPECT_EQ (removal.exitCode, 0) << removal.out << removal.err;
    EXPECT_TRUE (removal.out.startsWith ("removed\t" + path)) << removal.out.substring (0, 300);
    EXPECT_EQ (runCli ("scan " + quoted (temp.get())).out, "");

    ::close (folder);

    // The folder object cannot delete what lies past the limit; rm can.
    TestSupport::run ("rm -rf " + quoted (temp / juce::String (name)));
}

TEST (HostileTree, AnOversizedSidecarIsRefusedBeforeItIsReadAndSaidSo)
{
    TemporaryFolder temp;
    const auto sidecar = temp / "photo.xmp";

    // exiv2 holds a sidecar many times over while it reads it.
    juce::MemoryOutputStream packet;
    packet << "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>";

    for (int i = 0; i < 17 * 1024; ++i)
        packet << juce::String::repeatedString (" ", 1024);

    packet << "</x:xmpmeta><?xpacket end='w'?>";
    ASSERT_TRUE (sidecar.replaceWithData (packet.getData(), packet.getDataSize()));
    ASSERT_GT (sidecar.getSize(), ExivLibrary::largestSidecar);

    const auto scan = runCli ("scan " + quoted (temp.get()));
    EXPECT_EQ (scan.exitCode, 1);
    EXPECT_EQ (scan.out, "");
    EXPECT_TRUE (scan.err.contains (sidecar.getFullPathName() + ": an XMP sidecar larger than 16 MiB, not read")) << scan.err;
}
