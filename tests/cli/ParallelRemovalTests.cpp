#include "support/TestSupport.h"

#include "metadata/DescriptionRemoval.h"
#include "metadata/ExivLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <map>
#include <thread>
#include <sys/stat.h>
#include <utime.h>

/* lintwick-cli remove runs on every core in a process of its own: each run
   meets exiv2 afresh, and a run can be killed. */

namespace
{
    const std::vector<const char*> describedSamples {
        "jpg/WWL_(Polaroid)_ION230.jpg", "jpg/Nikon_COOLPIX_P1.jpg", "jpg/long_description.jpg",
        "jpg/xmp/BlueSquare.jpg", "jpg/Konica_Minolta_DiMAGE_Z3.jpg", "jpg/Samsung_Digimax_i50_MP3.jpg",
        "jpg/exif-org/sanyo-vpcg250.jpg", "jpg/exif-org/olympus-c960.jpg", "jpg/gps/DSCN0029.jpg",
        "jpg/exif-org/nikon-e950.jpg", "jpg/tests/33-type_error.jpg", "jpg/xmp/no_exif.jpg",
        "jpg/tests/45-gps_ifd.jpg", "jpg/hdr/canon_hdr_YES.jpg"
    };

    /** Copies of the described samples in two folders; returns, for every
        copy, the sample it was copied from. */
    std::map<juce::String, const char*> makeCopies (const juce::File& root, int copiesPerSample)
    {
        // Values are the pointers held in describedSamples, not copies of the text, so they can
        // serve as keys of a map by pointer later on.
        std::map<juce::String, const char*> copies;

        for (int copy = 0; copy < copiesPerSample; ++copy)
        {
            const auto folder = root.getChildFile (copy % 2 == 0 ? "even" : "odd");
            folder.createDirectory();

            for (const auto* sample : describedSamples)
            {
                // The copy number keeps names apart within a folder: copies 0 and 2 of a.jpg
                // become even/0-a.jpg and even/2-a.jpg. The mode set below makes the copy writable
                // for its owner, whatever the mode of the sample.
                const auto file = folder.getChildFile (juce::String (copy) + "-" + juce::File (sample).getFileName());
                EXPECT_TRUE (TestSupport::corpusFolder().getChildFile (sample).copyFileTo (file));
                ::chmod (file.getFullPathName().toRawUTF8(), 0644);
                copies[file.getFullPathName()] = sample;
            }
        }

        return copies;
    }

    /** Each sample's bytes with exactly its description removed, as one
        removal of one file makes them. */
    std::map<juce::String, juce::MemoryBlock> removedVersions()
    {
        // Comes before the first removal in this process, which works through exiv2 here and not
        // through the command line program.
        ExivLibrary::initialise();
        TestSupport::TemporaryFolder temp;
        std::map<juce::String, juce::MemoryBlock> versions;

        for (const auto* sample : describedSamples)
        {
            const auto file = temp / juce::File (sample).getFileName();
            EXPECT_TRUE (TestSupport::corpusFolder().getChildFile (sample).copyFileTo (file));
            ::chmod (file.getFullPathName().toRawUTF8(), 0644);

            const auto result = DescriptionRemoval::removeFrom (file.getFullPathName());
            EXPECT_EQ (result.outcome, DescriptionRemoval::Outcome::removed) << sample << ": " << result.reason;
            // The exiv2 program confirms the removal independently, so the reference does not rest
            // on the code under test alone.
            EXPECT_EQ (TestSupport::exiv2CliDescription (file), "") << sample;
            versions[sample] = TestSupport::bytesOf (file);
        }

        return versions;
    }

    juce::StringArray leftoversBelow (const juce::File& root)
    {
        juce::StringArray names;

        // Searches subfolders too, for hidden names with the marker .lintwick- in them, which the
        // removal's named temporary files carry.
        for (const auto& file : root.findChildFiles (juce::File::findFiles, true, ".*.lintwick-*"))
            names.add (file.getFullPathName());

        return names;
    }

    juce::String cliRemove (const juce::File& folder, int* exitCode = nullptr)
    {
        return TestSupport::run (TestSupport::shellQuote (LINTWICK_CLI_BINARY) + " remove "
                                     + TestSupport::shellQuote (folder.getFullPathName()) + " 2>/dev/null",
                                 exitCode);
    }
}

TEST (ParallelRemoval, EveryRunGivesTheSameLines)
{
    // Files that hold XMP among them: a fresh process meets their namespaces
    // for the first time on several threads at once.
    std::vector<juce::StringArray> runs;

    for (int run = 0; run < 3; ++run)
    {
        TestSupport::TemporaryFolder temp;
        // 14 samples times 4 copies make 56 files, 28 in each of the two folders.
        const auto copies = makeCopies (temp.get(), 4);

        int exitCode = -1;
        // Each run has a temporary folder of its own, so its path is replaced by ROOT to make the
        // lines comparable between runs.
        auto lines = juce::StringArray::fromLines (cliRemove (temp.get(), &exitCode).replace (temp.get().getFullPathName(), "ROOT"));
        lines.removeEmptyStrings();

        EXPECT_EQ (exitCode, 0) << lines.joinIntoString ("\n");
        EXPECT_EQ (lines[lines.size() - 1], juce::String (copies.size()) + " removed, 0 skipped, 0 failed");
        runs.push_back (lines);
    }

    // Whole lists are compared, so the order of the lines must not depend on which thread finishes
    // first.
    EXPECT_EQ (runs[1], runs[0]);
    EXPECT_EQ (runs[2], runs[0]);
}

