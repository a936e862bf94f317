#include "support/TestSupport.h"
#include "../metadata/RemovalTestSupport.h"

#include "metadata/DescriptionRemoval.h"
#include "metadata/ExivLibrary.h"
#include "metadata/RemovalJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

/* lintwick-cli keeps a journal, so its removal and its restore write the
   changed bytes into each file itself once their old bytes are on disk in
   the journal: real processes, killed at any moment, two at once, with a
   journal that cannot be written, and on files whose inode, links, owner
   and attributes must stay. */

using TestSupport::shellQuote;
using TestSupport::TemporaryFolder;

namespace
{
    /** Small described photos: JPEGs, and TIFFs described by exiv2's tool. */
    struct Sources
    {
        TemporaryFolder folder;
        std::vector<juce::File> files;
        std::map<juce::String, juce::MemoryBlock> before, after; // by file name

        Sources()
        {
            ExivLibrary::initialise();

            for (const auto* sample : { "jpg/WWL_(Polaroid)_ION230.jpg", "jpg/Nikon_COOLPIX_P1.jpg", "jpg/long_description.jpg",
                                        "jpg/xmp/BlueSquare.jpg", "jpg/Konica_Minolta_DiMAGE_Z3.jpg" })
                files.push_back (RemovalTestSupport::copySample (sample, folder / juce::File (sample).getFileName()));

            for (const auto* sample : { "tiff/Arbitro.tiff", "tiff/Jobagent.tiff" })
            {
                const auto file = RemovalTestSupport::copySample (sample, folder / juce::File (sample).getFileName());
                TestSupport::run ("exiv2 -q -M'set Exif.Image.ImageDescription A caption of the scanner' " + shellQuote (file.getFullPathName()));
                EXPECT_EQ (TestSupport::exiv2CliDescription (file), "A caption of the scanner");
                files.push_back (file);
            }

            // The new version as a removal without a journal makes it: a
            // patched copy, checked, with nothing else changed.
            TemporaryFolder reference;

            for (const auto& file : files)
            {
                before[file.getFileName()] = TestSupport::bytesOf (file);
                const auto copy = reference / file.getFileName();
                EXPECT_TRUE (file.copyFileTo (copy));
                EXPECT_EQ (DescriptionRemoval::removeFrom (copy.getFullPathName()).outcome, DescriptionRemoval::Outcome::removed);
                EXPECT_EQ (TestSupport::exiv2CliDescription (copy), "") << file.getFileName();
                after[file.getFileName()] = TestSupport::bytesOf (copy);
            }
        }

        /** count copies below root, in folders of 300; the source of each by path. */
        std::map<juce::String, juce::String> copiesIn (const juce::File& root, int count) const
        {
            std::map<juce::String, juce::String> sourceOf;

            for (int i = 0; i < count; ++i)
            {
                const auto& source = files[(size_t) i % files.size()];
                const auto subfolder = root.getChildFile ("d" + juce::String (i / 300));
                subfolder.createDirectory();
                const auto copy = subfolder.getChildFile (juce::String (i) + "-" + source.getFileName());
                EXPECT_TRUE (source.copyFileTo (copy));
                sourceOf[copy.getFullPathName()] = source.getFileName();
            }

            return sourceOf;
        }
    };

    struct Census
    {
        int old = 0, removed = 0;
        juce::StringArray neither;
    };

    Census censusOf (const Sources& sources, const std::map<juce::String, juce::String>& sourceOf)
    {
        Census census;

        for (const auto& [path, source] : sourceOf)
        {
            const auto bytes = TestSupport::bytesOf (juce::File (path));

            if (bytes == sources.before.at (source))
                ++census.old;
            else if (bytes == sources.after.at (source))
                ++census.removed;
            else
                census.neither.add (path);
        }

        return census;
    }

    juce::String cli (const juce::String& arguments) { return shellQuote (LINTWICK_CLI_BINARY) + " " + arguments; }

    /** Starts the command line in a process of its own, its output thrown
        away or written to output. */
    pid_t start (const juce::String& arguments, const juce::File& output = {})
    {
        const auto target = output == juce::File() ? juce::String ("/dev/null") : shellQuote (output.getFullPathName());
        const auto commandLine = ("exec " + cli (arguments) + " >" + target + " 2>/dev/null").toStdString();
        const auto child = ::fork();

        if (child == 0)
        {
            ::execl ("/bin/sh", "sh", "-c", commandLine.c_str(), (char*) nullptr);
            ::_exit (127);
        }

        return child;
    }

