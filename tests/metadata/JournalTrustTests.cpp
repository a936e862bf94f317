/*
 * Checks which undo journals RemovalJournal accepts, going by the owner and mode of the file and
 * its folder and by whether the path is a link. The tests write a sound journal with writeOneRun,
 * change one of these things, and let verdictOn try to read it, open it and begin a run in it;
 * each way must refuse for the same reason. One test goes on to DescriptionRestore and shows that
 * a refused journal changes no photo or other file. The tests with another user are skipped where
 * none can be made.
 */
#include "support/TestSupport.h"

#include "metadata/DescriptionRestore.h"
#include "metadata/RemovalJournal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using TestSupport::TemporaryFolder;

namespace
{
    using Bytes = std::vector<char>;

    JournalRecord recordFor (const juce::String& path)
    {
        // Both versions are nine bytes long. The first four stay as they are and the other five,
        // "SONY" and its NUL, become zeros; those five are what is passed on as the removed bytes.
        const Bytes before { 'I', 'I', '*', 0, 'S', 'O', 'N', 'Y', 0 }, after { 'I', 'I', '*', 0, 0, 0, 0, 0, 0 };
        return JournalRecord::ofRemoval (path, Bytes (before.begin() + 4, before.end()), 2, before, after, JournalRecord::Method::inPlace);
    }

    void writeOneRun (const juce::File& file)
    {
        // An ASSERT here leaves only this function, not the test that called it; the failure is
        // recorded all the same. The journal object is gone on return, before a test changes the
        // file's mode or owner.
        RemovalJournal journal (file);
        ASSERT_TRUE (journal.beginRun()) << journal.getError();
        ASSERT_TRUE (journal.append (recordFor ("/photos/a.jpg")));
        ASSERT_TRUE (journal.sync());
    }

    // The pointer belongs to the File's own string, so it is good only as long as the File. A
    // temporary File passed in a system call's arguments lasts until that call is over.
    const char* path (const juce::File& file) { return file.getFullPathName().toRawUTF8(); }

    /** Whether a journal is refused for reading and for writing, and why. */
    struct Verdict
    {
        juce::String whenRead, whenAppended, whenBegun;
    };

    // Asks in three ways and keeps the reason for each, an empty string meaning accepted. Reading
    // comes first, as it leaves the journal as it was, and beginning a run comes last, as that may
    // add to it when the journal is accepted.
    Verdict verdictOn (const juce::File& file)
    {
        Verdict verdict;
        verdict.whenRead = RemovalJournal::read (file).problem;

        RemovalJournal appender (file);
        verdict.whenAppended = appender.open() ? juce::String() : appender.getError();

        RemovalJournal remover (file);
        verdict.whenBegun = remover.beginRun() ? juce::String() : remover.getError();
        return verdict;
    }
}

TEST (JournalTrust, AJournalOthersMayWriteIsRefusedForReadingAndWriting)
{
    struct Case { const char* name; mode_t fileMode, folderMode; const char* reason; };
    // Reading by others is allowed and writing is not, be it by the group or by everyone. The
    // sticky bit does not help a folder: it keeps others from removing files they do not own, but
    // they can still create new ones there.
    const Case cases[] = {
        { "the owner's own",           0600, 0700, nullptr },
        { "readable by others",        0644, 0755, nullptr },
        { "world-writable",            0666, 0700, "other users may write it (mode 0666)" },
        { "group-writable",            0620, 0700, "other users may write it (mode 0620)" },
        { "in a world-writable folder", 0600, 0777, "other users may write in it (mode 0777)" },
        { "in a sticky shared folder", 0600, 01777, "other users may write in it (mode 1777)" },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder temp;
        const auto folder = temp / "journals";
        const auto file = folder.getChildFile ("undo.journal");
        // The journal is written while its folder is still in order; after the chmod calls below
        // it could be refused here already. chmod also sets the modes exactly, whatever the umask.
        writeOneRun (file);
        const auto before = file.loadFileAsString();

        ASSERT_EQ (::chmod (path (file), c.fileMode), 0);
        ASSERT_EQ (::chmod (path (folder), c.folderMode), 0);
        const auto verdict = verdictOn (file);

        if (c.reason == nullptr)
        {
            EXPECT_EQ (verdict.whenRead, "") << c.name;
            EXPECT_EQ (verdict.whenAppended, "") << c.name;
            EXPECT_EQ (verdict.whenBegun, "") << c.name;
            // Still one record: opening the journal and beginning a run, as verdictOn did, add no
            // record of their own.
            EXPECT_EQ (RemovalJournal::read (file).records.size(), 1u) << c.name;
            continue;
        }

        // The message must name what is at fault. Among the refused cases a file mode other than
        // 0600 means the file, as with 0666 and 0620; the last two have 0600, so there it must
        // name the folder.
        for (const auto& problem : { verdict.whenRead, verdict.whenAppended, verdict.whenBegun })
            EXPECT_TRUE (problem.contains (c.reason) && problem.contains (c.fileMode != 0600 ? file.getFullPathName() : folder.getFullPathName()))
                << c.name << ": " << problem;

        EXPECT_TRUE (RemovalJournal::read (file).records.empty()) << c.name;
        EXPECT_EQ (file.loadFileAsString(), before) << c.name << ": a refused journal is not written";
        ::chmod (path (folder), 0700);
    }
}

