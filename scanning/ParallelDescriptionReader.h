#pragma once

#include "DescriptionScan.h"

#include <functional>
#include <vector>

/** Reads the descriptions of a stream of files on several threads at once
    while keeping the files' order.

    Paths are collected into a batch of fixed size; a full batch is read by
    the calling thread together with helper jobs on the given pool, and its
    results are handed on in the order the paths arrived. So at most one
    batch of files is in flight and memory does not grow with the tree.

    The caller's thread does the walking and waits for each batch; the
    helpers only read. Not thread safe itself: one caller at a time.
*/
class ParallelDescriptionReader
{
public:
    /** Receives each file that has a description, in arrival order. */
    using ResultHandler = std::function<void (DescribedImage&& image)>;

    /** pool may be null (everything is read on the caller's thread);
        helperJobs is how many of the pool's threads may help. keepGoing is
        asked between files; once it says no, no further file is read. */
    ParallelDescriptionReader (juce::ThreadPool* pool, int helperJobs,
                               std::function<bool()> keepGoing, ResultHandler onResult,
                               size_t batchSize = 64);

    /** Queues a file; may read a full batch before returning. Returns false
        once the reading was stopped. */
    bool add (const juce::String& path);

    /** Reads what is still queued. Returns false if the reading was stopped. */
    bool finish();

    /** How many files have been read so far (for progress reports). */
    size_t getFilesRead() const noexcept { return filesRead; }

private:
    struct Batch;

    bool readBatch();

    juce::ThreadPool* pool;
    int helperJobs;
    std::function<bool()> keepGoing;
    ResultHandler onResult;
    size_t batchSize;
    std::vector<juce::String> pending;
    size_t filesRead = 0;
};
