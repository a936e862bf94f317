/*
 * Tests a table of texts that a user has assigned to a kind, and the text file that keeps it. The
 * first test covers lookups and changes in memory, the second the way through format() and
 * parse(), the last three save() and load() on real files. A load reports three things apart:
 * whether something was found, why it was refused, and the texts read. The refusal tests expect an
 * empty table with the reason, so a file that others could have changed has no influence on the
 * classification.
 */
#include "support/TestSupport.h"

#include "metadata/TaughtTexts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    const auto camera = DescriptionKind::cameraText;
    const auto written = DescriptionKind::written;

    std::string bytesOfFile (const juce::File& file)
    {
        const auto block = TestSupport::bytesOf (file);
        return { static_cast<const char*> (block.getData()), block.getSize() };
    }
}

TEST (TaughtTexts, OverrulesTheRulesButNotABlank)
{
    TaughtTexts taught;
    EXPECT_TRUE (taught.teach ("hdr", camera));
    EXPECT_TRUE (taught.teach ("  OLYMPUS DIGITAL CAMERA ", written));
    // teach() returns whether the table changed, and the case of the letters does not make a new
    // text.
    EXPECT_FALSE (taught.teach ("HDR", camera)) << "the same text, taught the same way";
    EXPECT_FALSE (taught.teach ("   ", camera)) << "a blank is never taught";

    // Two starting points for applyTo(): a text that no rule matched and one from the built-in
    // list. A taught text must replace either result, and an untaught one must hand it back
    // unchanged.
    const Classification byRules { written, KindSource::noRule };
    const Classification listed { camera, KindSource::knownText };

    // The whole text, trimmed, ignoring the case of A to Z, as in the list.
    EXPECT_EQ (taught.applyTo ("HDR  ", byRules), (Classification { camera, KindSource::yourList }));
    EXPECT_EQ (taught.applyTo ("olympus digital camera", listed), (Classification { written, KindSource::yourList }));
    EXPECT_EQ (taught.applyTo ("hdr on the beach", byRules), byRules);
    EXPECT_EQ (taught.applyTo (juce::String::repeatedString (" ", 3), { DescriptionKind::blank, KindSource::blanks }).kind,
               DescriptionKind::blank);

    // A choice changes, and is forgotten.
    EXPECT_TRUE (taught.teach ("Hdr", written));
    EXPECT_EQ (taught.kindOf (juce::String ("hdr")), written);
    // Teaching no kind removes the entry. Doing it a second time finds nothing to remove and
    // returns false.
    EXPECT_TRUE (taught.teach ("hdr", std::nullopt));
    EXPECT_FALSE (taught.kindOf (juce::String ("hdr")).has_value());
    EXPECT_EQ (taught.kindOf (juce::String ("OLYMPUS DIGITAL CAMERA")), written) << "the others keep their places";
    EXPECT_FALSE (taught.teach ("hdr", std::nullopt));
}

TEST (TaughtTexts, TheFileReadsBackWhatWasTaughtAndWhatAPersonTyped)
{
    TaughtTexts taught;
    // Each of these could break a line-based file: a backslash, line breaks inside the text, a
    // text that looks like an entry's own prefix, bytes beyond ASCII, and a leading # as in a
    // comment.
    const char* texts[] = { "OLYMPUS DIGITAL CAMERA", "a\\b", "two\nlines\r\n", "camera text: inside", "\xc3\x96lympus \xe2\x80\x94 caf\xc3\xa9", "#hash" };

    // The kinds alternate, so an entry read back with its neighbour's kind is noticed.
    for (size_t i = 0; i < std::size (texts); ++i)
        taught.teach (juce::String (juce::CharPointer_UTF8 (texts[i])), i % 2 == 0 ? camera : written);

    const auto data = taught.format();
    // rfind() limited to position 0 matches only at the very start, which makes this a "starts
    // with" check.
    EXPECT_EQ (data.rfind (TaughtTexts::fileFormat(), 0), 0u) << "the file says how it reads";
    EXPECT_NE (data.find ("\ncamera text: OLYMPUS DIGITAL CAMERA\n"), std::string::npos) << data;
    // In the file this is a, two backslashes, b: format() doubles the single backslash so that
    // parse() can tell it from an escape.
    EXPECT_NE (data.find ("\nwritten: a\\\\b\n"), std::string::npos) << data;

    juce::StringArray problems;
    const auto read = TaughtTexts::parse (data, &problems);
    EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString ("\n");
    ASSERT_EQ (read.size(), std::size (texts));

    for (size_t i = 0; i < std::size (texts); ++i)
        EXPECT_EQ (read.kindOf (std::string_view (texts[i])), i % 2 == 0 ? camera : written) << texts[i];

    // As a person edits it: any case, CRLF, a path with plain backslashes,
    // comments, and lines that say nothing usable.
    const std::string typed = "# mine\r\n"
                              "CAMERA TEXT: Sony DSC\r\n"
                              "written:hdr\n"
                              "camera text: DCIM\\100OLYMP\n"
                              "\n"
                              "written:    \n"
                              "keep this\n";
    problems.clear();
    const auto edited = TaughtTexts::parse (typed, &problems);
    EXPECT_EQ (edited.size(), 3u);
    EXPECT_EQ (edited.kindOf (std::string_view ("sony dsc")), camera);
    EXPECT_EQ (edited.kindOf (std::string_view ("HDR")), written);
    EXPECT_EQ (edited.kindOf (std::string_view ("DCIM\\100OLYMP")), camera);
    ASSERT_EQ (problems.size(), 2) << problems.joinIntoString ("\n");
    EXPECT_TRUE (problems[0].startsWith ("line 6: ")) << problems[0];
    EXPECT_TRUE (problems[1].startsWith ("line 7: ")) << problems[1];
}

