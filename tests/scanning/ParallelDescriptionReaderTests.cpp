/*
 * Checks that reading descriptions from many files on several threads gives the same entries in
 * the same order as reading them one after another, and that the reader's side effects stay
 * bounded. A mixed set of 300 files is written to a temporary folder, passed to a reader by add()
 * and finish(), and the path and entry pairs it hands back are compared with a reference or with
 * another run. Other tests lower the process's descriptor limit, drop files from the page cache,
 * or end the reading early. Cold and warm reads are told apart by evicting pages first, so the
 * order of scans and evictions matters. The last test uses a FIFO with a blocked writer to detect
 * a forbidden open.
 */
#include "JpegFixture.h"
#include "ScanTestSupport.h"

#include "metadata/ExivLibrary.h"
#include "scanning/DescriptionScan.h"
#include "scanning/HeaderPrefetcher.h"
#include "scanning/LeadingBytes.h"
#include "scanning/ParallelDescriptionReader.h"
#include "threads/WorkerPool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using ScanTestSupport::TemporaryFolder;

namespace
{
    using Results = std::vector<std::pair<juce::String, juce::String>>;

    /** What the listing takes from a described file: description, tags, kind. */
    juce::String entryOf (const DescribedImage& image)
    {
        // The strings are quoted so that an empty tag still shows in a failure message, and the
        // two enums are compared by number.
        return image.description + " | make \"" + image.tags.make + "\" | model \"" + image.tags.model + "\" | software \"" + image.tags.software + "\" | kind " + juce::String ((int) image.kind) + "/" + juce::String ((int) image.kindSource);
    }

    /** A few hundred files: camera samples, copies of them, hand-made JPEGs
        settled by the quick reader, and files that are not images. */
    juce::StringArray mixedFiles (const TemporaryFolder& temp)
    {
        juce::StringArray paths;
        const auto samples = ScanTestSupport::cameraSamples().findChildFiles (juce::File::findFiles, true, "*");

        // Every third file is hand-made, so 100 of the 300 are, and the others cycle through the
        // samples: with 40 samples, f41 would be a copy of samples[1]. The names have no
        // extension, so nothing can be told from them.
        for (int i = 0; i < 300; ++i)
        {
            const auto file = temp / ("f" + juce::String (i));

            if (i % 3 == 0)
            {
                // The text carries its own NUL because Entry::ascii takes the count from the
                // string's size: "picture 3" is 9 characters, counted as 10. The number makes each
                // text unique, so a swapped result shows up as a difference.
                const auto text = "picture " + std::to_string (i) + std::string (1, '\0');
                ScanTestSupport::writeBytes (file, JpegFixture::jpeg ({ JpegFixture::exifSegment (JpegFixture::describedTiff (text).build()),
                                                                        JpegFixture::imageData() }));
            }
            else
            {
                samples[i % samples.size()].copyFileTo (file);
            }

            paths.add (file.getFullPathName());
        }

        return paths;
    }

    // Runs one complete read with the given settings. Only unreadable files are filtered out here,
    // while the reference keeps only files with a description, so the two agree only if the reader
    // itself holds back images without one.
    Results readAll (const juce::StringArray& paths, WorkerPool& pool, int helpers, size_t batchSize, size_t batchesAhead)
    {
        Results results;
        ParallelDescriptionReader reader (pool.starter(), helpers, [] { return true; },
                                          [&] (DescribedImage&& image)
                                          {
                                              // Files that are not images come too, to be named where asked.
                                              if (image.unread.isEmpty())
                                                  results.emplace_back (image.path, entryOf (image));
                                          },
                                          DescriptionScan::Settling::everyFile, batchSize, batchesAhead);

        for (const auto& path : paths)
            EXPECT_TRUE (reader.add (path));

        // The results are complete only after finish(), as the last batch may be partly filled.
        // The file count covers all paths, including those that gave no result.
        EXPECT_TRUE (reader.finish());
        EXPECT_EQ (reader.getFilesRead(), (size_t) paths.size());
        return results;
    }
}

