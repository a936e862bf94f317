#pragma once

#include "DescriptionScan.h"
#include "HeaderPrefetcher.h"
#include "threads/WorkerPool.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <thread>

#include <functional>
#include <vector>

/** Reads the descriptions of a stream of files on several threads at once
    while keeping the files' order.

    Paths are collected into batches of fixed size. The walk runs a few
    batches ahead of the reading: helper jobs, started once with the first
    batch, read the oldest batch with files left as soon as
    it is queued, and the calling thread joins them on the oldest one
    whenever too many wait (more than batchesAhead batches, or files of more
    than mostFoldersWaiting folders, each of which stays open until its files
    are read), and at the end. The helpers stay for the whole
    scan and sleep while no batch waits, so a pool's queue is touched once
    per helper, not once per batch. Results are
    handed on in the order the paths arrived. A bounded number of batches
    waits, so memory does not grow with the tree.

    Once reads have to wait for the disk (more than one first read in
    eight so far: a cold page cache), every waiting and every later batch
    is also handed to a header prefetcher,
    whose many threads bring the files' first bytes into the page cache: the
    parsing stays on one thread per core while many reads are in flight. On
    a warm cache nothing is fetched twice.

    On a share (a file the walk found in a folder on NFS, SMB, FUSE and the
    like: HeldPath::OpenFolder::isOnRemoteFileSystem), each open, read and
    close is a round trip to a server, and the core count says nothing of
    how many should be in flight: the reader then starts threads of its own
    beside the helpers, readsInFlightOnAShare in all, which read as the
    helpers do and mostly wait for the server. The prefetcher is not used
    there: it would open every file a second time, and on a share it is the
    requests that cost.

    The caller's thread does the walking, reads along and waits for each
    batch in turn; the helpers only read. Not thread safe itself: one caller
    at a time.
*/
class ParallelDescriptionReader
{
public:
    /** Receives each file that has a description (or is left unconfirmed,
        or could not be read), in arrival order. */
    using ResultHandler = std::function<void (DescribedImage&& image)>;

    /** startHelper may be null (everything is read on the caller's thread);
        helperJobs is how many jobs it is given, each of which helps until
        the reading ends. keepGoing is asked between files; once it says no,
        no further file is read. */
    ParallelDescriptionReader (JobStarter startHelper, int helperJobs,
                               std::function<bool()> keepGoing, ResultHandler onResult,
                               DescriptionScan::Settling settling = DescriptionScan::Settling::everyFile,
                               size_t batchSize = 64, size_t batchesAhead = defaultBatchesAhead);
    ~ParallelDescriptionReader();

    /** Queues a file; may read a full batch before returning. Returns false
        once the reading was stopped. */
    bool add (const juce::String& path);

    /** The same for a file the folder walk found, opened where it was found
        (the folder stays open until the file is read). */
    bool add (const juce::String& path, const HeldPath::FileInFolder& place);

    /** Reads what is still queued. Returns false if the reading was stopped. */
    bool finish();

    /** How many files have been read so far (for progress reports). */
    size_t getFilesRead() const noexcept { return filesRead; }

    /** How many files were handed to the prefetcher. */
    size_t getFilesPrefetched() const noexcept { return filesPrefetched; }

    /** Batches that may wait: on 15 cores, with four, the walking thread,
        which also reads, fell behind the helpers, which then slept between
        batches. */
    static constexpr size_t defaultBatchesAhead = 32;

    /** Folders whose files may wait to be read: each is held open, and a
        tree of one-file folders must not run out of descriptors. */
    static constexpr size_t mostFoldersWaiting = 256;

    /** Files read at once on a share, counting the helpers and the caller:
        as many as the walk's stats there (FolderWalker). */
    static constexpr int readsInFlightOnAShare = 64;

private:
    struct Batch;
    struct OpenBatches;

    void queuePending();
    bool readOldestBatch();
    void cancelWaitingBatches();
    void prefetch (const std::vector<juce::String>& paths);

    JobStarter startHelper;
    int helperJobs;
    std::function<bool()> keepGoing;
    ResultHandler onResult;
    const DescriptionScan::Settling settling;
    size_t batchSize, batchesAhead;
    std::vector<juce::String> pending;
    std::vector<HeldPath::FileInFolder> pendingPlaces;
    size_t pendingFolders = 0, foldersWaiting = 0;
    const HeldPath::OpenFolder* lastFolder = nullptr; ///< compared only, never used
    std::deque<std::shared_ptr<Batch>> waiting;
    std::shared_ptr<OpenBatches> open; ///< shared with the helpers
    bool helpersStarted = false;
    void startReadersForAShare();
    bool readingAShare = false;
    std::vector<std::thread> shareReaders;
    std::unique_ptr<HeaderPrefetcher> prefetcher;
    std::uint64_t coldReadsBefore = 0;
    size_t filesRead = 0, filesPrefetched = 0;
};
