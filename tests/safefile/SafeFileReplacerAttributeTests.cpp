#include "metadata/RemovalTestSupport.h"

#include "metadata/DescriptionRemoval.h"
#include "metadata/ExivLibrary.h"
#include "safefile/SafeFileReplacer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <unistd.h>

using namespace RemovalTestSupport;
using DescriptionRemoval::Outcome;
using TestSupport::TemporaryFolder;
using TestSupport::run;
using TestSupport::shellQuote;

/*  Extended attributes and ACLs are set with setfattr and setfacl and
    compared through getfattr, so the tools of the attr and acl packages are
    the independent writers and readers here. */
namespace
{
    constexpr const char* describedSample = "jpg/long_description.jpg";   // 7.5 kB
    constexpr const char* otherDescribedSample = "jpg/Nikon_COOLPIX_P1.jpg"; // 7 kB
    constexpr const char* smallSample = "jpg/WWL_(Polaroid)_ION230.jpg";  // 4 kB

    juce::String quoted (const juce::File& file) { return shellQuote (file.getFullPathName()); }

    bool runs (const juce::String& commandLine)
    {
        int exitCode = -1;
        run (commandLine + " >/dev/null 2>&1", &exitCode);
        return exitCode == 0;
    }

    /** Every extended attribute this process may read, ACLs included, one
        "name=0xHEX" line each in getfattr's order. */
    juce::StringArray attributesOf (const juce::File& file)
    {
        auto lines = juce::StringArray::fromLines (run ("getfattr --absolute-names -d -m - -e hex " + quoted (file) + " 2>&1"));
        lines.removeEmptyStrings();

        if (lines.size() > 0 && lines[0].startsWith ("# file:"))
            lines.remove (0);

        return lines;
    }

    juce::String hexOf (const std::vector<unsigned char>& bytes)
    {
        return "0x" + juce::String::toHexString (bytes.data(), (int) bytes.size(), 0);
    }

    /** What a file manager and a careful owner leave on a photo: tags and a
        comment as text, a value holding every byte from 0 to 255, one of
        1 KiB, an empty one, and an ACL that lets the user nobody read it. */
    bool giveAttributes (const juce::File& file)
    {
        std::vector<unsigned char> everyByte (256), kibibyte (1024);

        for (size_t i = 0; i < everyByte.size(); ++i)
            everyByte[i] = (unsigned char) i;

        for (size_t i = 0; i < kibibyte.size(); ++i)
            kibibyte[i] = (unsigned char) ((i * 7919) >> 3);

        const auto name = quoted (file);

        return runs ("setfattr -n user.xdg.tags -v holiday,beach " + name)
            && runs ("setfattr -n user.xdg.comment -v " + shellQuote (juce::CharPointer_UTF8 ("Grand-m\xc3\xa8re \xc3\xa0 la plage")) + " " + name)
            && runs ("setfattr -n user.every-byte -v " + hexOf (everyByte) + " " + name)
            && runs ("setfattr -n user.one-kibibyte -v " + hexOf (kibibyte) + " " + name)
            && runs ("setfattr -n user.empty " + name)
            && runs ("setfacl -m u:nobody:r " + name);
    }

    /** User attributes need a file system that keeps them. */
    bool takesUserAttributes (const juce::File& folder)
    {
        const auto probe = folder.getChildFile ("probe");
        probe.create();
        const auto taken = runs ("setfattr -n user.probe -v 1 " + quoted (probe));
        probe.deleteFile();
        return taken;
    }

    bool hasDescription (const juce::File& file)
    {
        return TestSupport::exiv2CliDescription (file).isNotEmpty();
    }

    juce::String modeOf (const juce::File& file)
    {
        return juce::String::formatted ("%04o", (unsigned int) (statOf (file).st_mode & 07777));
    }
}

