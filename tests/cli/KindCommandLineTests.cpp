/*
 * Checks which files lintwick-cli picks, by kind of description and by what scan lists. Each test
 * works on a fresh copy of the camera samples, so removals leave the corpus alone. The kinds
 * reported by scan --json are the yardstick for the --kind option, and the main window's own
 * selection is compared with the same output. The other tests hold remove against scan: it must
 * report the very paths scan lists, in the same order, and leave other files byte for byte as they
 * were.
 */
#include "support/TestSupport.h"

#include "app/CommandIDs.h"
#include "app/MainComponentFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace
{
    juce::String quoted (const juce::File& file) { return TestSupport::shellQuote (file.getFullPathName()); }

    juce::String runCli (const juce::String& arguments, int* status = nullptr)
    {
        return TestSupport::run (TestSupport::shellQuote (LINTWICK_CLI_BINARY) + " " + arguments + " 2>/dev/null", status);
    }

    juce::StringArray linesOf (const juce::String& text)
    {
        auto lines = juce::StringArray::fromLines (text);
        // Drops the empty string that follows the final newline; false keeps lines made of spaces.
        lines.removeEmptyStrings (false);
        return lines;
    }

    /** The paths of lines whose first field is the path (scan) or the
        second (remove, after the outcome). */
    juce::StringArray pathsOf (const juce::String& output, int field)
    {
        juce::StringArray paths;

        for (const auto& line : linesOf (output))
        {
            // The empty last argument means no quote characters, so a quotation mark in a path is
            // taken as it stands.
            const auto fields = juce::StringArray::fromTokens (line, "\t", "");

            // With field 1 only lines that start with "removed" count, so failures are left out.
            // The tally "3 removed, 0 skipped, 0 failed" has no tab, hence one field, and drops
            // out by its size.
            if (fields.size() > field && (field == 0 || fields[0] == "removed"))
                paths.add (fields[field]);
        }

        return paths;
    }

    /** The camera samples, scanned as the window scans them. */
    class KindOption : public MainComponentFixture
    {
    protected:
        KindOption()
        {
            TestSupport::copyTree (TestSupport::corpusFolder().getChildFile ("jpg"), samples);
        }

        /** Path -> kind as scan --json names it, in the scan's order. */
        std::vector<std::pair<juce::String, juce::String>> kindsOfSamples()
        {
            // A vector of pairs and not a map, because the expected lists are built from it in
            // scan order and compared in that order.
            std::vector<std::pair<juce::String, juce::String>> kinds;

            for (const auto& line : linesOf (runCli ("scan --json " + quoted (samples))))
            {
                const auto parsed = juce::JSON::parse (line);
                kinds.emplace_back (parsed["path"].toString(), parsed["kind"].toString());
            }

            return kinds;
        }

        TestSupport::TemporaryFolder temp;
        const juce::File samples = temp / "samples";
    };
}

TEST_F (KindOption, ScanListsTheKindsAskedForAsTheWindowSeesThem)
{
    const auto kinds = kindsOfSamples();
    std::map<juce::String, int> perKind;

    for (const auto& entry : kinds)
        ++perKind[entry.second];

    // Guards against an empty comparison: a kind with no samples would make its cases pass with
    // nothing listed. Looking up a missing kind gives 0 and fails here.
    ASSERT_GT (perKind["cameraText"], 5);
    ASSERT_GT (perKind["blank"], 0);
    ASSERT_GT (perKind["written"], 2);

    struct Case { const char* option; std::set<juce::String> kindsListed; };

    // Comma lists and repeated options both add up, and the order in which kinds are named does
    // not change the order of the output. The option spells camera-text where the JSON says
    // cameraText.
    const Case cases[] = {
        { "--kind camera-text",                 { "cameraText" } },
        { "--kind blank",                       { "blank" } },
        { "--kind written",                     { "written" } },
        { "--kind camera-text,blank",           { "cameraText", "blank" } },
        { "--kind blank --kind written",        { "blank", "written" } },
        { "--kind written,camera-text,blank",   { "cameraText", "blank", "written" } },
    };

    for (const auto& c : cases)
    {
        juce::StringArray expected;

        for (const auto& [path, kind] : kinds)
            if (c.kindsListed.count (kind) != 0)
                expected.add (path);

        int status = -1;
        EXPECT_EQ (pathsOf (runCli ("scan " + juce::String (c.option) + " " + quoted (samples), &status), 0), expected) << c.option;
        EXPECT_EQ (status, 0) << c.option;
    }

    // The window's "Check Camera Text and Blanks Only" checks the same files.
    component->getDropComponent().addPaths (juce::StringArray (samples.getFullPathName()));
    // The scan goes on while the message loop runs. Not scanning is no proof of an end, since it
    // also holds before a scan starts; the entry count has to match as well.
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! model().isScanning() && model().getEntries().size() == kinds.size(); }, 60000));
    // False runs the command at once and not through the message queue, so the checked flags can
    // be read on the next lines.
    ASSERT_TRUE (component->getCommandManager().invokeDirectly (CommandIDs::checkCameraTextAndBlanksOnly, false));

    juce::StringArray checkedInTheWindow;

    for (const auto& entry : model().getEntries())
        if (entry.checked)
            checkedInTheWindow.add (entry.path);

    EXPECT_EQ (checkedInTheWindow, pathsOf (runCli ("scan --kind camera-text,blank " + quoted (samples)), 0));

    // Wrong usage in several forms: no value, an unknown kind, a list of nothing, an empty item
    // beside an unknown one, and the option on a command that does not take it. Each must print
    // nothing on standard output and exit with 2.
    for (const auto* wrong : { "scan --kind", "scan --kind camera /tmp", "scan --kind , /tmp", "scan --kind blank,,x /tmp",
                               "restore --kind blank" })
    {
        int status = -1;
        EXPECT_EQ (runCli (wrong, &status), "") << wrong;
        EXPECT_EQ (status, 2) << wrong;
    }
}