TEST (ParallelRemoval, AKillLeavesEveryPhotoOldOrNewAndTheNextRunCleansUp)
{
    const auto removed = removedVersions();

    std::map<const char*, juce::MemoryBlock> originals;

    for (const auto* sample : describedSamples)
        originals[sample] = TestSupport::bytesOf (TestSupport::corpusFolder().getChildFile (sample));

    struct Moment
    {
        const char* name;
        std::function<bool()> hasCome;
    };

    // The command line keeps a journal, so it writes the changed bytes into
    // each file itself, after the batch's records are on disk.
    TestSupport::TemporaryFolder journalFolder;
    const auto journal = journalFolder / "journal";
    // The files' change times before the run: a file written in place
    // keeps its inode, and which file the run writes first depends on how
    // its threads meet.
    std::map<juce::String, timespec> changeTimes;

    const Moment moments[] = {
        { "once the first records are in the journal",
          [&journal]
          {
              return journal.loadFileAsString().contains ("\"type\": \"file\"");
          } },
        { "once the first files are written",
          [&changeTimes]
          {
              return std::any_of (changeTimes.begin(), changeTimes.end(), [] (const auto& file)
              {
                  struct stat now {};
                  return ::stat (file.first.toRawUTF8(), &now) == 0
                      && (now.st_ctim.tv_sec != file.second.tv_sec || now.st_ctim.tv_nsec != file.second.tv_nsec);
              });
          } },
    };

    for (const auto& moment : moments)
    {
        SCOPED_TRACE (moment.name);
        TestSupport::TemporaryFolder temp;
        // Enough files that a run on many cores is still going some
        // batches after its first rename (420 were all done by then on 15).
        const auto copies = makeCopies (temp.get(), 120);
        changeTimes.clear();

        for (const auto& copy : copies)
        {
            struct stat info {};
            ASSERT_EQ (::stat (copy.first.toRawUTF8(), &info), 0);
            changeTimes[copy.first] = info.st_ctim;
        }

        juce::ChildProcess cli;
        journal.deleteFile();
        ASSERT_TRUE (cli.start (juce::StringArray { "/bin/sh", "-c",
                                                    "exec " + TestSupport::shellQuote (LINTWICK_CLI_BINARY) + " remove --journal "
                                                        + TestSupport::shellQuote (journal.getFullPathName()) + " "
                                                        + TestSupport::shellQuote (temp.get().getFullPathName()) + " >/dev/null 2>&1" },
                                0));

        const auto caught = TestSupport::runMessageLoopUntil ([&]
        {
            return ! cli.isRunning() || moment.hasCome();
        }, 30000) && cli.isRunning();

        ASSERT_TRUE (cli.kill());
        cli.waitForProcessToFinish (10000);
        ASSERT_TRUE (caught) << "the run ended before the moment came";

        int untouched = 0, done = 0, halfWritten = 0;

        for (const auto& [path, sample] : copies)
        {
            const auto bytes = TestSupport::bytesOf (juce::File (path));

            if (bytes == originals[sample])
                ++untouched;
            else if (bytes == removed.at (sample))
                ++done;
            else
                ++halfWritten;
        }

        // A kill between two spans of a file leaves it half written, for
        // the next run to mend: at most one file a thread.
        EXPECT_GT (untouched, 0) << "killed after the run";
        EXPECT_LE (halfWritten, (int) std::thread::hardware_concurrency() + 1);
        EXPECT_EQ (untouched + done + halfWritten, (int) copies.size());
        std::cout << "killed " << moment.name << ": " << done << " files new, " << untouched << " old, "
                  << leftoversBelow (temp.get()).size() << " temporary files left\n";

        // What the kill left is cleaned up by a later run once it is stale.
        for (const auto& leftover : leftoversBelow (temp.get()))
        {
            const auto longAgo = ::time (nullptr) - 3600;
            const struct utimbuf times { longAgo, longAgo };
            ::utime (leftover.toRawUTF8(), &times);
        }

        int exitCode = -1;
        TestSupport::run (TestSupport::shellQuote (LINTWICK_CLI_BINARY) + " remove --journal " + TestSupport::shellQuote (journal.getFullPathName())
                              + " " + TestSupport::shellQuote (temp.get().getFullPathName()) + " >/dev/null 2>&1",
                          &exitCode);
        EXPECT_EQ (exitCode, 0);
        EXPECT_TRUE (leftoversBelow (temp.get()).isEmpty()) << leftoversBelow (temp.get()).joinIntoString ("\n");

        for (const auto& [path, sample] : copies)
            EXPECT_TRUE (TestSupport::bytesOf (juce::File (path)) == removed.at (sample)) << path;
    }
}