//==============================================================================
TEST (SafeFileReplacer, KeepsExtendedAttributesAndTheAclThroughTheCommandLineRemoval)
{
    TemporaryFolder temp;

    if (! takesUserAttributes (temp.get()))
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";

    // Two files with one name each and one with two names: the command
    // line's removal, which keeps a journal, writes the changed bytes into
    // each file itself, so inode and attributes stay by construction.
    const auto photo = copySample (describedSample, temp / "photo.jpg");
    const auto groupReadable = copySample (otherDescribedSample, temp / "group-readable.jpg");
    const auto linked = copySample (smallSample, temp / "linked.jpg");
    const auto linkedToo = temp / "linked-too.jpg";
    ASSERT_EQ (::chmod (groupReadable.getFullPathName().toRawUTF8(), 0640), 0);
    ASSERT_EQ (::link (linked.getFullPathName().toRawUTF8(), linkedToo.getFullPathName().toRawUTF8()), 0);

    struct Before
    {
        juce::File file;
        juce::StringArray attributes;
        juce::String mode;
        ino_t inode;
    };

    std::vector<Before> files;

    for (const auto& file : { photo, groupReadable, linked, linkedToo })
    {
        if (file != linkedToo)
        {
            ASSERT_TRUE (giveAttributes (file)) << file.getFileName();
        }

        ASSERT_TRUE (hasDescription (file));
        files.push_back ({ file, attributesOf (file), modeOf (file), statOf (file).st_ino });
        ASSERT_EQ (files.back().attributes.size(), 6) << files.back().attributes.joinIntoString ("\n");
    }

    int exitCode = -1;
    const auto output = run (shellQuote (LINTWICK_CLI_BINARY) + " remove " + quoted (temp.get()) + " 2>&1", &exitCode);
    EXPECT_EQ (exitCode, 0) << output;

    for (const auto& before : files)
    {
        SCOPED_TRACE (before.file.getFileName().toStdString());
        EXPECT_FALSE (hasDescription (before.file));
        EXPECT_EQ (attributesOf (before.file), before.attributes) << differences (before.attributes, attributesOf (before.file));
        EXPECT_EQ (modeOf (before.file), before.mode);

        // The same inode: the file was written, not replaced.
        EXPECT_EQ (statOf (before.file).st_ino, before.inode);
    }

    EXPECT_TRUE (run ("getfacl --absolute-names --omit-header " + quoted (photo)).contains ("user:nobody:r--"));
    EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty()) << temporaryLeftovers (temp.get()).joinIntoString (", ");
}

TEST (SafeFileReplacer, KeepsExtendedAttributesForAnOrdinaryOwnerWhateverTheMode)
{
    ExivLibrary::initialise();

    // The owner of a photo may set user attributes only while the copy is
    // still writable; the ACL then narrows the mode like the original's. A
    // photo its owner made read-only is left as it is: the mode says no.
    for (const auto mode : { 0644, 0640, 0600, 0604, 0444, 0400, 02750 })
    {
        const auto ownerMayWrite = (mode & 0200) != 0;
        TemporaryFolder temp;

        if (! takesUserAttributes (temp.get()))
            GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";

        // Attributes first: an ordinary owner cannot set them on a read-only
        // file. chmod then sets the ACL's mask to the group bits.
        const auto file = copySample (describedSample, temp / "photo.jpg");
        ASSERT_TRUE (giveAttributes (file));
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode), 0);

        const auto modeBefore = modeOf (file);
        const auto attributesBefore = attributesOf (file);
        SCOPED_TRACE ("mode " + modeBefore.toStdString());

        DescriptionRemoval::Result result;
        {
            const WithoutPermissionOverride asOrdinaryOwner;
            result = DescriptionRemoval::removeFrom (file.getFullPathName());
        }

        ASSERT_EQ (result.outcome, ownerMayWrite ? Outcome::removed : Outcome::failed) << result.reason;
        EXPECT_EQ (hasDescription (file), ! ownerMayWrite);

        if (! ownerMayWrite)
        {
            EXPECT_EQ (result.failure, DescriptionRemoval::Failure::readOnly) << result.reason;
        }

        EXPECT_EQ (attributesOf (file), attributesBefore) << differences (attributesBefore, attributesOf (file));
        EXPECT_EQ (modeOf (file), modeBefore);
        EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());
    }
}

//==============================================================================
/** The security and trusted namespaces need CAP_SYS_ADMIN to be set, and
    trusted attributes also to be seen. */