TEST (JournalTrust, AnotherUsersJournalOrFolderIsRefusedAndALinkIsNotFollowed)
{
    TestSupport::TemporaryUser other;

    if (! other.isValid())
        GTEST_SKIP() << "another user cannot be made here (useradd needs root)";

    TemporaryFolder temp;
    const auto owned = temp / "owned";
    writeOneRun (owned.getChildFile ("undo.journal"));
    // The journal is written first and given away afterwards, which takes root's rights. Here the
    // file changes hands and its folder stays ours; in the next case it is the other way round.
    ASSERT_EQ (::chown (path (owned.getChildFile ("undo.journal")), (uid_t) other.uid(), (gid_t) other.gid()), 0);

    const auto folderOfOther = temp / "folder-of-other";
    writeOneRun (folderOfOther.getChildFile ("undo.journal"));
    ASSERT_EQ (::chown (path (folderOfOther), (uid_t) other.uid(), (gid_t) other.gid()), 0);

    // A link to this user's own journal: the link could be swapped for one
    // to a file the user does not mean.
    const auto linked = temp / "linked";
    writeOneRun (linked.getChildFile ("real.journal"));
    ASSERT_EQ (::symlink ("real.journal", path (linked.getChildFile ("undo.journal"))), 0);

    const auto idText = "(user ID " + juce::String (other.uid()) + ")";

    // The third reason is spelled as a juce::String because the pairs in one braced list must all
    // have the same type, and the first two hold a String by the concatenation.
    for (const auto& [file, reason] : { std::pair { owned.getChildFile ("undo.journal"), "another user owns it " + idText },
                                        std::pair { folderOfOther.getChildFile ("undo.journal"), "another user owns it " + idText },
                                        std::pair { linked.getChildFile ("undo.journal"), juce::String ("it is a symbolic link") } })
    {
        const auto verdict = verdictOn (file);

        for (const auto& problem : { verdict.whenRead, verdict.whenAppended, verdict.whenBegun })
            EXPECT_TRUE (problem.contains (reason)) << file.getFullPathName() << ": " << problem;
    }

    // Read by its real name the same journal is accepted, so it was the link alone that had it
    // refused above.
    EXPECT_EQ (RemovalJournal::read (linked.getChildFile ("real.journal")).records.size(), 1u) << "the journal itself is fine";
}

TEST (JournalTrust, AForgedRecordInAForeignJournalWritesNothing)
{
    TestSupport::TemporaryUser other;

    if (! other.isValid())
        GTEST_SKIP() << "another user cannot be made here (useradd needs root)";

    // Another user writes a record that would turn a file of ours into
    // their text: its "after" is the file as it is now.
    TemporaryFolder temp;
    const auto target = temp / "sshd_config";
    // The line ending is given because JUCE would otherwise write "\r\n". With "\n" the file has
    // 20 bytes, as many as the text that is to replace it: one has two spaces and "no", the other
    // one space and "yes".
    ASSERT_TRUE (target.replaceWithText ("PermitRootLogin  no\n", false, false, "\n"));
    const auto now = TestSupport::bytesOf (target);
    const Bytes current ((const char*) now.getData(), (const char*) now.getData() + now.getSize());
    const std::string forged = "PermitRootLogin yes";
    Bytes wanted (forged.begin(), forged.end());
    wanted.push_back ('\n');

    // The wanted text stands as the bytes before the removal and the present contents as those
    // after it. A restore therefore finds the file just as the record says and has no reason of
    // its own to stop.
    auto record = JournalRecord::ofRemoval (target.getFullPathName(), {}, 2, wanted, current, JournalRecord::Method::inPlace);
    const auto journalFile = (temp / "journals").getChildFile ("undo.journal");
    {
        RemovalJournal journal (journalFile);
        ASSERT_TRUE (journal.beginRun());
        ASSERT_TRUE (journal.append (record));
        ASSERT_TRUE (journal.sync());
    }

    ASSERT_EQ (::chown (path (journalFile), (uid_t) other.uid(), (gid_t) other.gid()), 0);

    // The same object serves both restores, so the owner has to be looked at on each attempt:
    // refused now, the journal must be accepted once it has changed hands.
    RemovalJournal journal (journalFile);
    DescriptionRestore::JournalReading reading;
    const auto results = DescriptionRestore::restore (journal, {}, {}, nullptr, nullptr, &reading);

    EXPECT_TRUE (results.empty());
    EXPECT_TRUE (reading.problem.contains ("another user owns it")) << reading.problem;
    EXPECT_EQ (target.loadFileAsString(), juce::String ("PermitRootLogin  no\n"));

    // The same journal as this user's own would have done it: the record
    // is no dud.
    ASSERT_EQ (::chown (path (journalFile), ::geteuid(), ::getegid()), 0);
    const auto trusted = DescriptionRestore::restore (journal, {}, {});
    ASSERT_EQ (trusted.size(), 1u);
    EXPECT_EQ (trusted[0].outcome, DescriptionRestore::Outcome::restored) << trusted[0].reason;
    EXPECT_EQ (target.loadFileAsString(), juce::String ("PermitRootLogin yes\n"));
}

TEST (JournalTrust, ANewJournalIsTheOwnersAlone)
{
    // With an empty umask the modes come out just as they were asked for, so a creation that left
    // it to the umask to take rights away would show. The umask belongs to the whole process, so
    // it is put back as soon as the journal is written.
    const auto mask = ::umask (0);
    TemporaryFolder temp;
    const auto file = (temp / "new/folder").getChildFile ("undo.journal");
    writeOneRun (file);
    ::umask (mask);

    struct stat info {};
    ASSERT_EQ (::stat (path (file), &info), 0);
    // st_mode also holds the kind of file; the mask leaves the permissions and the set-ID and
    // sticky bits, which must all be unset.
    EXPECT_EQ (info.st_mode & 07777, 0600u);
    EXPECT_EQ (info.st_uid, ::geteuid());
    ASSERT_EQ (::stat (path (file.getParentDirectory()), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0700u) << "even with a umask that lets everyone write";
    EXPECT_EQ (RemovalJournal::read (file).records.size(), 1u);
}