TEST (ParallelDescriptionReader, ResultsAndOrderDoNotDependOnThreadsBatchesOrLookAhead)
{
    ExivLibrary::initialise();
    TemporaryFolder temp;
    const auto paths = mixedFiles (temp);

    // The reference: every file read by exiv2 alone, one after the other.
    Results expected;

    for (const auto& path : paths)
        if (const auto image = DescriptionScan::readImageWithExiv2 (path); image.description.isNotEmpty())
            expected.emplace_back (path, entryOf (image));

    // The hand-made files can supply at most 100 entries, so a larger number proves that camera
    // samples take part in the comparison too.
    ASSERT_GT (expected.size(), 100u);

    WorkerPool pool (3);

    // The rows cover the extremes: no helpers with batches of one and nothing ahead, as many
    // helpers as the pool has threads, and all 300 files in a single batch. Batches of 7 leave a
    // short last one, 42 full batches making 294 files and 6 remaining.
    const struct
    {
        int helpers;
        size_t batchSize, batchesAhead;
    } settings[] = { { 0, 1, 0 }, { 2, 64, 4 }, { 3, 5, 3 }, { 2, 7, 0 }, { 1, 300, 1 } };

    for (const auto& s : settings)
    {
        SCOPED_TRACE (juce::String (s.helpers) + " helpers, batches of " + juce::String ((int) s.batchSize)
                      + ", " + juce::String ((int) s.batchesAhead) + " ahead");
        // The vectors are compared element by element, so a result in the wrong place fails as
        // surely as a wrong one.
        EXPECT_EQ (readAll (paths, pool, s.helpers, s.batchSize, s.batchesAhead), expected);
    }
}

TEST (ParallelDescriptionReader, ATreeOfOneFileFoldersDoesNotRunOutOfDescriptors)
{
    // Each waiting file holds its folder open: with batches far ahead, a
    // tree of small folders would hold more folders than a process may
    // open, and its files would be reported unreadable.
    ExivLibrary::initialise();
    TemporaryFolder temp;
    constexpr int folders = 1500;
    const auto described = JpegFixture::jpeg ({ JpegFixture::exifSegment (JpegFixture::describedTiff (std::string ("in a folder of its own") + '\0').build()),
                                                 JpegFixture::imageData() });

    for (int i = 0; i < folders; ++i)
    {
        const auto folder = temp / ("f" + juce::String (i));
        ASSERT_TRUE (folder.createDirectory());
        ScanTestSupport::writeBytes (folder.getChildFile ("photo.jpg"), described);
    }

    rlimit before {};
    ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &before), 0);
    rlimit tight = before;
    // Only the soft limit is lowered, which lets an ordinary process raise it again afterwards.
    // The minimum keeps a limit that is already below 512, since a larger value could exceed the
    // hard limit. With 1500 folders, holding all of them open would need almost three times what
    // is allowed.
    tight.rlim_cur = std::min<rlim_t> (before.rlim_cur, 512);
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &tight), 0);

    std::vector<DescribedImage> entries;
    std::vector<UnreadPath> unread;
    // The outcome is kept in variables and checked after the old limit is back. An ASSERT before
    // that point would return early and leave the whole process, later tests included, with the
    // tight limit.
    bool finished = false;

    {
        WorkerPool pool (4);
        finished = DescriptionScan::scanPaths ({ temp.get().getFullPathName() }, entries, [] { return true; }, pool.starter(), pool.getNumThreads(),
                                               nullptr, DescriptionScan::Settling::everyFile, &unread);
    }

    ::setrlimit (RLIMIT_NOFILE, &before);

    EXPECT_TRUE (finished);
    EXPECT_EQ (entries.size(), (size_t) folders);

    for (const auto& path : unread)
        ADD_FAILURE() << path.path << ": " << path.reason;
}

namespace
{
    /** Drops a file's pages from the page cache, so that the next read of it
        has to wait for the disk (no root needed, unlike drop_caches). */
    void evictFromPageCache (const juce::String& path)
    {
        // The data is flushed first because POSIX_FADV_DONTNEED leaves dirty pages in the cache,
        // and these files have often just been written. A length of 0 means up to the end of the
        // file.
        const auto descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_GE (descriptor, 0);
        ::fdatasync (descriptor);
        ::posix_fadvise (descriptor, 0, 0, POSIX_FADV_DONTNEED);
        ::close (descriptor);
    }
}

TEST (LeadingBytesOfFile, CountsFirstReadsThatWaitForTheDisk)
{
    TemporaryFolder temp;
    const auto file = temp / "sample.jpg";
    ASSERT_TRUE (ScanTestSupport::cameraSamples().getChildFile ("jpg/Reconyx_HC500_Hyperfire.jpg").copyFileTo (file));
    const auto expected = ScanTestSupport::readBytes (file);
    ASSERT_GT (expected.size(), LeadingBytesOfFile::firstReadSize);

    const auto readAndCount = [&]
    {
        // The counter is shared by all instances, so only the difference across this one read says
        // anything.
        const auto before = LeadingBytesOfFile::coldReads();
        LeadingBytesOfFile bytes (file.getFullPathName().toStdString());
        EXPECT_TRUE (bytes.isOpen());
        const auto* data = bytes.leading (LeadingBytesOfFile::firstReadSize);
        EXPECT_TRUE (data != nullptr && std::memcmp (data, expected.data(), LeadingBytesOfFile::firstReadSize) == 0);
        return LeadingBytesOfFile::coldReads() - before;
    };

    evictFromPageCache (file.getFullPathName());
    EXPECT_EQ (readAndCount(), 1u);
    EXPECT_EQ (readAndCount(), 0u); // now cached
}