TEST (SafeFileReplacer, PrivilegedNamespacesAreKeptWhereAllowedAndOtherwiseTheFileFails)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may set security and trusted attributes";

    ExivLibrary::initialise();

    struct Case
    {
        const char* attribute;
        bool withAdministratorRights;
        Outcome outcome;
        bool attributeKept;
    };

    const Case cases[] = {
        { "security.lintwick-test", true,  Outcome::removed, true },
        // Readable but not settable: the file must stay as it was.
        { "security.lintwick-test", false, Outcome::failed,  true },
        { "trusted.lintwick-test",  true,  Outcome::removed, true },
        // Not even visible to the process: left to the file system, so the
        // new file has none.
        { "trusted.lintwick-test",  false, Outcome::removed, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.attribute) + (c.withAdministratorRights ? " with" : " without")
                      + " administrator rights");
        TemporaryFolder temp;
        const auto file = copySample (describedSample, temp / "photo.jpg");

        if (! takesUserAttributes (temp.get()) || ! runs ("setfattr -n " + juce::String (c.attribute) + " -v 0x00ff7f " + quoted (file)))
            GTEST_SKIP() << "the temporary folder's file system keeps no " << c.attribute << " attributes";

        ASSERT_TRUE (giveAttributes (file));
        const auto attributesBefore = attributesOf (file);
        const auto bytesBefore = TestSupport::bytesOf (file);
        const auto privilegedLine = attributesBefore.indexOf (juce::String (c.attribute) + "=0x00ff7f");
        ASSERT_GE (privilegedLine, 0) << attributesBefore.joinIntoString ("\n");

        DescriptionRemoval::Result result;
        {
            std::unique_ptr<WithoutCapabilities> withoutAdministratorRights;

            if (! c.withAdministratorRights)
                withoutAdministratorRights = std::make_unique<WithoutCapabilities> (std::initializer_list<int> { CAP_SYS_ADMIN });

            result = DescriptionRemoval::removeFrom (file.getFullPathName());
        }

        ASSERT_EQ (result.outcome, c.outcome) << result.reason;

        auto attributesExpected = attributesBefore;

        if (! c.attributeKept)
            attributesExpected.remove (privilegedLine);

        EXPECT_EQ (attributesOf (file), attributesExpected) << differences (attributesExpected, attributesOf (file));
        EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());

        if (c.outcome == Outcome::failed)
        {
            EXPECT_EQ (result.reason, "cannot keep the file's extended attributes: " + juce::String (c.attribute) + ": "
                                          + juce::String (std::strerror (EPERM)));
            EXPECT_TRUE (TestSupport::bytesOf (file) == bytesBefore) << "the file changed";
        }
        else
        {
            EXPECT_FALSE (hasDescription (file));
        }
    }
}

//==============================================================================
TEST (SafeFileReplacer, APhotoInAFolderWithADefaultAclKeepsItsOwnAcl)
{
    ExivLibrary::initialise();

    // A new file takes the folder's default ACL; the replaced photo must end
    // up with the ACL it had, or none if it had none.
    for (const auto hadAnAcl : { false, true })
    {
        SCOPED_TRACE (hadAnAcl ? "with an ACL of its own" : "without an ACL");
        TemporaryFolder temp;
        const auto shared = temp / "shared";
        shared.createDirectory();

        if (! runs ("setfacl -d -m u:nobody:rw " + quoted (shared)))
            GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";

        const auto file = copySample (describedSample, shared.getChildFile ("photo.jpg"));
        ASSERT_TRUE (runs ("setfacl -b " + quoted (file)));
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0664), 0);

        if (hadAnAcl)
        {
            ASSERT_TRUE (runs ("setfacl -m u:daemon:r " + quoted (file)));
        }

        const auto attributesBefore = attributesOf (file);
        const auto modeBefore = modeOf (file);
        ASSERT_EQ (attributesBefore.size(), hadAnAcl ? 1 : 0) << attributesBefore.joinIntoString ("\n");

        const auto result = DescriptionRemoval::removeFrom (file.getFullPathName());
        ASSERT_EQ (result.outcome, Outcome::removed) << result.reason;

        EXPECT_EQ (attributesOf (file), attributesBefore) << differences (attributesBefore, attributesOf (file));
        EXPECT_EQ (modeOf (file), modeBefore);
        EXPECT_FALSE (run ("getfacl --absolute-names --omit-header " + quoted (file)).contains ("nobody"));
    }
}

TEST (SafeFileReplacer, ReplacesAFileOnAFileSystemWithoutExtendedAttributes)
{
    ExivLibrary::initialise();

    // Since Linux 6.6 tmpfs keeps user attributes and has no option to turn
    // them off; ramfs keeps no extended attributes at all.
    SmallFileSystem ramfs (1024, "ramfs");

    if (! ramfs.isMounted())
        GTEST_SKIP() << "cannot mount a ramfs here";

    const auto file = copySample (describedSample, ramfs.get().getChildFile ("photo.jpg"));
    ASSERT_FALSE (runs ("setfattr -n user.probe -v 1 " + quoted (file))) << "this ramfs keeps user attributes";
    ASSERT_FALSE (runs ("setfacl -m u:nobody:r " + quoted (file))) << "this ramfs keeps ACLs";
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0640), 0);
    const auto inode = statOf (file).st_ino;

    const auto result = DescriptionRemoval::removeFrom (file.getFullPathName());
    ASSERT_EQ (result.outcome, Outcome::removed) << result.reason;

    EXPECT_FALSE (hasDescription (file));
    EXPECT_NE (statOf (file).st_ino, inode) << "the file should have been replaced by a copy";
    EXPECT_EQ (modeOf (file), "0640");
    EXPECT_TRUE (attributesOf (file).isEmpty()) << attributesOf (file).joinIntoString ("\n");
    EXPECT_TRUE (temporaryLeftovers (ramfs.get()).isEmpty());
}

