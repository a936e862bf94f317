#pragma once

#include "DescriptionRemoval.h"
#include "JournalMending.h"

#include <functional>
#include <vector>

/** Removes the descriptions of a list of files on every core, with the
    meaning of doing it one file after another in list order.

    Worker threads read the files, build and check their new bytes and write
    them to temporary files beside the originals, a batch of files at a time;
    with a journal, a file erased in place waits as a checked patch instead,
    which is written into the file itself when it is put in place, and the
    batch's files so written are made durable before they are reported.
    A thread of its own then makes the batch's temporary files and journal
    records durable at once (one syncfs per file system on Linux, an fsync
    of each file elsewhere), waiting for the disk while the workers and the
    thread that called run() prepare the next batch. Then that thread puts
    the batch's files in place in list order, each after checking that its
    file did not change since it was read, flushes each folder once, and
    reports the batch's results in list order. At every moment the complete
    old or the complete new photo is on disk, and the record of every
    replaced file in the undo journal, when there is one.

    A path listed again is not read again: it repeats its first result, a
    removal turning into "skipped". A file reached through another name
    (a link) after its description went is read afresh, as it would be
    one file after another.
*/
class RemovalEngine
{
public:
    /** How the temporary files are made durable before they replace the
        originals. */
    enum class Durability
    {
        perBatch, ///< one syncfs per file system and batch (Linux; elsewhere as perFile)
        perFile   ///< each worker fsyncs the file it wrote
    };

    struct Options
    {
        int workers = 0;            ///< worker threads; 0: one per core the process may use
        size_t filesPerBatch = 64;
        Durability durability = Durability::perBatch;

        /** The undo journal and kept times. With a journal, the workers
            append each file's record, and the journal is synced once per
            batch before the batch's first file is put in place. */
        DescriptionRemoval::Options removal;

        /** Hears, on the calling thread before any file is read, each file
            that the mending of a killed run's journal set right or left
            alone (JournalMending, which run() starts with when there is a
            journal). */
        std::function<void (const JournalMending::Note&)> onMended;

        /** False where the caller mended the journal itself just before
            (the command line does, ahead of its scan): run() then does not
            read the journal for it again. */
        bool mendsFirst = true;
    };

    /** Called on the thread that called run(), in list order, once per
        index reached. */
    using ResultHandler = std::function<void (size_t index, const DescriptionRemoval::Result& result)>;

    RemovalEngine();
    explicit RemovalEngine (Options options);

    /** Removes the description from every path, in list order, and returns
        how many paths got a result: all of them, unless keepGoing (asked
        from any thread, between files) said no. Once it does, the files in
        progress are finished and the run ends without putting any further
        file in place; the files not reached are untouched. keepGoing, once
        false, must stay false. Temporary files a killed run left beside the
        files are cleaned up (see SafeFileReplacer::removeStaleTemporaries). */
    size_t run (const std::vector<juce::String>& paths,
                const ResultHandler& onResult,
                const std::function<bool()>& keepGoing = nullptr) const;

private:
    Options options;
};
