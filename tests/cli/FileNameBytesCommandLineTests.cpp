/*
 * Runs the command line tool as a separate process on file names that are hard to print, and
 * checks that each path it prints turns back into the exact bytes on disk. The fixture writes the
 * same photo under each name, in a plain folder and again in a subfolder whose own name is not
 * valid UTF-8, and keeps the set of paths it wrote. Output is split into lines, then into
 * tab-separated fields, and only then unescaped, so an escaped tab or newline cannot be mistaken
 * for a separator. The tests compare the resulting sets of paths with the fixture's set, for scan,
 * remove, restore and the journal's history.
 */
#include "support/NativeNameSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace NativeNameSupport;

namespace
{
    /** Names whose printed form a script must be able to turn back into the
        very bytes on disk, each one unlike all the others. */
    struct Name
    {
        // Shown only in failure messages, since the bytes themselves may not print.
        const char* what;
        std::string bytes;
    };

    // The entries are chosen to collide if escaping is careless: the third is a literal backslash
    // followed by xe9, which would look just like the first if the byte were escaped but the
    // backslash were not.
    const Name names[] = {
        { "Latin-1",                                   "caf\xe9.jpg" },
        { "the same name in UTF-8",                    "caf\xc3\xa9.jpg" },
        { "a valid name that reads like an escape",    "caf\\xe9.jpg" },
        { "a lone continuation byte",                  "lone\x80.jpg" },
        { "0xFF and 0xFE",                             "x\xff\xfe.jpg" },
        { "the bytes of an encoded surrogate",         "\xed\xb2\x80.jpg" },
        { "a backslash",                               "back\\slash.jpg" },
        { "a right-to-left override",                  "\xe2\x80\xaegpj.exe.jpg" },
        { "a tab and a newline",                       "two\tfields\nlines.jpg" },
    };

    // 0xC4 opens a two-byte sequence and 0xD6 cannot continue it, so every path through this
    // folder is invalid UTF-8, even where the file's own name is valid.
    constexpr const char* subfolderName = "\xc4\xd6 archive";   // Latin-1 "ÄÖ archive"
    constexpr const char* description = "KONICA MINOLTA DIGITAL CAMERA";

    std::string cli() { return shellQuote (LINTWICK_CLI_BINARY); }

    std::vector<std::string> linesOf (const std::string& output)
    {
        std::vector<std::string> lines;
        EXPECT_TRUE (output.empty() || output.back() == '\n') << output;

        // A final newline ends the last line and starts no empty one: "a\nb\n" gives two lines,
        // and empty output gives none.
        for (size_t start = 0; start < output.size();)
        {
            const auto end = output.find ('\n', start);
            lines.push_back (output.substr (start, end - start));
            start = end == std::string::npos ? output.size() : end + 1;
        }

        return lines;
    }

    std::vector<std::string> fieldsOf (const std::string& line)
    {
        std::vector<std::string> fields;

        // Unlike linesOf, this keeps an empty last field: "a\t" gives two fields and an empty line
        // gives one, so a count of fields shows a missing or extra tab.
        for (size_t start = 0;;)
        {
            const auto end = line.find ('\t', start);
            fields.push_back (line.substr (start, end - start));

            if (end == std::string::npos)
                return fields;

            start = end + 1;
        }
    }

    /** The text output of lintwick-cli, one line per file: the unescaped
        path of each line, which must be a line the format allows. */
    std::vector<std::string> pathsInLines (const std::string& output, size_t pathField, size_t fieldsPerLine)
    {
        std::vector<std::string> paths;

        for (const auto& line : linesOf (output))
        {
            EXPECT_TRUE (isWellFormedUtf8 (line)) << line;
            // The override is valid UTF-8 and passes the check above, so it needs one of its own.
            EXPECT_EQ (line.find ("\xe2\x80\xae"), std::string::npos) << "a raw direction control: " << line;

            const auto fields = fieldsOf (line);

            // Skipping the line keeps the index below within range, as long as pathField is less
            // than fieldsPerLine; the other lines are still checked.
            if (fields.size() != fieldsPerLine)
            {
                ADD_FAILURE() << "not one file: " << line;
                continue;
            }

            bool ok = true;
            paths.push_back (unescapeField (fields[pathField], ok));
            EXPECT_TRUE (ok) << line;
        }

        return paths;
    }

    class FileNameBytes : public testing::Test
    {
    protected:
        void SetUp() override
        {
            sample = TestSupport::bytesOf (TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg"));
            sampleBytes.assign (static_cast<const char*> (sample.getData()), sample.getSize());
            ASSERT_GT (sample.getSize(), 0u);
            ASSERT_TRUE (makeFolder (folder));
            ASSERT_TRUE (makeFolder (folder + "/" + subfolderName));

            for (const auto& name : names)
            {
                // Nine names in two folders make 18 files.
                for (const auto& path : { folder + "/" + name.bytes, folder + "/" + subfolderName + "/" + name.bytes })
                {
                    ASSERT_TRUE (writeFile (path, sample)) << name.what;
                    files.insert (path);
                }
            }
        }

        std::string run (const std::string& arguments, int* status = nullptr) const
        {
            // The qualification is needed: a plain run would find this method and not the helper.
            // Error output is dropped so that only the lines meant for scripts are parsed.
            return NativeNameSupport::run (cli() + " " + arguments + " 2>/dev/null", status);
        }

        // Must stay ahead of folder and journal, whose initialisers use it. The journal lies
        // beside the folder, not in it, so scans and listings of the folder do not meet it.
        TestSupport::TemporaryFolder temp;
        const std::string folder = (temp / "names").getFullPathName().toStdString();
        const std::string journal = (temp / "journal").getFullPathName().toStdString();
        juce::MemoryBlock sample;
        std::string sampleBytes;
        std::set<std::string> files;
    };