    /** Waits for the child; its exit status, or 128 + the signal that ended it. */
    int waitFor (pid_t child)
    {
        int status = 0;
        ::waitpid (child, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    size_t recordsOf (const RemovalJournal::Contents& contents, const juce::String& path)
    {
        return (size_t) std::count_if (contents.records.begin(), contents.records.end(),
                                       [&path] (const JournalRecord& record) { return record.path == path; });
    }
}

TEST (InPlaceRemoval, KillsAtAnyMomentLeaveEveryFileOldNewOrMendedByTheNextRun)
{
    const Sources sources;
    TemporaryFolder temp, journalFolder;
    const auto sourceOf = sources.copiesIn (temp.get(), 2100);
    const auto journal = journalFolder / "journal";
    const auto arguments = [&] (const char* command)
    {
        return juce::String (command) + " --journal " + shellQuote (journal.getFullPathName()) + " " + shellQuote (temp.get().getFullPathName());
    };

    const auto seed = (unsigned) std::random_device{}();
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> delayMs (5, 400);
    SCOPED_TRACE ("seed " + std::to_string (seed));

    // Removals until one ends by itself, then restores until one does, and
    // so on: each run killed at a random moment, a few dozen in all. A kill
    // leaves at most one file half written on each thread that writes
    // (a removal's, a restore's one); the next run mends them before
    // anything else.
    auto removing = true;
    int kills = 0, killsSinceARunEnded = 0, finishedRuns = 0, halfWrittenSeen = 0;

    while (kills < 30)
    {
        const auto child = start (arguments (removing ? "remove" : "restore"));
        juce::Thread::sleep (delayMs (random));
        ::kill (child, SIGKILL);
        const auto status = waitFor (child);

        const auto census = censusOf (sources, sourceOf);
        halfWrittenSeen += census.neither.size();

        if (status == 128 + SIGKILL)
        {
            ++kills;
            ++killsSinceARunEnded;
            EXPECT_LE (census.neither.size(), killsSinceARunEnded * ((int) std::thread::hardware_concurrency() + 1))
                << census.neither.joinIntoString ("\n");
            continue;
        }

        // A run that ended by itself mended what the kills left and did all.
        EXPECT_EQ (status, 0) << (removing ? "remove" : "restore");
        EXPECT_TRUE (census.neither.isEmpty()) << census.neither.joinIntoString ("\n");
        EXPECT_EQ (removing ? census.removed : census.old, (int) sourceOf.size());
        killsSinceARunEnded = 0;
        ++finishedRuns;
        removing = ! removing;
    }

    std::cout << kills << " kills, " << finishedRuns << " runs that ended by themselves, " << halfWrittenSeen
              << " half-written files seen after kills\n";

    for (const auto* command : { "remove", "restore" })
    {
        int exitCode = -1;
        const auto output = TestSupport::run (cli (arguments (command)) + " 2>&1", &exitCode);
        EXPECT_EQ (exitCode, 0) << output;
        EXPECT_FALSE (output.contains ("failed\t")) << output;
        EXPECT_FALSE (output.contains ("left alone")) << output;

        const auto census = censusOf (sources, sourceOf);
        EXPECT_TRUE (census.neither.isEmpty()) << command << ": " << census.neither.joinIntoString ("\n");
        EXPECT_EQ (juce::String (command) == "remove" ? census.removed : census.old, (int) sourceOf.size()) << command;
    }

    EXPECT_TRUE (RemovalJournal::unfinishedSessions (journal).empty());
}

TEST (InPlaceRemoval, TwoRunsAtOnceChangeEachFileOnceAndMendNothingOfEachOther)
{
    const Sources sources;
    TemporaryFolder temp, journalFolder;
    const auto sourceOf = sources.copiesIn (temp.get(), 1400);
    const auto journal = journalFolder / "journal";
    const auto arguments = "remove --journal " + shellQuote (journal.getFullPathName()) + " " + shellQuote (temp.get().getFullPathName());
    const auto firstOutput = journalFolder / "first", secondOutput = journalFolder / "second";

    const auto first = start (arguments, firstOutput);
    const auto second = start (arguments, secondOutput);
    EXPECT_LE (waitFor (first), 1);
    EXPECT_LE (waitFor (second), 1);

    // A file both read is written by one, which the other then finds
    // changed, or in use by the first (both may: it stays as it was).
    const auto census = censusOf (sources, sourceOf);
    EXPECT_TRUE (census.neither.isEmpty()) << census.neither.joinIntoString ("\n");
    EXPECT_EQ (census.old + census.removed, (int) sourceOf.size());

    int reportedRemoved = 0;

    for (const auto& output : { firstOutput, secondOutput })
        for (const auto& line : juce::StringArray::fromLines (output.loadFileAsString()))
            if (line.startsWith ("removed\t"))
                ++reportedRemoved;

    EXPECT_EQ (reportedRemoved, census.removed) << "a file reported removed by both, or by none";

    // Each changed file has the one record that counts, the others none:
    // neither run noted the other's files dropped, as mending a run at work
    // would.
    const auto contents = RemovalJournal::read (journal);

    for (const auto& [path, source] : sourceOf)
        EXPECT_EQ (recordsOf (contents, path), TestSupport::bytesOf (juce::File (path)) == sources.after.at (source) ? 1u : 0u) << path;

    EXPECT_TRUE (RemovalJournal::unfinishedSessions (journal).empty());

    int exitCode = -1;
    TestSupport::run (cli (arguments) + " >/dev/null 2>&1", &exitCode);
    EXPECT_EQ (exitCode, 0);
    EXPECT_EQ (censusOf (sources, sourceOf).removed, (int) sourceOf.size());

    const auto output = TestSupport::run (cli ("restore --journal " + shellQuote (journal.getFullPathName()) + " "
                                               + shellQuote (temp.get().getFullPathName())) + " 2>&1", &exitCode);
    EXPECT_EQ (exitCode, 0) << output;
    EXPECT_EQ (censusOf (sources, sourceOf).old, (int) sourceOf.size());
}

TEST (InPlaceRemoval, AJournalThatCannotBeWrittenLeavesEveryFileWithoutARecordUnchanged)
{
    const Sources sources;

    // No room at all, and room for a few records: a file changes only once
    // its record is on disk.
    for (const std::uint64_t room : { (std::uint64_t) 0, (std::uint64_t) 12 * 1024 })
    {
        SCOPED_TRACE ("room for the journal: " + std::to_string (room));
        RemovalTestSupport::SmallFileSystem small (256);

        if (! small.isMounted())
            GTEST_SKIP() << "cannot mount a tmpfs here";

        TemporaryFolder temp;
        const auto sourceOf = sources.copiesIn (temp.get(), 140);
        const auto journal = small.get().getChildFile ("journal");
        ASSERT_TRUE (small.fillLeaving (room));

        int exitCode = -1;
        const auto output = TestSupport::run (cli ("remove --journal " + shellQuote (journal.getFullPathName()) + " "
                                                   + shellQuote (temp.get().getFullPathName())) + " 2>&1", &exitCode);
        EXPECT_EQ (exitCode, 1) << output;
        EXPECT_TRUE (output.contains ("journal")) << output;

        const auto census = censusOf (sources, sourceOf);
        EXPECT_TRUE (census.neither.isEmpty()) << census.neither.joinIntoString ("\n");
        EXPECT_GT (census.old, 0);

        const auto contents = RemovalJournal::read (journal);

        for (const auto& [path, source] : sourceOf)
        {
            if (TestSupport::bytesOf (juce::File (path)) == sources.after.at (source))
            {
                EXPECT_EQ (recordsOf (contents, path), 1u) << path << " changed without its record";
            }
        }

        if (room == 0)
        {
            EXPECT_EQ (census.removed, 0);
        }
    }
}

TEST (InPlaceRemoval, KeepsInodeLinksOwnerModeAndAttributesAndWritesAnotherUsersWritableFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user cannot be made here (useradd needs root)";

    TestSupport::TemporaryUser user;
    ASSERT_TRUE (user.isValid());

    const Sources sources;
    TemporaryFolder temp, journalFolder;
    ::chmod (journalFolder.get().getFullPathName().toRawUTF8(), 0777);

    // A folder the user may not write in (no copy could be made beside its
    // files), holding: the user's photo with an attribute and an odd mode,
    // one of root's that anyone may write, and the user's with two names.
    const auto folder = temp / "photos";
    ASSERT_TRUE (folder.createDirectory());
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    ::chmod (temp.get().getFullPathName().toRawUTF8(), 0755);

    const auto own = folder.getChildFile ("own.jpg"), roots = folder.getChildFile ("roots.tiff");
    const auto linked = folder.getChildFile ("linked.jpg"), alsoLinked = folder.getChildFile ("also-linked.jpg");
    const auto& source = sources.files[1]; // Nikon_COOLPIX_P1.jpg
    const auto tiff = sources.files.back();

    for (const auto& [file, from] : { std::pair { own, source }, std::pair { roots, tiff }, std::pair { linked, source } })
        ASSERT_TRUE (from.copyFileTo (file));

    ASSERT_EQ (::link (linked.getFullPathName().toRawUTF8(), alsoLinked.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::chown (own.getFullPathName().toRawUTF8(), user.uid(), user.gid()), 0);
    ASSERT_EQ (::chmod (own.getFullPathName().toRawUTF8(), 0604), 0);
    ASSERT_EQ (::chown (linked.getFullPathName().toRawUTF8(), user.uid(), user.gid()), 0);
    ASSERT_EQ (::chmod (roots.getFullPathName().toRawUTF8(), 0666), 0);

    const auto hasAttribute = ::setxattr (own.getFullPathName().toRawUTF8(), "user.note", "kept", 4, 0) == 0;

    struct Before
    {
        juce::File file;
        struct stat status;
    };

    std::vector<Before> before;

    for (const auto& file : { own, roots, linked, alsoLinked })
        before.push_back ({ file, RemovalTestSupport::statOf (file) });

    const auto journal = (journalFolder / "user").getChildFile ("journal");
    const auto asUser = [&] (const juce::String& command)
    {
        return "HOME=/nonexistent setpriv --reuid=" + juce::String ((int) user.uid()) + " --regid=" + juce::String ((int) user.gid())
             + " --clear-groups -- " + cli (command + " --journal " + shellQuote (journal.getFullPathName()) + " "
                                            + shellQuote (folder.getFullPathName())) + " 2>&1";
    };

    int exitCode = -1;
    const auto output = TestSupport::run (asUser ("remove"), &exitCode);
    EXPECT_EQ (exitCode, 0) << output;
    EXPECT_TRUE (output.contains ("3 removed")) << output;

    for (const auto& [file, status] : before)
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        const auto now = RemovalTestSupport::statOf (file);
        EXPECT_EQ (TestSupport::exiv2CliDescription (file), "");
        EXPECT_EQ (now.st_ino, status.st_ino);
        EXPECT_EQ (now.st_nlink, status.st_nlink);
        EXPECT_EQ (now.st_uid, status.st_uid);
        EXPECT_EQ (now.st_gid, status.st_gid);
        EXPECT_EQ (now.st_mode, status.st_mode);
    }

    EXPECT_EQ (TestSupport::bytesOf (own), sources.after.at (source.getFileName()));
    EXPECT_EQ (TestSupport::bytesOf (roots), sources.after.at (tiff.getFileName()));

    if (hasAttribute)
    {
        char value[16] {};
        EXPECT_EQ (::getxattr (own.getFullPathName().toRawUTF8(), "user.note", value, sizeof (value)), 4);
        EXPECT_STREQ (value, "kept");
    }

    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << "a temporary file beside them";

    const auto restored = TestSupport::run (asUser ("restore"), &exitCode);
    EXPECT_EQ (exitCode, 0) << restored;
    EXPECT_EQ (TestSupport::bytesOf (own), sources.before.at (source.getFileName()));
    EXPECT_EQ (TestSupport::bytesOf (roots), sources.before.at (tiff.getFileName()));
    EXPECT_EQ (TestSupport::bytesOf (alsoLinked), sources.before.at (source.getFileName()));
    EXPECT_EQ (RemovalTestSupport::statOf (own).st_ino, before[0].status.st_ino);
}

TEST (InPlaceRemoval, AFileAKilledRunLeftThatCannotBeSetRightIsReportedAndFailsTheRun)
{
    // A run whose end the journal never saw, as after a kill, and a file
    // that another program changed since, outside the bytes the run wrote:
    // neither as before nor as after, and the old bytes cannot make it so.
    TemporaryFolder temp;
    const auto photos = temp / "photos";
    ASSERT_TRUE (photos.createDirectory());
    const auto photo = RemovalTestSupport::copySample ("jpg/Konica_Minolta_DiMAGE_Z3.jpg", photos.getChildFile ("photo.jpg"));
    const auto journal = temp / "journal";
    const auto remove = shellQuote (LINTWICK_CLI_BINARY) + " remove --journal " + shellQuote (journal.getFullPathName()) + " "
                      + shellQuote (photos.getFullPathName()) + " 2>&1";

    int exitCode = -1;
    TestSupport::run (remove, &exitCode);
    ASSERT_EQ (exitCode, 0);

    auto lines = juce::StringArray::fromLines (journal.loadFileAsString());
    lines.removeEmptyStrings();
    const auto finished = std::find_if (lines.begin(), lines.end(), [] (const juce::String& line) { return line.contains ("\"finished\""); });
    ASSERT_NE (finished, lines.end());
    lines.remove ((int) (finished - lines.begin()));
    ASSERT_TRUE (journal.replaceWithText (lines.joinIntoString ("\n") + "\n"));

    // The JFIF segment's horizontal density, which no reader of metadata looks at.
    auto bytes = TestSupport::bytesOf (photo);
    ASSERT_EQ (static_cast<const unsigned char*> (bytes.getData())[3], 0xE0);
    static_cast<char*> (bytes.getData())[15] ^= 1;
    ASSERT_TRUE (photo.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto output = TestSupport::run (remove, &exitCode);

    EXPECT_EQ (exitCode, 1) << output;
    EXPECT_TRUE (output.contains ("left alone\t" + photo.getFullPathName())) << output;
    EXPECT_TRUE (TestSupport::bytesOf (photo) == bytes) << "the file was changed";
}
