#include "support/TestSupport.h"

#include "imagelist/ImageListModel.h"

#include <gtest/gtest.h>

namespace
{
    struct Outcome
    {
        juce::String output;
        int exitCode = -1;
    };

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
        lines.removeEmptyStrings (false);
        return lines;
    }

    juce::String quoted (const juce::File& file) { return TestSupport::shellQuote (file.getFullPathName()); }
}

TEST (CommandLineTool, UsageVersionAndExitCodes)
{
    struct Case { const char* arguments; int exitCode; const char* outputStartsWith; };

    const Case cases[] = {
        { "--version",                  0, "0.2.0\n" },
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
        { "scan /nonexistent/path",     0, "" },
    };

    for (const auto& c : cases)
    {
        const auto outcome = runCli (c.arguments);
        EXPECT_EQ (outcome.exitCode, c.exitCode) << c.arguments;
        EXPECT_TRUE (outcome.output.startsWith (c.outputStartsWith)) << c.arguments << ": " << outcome.output;

        if (juce::String (c.outputStartsWith).isEmpty())
        {
            EXPECT_EQ (outcome.output, "") << c.arguments;
        }
    }
}

TEST (CommandLineTool, ScanListsWhatTheWindowWouldInTheSameOrder)
{
    TestSupport::TemporaryFolder temp;
    const auto samples = temp / "samples";
    TestSupport::copyTree (TestSupport::corpusFolder(), samples);
    const auto single = samples.getChildFile ("jpg/long_description.jpg");

    const juce::StringArray paths (samples.getFullPathName(), single.getFullPathName());
    std::vector<ImageListModel::Entry> expected;
    ASSERT_TRUE (ImageListModel::scanPaths (paths, expected, [] { return true; }));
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
        EXPECT_EQ (lines[(int) i], expected[i].path + "\t" + expected[i].description);

        const auto parsed = juce::JSON::parse (jsonLines[(int) i]);
        EXPECT_EQ (parsed["path"].toString(), expected[i].path);
        EXPECT_EQ (parsed["description"].toString(), expected[i].description);
        EXPECT_EQ (parsed["kind"].toString(), DescriptionClassifier::nameOf (expected[i].kind));
    }
}

TEST (CommandLineTool, EscapesDescriptionsSoThatEachEntryIsOneLine)
{
    TestSupport::TemporaryFolder temp;
    const auto file = temp / "odd.jpg";
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Canon_40D.jpg").copyFileTo (file));

    int status = -1;
    TestSupport::run ("exiv2 -M\"set Exif.Image.ImageDescription $(printf 'tab\\there\\nnew\\\\line \\303\\274 \"q\"')\" "
                          + quoted (file),
                      &status);
    ASSERT_EQ (status, 0);

    const auto description = juce::String (juce::CharPointer_UTF8 ("tab\there\nnew\\line \xc3\xbc \"q\""));
    ASSERT_EQ (ImageListModel::readDescription (file.getFullPathName()), description);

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
    const auto limited = runCli ("remove " + quoted (folder), "ulimit -f 1; ");

    EXPECT_EQ (limited.exitCode, 1);
    EXPECT_EQ (linesOf (limited.output).size(), 3);
    EXPECT_TRUE (limited.output.contains ("failed\t" + folder.getChildFile ("long_description.jpg").getFullPathName() + "\t"));
    EXPECT_TRUE (limited.output.endsWith ("0 removed, 0 skipped, 2 failed\n")) << limited.output;
    EXPECT_EQ (TestSupport::bytesOf (folder.getChildFile ("long_description.jpg")), before);

    const auto done = runCli ("remove " + quoted (folder) + " " + quoted (folder.getChildFile ("long_description.jpg")));
    EXPECT_EQ (done.exitCode, 0);
    EXPECT_TRUE (done.output.contains ("removed\t" + folder.getChildFile ("long_description.jpg").getFullPathName() + "\n"));
    EXPECT_TRUE (done.output.endsWith ("2 removed, 1 skipped, 0 failed\n")) << done.output << "\n(the file named twice is skipped the second time)";

    EXPECT_EQ (runCli ("scan " + quoted (folder)).output, "");
    EXPECT_EQ (runCli ("remove " + quoted (folder)).output, "0 removed, 0 skipped, 0 failed\n");
}