    std::set<std::string> asSet (const std::vector<std::string>& paths)
    {
        return { paths.begin(), paths.end() };
    }
}

TEST_F (FileNameBytes, EveryPrintedPathReadsBackAsTheFileItStandsFor)
{
    int status = -1;
    const auto text = run ("scan " + shellQuote (folder), &status);
    EXPECT_EQ (status, 0);
    const auto listed = pathsInLines (text, 0, 2);
    // The set comparison below would hide a path printed twice; the count does not.
    EXPECT_EQ (listed.size(), files.size()) << text;
    EXPECT_EQ (asSet (listed), files) << text;

    // The JSON form: valid UTF-8, and a path that is not carries its bytes.
    const auto json = run ("scan --json " + shellQuote (folder), &status);
    EXPECT_EQ (status, 0);
    std::set<std::string> fromJson;

    for (const auto& line : linesOf (json))
    {
        EXPECT_TRUE (isWellFormedUtf8 (line)) << line;
        const auto parsed = juce::JSON::parse (juce::String (juce::CharPointer_UTF8 (line.c_str())));
        ASSERT_TRUE (parsed.isObject()) << line;
        EXPECT_EQ (parsed["description"].toString(), description);

        auto path = parsed["path"].toString().toStdString();

        if (parsed.hasProperty ("pathBytes"))
        {
            juce::MemoryOutputStream decoded;
            ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, parsed["pathBytes"].toString())) << line;
            const std::string bytes (static_cast<const char*> (decoded.getData()), decoded.getDataSize());
            // Of the 18 paths, four names in the top folder and all nine in the subfolder are
            // invalid, given a temporary folder whose own path is valid UTF-8.
            EXPECT_FALSE (isWellFormedUtf8 (bytes)) << "pathBytes only where the path cannot say it: " << line;
            path = bytes;
        }

        fromJson.insert (path);
    }

    EXPECT_EQ (fromJson, files) << json;

    // Each file named on the command line by its bytes is that one file.
    for (const auto& file : files)
    {
        const auto one = pathsInLines (run ("scan " + shellQuote (file)), 0, 2);
        ASSERT_EQ (one.size(), 1u) << file;
        EXPECT_EQ (one[0], file);
    }
}

TEST_F (FileNameBytes, RemoveAndRestoreActOnTheTrueFiles)
{
    int status = -1;
    const auto removed = run ("remove --journal " + shellQuote (journal) + " " + shellQuote (folder), &status);
    EXPECT_EQ (status, 0) << removed;

    auto lines = linesOf (removed);
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.back(), std::to_string (files.size()) + " removed, 0 skipped, 0 failed");
    // The summary is not a file line and would fail the field count, so it goes before the rest is
    // joined again for pathsInLines.
    lines.pop_back();

    std::string joined;

    for (const auto& line : lines)
        joined += line + "\n";

    // The path is the second field here; in a scan it is the first.
    EXPECT_EQ (asSet (pathsInLines (joined, 1, 2)), files) << removed;

    for (const auto& file : files)
    {
        EXPECT_EQ (exiv2Description (file), "") << file;
        EXPECT_NE (readFile (file), sampleBytes) << file;
    }

    // No file appeared under another name, and none went.
    std::set<std::string> onDisk;

    for (const auto& name : namesIn (folder))
        if (name != subfolderName)
            onDisk.insert (folder + "/" + name);

    for (const auto& name : namesIn (folder + "/" + subfolderName))
        onDisk.insert (folder + "/" + subfolderName + "/" + name);

    // Equality works both ways: a leftover temporary or a renamed file would be extra, a lost one
    // missing.
    EXPECT_EQ (onDisk, files);

    // The journal names them truly: each comes back byte for byte, the
    // subfolder by its own path.
    const auto some = run ("restore --journal " + shellQuote (journal) + " " + shellQuote (folder + "/" + subfolderName), &status);
    EXPECT_EQ (status, 0) << some;
    EXPECT_EQ (linesOf (some).back(), std::to_string (std::size (names)) + " restored, 0 skipped, 0 failed");

    const auto rest = run ("restore --journal " + shellQuote (journal), &status);
    EXPECT_EQ (status, 0) << rest;
    // The subfolder's nine files are already back from the first restore, so this one, given no
    // path, restores the other nine and skips those.
    EXPECT_EQ (linesOf (rest).back(), std::to_string (std::size (names)) + " restored, "
                                          + std::to_string (std::size (names)) + " skipped, 0 failed");

    for (const auto& file : files)
        EXPECT_EQ (readFile (file), sampleBytes) << file;

    // The history names the folder they all lie in, and each file of the
    // removal, as truly.
    const auto history = linesOf (run ("restore --list --journal " + shellQuote (journal)));
    // The one removal is listed, and the two restores add no lines of their own.
    ASSERT_EQ (history.size(), 1u);
    const auto fields = fieldsOf (history[0]);
    ASSERT_EQ (fields.size(), 5u) << history[0];
    bool ok = true;
    EXPECT_EQ (unescapeField (fields[4], ok), folder);
    EXPECT_TRUE (ok);

    // The first field of the history line is what --run takes to pick out that removal.
    const auto filesOfRun = run ("restore --list --run " + shellQuote (fields[0]) + " --journal " + shellQuote (journal), &status);
    EXPECT_EQ (status, 0);
    EXPECT_EQ (asSet (pathsInLines (filesOfRun, 1, 2)), files) << filesOfRun;
}