TEST (TaughtTexts, IsSavedThroughAReplacementAndLoadedAgain)
{
    TestSupport::TemporaryFolder temp;
    // The parent folder does not exist yet, so save() has to create it.
    const auto file = temp / "new folder/Lintwick.camera-texts";

    // A missing file is an ordinary start, not a refusal: found is false and no reason is given.
    const auto missing = TaughtTexts::load (file);
    EXPECT_FALSE (missing.found);
    EXPECT_TRUE (missing.refusal.isEmpty());
    EXPECT_TRUE (missing.texts.isEmpty());

    TaughtTexts taught;
    taught.teach ("hdr", camera);
    ASSERT_EQ (taught.save (file), "");

    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    // 077 covers the group's and others' bits: mode 0600 leaves 0, while 0644 would leave 044.
    EXPECT_EQ (info.st_mode & 077, 0u) << "only its owner may read and write it";
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "no temporary file is left";

    const auto loaded = TaughtTexts::load (file);
    EXPECT_TRUE (loaded.found);
    EXPECT_TRUE (loaded.refusal.isEmpty()) << loaded.refusal;
    EXPECT_EQ (loaded.texts.kindOf (std::string_view ("hdr")), camera);
}

TEST (TaughtTexts, AFileSomeoneElseCouldHaveWrittenIsRefused)
{
    TestSupport::TemporaryFolder temp;
    const auto target = temp / "elsewhere";
    // The target is a valid list with mode 0600, so the link is the only reason left to refuse it.
    ASSERT_TRUE (target.replaceWithText ("camera text: my own caption\n", false, false, "\n"));
    ::chmod (target.getFullPathName().toRawUTF8(), 0600);

    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> make;
        const char* refusal;
    };

    // Each case has one thing wrong. The modes 0620 and 0602 add a single write bit to 0600, and
    // chmod sets them exactly, whatever the umask gave the new file. Opening a FIFO for reading
    // normally waits for a writer, so a careless load would hang here rather than fail.
    const Case cases[] = {
        { "a link to a file", [&] (const juce::File& f) { return ::symlink (target.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()) == 0; },
          "it is a symbolic link" },
        { "a FIFO, which must not block the read", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; },
          "it is not a regular file" },
        { "a folder", [] (const juce::File& f) { return f.createDirectory().wasOk(); }, "it is not a regular file" },
        { "writable by its group", [] (const juce::File& f) { return f.replaceWithText ("written: x\n") && ::chmod (f.getFullPathName().toRawUTF8(), 0620) == 0; },
          "other users may write it" },
        { "writable by anyone", [] (const juce::File& f) { return f.replaceWithText ("written: x\n") && ::chmod (f.getFullPathName().toRawUTF8(), 0602) == 0; },
          "other users may write it" },
        { "larger than a list of texts can be", [] (const juce::File& f)
          {
              // The prefix and the line break add 14 bytes to largestFile, so the file is just
              // over the limit while its mode is acceptable.
              return f.replaceWithText ("camera text: " + juce::String::repeatedString ("x", (int) TaughtTexts::largestFile) + "\n")
                  && ::chmod (f.getFullPathName().toRawUTF8(), 0600) == 0;
          },
          "it is larger than 1024 KiB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The hash turns a name with blanks and commas into a plain file name. The last check of
        // this test computes it again to find the link.
        const auto file = temp / (juce::String ("case-") + juce::String::toHexString (juce::String (c.name).hashCode()));
        ASSERT_TRUE (c.make (file));

        const auto loaded = TaughtTexts::load (file);
        EXPECT_TRUE (loaded.found);
        EXPECT_EQ (loaded.refusal, c.refusal);
        EXPECT_TRUE (loaded.texts.isEmpty());

        // Nor is such a file replaced: the link stays a link, its target as it was.
        TaughtTexts taught;
        taught.teach ("hdr", camera);
        EXPECT_TRUE (taught.save (file).startsWith ("not written, as ")) << taught.save (file);
    }

    // Writing through the link would have changed these bytes; replacing the link by a new file
    // would fail the next check instead.
    EXPECT_EQ (bytesOfFile (target), "camera text: my own caption\n");
    EXPECT_TRUE ((temp / juce::String ("case-" + juce::String::toHexString (juce::String ("a link to a file").hashCode()))).isSymbolicLink());
}

TEST (TaughtTexts, AFileAnotherUserOwnsIsRefused)
{
    TestSupport::TemporaryUser other;

    if (! other.isValid())
        GTEST_SKIP() << "needs root to make another user";

    TestSupport::TemporaryFolder temp;
    const auto file = temp / "Lintwick.camera-texts";
    ASSERT_TRUE (file.replaceWithText ("written: OLYMPUS DIGITAL CAMERA\n"));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0600), 0);
    // The contents and mode are acceptable, so ownership alone must cause the refusal. Root can
    // read the file regardless of its mode, so a failed open cannot be the reason.
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), other.uid(), other.gid()), 0);

    const auto loaded = TaughtTexts::load (file);
    EXPECT_EQ (loaded.refusal, "another user owns it");
    EXPECT_TRUE (loaded.texts.isEmpty());
}
