#include "ParallelDescriptionReader.h"

#include "DescriptionScan.h"
#include "LeadingBytes.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

/** Shared between the caller and the helper jobs; a helper that starts after
    the caller has moved on finds no work and only drops its reference. */
struct ParallelDescriptionReader::Batch
{
    Batch (std::vector<juce::String> pathsToRead, std::vector<HeldPath::FileInFolder> placesToRead,
           DescriptionScan::Settling settlingToUse, size_t foldersHeld)
        : paths (std::move (pathsToRead)),
          places (std::move (placesToRead)),
          settling (settlingToUse),
          folders (foldersHeld),
          entries (paths.size())
    {
    }

    /** Claims files until none is left; runs on the caller and on helpers.
        Only the caller passes its keepGoing: the helpers may outlive it. */
    void work (const std::function<bool()>* keepGoing = nullptr)
    {
        for (;;)
        {
            const auto index = next.fetch_add (1);

            if (index >= paths.size())
                return;

            if (keepGoing != nullptr && ! (*keepGoing)())
                cancelled = true;

            if (! cancelled.load())
                entries[index] = places[index].folder != nullptr ? DescriptionScan::readImage (paths[index], places[index], settling)
                                                                 : DescriptionScan::readImage (paths[index], settling);

            if (done.fetch_add (1) + 1 == paths.size())
                finished.signal();
        }
    }

    const std::vector<juce::String> paths;
    const std::vector<HeldPath::FileInFolder> places; ///< where each file is opened; no folder: by its path
    const DescriptionScan::Settling settling;
    const size_t folders; ///< how many folders its places hold open, at most
    std::vector<DescribedImage> entries;
    std::atomic<size_t> next { 0 }, done { 0 };
    std::atomic<bool> cancelled { false };
    juce::WaitableEvent finished { true };
};

/** The batches whose files are not all claimed yet, oldest first, and the
    helpers' loop over them. Shared with the helper jobs, which may outlive
    the reader for a moment. */
struct ParallelDescriptionReader::OpenBatches
{
    void push (std::shared_ptr<Batch> batch)
    {
        {
            const std::lock_guard<std::mutex> held (lock);
            batches.push_back (std::move (batch));
        }

        arrived.notify_all();
    }

    /** Once every file of the batch is claimed. */
    void retire (const std::shared_ptr<Batch>& batch)
    {
        const std::lock_guard<std::mutex> held (lock);

        if (! batches.empty() && batches.front() == batch)
            batches.pop_front();
    }

    /** The helpers leave once they hold no file. */
    void close()
    {
        {
            const std::lock_guard<std::mutex> held (lock);
            closed = true;
            batches.clear();
        }

        arrived.notify_all();
    }

    /** Runs on a helper job: reads files of the oldest open batch until the
        reader closes. */
    void help()
    {
        for (;;)
        {
            std::shared_ptr<Batch> batch;

            {
                std::unique_lock<std::mutex> held (lock);
                arrived.wait (held, [this] { return closed || ! batches.empty(); });

                if (closed)
                    return;

                batch = batches.front();
            }

            batch->work();
            retire (batch);
        }
    }

private:
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::shared_ptr<Batch>> batches;
    bool closed = false;
};

ParallelDescriptionReader::ParallelDescriptionReader (JobStarter helperStarter, int numHelperJobs,
                                                      std::function<bool()> shouldKeepGoing, ResultHandler handler,
                                                      DescriptionScan::Settling settlingOfUnsureFiles,
                                                      size_t filesPerBatch, size_t numBatchesAhead)
    : startHelper (std::move (helperStarter)),
      helperJobs (startHelper != nullptr ? juce::jmax (0, numHelperJobs) : 0),
      keepGoing (std::move (shouldKeepGoing)),
      onResult (std::move (handler)),
      settling (settlingOfUnsureFiles),
      batchSize (juce::jmax ((size_t) 1, filesPerBatch)),
      batchesAhead (numBatchesAhead),
      open (std::make_shared<OpenBatches>()),
      coldReadsBefore (LeadingBytesOfFile::coldReads())
{
    pending.reserve (batchSize);
    pendingPlaces.reserve (batchSize);
}

ParallelDescriptionReader::~ParallelDescriptionReader()
{
    cancelWaitingBatches();
    open->close();

    for (auto& reader : shareReaders)
        reader.join();
}

