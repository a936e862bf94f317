/*
 * Runs the built lintwick-cli through a shell and checks what a script would see: exit code,
 * standard output, standard error and the state of the files afterwards. Small runners start the
 * tool, and two parsers read its text and JSON formats back into maps from path to description.
 * Expectations come from fixed texts, from DescriptionScan called in this process, and from exiv2
 * and Python as independent readers. Tests that change photos work on copies in a temporary
 * folder.
 */
#include "support/TestSupport.h"
#include "metadata/CaptionFixtures.h"

#include "scanning/DescriptionScan.h"
#include "ProductInfo.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
    struct Outcome
    {
        juce::String output;
        // Starts at a value no finished process returns, so a run that never sets it cannot pass
        // for a success.
        int exitCode = -1;
    };

    // Drops stderr; use runCliWithStreams() where messages matter. The prefix goes unquoted into
    // the same shell command, so a setting such as "ulimit -f 1; " applies to the tool as well.
    Outcome runCli (const juce::String& arguments, const juce::String& shellPrefix = {})
    {
        Outcome outcome;
        outcome.output = TestSupport::run (shellPrefix + TestSupport::shellQuote (LINTWICK_CLI_BINARY) + " " + arguments + " 2>/dev/null",
                                           &outcome.exitCode);
        return outcome;
    }

    juce::StringArray linesOf (const juce::String& text)
    {
        auto lines = juce::StringArray::fromLines (text);
        // With false, only empty strings go and lines of blanks stay. A final newline therefore
        // adds no line, but an empty line in the middle goes unnoticed too; parseTextOutput() is
        // the strict reader.
        lines.removeEmptyStrings (false);
        return lines;
    }

    juce::String quoted (const juce::File& file) { return TestSupport::shellQuote (file.getFullPathName()); }

    /** Reads a field of the text format back, as a script would; sets ok to
        false on an escape the format does not have. */
    juce::String unescapeField (const juce::String& field, bool& ok)
    {
        juce::String text;

        for (int i = 0; i < field.length(); ++i)
        {
            const auto c = field[i];

            if (c != '\\')
            {
                text << juce::String::charToString (c);
                continue;
            }

            // Steps onto the character after the backslash, so a doubled backslash is used up as a
            // pair. A backslash at the very end reads the terminating zero, matches no escape and
            // clears ok.
            const auto next = field[++i];

            if (next == '\\')      text << "\\";
            else if (next == 't')   text << "\t";
            else if (next == 'n')   text << "\n";
            else if (next == 'r')   text << "\r";
            else if (next == 'u' && field.substring (i + 1, i + 5).containsOnly ("0123456789abcdef") && i + 4 < field.length())
            {
                text << juce::String::charToString ((juce::juce_wchar) field.substring (i + 1, i + 5).getHexValue32());
                i += 4;
            }
            else
                ok = false;
        }

        return text;
    }

    using EntryMap = std::map<juce::String, juce::String>;

    /** The text output as path -> description; every line must be one entry
        of two fields. */
    EntryMap parseTextOutput (const juce::String& output)
    {
        EntryMap entries;
        EXPECT_TRUE (output.endsWithChar ('\n'));

        // Taking off the final newline avoids an empty last token. Splitting at newlines alone
        // keeps empty lines, which then fail the field count, and leaves other line breaks inside
        // the line for the check below.
        for (const auto& line : juce::StringArray::fromTokens (output.dropLastCharacters (1), "\n", ""))
        {
            // A tab left raw in a path or description would show here as a third field. With too
            // few fields, indexing the StringArray gives an empty string, so the loop can go on
            // after the failure.
            const auto fields = juce::StringArray::fromTokens (line, "\t", "");
            EXPECT_EQ (fields.size(), 2) << "a line that is not one entry: " << line;

            bool ok = true;
            const auto path = unescapeField (fields[0], ok);
            // A path seen twice overwrites its first entry, so the map cannot reveal duplicates;
            // callers that care count the lines as well.
            entries[path] = unescapeField (fields[1], ok);
            EXPECT_TRUE (ok) << line;
            EXPECT_FALSE (line.containsAnyOf (juce::String (juce::CharPointer_UTF8 ("\r\xc2\x85\xe2\x80\xa8\xe2\x80\xa9"))))
                << "a raw line break inside: " << line;

            for (juce::juce_wchar c : { 0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069 })
                EXPECT_FALSE (line.containsChar (c)) << "a raw direction control inside: " << line;
        }

        return entries;
    }

    // The JSON format has one object on each line. It can be split at newlines because JSON does
    // not allow a raw one inside a string.
    EntryMap parseJsonOutput (const juce::String& output)
    {
        EntryMap entries;
        EXPECT_TRUE (output.endsWithChar ('\n'));

        for (const auto& line : juce::StringArray::fromTokens (output.dropLastCharacters (1), "\n", ""))
        {
            juce::var parsed;
            // The overload with a Result tells a parse error from a valid null; after a failure
            // the entry lands under an empty path and spoils the comparison too.
            EXPECT_TRUE (juce::JSON::parse (line, parsed).wasOk()) << line;
            entries[parsed["path"].toString()] = parsed["description"].toString();
        }

        return entries;
    }

    /** Raw stdout of the tool, and what it wrote on stderr. */
    struct Streams
    {
        juce::String out, err;
        int exitCode = -1;
    };

    Streams runCliWithStreams (const juce::String& arguments)
    {
        TestSupport::TemporaryFolder temp;
        // Stderr goes to a file to keep it apart from stdout, and is read back before the folder
        // is removed on return.
        const auto errFile = temp / "stderr";

        Streams streams;
        streams.out = TestSupport::run (TestSupport::shellQuote (LINTWICK_CLI_BINARY) + " " + arguments
                                            + " 2>" + quoted (errFile),
                                        &streams.exitCode);
        streams.err = errFile.loadFileAsString();
        return streams;
    }
}