//==============================================================================
TEST (SafeFileReplacer, RefusesAFileWhoseAttributesChangedSinceItWasRead)
{
    TemporaryFolder temp;

    if (! takesUserAttributes (temp.get()))
        GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";

    struct Case
    {
        const char* change;
        const char* commandLine;   // NAME is the file
        bool needsRoot;
    };

    const Case cases[] = {
        { "a new user attribute", "setfattr -n user.xdg.tags -v late NAME", false },
        { "a changed ACL",        "setfacl -m u:nobody:rw NAME",            false },
        { "a changed mode",       "chmod 0600 NAME",                        false },
        { "a changed owner",      "chown 4321 NAME",                        true },
        { "a new hard link",      "ln NAME NAME.link",                      false },
    };

    // Either way of writing the new file: all its bytes, or a patched copy.
    for (const auto reading : { SafeFileReplacer::Reading::wholeFile, SafeFileReplacer::Reading::openOnly })
    {
        for (const auto& c : cases)
        {
            if (c.needsRoot && ::geteuid() != 0)
                continue;

            SCOPED_TRACE (juce::String (c.change) + (reading == SafeFileReplacer::Reading::openOnly ? ", patched copy" : ", whole file"));
            const auto file = copySample (describedSample, temp / "photo.jpg");
            ASSERT_TRUE (giveAttributes (file));

            SafeFileReplacer replacer (file.getFullPathName(), reading);
            ASSERT_TRUE (replacer.wasRead()) << replacer.getError();

            // Where the kernel stamps change times coarsely, let a tick pass.
            juce::Thread::sleep (20);
            ASSERT_TRUE (runs (juce::String (c.commandLine).replace ("NAME", quoted (file))));
            const auto attributesChanged = attributesOf (file);

            if (reading == SafeFileReplacer::Reading::wholeFile)
            {
                std::vector<char> newBytes (replacer.getOriginalBytes());
                newBytes.back() ^= 1;
                EXPECT_FALSE (replacer.replaceWith (newBytes));
            }
            else
            {
                EXPECT_FALSE (replacer.writePatchedTemporary ({ { 100, std::vector<char> (4, 'x'), {} } })
                              && replacer.commit());
            }

            EXPECT_EQ (replacer.getError(), "the file was changed by another program meanwhile");
            EXPECT_TRUE (replacer.wasChangedMeanwhile());
            EXPECT_TRUE (TestSupport::bytesOf (file) == TestSupport::bytesOf (TestSupport::corpusFolder().getChildFile (describedSample)));
            EXPECT_EQ (attributesOf (file), attributesChanged);
            EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());

            ASSERT_TRUE (file.deleteFile());
            (temp / "photo.jpg.link").deleteFile();
        }
    }
}

TEST (SafeFileReplacer, OnlyTheOwnerOrAnAdministratorMayGiveAFileItsTimes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user cannot be made here (useradd needs root)";

    TestSupport::TemporaryUser user;
    ASSERT_TRUE (user.isValid());
    TemporaryFolder temp;
    ::chmod (temp.get().getFullPathName().toRawUTF8(), 0755);

    // Both may be written by the user; only one is the user's.
    const auto users = copySample (smallSample, temp / "users.jpg"), roots = copySample (smallSample, temp / "roots.jpg");
    ASSERT_EQ (::chown (users.getFullPathName().toRawUTF8(), user.uid(), user.gid()), 0);
    ASSERT_EQ (::chmod (roots.getFullPathName().toRawUTF8(), 0666), 0);

    // 1 when it may, 0 when it may not, and the system agrees (it refuses
    // given times with EPERM); 2 when the file could not be opened, 3 when
    // the system disagrees.
    const auto mayGiveTimes = [] (const juce::File& file)
    {
        SafeFileReplacer replacer (file.getFullPathName(), SafeFileReplacer::Reading::openOnly);

        if (! replacer.wasRead())
            return 2;

        const struct timespec times[2] { { 1000000000, 0 }, { 1000000000, 0 } };
        const auto set = ::futimens (replacer.getOriginalDescriptor(), times) == 0;
        const auto refused = ! set && errno == EPERM;
        return replacer.mayGiveTimes() ? (set ? 1 : 3) : (refused ? 0 : 3);
    };

    EXPECT_EQ (mayGiveTimes (users), 1) << "an administrator, for another user's file";
    EXPECT_EQ (mayGiveTimes (roots), 1) << "an administrator, for a file of its own";
    EXPECT_EQ (user.runAs ([&] { return mayGiveTimes (users); }), 1) << "the owner";
    EXPECT_EQ (user.runAs ([&] { return mayGiveTimes (roots); }), 0) << "a user who may write the file but does not own it";
}