TEST_F (KindOption, RemoveTakesOutExactlyWhatScanListsAndKeepsWrittenCaptions)
{
    const auto listed = pathsOf (runCli ("scan --kind camera-text,blank " + quoted (samples)), 0);
    const auto written = pathsOf (runCli ("scan --kind written " + quoted (samples)), 0);
    ASSERT_FALSE (listed.isEmpty());
    ASSERT_FALSE (written.isEmpty());

    std::map<juce::String, juce::MemoryBlock> writtenBefore;

    // The bytes are taken before the removal, as the comparison at the end needs the untouched
    // state.
    for (const auto& path : written)
        writtenBefore[path] = TestSupport::bytesOf (juce::File (path));

    int status = -1;
    const auto removal = runCli ("remove --kind camera-text,blank --journal " + quoted (temp / "journal") + " " + quoted (samples), &status);
    EXPECT_EQ (status, 0) << removal;
    // The lists are compared in order, so the removal has to report its files in the order of the
    // scan as well as pick the same ones.
    EXPECT_EQ (pathsOf (removal, 1), listed) << removal;
    EXPECT_TRUE (removal.endsWith (juce::String (listed.size()) + " removed, 0 skipped, 0 failed\n")) << removal;

    // What is left is every written caption, byte for byte.
    EXPECT_EQ (pathsOf (runCli ("scan " + quoted (samples)), 0), written);

    for (const auto& [path, bytes] : writtenBefore)
        EXPECT_TRUE (TestSupport::bytesOf (juce::File (path)) == bytes) << path;
}

TEST_F (KindOption, RemoveSpeaksOfExactlyTheFilesScanLists)
{
    // A JPEG whose IFD0 offset points past its Exif block: the quick reader
    // leaves it to exiv2, which finds no description in it.
    const auto damaged = samples.getChildFile ("damaged-ifd-offset.jpg");
    auto bytes = TestSupport::bytesOf (TestSupport::corpusFolder().getChildFile ("jpg/exif-org/olympus-c960.jpg"));
    auto* data = static_cast<unsigned char*> (bytes.getData());
    const auto* exif = std::search (data, data + bytes.getSize(), "Exif\0\0", "Exif\0\0" + 6);
    ASSERT_NE (exif, data + bytes.getSize());
    // "II" marks little-endian TIFF data, in which the fourth byte of a number is its highest. In
    // big-endian data the byte changed below would be the lowest and the offset would hardly move.
    ASSERT_EQ (std::string (reinterpret_cast<const char*> (exif) + 6, 2), "II");
    // The TIFF header starts 6 bytes after "Exif" and holds the IFD0 offset in its bytes 4 to 7.
    // An offset of 8 becomes 0x7f000008, over two thousand million, while a JPEG segment ends
    // within 64 KiB.
    data[exif - data + 6 + 7] = 0x7f; // the offset's high byte
    ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto listed = pathsOf (runCli ("scan " + quoted (samples)), 0);
    ASSERT_FALSE (listed.contains (damaged.getFullPathName()));

    int status = -1;
    const auto removal = runCli ("remove --journal " + quoted (temp / "journal") + " " + quoted (samples), &status);
    auto lines = linesOf (removal);
    ASSERT_FALSE (lines.isEmpty());
    const auto tally = lines[lines.size() - 1];
    lines.remove (lines.size() - 1);

    juce::StringArray reported;
    int failed = 0;

    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        // Failures are counted and not refused: a listed file may fail, but it must still be
        // named. pathsOf would drop those lines, which is why they are split by hand here.
        EXPECT_TRUE (fields[0] == "removed" || fields[0] == "failed") << line;
        failed += fields[0] == "failed" ? 1 : 0;
        reported.add (fields[1]);
    }

    EXPECT_EQ (reported, listed) << removal;
    // With 40 files listed and 1 failure this expects "39 removed, 0 skipped, 1 failed", and the
    // exit status 1 below. With no failure the status is 0.
    EXPECT_EQ (tally, juce::String (listed.size() - failed) + " removed, 0 skipped, " + juce::String (failed) + " failed") << removal;
    EXPECT_EQ (status, failed == 0 ? 0 : 1);
    EXPECT_TRUE (TestSupport::bytesOf (damaged) == bytes) << "a file scan does not list is not touched";
}