TEST (CommandLineTool, UsageVersionAndExitCodes)
{
    struct Case { const char* arguments; int exitCode; juce::String outputStartsWith; };

    // Exit code 2 stands for arguments the tool cannot act on, 1 for a path it could not read, 0
    // for success. With a missing path, remove still prints its totals.
    const Case cases[] = {
        { "--version",                  0, juce::String (ProductInfo::version) + "\n" },
        { "--help",                     0, "Usage: lintwick-cli scan" },
        { "",                           2, "" },
        { "scan",                       2, "" },
        { "remove",                     2, "" },
        { "frobnicate /tmp",            2, "" },
        { "scan --frobnicate /tmp",     2, "" },
        { "remove --json /tmp",         2, "" },
        { "scan --keep-time /tmp",      2, "" },
        { "restore --json",             2, "" },
        { "remove --journal",           2, "" },
        { "restore /tmp --journal",     2, "" },
        { "scan /nonexistent/path",     1, "" },
        { "remove /nonexistent/path",   1, "0 removed, 0 skipped, 0 failed\n" },
    };

    for (const auto& c : cases)
    {
        const auto outcome = runCli (c.arguments);
        EXPECT_EQ (outcome.exitCode, c.exitCode) << c.arguments;
        EXPECT_TRUE (outcome.output.startsWith (c.outputStartsWith)) << c.arguments << ": " << outcome.output;

        // Every string starts with an empty one, so the check above proves nothing for these
        // cases; here empty means that stdout must hold nothing at all.
        if (c.outputStartsWith.isEmpty())
        {
            EXPECT_EQ (outcome.output, "") << c.arguments;
        }
    }
}