TEST (ParallelDescriptionReader, FetchesAheadOnlyOnceTheDiskIsWaitedFor)
{
    ExivLibrary::initialise();
    TemporaryFolder temp;
    const auto paths = mixedFiles (temp);
    WorkerPool pool (2);

    const auto scan = [&] (size_t& prefetched)
    {
        Results results;
        ParallelDescriptionReader reader (pool.starter(), 2, [] { return true; },
                                          [&] (DescribedImage&& image)
                                          {
                                              if (image.unread.isEmpty())
                                                  results.emplace_back (image.path, entryOf (image));
                                          },
                                          DescriptionScan::Settling::everyFile, 16, 4);

        for (const auto& path : paths)
            reader.add (path);

        reader.finish();
        prefetched = reader.getFilesPrefetched();
        return results;
    };

    size_t prefetchedWarm = 0, prefetchedCold = 0;
    // The warm scan must come first, while the pages of the files just written are still cached;
    // the eviction below then makes the same files cold.
    const auto warm = scan (prefetchedWarm);

    for (const auto& path : paths)
        evictFromPageCache (path);

    const auto cold = scan (prefetchedCold);

    EXPECT_EQ (prefetchedWarm, 0u);
    EXPECT_GT (prefetchedCold, 0u);
    // Fetching ahead may change the timing, but not the entries or their order.
    EXPECT_EQ (cold, warm);
}

TEST (ParallelDescriptionReader, StopsReadingOnceNoLongerWanted)
{
    ExivLibrary::initialise();
    TemporaryFolder temp;
    const auto paths = mixedFiles (temp);
    ASSERT_GT (paths.size(), (size_t) 64);

    WorkerPool pool (2);
    size_t results = 0;

    // The reading is wanted for two batches only. Asking by what has been
    // handed on, not by how often keepGoing was asked, keeps the test from
    // depending on how the files were shared between the threads.
    std::unique_ptr<ParallelDescriptionReader> reader;
    // The pointer is declared before the reader is made so that the lambda can ask the reader
    // about itself. This holds only while keepGoing is not called during construction, when the
    // pointer is still null. With batches of 16, the answer is yes at 0 and 16 files read and no
    // at 32.
    reader = std::make_unique<ParallelDescriptionReader> (pool.starter(), 2, [&] { return reader->getFilesRead() < 32; },
                                                          [&] (DescribedImage&&) { ++results; },
                                                          DescriptionScan::Settling::everyFile, 16, 3);
    bool stopped = false;

    for (const auto& path : paths)
        if (! reader->add (path))
        {
            stopped = true;
            break;
        }

    // The stop may show in a refused add() or, if all paths were accepted, in finish(), which is
    // called only in that case.
    EXPECT_TRUE (stopped || ! reader->finish());
    // Batches already accepted ahead must not be counted as read, so the number is exactly two
    // batches. The results may be fewer, as not every file has to yield one.
    EXPECT_EQ (reader->getFilesRead(), (size_t) 32);
    EXPECT_LE (results, (size_t) 32);
}

TEST (HeaderPrefetcher, NeverOpensWhatIsNotAPlainFile)
{
    TemporaryFolder temp;
    const auto fifo = temp / "fifo";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // A writer blocks until someone opens the FIFO for reading; opening it
    // would also block a reader without a writer, or steal a writer's data.
    std::atomic<bool> writerGotThrough { false };
    // No ASSERT may stand between here and the join: an early return would destroy a joinable
    // std::thread, which ends the program.
    std::thread writer ([&]
    {
        const auto descriptor = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
        // Set whether the open succeeded or failed, so it stays false only while the writer is
        // still blocked.
        writerGotThrough = true;

        if (descriptor >= 0)
            ::close (descriptor);
    });

    // Gives the writer time to reach its blocking open before the prefetcher sees the path.
    juce::Thread::sleep (100);

    // The FIFO, a folder and a missing path come first, so they are queued ahead of the 500 plain
    // entries that keep the queue long.
    std::vector<juce::String> paths { fifo.getFullPathName(), temp.get().getFullPathName(), (temp / "missing").getFullPathName() };

    for (int i = 0; i < 500; ++i)
        paths.push_back (ScanTestSupport::cameraSamples().getChildFile ("jpg/Canon_40D.jpg").getFullPathName());

    {
        HeaderPrefetcher prefetcher (4, 16384);
        prefetcher.prefetch (paths);
        HeaderPrefetcher::adviseReadAhead (fifo.getFullPathName(), 4096);
        juce::Thread::sleep (200);
    } // stops with work possibly still queued

    EXPECT_FALSE (writerGotThrough.load());

    // Let the writer go.
    const auto reader = ::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The non-blocking open above returns at once and releases the writer. The descriptor is
    // closed only after the join, so a reader is present until the writer is done.
    writer.join();
    ::close (reader);
}
