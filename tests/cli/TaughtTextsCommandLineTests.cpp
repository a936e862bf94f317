/*
 * Runs the command line on two copied photos with a list of taught texts handed over by
 * --camera-texts, and checks what that list changes. Every call gets a fresh home, so no other
 * list is in play; the JSON lines of a scan become a map in which the expectations look up paths.
 * One test teaches both photos the opposite of their usual kind and follows that through scan and
 * remove. The other hands over lists that must be refused and then checks that the photos still
 * hold their descriptions.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    juce::String quoted (const juce::File& file) { return TestSupport::shellQuote (file.getFullPathName()); }

    /** The command line in a home of its own, whose list of taught texts
        is none. */
    juce::String runCli (const juce::String& arguments, int* status = nullptr, juce::String* errors = nullptr)
    {
        TestSupport::TemporaryFolder temp;
        const auto stderrFile = temp / "stderr";
        // The assignment in front of the command sets HOME for that one process, so the test
        // program's own environment stays as it is.
        auto output = TestSupport::run ("HOME=" + quoted (temp.get()) + " " + TestSupport::shellQuote (LINTWICK_CLI_BINARY) + " " + arguments
                                            + " 2>" + quoted (stderrFile),
                                        status);

        if (errors != nullptr)
            *errors = stderrFile.loadFileAsString();

        return output;
    }

    /** Path -> kind, as scan --json names them. */
    std::map<juce::String, juce::String> kindsOf (const juce::String& jsonLines)
    {
        // A path that the scan did not print yields an empty string through operator[], so a
        // missing file fails the caller's comparison.
        std::map<juce::String, juce::String> kinds;

        for (const auto& line : juce::StringArray::fromLines (jsonLines))
            if (line.isNotEmpty())
                kinds[juce::JSON::parse (line)["path"].toString()] = juce::JSON::parse (line)["kind"].toString();

        return kinds;
    }

    /** A Canon photo whose description is "hdr", which the rules call
        written, and an Olympus one with the camera's text. */
    struct TwoPhotos
    {
        TwoPhotos()
        {
            // These are EXPECTs as googletest's fatal assertions return from the function with a
            // void expression, which a constructor does not allow.
            EXPECT_TRUE (folder.createDirectory().wasOk());
            EXPECT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Canon_40D.jpg").copyFileTo (hdr));
            EXPECT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/exif-org/olympus-c960.jpg").copyFileTo (olympus));

            int status = -1;
            TestSupport::run ("exiv2 -M'set Exif.Image.ImageDescription hdr' " + quoted (hdr), &status);
            EXPECT_EQ (status, 0);
        }

        juce::String descriptionOf (const juce::File& file) const { return TestSupport::exiv2CliDescription (file).trim(); }

        // The order of these members matters: folder is built from temp and the two photos from
        // folder, all before the constructor's body runs. The photos have a subfolder to
        // themselves so that lists and journals put into temp are not scanned with them.
        TestSupport::TemporaryFolder temp;
        const juce::File folder = temp / "photos";
        const juce::File hdr = folder.getChildFile ("hdr.jpg"), olympus = folder.getChildFile ("olympus.jpg");
    };

    juce::File writeList (const juce::File& file, const juce::String& text)
    {
        // Written without a byte order mark and with plain line feeds. Mode 0600 is set whatever
        // the umask is, so a list is refused only for what a test does to it afterwards.
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        ::chmod (file.getFullPathName().toRawUTF8(), 0600);
        return file;
    }
}