TEST (CommandLineTool, AUsageErrorIsOneLineNamingTheProblemAndAPointerToTheHelp)
{
    TestSupport::TemporaryFolder temp;
    const auto errFile = temp / "err";

    // The problem need only occur somewhere in the first line, so a case may give just part of the
    // message, as the one with --kind=camera does.
    struct Case { const char* arguments; const char* problem; };
    const Case cases[] = {
        { "",                               "no command given" },
        { "scan",                           "scan needs a PATH" },
        { "remove --exif-only",             "remove needs a PATH" },
        { "frobnicate x",                   "unknown command 'frobnicate'" },
        { "scan --kind camera /tmp",        "'camera' is not a kind; --kind takes camera-text, blank, written" },
        { "scan --kind=camera /tmp",        "'camera' is not a kind" },
        { "scan --kind= /tmp",              "option '--kind' needs a value" },
        { "scan --frobnicate /tmp",         "unknown option '--frobnicate'" },
        { "remove --json /tmp",             "remove has no option '--json'" },
        { "scan --json=yes /tmp",           "option '--json' takes no value" },
        { "restore --journal",              "option '--journal' needs a value: FILE" },
        { "restore --list /tmp",            "--list takes no PATH" },
        { "--json scan /tmp",               "an option before the command" },
    };

    for (const auto& c : cases)
    {
        int status = -1;
        const auto out = TestSupport::run (TestSupport::shellQuote (LINTWICK_CLI_BINARY) + " " + c.arguments + " 2>" + quoted (errFile), &status);
        const auto err = errFile.loadFileAsString();

        EXPECT_EQ (status, 2) << c.arguments;
        EXPECT_EQ (out, "") << c.arguments;
        const auto lines = linesOf (err);
        // Stops the test at the first case with another number of lines, since the checks below
        // read both by index.
        ASSERT_EQ (lines.size(), 2) << c.arguments << ": " << err;
        EXPECT_TRUE (lines[0].startsWith ("lintwick-cli: ") && lines[0].contains (c.problem)) << c.arguments << ": " << lines[0];
        EXPECT_EQ (lines[1], "Try 'lintwick-cli --help'.") << c.arguments;
    }
}

// Covers both spellings of an option's value, the -- separator and --journal=FILE. Two photos are
// used, one with a camera's text and one with a caption, so that the kind filter has something to
// leave out.
TEST (CommandLineTool, AnOptionsValueFollowsItOrAnEqualsSign)
{
    TestSupport::TemporaryFolder temp;
    const auto photos = temp / "photos";
    ASSERT_TRUE (photos.createDirectory());
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg").copyFileTo (photos.getChildFile ("camera.jpg")));
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/long_description.jpg").copyFileTo (photos.getChildFile ("caption.jpg")));

    const auto spaced = runCli ("scan --kind camera-text " + quoted (photos));
    const auto joined = runCli ("scan --kind=camera-text " + quoted (photos));
    EXPECT_EQ (spaced.exitCode, 0);
    EXPECT_EQ (joined.exitCode, 0);
    // Pins the joined form on its own; comparing it with the spaced form alone would also pass if
    // both printed nothing.
    EXPECT_EQ (linesOf (joined.output).size(), 1) << joined.output;
    EXPECT_TRUE (joined.output.startsWith (photos.getChildFile ("camera.jpg").getFullPathName() + "\t")) << joined.output;
    EXPECT_EQ (joined.output, spaced.output);

    // After --, what looks like an option is a path.
    const auto dashed = photos.getChildFile ("--help");
    ASSERT_TRUE (photos.getChildFile ("camera.jpg").copyFileTo (dashed));
    const auto afterDashes = runCli ("scan --kind=camera-text -- " + quoted (dashed));
    EXPECT_EQ (afterDashes.exitCode, 0);
    EXPECT_TRUE (afterDashes.output.startsWith (dashed.getFullPathName() + "\t")) << afterDashes.output;

    // --journal=FILE is the journal.
    const auto journal = temp / "journals/undo.journal";
    // The test does not create the journals folder, so the tool has to. The single remove run then
    // shows as one line in the list.
    EXPECT_EQ (runCli ("remove --kind=camera-text --journal=" + quoted (journal) + " " + quoted (photos)).exitCode, 0);
    EXPECT_TRUE (journal.existsAsFile());
    EXPECT_EQ (linesOf (runCli ("restore --list --journal=" + quoted (journal)).output).size(), 1);
}