void ParallelDescriptionReader::cancelWaitingBatches()
{
    // Helpers may still hold waiting batches: they skip what is left.
    for (const auto& batch : waiting)
        batch->cancelled = true;
}

bool ParallelDescriptionReader::add (const juce::String& path)
{
    return add (path, {});
}

bool ParallelDescriptionReader::add (const juce::String& path, const HeldPath::FileInFolder& place)
{
    if (! readingAShare && place.folder != nullptr && place.folder->isOnRemoteFileSystem())
        startReadersForAShare();

    if (place.folder != nullptr && place.folder.get() != lastFolder)
    {
        lastFolder = place.folder.get();
        ++pendingFolders;
    }

    pending.push_back (path);
    pendingPlaces.push_back (place);

    if (pending.size() < batchSize)
        return true;

    queuePending();

    while (! waiting.empty() && (waiting.size() > batchesAhead || foldersWaiting > mostFoldersWaiting))
        if (! readOldestBatch())
            return false;

    return true;
}

bool ParallelDescriptionReader::finish()
{
    if (! pending.empty())
        queuePending();

    while (! waiting.empty())
        if (! readOldestBatch())
            return false;

    open->close();
    return true;
}

void ParallelDescriptionReader::startReadersForAShare()
{
    readingAShare = true;
    const auto count = readsInFlightOnAShare - 1 - helperJobs;

    for (int i = 0; i < count; ++i)
        shareReaders.emplace_back ([helped = open] { helped->help(); });

    // Files already fetched ahead are fetched; no more are.
    prefetcher.reset();
}

void ParallelDescriptionReader::queuePending()
{
    if (prefetcher != nullptr)
        prefetch (pending);

    auto batch = std::make_shared<Batch> (std::move (pending), std::move (pendingPlaces), settling, pendingFolders);
    foldersWaiting += pendingFolders;
    pendingFolders = 0;
    lastFolder = nullptr; // the next batch holds its first folder too
    pending.clear();
    pending.reserve (batchSize);
    pendingPlaces.clear();
    pendingPlaces.reserve (batchSize);

    // The helpers start on it now, while this thread walks on: they are
    // never left waiting for the walk. A one-file first batch gains
    // nothing from them.
    if (! helpersStarted)
    {
        helpersStarted = true;

        for (int i = 0; i < helperJobs && (size_t) i + 1 < batch->paths.size(); ++i)
            startHelper ([helped = open] { helped->help(); });
    }

    open->push (batch);
    waiting.push_back (std::move (batch));
}

bool ParallelDescriptionReader::readOldestBatch()
{
    const auto batch = std::move (waiting.front());
    waiting.pop_front();
    foldersWaiting -= batch->folders;

    const auto size = batch->paths.size();

    batch->work (&keepGoing);
    open->retire (batch);

    // Every file is claimed now; wait for the ones the helpers are reading,
    // telling them to skip the rest once this reading is no longer wanted.
    while (! batch->finished.wait (20))
        if (! keepGoing())
            batch->cancelled = true;

    if (batch->cancelled.load() || ! keepGoing())
    {
        cancelWaitingBatches();
        return false;
    }

    filesRead += size;

    for (size_t i = 0; i < size; ++i)
        if (batch->entries[i].description.isNotEmpty() || batch->entries[i].unconfirmed || batch->entries[i].unread.isNotEmpty())
            onResult (std::move (batch->entries[i]));

    // The disk is being waited for: fetch what waits, and all that follows,
    // ahead. Only batches that wait behind others gain from it. A warm page
    // cache still turns the odd first read away (a few in 10,000 here), and
    // fetching ahead for those would cost more than it saves.
    const auto coldReads = LeadingBytesOfFile::coldReads() - coldReadsBefore;

    if (prefetcher == nullptr && ! readingAShare && batchesAhead > 0 && coldReads > filesRead / 8)
    {
        prefetcher = std::make_unique<HeaderPrefetcher>();

        for (const auto& later : waiting)
            prefetch (later->paths);
    }

    return true;
}

void ParallelDescriptionReader::prefetch (const std::vector<juce::String>& paths)
{
    prefetcher->prefetch (paths);
    filesPrefetched += paths.size();
}