TEST (TaughtTextsCommandLine, TheTaughtKindsDecideScanAndRemoveAlike)
{
    TwoPhotos photos;
    // Both entries differ in case from the photos' own texts, "hdr" and "OLYMPUS DIGITAL CAMERA",
    // so the test also needs matching that ignores case.
    const auto list = writeList (photos.temp / "mine.txt", "camera text: HDR\nwritten: olympus digital camera\n");

    auto kinds = kindsOf (runCli ("scan --json " + quoted (photos.folder)));
    EXPECT_EQ (kinds[photos.hdr.getFullPathName()], "written");
    EXPECT_EQ (kinds[photos.olympus.getFullPathName()], "cameraText");

    int status = -1;
    kinds = kindsOf (runCli ("scan --json --camera-texts " + quoted (list) + " " + quoted (photos.folder), &status));
    EXPECT_EQ (status, 0);
    EXPECT_EQ (kinds[photos.hdr.getFullPathName()], "cameraText");
    EXPECT_EQ (kinds[photos.olympus.getFullPathName()], "written");

    EXPECT_EQ (runCli ("scan --kind camera-text --camera-texts " + quoted (list) + " " + quoted (photos.folder)),
               photos.hdr.getFullPathName() + "\thdr\n");

    const auto removal = runCli ("remove --kind camera-text --camera-texts " + quoted (list) + " --journal " + quoted (photos.temp / "journal")
                                 + " " + quoted (photos.folder), &status);
    EXPECT_EQ (status, 0) << removal;
    EXPECT_EQ (removal, "removed\t" + photos.hdr.getFullPathName() + "\n1 removed, 0 skipped, 0 failed\n");
    EXPECT_EQ (photos.descriptionOf (photos.hdr), "");
    EXPECT_EQ (photos.descriptionOf (photos.olympus), "OLYMPUS DIGITAL CAMERA") << "taught to be written, it stays";
}

TEST (TaughtTextsCommandLine, AListThatCannotBeUsedStopsTheCommandBeforeAnyFileChanges)
{
    TwoPhotos photos;
    const auto good = writeList (photos.temp / "good.txt", "written: olympus digital camera\n");
    // Has the same text as the good list, so only its mode can be the reason for refusing it.
    const auto open = writeList (photos.temp / "open.txt", "written: olympus digital camera\n");
    ::chmod (open.getFullPathName().toRawUTF8(), 0666);
    // Points at the good list: the link itself is refused, not what it leads to.
    const auto link = photos.temp / "link.txt";
    ASSERT_EQ (::symlink (good.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    TestSupport::TemporaryUser other;
    const auto theirs = writeList (photos.temp / "theirs.txt", "written: olympus digital camera\n");

    if (other.isValid())
    {
        ASSERT_EQ (::chown (theirs.getFullPathName().toRawUTF8(), other.uid(), other.gid()), 0);
    }

    struct Case { juce::File list; const char* says; };
    std::vector<Case> cases = {
        { photos.temp / "missing.txt", "No such file or directory" },
        { open, "cannot be used, as other users may write it" },
        { link, "cannot be used, as it is a symbolic link" },
    };

    if (other.isValid())
        cases.push_back ({ theirs, "cannot be used, as another user owns it" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.list.getFileName().toStdString());

        for (const auto& command : { juce::String ("scan"), "remove --kind camera-text --journal " + quoted (photos.temp / "journal") })
        {
            int status = -1;
            juce::String errors;
            EXPECT_EQ (runCli (command + " --camera-texts " + quoted (c.list) + " " + quoted (photos.folder), &status, &errors), "");
            EXPECT_EQ (status, 1) << command;
            EXPECT_EQ (errors, "lintwick-cli: " + c.list.getFullPathName() + ": " + c.says + "; nothing was done\n");
        }
    }

    // The rules alone call the Olympus text a camera text, so a remove that went on without the
    // list would have emptied it.
    EXPECT_EQ (photos.descriptionOf (photos.olympus), "OLYMPUS DIGITAL CAMERA");
    EXPECT_EQ (photos.descriptionOf (photos.hdr), "hdr");

    // The good list itself is used as it is.
    int status = -1;
    // Scan prints the description with its trailing blanks, which descriptionOf trims away.
    EXPECT_EQ (runCli ("scan --kind written --camera-texts " + quoted (good) + " " + quoted (photos.folder), &status),
               photos.hdr.getFullPathName() + "\thdr\n" + photos.olympus.getFullPathName() + "\tOLYMPUS DIGITAL CAMERA         \n");
    EXPECT_EQ (status, 0);
}