TEST (CommandLineTool, ScanListsWhatTheWindowWouldInTheSameOrder)
{
    TestSupport::TemporaryFolder temp;
    const auto samples = temp / "samples";
    TestSupport::copyTree (TestSupport::corpusFolder(), samples);
    const auto single = samples.getChildFile ("jpg/long_description.jpg");

    // The second path lies inside the first, so both sides also have to treat a file that is
    // reached twice alike.
    const juce::StringArray paths (samples.getFullPathName(), single.getFullPathName());
    std::vector<DescribedImage> expected;
    ASSERT_TRUE (DescriptionScan::scanPaths (paths, expected, [] { return true; }));
    // Guards against an empty or missing corpus, for which every comparison below would hold
    // trivially.
    ASSERT_GT (expected.size(), 10u);

    const auto text = runCli ("scan " + quoted (samples) + " " + quoted (single));
    const auto lines = linesOf (text.output);
    EXPECT_EQ (text.exitCode, 0);
    ASSERT_EQ ((size_t) lines.size(), expected.size());

    const auto json = runCli ("scan --json " + quoted (samples) + " " + quoted (single));
    const auto jsonLines = linesOf (json.output);
    ASSERT_EQ ((size_t) jsonLines.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Compares by index, so the order counts too. The description is compared unescaped, which
        // works as long as no corpus text holds a character the text format escapes, such as a tab
        // or a backslash.
        EXPECT_EQ (lines[(int) i], expected[i].path + "\t" + expected[i].description);

        const auto parsed = juce::JSON::parse (jsonLines[(int) i]);
        EXPECT_EQ (parsed["path"].toString(), expected[i].path);
        EXPECT_EQ (parsed["description"].toString(), expected[i].description);
        EXPECT_EQ (parsed["kind"].toString(), DescriptionClassifier::nameOf (expected[i].kind));

        // Each entry must have the array, even with no copies in it. The two ASSERTs protect the
        // dereference and the vector index in the loop below.
        const auto* places = parsed["copies"]["places"].getArray();
        ASSERT_NE (places, nullptr) << jsonLines[(int) i];
        ASSERT_EQ ((size_t) places->size(), expected[i].copies.copies.size()) << jsonLines[(int) i];

        for (int k = 0; k < places->size(); ++k)
        {
            EXPECT_EQ ((*places)[k]["text"].toString(), expected[i].copies.copies[(size_t) k].text);
            EXPECT_EQ ((bool) (*places)[k]["same"], expected[i].copies.copies[(size_t) k].sameAsExif);
        }
    }
}

TEST (CommandLineTool, RemovesTheMatchingCaptionCopiesUnlessToldExifOnly)
{
    TestSupport::TemporaryFolder temp;
    // The Exif text is repeated in XMP as x-default and in IPTC, while the German XMP text
    // differs. One file thus has copies that should go and one that should stay.
    const CaptionFixtures::Captions captions { "OLYMPUS DIGITAL CAMERA", { { "x-default", "OLYMPUS DIGITAL CAMERA" }, { "de", "Ein Boot" } },
                                               {}, std::string ("OLYMPUS DIGITAL CAMERA") };
    const auto all = CaptionFixtures::write ("jpg", captions, temp.get(), "all");
    const auto exifOnly = CaptionFixtures::write ("jpg", captions, temp.get(), "exif-only");
    ASSERT_TRUE (all.existsAsFile() && exifOnly.existsAsFile());
    const auto journal = quoted (temp / "journal");

    const auto scanned = juce::JSON::parse (runCli ("scan --json " + quoted (all)).output);
    // Two XMP languages and one IPTC caption make 3; the Exif description itself is not counted as
    // a copy.
    EXPECT_EQ (scanned["copies"]["places"].size(), 3);
    EXPECT_FALSE ((bool) scanned["copies"]["iptcDigest"]);

    const auto removed = runCli ("remove --journal " + journal + " " + quoted (all));
    EXPECT_EQ (removed.exitCode, 0);
    EXPECT_EQ (linesOf (removed.output)[0],
               "removed\t" + all.getFullPathName() + "\tXMP dc:description (de) holds another text, which stays: Ein Boot");
    // Reads the file with exiv2's own tool: the IPTC caption and the x-default text are gone, and
    // the German one is left.
    EXPECT_EQ (TestSupport::run ("exiv2 -q -K Iptc.Application2.Caption -K Xmp.dc.description -Pv " + quoted (all)).trim(), "lang=\"de\" Ein Boot");

    const auto kept = runCli ("remove --exif-only --journal " + journal + " " + quoted (exifOnly));
    EXPECT_EQ (kept.exitCode, 0);
    EXPECT_EQ (TestSupport::exiv2CliDescription (exifOnly), "");
    // With --exif-only the Exif description goes and every copy stays, even those with the same
    // text.
    EXPECT_EQ (TestSupport::run ("exiv2 -q -K Iptc.Application2.Caption -K Xmp.dc.description -Pv " + quoted (exifOnly)).trim(),
               "OLYMPUS DIGITAL CAMERA\nlang=\"x-default\" OLYMPUS DIGITAL CAMERA, lang=\"de\" Ein Boot");

    EXPECT_EQ (runCli ("remove --exif-only").exitCode, 2) << "a usage error without paths";
    EXPECT_EQ (runCli ("scan --exif-only " + quoted (all)).exitCode, 2) << "only remove takes it";
}

