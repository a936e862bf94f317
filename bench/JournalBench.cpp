// What the undo journal costs a removal, on the files of a folder: the
// SHA-256 of each file's bytes (a removal hashes the old and the new
// version), and appending and flushing one record per described file, as
// the removal does before each file changes: from one thread, and from two
// threads sharing flushes as a parallel run would; and beginning a run on a
// journal that holds earlier ones. Records are made from the files' real
// in-place erasure. Prints one line per figure.
//
// Usage: lintwick-journal-bench FOLDER JOURNAL_FILE

#include "containers/DescriptionEntryEraser.h"
#include "metadata/ExivContainerKind.h"
#include "metadata/ExivLibrary.h"
#include "metadata/RemovalJournal.h"

#include <iostream>
#include <thread>

namespace
{
    using Bytes = std::vector<char>;

    double secondsSince (double startMs) { return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0; }

    std::vector<JournalRecord> recordsFor (const juce::Array<juce::File>& files, juce::int64& bytesHashed, double& hashSeconds)
    {
        std::vector<JournalRecord> records;
        bytesHashed = 0;
        hashSeconds = 0;

        for (const auto& file : files)
        {
            juce::MemoryBlock block;

            if (! file.loadFileAsData (block))
                continue;

            const Bytes before (static_cast<const char*> (block.getData()), static_cast<const char*> (block.getData()) + block.getSize());
            const auto type = Exiv2::ImageFactory::getType (reinterpret_cast<const Exiv2::byte*> (before.data()), (long) before.size());
            const auto after = DescriptionEntryEraser::withoutDescriptionEntry (before, ExivLibrary::containerKindOf (type));

            if (! after || after->size() != before.size())
                continue;

            const auto start = juce::Time::getMillisecondCounterHiRes();
            auto record = JournalRecord::ofRemoval (file.getFullPathName(), Bytes (32, ' '), 2, before, *after,
                                                    JournalRecord::Method::inPlace);
            hashSeconds += secondsSince (start);
            bytesHashed += (juce::int64) (before.size() + after->size());
            records.push_back (std::move (record));
        }

        return records;
    }

    /** Appends and flushes every record from the given number of threads;
        returns the seconds it took. */
    double appendAndFlush (const juce::File& journalFile, const std::vector<JournalRecord>& records, int threads)
    {
        journalFile.deleteFile();
        RemovalJournal journal (journalFile);

        if (! journal.beginRun())
        {
            std::cerr << journal.getError() << "\n";
            return -1;
        }

        const auto start = juce::Time::getMillisecondCounterHiRes();
        std::vector<std::thread> workers;

        for (int t = 0; t < threads; ++t)
            workers.emplace_back ([&, t]
            {
                for (auto i = (size_t) t; i < records.size(); i += (size_t) threads)
                    if (! journal.append (records[i]) || ! journal.sync())
                        std::cerr << journal.getError() << "\n";
            });

        for (auto& worker : workers)
            worker.join();

        return secondsSince (start);
    }

    /** Fills the journal with the given number of runs of every record,
        then returns the seconds a new run takes to begin on it: what every
        removal pays before its first file, once the journal has a history. */
    double beginRunAfter (const juce::File& journalFile, const std::vector<JournalRecord>& records, int earlierRuns)
    {
        journalFile.deleteFile();

        for (int run = 0; run < earlierRuns; ++run)
        {
            RemovalJournal journal (journalFile);

            if (! journal.beginRun())
                return -1;

            for (const auto& record : records)
                journal.append (record);

            if (! journal.sync())
                return -1;
        }

        RemovalJournal journal (journalFile);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        return journal.beginRun() ? secondsSince (start) : -1;
    }
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "Usage: lintwick-journal-bench FOLDER JOURNAL_FILE\n";
        return 2;
    }

    ExivLibrary::initialise();
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File journalFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));

    juce::int64 bytesHashed = 0;
    double hashSeconds = 0;
    const auto records = recordsFor (folder.findChildFiles (juce::File::findFiles, true, "*"), bytesHashed, hashSeconds);

    if (records.empty())
    {
        std::cerr << "no file in " << folder.getFullPathName() << " is erased in place\n";
        return 1;
    }

    const auto count = (double) records.size();
    std::cout << "records: " << records.size() << " files erased in place\n";
    std::cout << "SHA-256 and regions: " << juce::String ((double) bytesHashed / (1024.0 * 1024.0) / hashSeconds, 1)
              << " MiB/s (" << juce::String (hashSeconds * 1000.0 / count, 3) << " ms per file)\n";

    for (const auto threads : { 1, 2 })
    {
        const auto seconds = appendAndFlush (journalFile, records, threads);
        std::cout << "append and flush, " << threads << (threads == 1 ? " thread: " : " threads: ")
                  << juce::roundToInt (count / seconds) << " records/s (" << juce::String (seconds * 1000.0 / count, 3)
                  << " ms per file), " << journalFile.getSize() / (juce::int64) records.size() << " bytes per record\n";
    }

    // 19 earlier runs fill the journal to just below its limit of runs;
    // with 20, beginning the next one drops the oldest.
    for (const auto earlierRuns : { 5, 19, 20 })
    {
        const auto seconds = beginRunAfter (journalFile, records, earlierRuns);
        std::cout << "beginning a run on a journal of " << earlierRuns << " earlier runs of these records ("
                  << juce::String ((double) journalFile.getSize() / (1024.0 * 1024.0), 1) << " MiB after it): "
                  << juce::String (seconds * 1000.0, 1) << " ms\n";
    }

    journalFile.deleteFile();
    return 0;
}