TEST (CommandLineTool, EscapesDescriptionsSoThatEachEntryIsOneLine)
{
    TestSupport::TemporaryFolder temp;
    const auto file = temp / "odd.jpg";
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Canon_40D.jpg").copyFileTo (file));

    int status = -1;
    // The text passes through the C++ literal, then the shell, then printf, which makes the real
    // tab, newline and single backslash and turns octal 303 274 into the two UTF-8 bytes of ü.
    TestSupport::run ("exiv2 -M\"set Exif.Image.ImageDescription $(printf 'tab\\there\\nnew\\\\line \\303\\274 \"q\"')\" "
                          + quoted (file),
                      &status);
    ASSERT_EQ (status, 0);

    const auto description = juce::String (juce::CharPointer_UTF8 ("tab\there\nnew\\line \xc3\xbc \"q\""));
    // Makes sure the file really holds the intended text, so that a failure below can only come
    // from the output formats.
    ASSERT_EQ (DescriptionScan::readDescription (file.getFullPathName()), description);

    // Tab, newline and backslash become two characters each; ü and the double quotes need no
    // escape here and stay as they are.
    EXPECT_EQ (runCli ("scan " + quoted (file)).output,
               file.getFullPathName() + "\t" + juce::String (juce::CharPointer_UTF8 ("tab\\there\\nnew\\\\line \xc3\xbc \"q\"")) + "\n");

    const auto parsed = juce::JSON::parse (runCli ("scan --json " + quoted (file)).output.trim());
    EXPECT_EQ (parsed["description"].toString(), description);
}

TEST (CommandLineTool, RemoveReportsEachFileAndFailsHonestly)
{
    TestSupport::TemporaryFolder temp;
    const auto folder = temp / "photos";
    ASSERT_TRUE (folder.createDirectory());

    for (const auto* name : { "jpg/long_description.jpg", "jpg/Konica_Minolta_DiMAGE_Z3.jpg", "jpg/Canon_40D.jpg" })
        ASSERT_TRUE (TestSupport::corpusFolder().getChildFile (name).copyFileTo (folder.getChildFile (juce::File (name).getFileName())));

    // Writes beyond 1 KiB fail: every rewrite fails and every file stays as it was.
    const auto before = TestSupport::bytesOf (folder.getChildFile ("long_description.jpg"));
    // The limit holds for the shell and what it starts, not for the test process. Going beyond it
    // raises SIGXFSZ, which by default ends a process, so exit code 1 with a full report also
    // shows that the tool survives the signal.
    const auto limited = runCli ("remove " + quoted (folder), "ulimit -f 1; ");

    EXPECT_EQ (limited.exitCode, 1);
    // Two failed lines and the totals: the copy of Canon_40D.jpg has no description, so it is not
    // reported.
    EXPECT_EQ (linesOf (limited.output).size(), 3);
    EXPECT_TRUE (limited.output.contains ("failed\t" + folder.getChildFile ("long_description.jpg").getFullPathName() + "\t"));
    EXPECT_TRUE (limited.output.endsWith ("0 removed, 0 skipped, 2 failed\n")) << limited.output;
    EXPECT_EQ (TestSupport::bytesOf (folder.getChildFile ("long_description.jpg")), before);

    const auto done = runCli ("remove " + quoted (folder) + " " + quoted (folder.getChildFile ("long_description.jpg")));
    EXPECT_EQ (done.exitCode, 0);
    // Its XMP caption repeats the description; the line may say it stays.
    EXPECT_TRUE (done.output.contains ("removed\t" + folder.getChildFile ("long_description.jpg").getFullPathName())) << done.output;
    EXPECT_TRUE (done.output.endsWith ("2 removed, 0 skipped, 0 failed\n")) << done.output << "\n(the file named twice is listed once)";

    // With nothing left to list, scan prints nothing at all, while remove still ends with its
    // totals.
    EXPECT_EQ (runCli ("scan " + quoted (folder)).output, "");
    EXPECT_EQ (runCli ("remove " + quoted (folder)).output, "0 removed, 0 skipped, 0 failed\n");
}

TEST (CommandLineTool, APathThatCannotBeReadIsReportedAndTheRestIsStillDone)
{
    TestSupport::TemporaryFolder temp;
    const auto photo = temp / "photo.jpg";
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg").copyFileTo (photo));
    const auto missing = temp / "no/such/path";

    // The missing path comes first, so the tool has to carry on past it to reach the photo. Exit
    // code 1 reports the problem although the photo was listed.
    const auto scan = runCliWithStreams ("scan " + quoted (missing) + " " + quoted (photo));
    EXPECT_EQ (scan.exitCode, 1);
    EXPECT_EQ (scan.out, photo.getFullPathName() + "\tKONICA MINOLTA DIGITAL CAMERA\n");
    EXPECT_EQ (scan.err, "lintwick-cli: " + missing.getFullPathName() + ": No such file or directory\n");

    // Here the photo comes first and two bad paths follow, the second an empty argument. Neither
    // counts as failed in the totals, which cover only files found; they show on stderr and in the
    // exit code.
    const auto remove = runCliWithStreams ("remove " + quoted (photo) + " " + quoted (missing) + " ''");
    EXPECT_EQ (remove.exitCode, 1);
    EXPECT_EQ (remove.out, "removed\t" + photo.getFullPathName() + "\n1 removed, 0 skipped, 0 failed\n");
    EXPECT_EQ (remove.err, "lintwick-cli: " + missing.getFullPathName() + ": No such file or directory\n"
                           "lintwick-cli: : No such file or directory\n");
    EXPECT_EQ (TestSupport::exiv2CliDescription (photo), "");

    // A relative path is reported as it was typed.
    const auto relative = runCliWithStreams ("scan no-such-file.jpg");
    EXPECT_EQ (relative.exitCode, 1);
    // The message must not contain the working directory, which would appear if the path were made
    // absolute before it is reported.
    EXPECT_EQ (relative.err, juce::String ("lintwick-cli: no-such-file.jpg: No such file or directory\n"));
}

TEST (CommandLineTool, CraftedDescriptionsAndFileNamesCannotForgeAnEntry)
{
    struct Case
    {
        const char* name;
        // A std::string, because one case holds a NUL, which would end a const char*. Some
        // literals are split, as in "a\x80" "b", because a hex escape takes in every hex digit
        // that follows and would swallow the b.
        std::string descriptionBytes;
        const char* fileName;   // UTF-8
        const char* expected;   // the description as text, UTF-8
        bool wellFormed;        // exiv2's tool prints the same text
    };

    using namespace std::string_literals;

    // Where the bytes are not valid UTF-8, the expected text has U+FFFD. A sequence broken off
    // after a valid start gives one: e2 82 at the end becomes a single mark, and e9 before a
    // newline gives one and keeps the newline. Bytes that cannot form a valid start give one each:
    // c0 af two, ed a0 80 three, f4 90 80 80 four. A NUL ends the text.
    const Case cases[] = {
        { "invalid UTF-8 before a newline", "caf\xe9\nforged\tline", "latin1.tif", "caf\xef\xbf\xbd\nforged\tline", false },
        { "a lone continuation byte",       "a\x80" "b",               "lone.tif",   "a\xef\xbf\xbd" "b",             false },
        { "a sequence cut short at the end", "end \xe2\x82",          "cut.tif",    "end \xef\xbf\xbd",              false },
        { "overlong, surrogate, beyond U+10FFFF", "\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80", "overlong.tif",
          "\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false },
        { "NUL inside",                     "before\0after"s,          "nul.tif",    "before",                        true },
        { "U+0085 next line",               "next\xc2\x85line",         "nel.tif",    "next\xc2\x85line",              true },
        { "U+2028 and U+2029",              "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "separators.tif", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", true },
        { "C0 controls and DEL",            "bell\x07 esc\x1b cr\r del\x7f", "controls.tif", "bell\x07 esc\x1b cr\r del\x7f", true },
        { "backslashes and other scripts",  "C:\\u0041\\n \xc3\xbc \xe6\x97\xa5 \xf0\x9f\x93\xb7", "scripts.tif",
          "C:\\u0041\\n \xc3\xbc \xe6\x97\xa5 \xf0\x9f\x93\xb7", true },
        { "a file name with a newline",     "plain",                    "two\nlines.tif",          "plain", true },
        { "a file name with tab, backslash and U+0085", "plain",       "a\tb\\c\xc2\x85.tif", "plain", true },
        { "direction controls",             "a\xe2\x80\xae" "b\xe2\x81\xa6" "c\xe2\x80\xaa" "d\xe2\x81\xa9", "bidi.tif",
          "a\xe2\x80\xae" "b\xe2\x81\xa6" "c\xe2\x80\xaa" "d\xe2\x81\xa9", true },
        { "a file name with a right-to-left override", "plain",        "\xe2\x80\xaegpj.exe.tif", "plain", true },
    };

    TestSupport::TemporaryFolder temp;
    const auto folder = temp / "crafted";
    ASSERT_TRUE (folder.createDirectory());

    EntryMap expected;

    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (juce::CharPointer_UTF8 (c.fileName));
        // Builds the TIFF from the raw bytes, so that invalid sequences reach the file unchanged.
        const auto bytes = TestSupport::tiffWithDescription (c.descriptionBytes);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << c.name;

        const juce::String description (juce::CharPointer_UTF8 (c.expected));
        expected[file.getFullPathName()] = description;

        // The window's list holds the same decoded text.
        EXPECT_EQ (DescriptionScan::readDescription (file.getFullPathName()), description) << c.name;

        if (c.wellFormed)
        {
            EXPECT_EQ (TestSupport::exiv2CliDescription (file), description) << c.name;
        }
    }

    const auto text = runCliWithStreams ("scan " + quoted (folder));
    EXPECT_EQ (text.exitCode, 0) << text.err;
    // Counts the lines apart from the map, which would hide an entry printed twice: 13 cases must
    // give 13 lines, whatever line breaks their names and texts contain.
    EXPECT_EQ (juce::StringArray::fromTokens (text.out.trimEnd(), "\n", "").size(), (int) std::size (cases))
        << "one line per entry:\n" << text.out;
    EXPECT_EQ (parseTextOutput (text.out), expected);
    EXPECT_TRUE (text.out.contains ("/\\u202egpj.exe.tif\tplain\n")) << text.out;
    EXPECT_TRUE (text.out.contains ("\ta\\u202eb\\u2066c\\u202ad\\u2069\n")) << text.out;

    const auto json = runCliWithStreams ("scan --json " + quoted (folder));
    EXPECT_EQ (json.exitCode, 0) << json.err;
    EXPECT_EQ (parseJsonOutput (json.out), expected);

    // Another strict reader takes every line as valid JSON in valid UTF-8.
    const auto jsonFile = temp / "scan.json";
    ASSERT_TRUE (jsonFile.replaceWithText (json.out));
    int status = -1;
    // Python's splitlines() also breaks at U+0085, U+2028 and U+2029, so a raw one would cut an
    // object in two and make json.loads raise, which shows in the exit status. The sum counts the
    // lines with a non-empty description, which all the cases have.
    const auto reread = TestSupport::run ("python3 -c 'import json, sys\n"
                                          "lines = open(sys.argv[1], encoding=\"utf-8\", errors=\"strict\").read().splitlines()\n"
                                          "print(sum(1 for line in lines if json.loads(line)[\"description\"]))' "
                                              + quoted (jsonFile),
                                          &status);
    EXPECT_EQ (status, 0);
    EXPECT_EQ (reread.trim(), juce::String ((int) std::size (cases)));
}
