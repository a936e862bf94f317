#include "RemovalEngine.h"

#include "ExivLibrary.h"
#include "JournalMending.h"
#include "RemovalJournal.h"

#include "safefile/FileDescriptorIo.h"
#include "threads/RunAside.h"
#include "threads/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace
{
    using DescriptionRemoval::Outcome;
    using DescriptionRemoval::Preparation;
    using DescriptionRemoval::Result;
    using Flush = SafeFileReplacer::Flush;

    /** A path's first appearance in the list. */
    struct Item
    {
        size_t index = 0;
        juce::String path;
        Preparation preparation;
        bool prepareAgain = false; ///< its temporary file was let go of to make room
        std::optional<Result> committedAside; ///< written in place side by side with others (commitAside)
    };

    /** The file had no room for its temporary copy (or hit a file size
        limit) when it was prepared. */
    bool foundNoRoom (const Preparation& preparation)
    {
        return ! preparation.isPending() && preparation.result.failure == DescriptionRemoval::Failure::diskFull;
    }

    bool anyFoundNoRoom (const std::vector<Item>& items)
    {
        return std::any_of (items.begin(), items.end(), [] (const Item& item) { return foundNoRoom (item.preparation); });
    }

    /** A stretch of the list whose files the workers and the calling thread
        prepare together. Shared with the worker jobs, which may still hold
        it for a moment after the last file is done. */
    struct Batch
    {
        Batch (size_t firstIndex, std::function<bool()> keepGoingToAsk, Flush flushToUse,
               const DescriptionRemoval::Options& removalOptions)
            : begin (firstIndex), end (firstIndex), keepGoing (std::move (keepGoingToAsk)), flush (flushToUse),
              removal (removalOptions)
        {
        }

        /** Claims files until none is left. */
        void work()
        {
            for (;;)
            {
                const auto i = next.fetch_add (1);

                if (i >= items.size())
                    return;

                // A file not started once the run is no longer wanted stays
                // unread; the batch is then thrown away whole.
                if (keepGoing == nullptr || keepGoing())
                    items[i].preparation = DescriptionRemoval::prepare (items[i].path, flush, removal);

                if (done.fetch_add (1) + 1 == items.size())
                    finished.signal();
            }
        }

        const size_t begin;
        size_t end;
        std::vector<Item> items;
        const std::function<bool()> keepGoing;
        const Flush flush;
        const DescriptionRemoval::Options removal;
        std::atomic<size_t> next { 0 }, done { 0 };
        juce::WaitableEvent finished { true };
    };

    void failPending (Item& item)
    {
        auto& preparation = item.preparation;
        preparation.result = DescriptionRemoval::failureOf (*preparation.replacer, false);
        preparation.replacer.reset(); // removes the temporary file
    }

    /** Makes the journal records of a batch durable before any of its files
        is replaced; without them on disk no file of the batch changes. */
    void syncJournal (Batch& batch, RemovalJournal* journal)
    {
        if (journal == nullptr || journal->sync())
            return;

        for (auto& item : batch.items)
        {
            if (item.preparation.isPending())
            {
                item.preparation.result = { Outcome::failed, "cannot write the undo journal: " + journal->getError(),
                                            DescriptionRemoval::Failure::other };
                item.preparation.replacer.reset();
            }
        }
    }

    /** Makes the temporary files of a batch written with Flush::byCaller
        durable: one syncfs per file system, or an fsync of each file where
        that fails. */
    void makeDurable (Batch& batch)
    {
        std::map<dev_t, std::vector<Item*>> byFileSystem;

        // A file to be written in place has no temporary file.
        for (auto& item : batch.items)
            if (item.preparation.isPending() && item.preparation.replacer->hasTemporary())
                byFileSystem[item.preparation.device].push_back (&item);

        for (auto& [device, items] : byFileSystem)
        {
            juce::ignoreUnused (device);

           #if JUCE_LINUX
            if (::syncfs (items.front()->preparation.replacer->getFolderDescriptor()) == 0)
                continue;
           #endif

            for (auto* item : items)
                if (! item->preparation.replacer->flushTemporary())
                    failPending (*item);
        }
    }

    /** A file found in use may only be in use by this run: by the pending
        preparation of another of its names later in the batch, whose open
        descriptor keeps its lease from being taken (the kernel may count
        readers too). Those are let go of, to be prepared again in their
        turn; true says there were some, and the file is to be prepared and
        committed again now. */
    bool heldByALaterName (std::pair<dev_t, ino_t> identity, std::vector<Item>::iterator later, std::vector<Item>::iterator end)
    {
        auto held = false;

        for (; later != end; ++later)
        {
            auto& other = later->preparation;

            if (other.isPending() && other.device == identity.first && other.inode == identity.second)
            {
                other = {};
                later->prepareAgain = true;
                held = true;
            }
        }

        return held;
    }

    /** Makes the files a batch wrote in place without an fsync
        (Flush::byCaller) durable: one syncfs per file system, or where that
        fails, a sync of everything. */
    void makeWrittenInPlaceDurable (const std::vector<std::unique_ptr<SafeFileReplacer>>& committed)
    {
       #if JUCE_LINUX
        std::map<dev_t, int> folderOfFileSystem;

        for (const auto& replacer : committed)
            if (replacer->wroteInPlace())
                folderOfFileSystem.emplace (replacer->getOriginalInfo().st_dev, replacer->getFolderDescriptor());

        for (const auto& [device, folder] : folderOfFileSystem)
        {
            juce::ignoreUnused (device);

            if (::syncfs (folder) != 0)
            {
                ::sync();
                return;
            }
        }
       #else
        juce::ignoreUnused (committed);
       #endif
    }

    /** The batch's files that wait to be written in place, each the one
        name of its file in the batch and not changed in this run before, are
        committed side by side on the workers and the calling thread: each is
        a file of its own, whose commit is a dozen system calls, each a round
        trip on a share. The others are left to the calling thread, in list
        order. */
    void commitAside (std::vector<Item>& items, const std::set<std::pair<dev_t, ino_t>>& replaced, WorkerPool& pool)
    {
        std::map<std::pair<dev_t, ino_t>, int> names;

        for (const auto& item : items)
            if (item.preparation.identityKnown)
                ++names[{ item.preparation.device, item.preparation.inode }];

        struct Shared
        {
            std::vector<Item*> items;
            std::atomic<size_t> next { 0 }, done { 0 };
            juce::WaitableEvent finished { true };

            void work()
            {
                for (auto i = next.fetch_add (1); i < items.size(); i = next.fetch_add (1))
                {
                    items[i]->committedAside = DescriptionRemoval::commit (items[i]->preparation, nullptr);

                    if (done.fetch_add (1) + 1 == items.size())
                        finished.signal();
                }
            }
        };

        auto shared = std::make_shared<Shared>();

        for (auto& item : items)
        {
            const auto& preparation = item.preparation;
            const std::pair<dev_t, ino_t> identity { preparation.device, preparation.inode };

            if (preparation.isPending() && ! preparation.replacer->hasTemporary() && ! item.prepareAgain
                && preparation.identityKnown && names[identity] == 1 && replaced.count (identity) == 0)
                shared->items.push_back (&item);
        }

        if (shared->items.size() < 2)
            return;

        for (int i = 0; i < pool.getNumThreads() && (size_t) i + 1 < shared->items.size(); ++i)
            pool.addJob ([shared] { shared->work(); });

        shared->work();
        shared->finished.wait (-1);
    }

    /** What a path listed again reports: the file is not read again. */
    Result repeated (const Result& first)
    {
        if (first.outcome == Outcome::removed)
        {
            Result skipped { Outcome::skipped, {} };
            skipped.descriptionFound = first.descriptionFound;
            return skipped;
        }

        return first;
    }
}

//==============================================================================
RemovalEngine::RemovalEngine() : RemovalEngine (Options()) {}

RemovalEngine::RemovalEngine (Options optionsToUse) : options (optionsToUse) {}

size_t RemovalEngine::run (const std::vector<juce::String>& paths,
                           const ResultHandler& onResult,
                           const std::function<bool()>& keepGoing) const
{
    ExivLibrary::initialise();

    auto* const journal = options.removal.journal;

    // What a killed run left half written is set right before anything else.
    if (journal != nullptr && options.mendsFirst)
        for (const auto& note : JournalMending::mend (*journal))
            if (options.onMended != nullptr)
                options.onMended (note);

    const auto stillWanted = [&keepGoing] { return keepGoing == nullptr || keepGoing(); };

    // Where each path appears first.
    std::vector<size_t> firstIndex (paths.size());
    {
        std::unordered_map<juce::String, size_t> seen;

        for (size_t i = 0; i < paths.size(); ++i)
            firstIndex[i] = seen.emplace (paths[i], i).first->second;
    }

   #if JUCE_LINUX
    const auto flush = options.durability == Durability::perBatch ? Flush::byCaller : Flush::now;
   #else
    const auto flush = Flush::now;
   #endif

    const auto batchSize = juce::jmax ((size_t) 1, options.filesPerBatch);

    // Made for this run, so that the workers start with the calling thread's
    // credentials as they are now. Its destructor runs every job to its end:
    // none may be cut short.
    WorkerPool pool (options.workers);

    const auto startBatch = [&] (size_t begin)
    {
        auto batch = std::make_shared<Batch> (begin, keepGoing, flush, options.removal);
        batch->end = juce::jmin (paths.size(), begin + batchSize);

        for (auto i = begin; i < batch->end; ++i)
            if (firstIndex[i] == i)
                batch->items.push_back ({ i, paths[i], {}, false, std::nullopt });

        if (batch->items.empty())
            batch->finished.signal();

        for (int i = 0; i < pool.getNumThreads() && (size_t) i < batch->items.size(); ++i)
            pool.addJob ([batch] { batch->work(); });

        return batch;
    };

    std::vector<Result> results (paths.size());
    std::set<std::pair<dev_t, ino_t>> replaced; // files this run changed, as they were read
    std::vector<std::unique_ptr<SafeFileReplacer>> done; // let go of on a worker: see below
    std::shared_future<void> doneLetGo;                   // when the last batch's were
    std::set<std::pair<dev_t, ino_t>> cleanedFolders;
    PendingFolderSyncs folderSyncs;
    size_t reported = 0;

    /** Where a file found no room for its temporary copy, the files
        prepared beside it may have taken the room it would have had one file
        after another: their temporary copies are let go of, so that it and
        the batch's files after it are prepared again, one after another. */
    const auto makeRoomAfter = [] (std::vector<Item>::iterator later, std::vector<Item>::iterator end)
    {
        for (; later != end; ++later)
        {
            later->preparation = {};
            later->prepareAgain = true;
        }
    };

    /** Lets go of the old versions of the files put in place so far, as one
        file after another would have before the next file. */
    const auto freeReplacedVersions = [&]
    {
        done.clear();

        if (doneLetGo.valid())
            doneLetGo.wait();
    };

    /** Puts one prepared file in place, or works out its result. A file
        is prepared again first when that is what one file after another
        would see: when another name of it was changed in this run (what the
        worker read may be from before that change), or to have the room it
        would have had (see makeRoomAfter). */
    const auto settle = [&] (Item& item) -> Result
    {
        auto preparation = std::move (item.preparation);
        const auto changedThroughAnotherName = (preparation.wasRead || preparation.identityKnown)
                                            && replaced.count ({ preparation.device, preparation.inode }) != 0;

        const auto shortOfRoom = item.prepareAgain || foundNoRoom (preparation);

        if (item.committedAside)
        {
            auto result = *std::exchange (item.committedAside, std::nullopt);

            if (result.outcome == Outcome::removed)
                replaced.insert ({ preparation.device, preparation.inode });

            if (preparation.replacer != nullptr)
                done.push_back (std::move (preparation.replacer));

            return result;
        }

        if (shortOfRoom || changedThroughAnotherName)
        {
            preparation = {};

            if (shortOfRoom)
                freeReplacedVersions();

            preparation = DescriptionRemoval::prepare (item.path, Flush::now, options.removal);

            if (preparation.isPending() && options.removal.journal != nullptr && ! options.removal.journal->sync())
            {
                preparation.replacer.reset();
                preparation.result = { Outcome::failed, "cannot write the undo journal: " + options.removal.journal->getError(),
                                       DescriptionRemoval::Failure::other };
            }
        }

        if (preparation.isPending())
        {
            const auto folder = preparation.replacer->getFolderDescriptor();
            struct stat info {};

            if (::fstat (folder, &info) == 0 && cleanedFolders.insert ({ info.st_dev, info.st_ino }).second)
                SafeFileReplacer::removeStaleTemporaries (folder);
        }

        auto result = DescriptionRemoval::commit (preparation, &folderSyncs);

        if (result.outcome == Outcome::removed)
            replaced.insert ({ preparation.device, preparation.inode });

        if (preparation.replacer != nullptr)
            done.push_back (std::move (preparation.replacer));

        return result;
    };

    /** Puts a prepared batch's files in place and reports them; false once
        the run is no longer wanted. */
    const auto commitBatch = [&] (Batch& batch)
    {
        std::vector<size_t> settled;
        auto item = batch.items.begin();
        auto stopped = false;

        if (stillWanted())
            commitAside (batch.items, replaced, pool);

        for (auto i = batch.begin; i < batch.end; ++i)
        {
            // Once stopped, only the files already written are reported.
            if (stopped || ! stillWanted())
            {
                stopped = true;

                if (firstIndex[i] == i && item != batch.items.end() && item->index == i && (item++)->committedAside)
                {
                    results[i] = settle (*(item - 1));
                    settled.push_back (i);
                }

                continue;
            }

            if (firstIndex[i] != i)
            {
                results[i] = repeated (results[firstIndex[i]]);
            }
            else
            {
                jassert (item != batch.items.end() && item->index == i);
                auto& settling = *item++;

                if (foundNoRoom (settling.preparation))
                    makeRoomAfter (item, batch.items.end());

                const auto identity = std::make_pair (settling.preparation.device, settling.preparation.inode);
                const auto identityKnown = settling.preparation.identityKnown;

                results[i] = settle (settling);

                if (identityKnown && results[i].failure == DescriptionRemoval::Failure::inUseByAnotherProgram
                    && heldByALaterName (identity, item, batch.items.end()))
                {
                    settling.prepareAgain = true;
                    results[i] = settle (settling);
                }
            }

            settled.push_back (i);
        }

        // Only changes on disk are reported as done.
        if (flush == Flush::byCaller)
            makeWrittenInPlaceDurable (done);

        folderSyncs.syncAll();

        // A replaced file's blocks are freed when its replacer lets go of it,
        // which takes a few milliseconds on some disks: the workers do that,
        // so that this thread, which puts the files in place one after
        // another, does not.
        auto letGo = std::make_shared<std::packaged_task<void()>> ([replacers = std::make_shared<decltype (done)> (std::move (done))]
                                                                   { replacers->clear(); });
        doneLetGo = letGo->get_future().share();
        pool.addJob ([letGo] { (*letGo)(); });
        done.clear();

        for (const auto i : settled)
            onResult (i, results[i]);

        reported += settled.size();
        return ! stopped;
    };

    /** Makes a prepared batch's new files and journal records durable. */
    const auto makeBatchDurable = [flush, journal = options.removal.journal] (Batch& batch)
    {
        if (flush == Flush::byCaller)
            makeDurable (batch);

        syncJournal (batch, journal);
    };

    /** A batch prepared with this thread's help, with no other beside it. */
    const auto prepareAlone = [&] (size_t begin)
    {
        auto batch = startBatch (begin);
        batch->work();
        batch->finished.wait (-1);
        return batch;
    };

    auto current = paths.empty() ? nullptr : prepareAlone (0);

    // Each prepared batch is made durable on a thread of its own, waiting
    // for the disk, while this thread helps the workers prepare the next
    // one; then it is put in place. A batch in which a file found no room
    // is put in place before the next is prepared, so that the next one's
    // temporary files do not take the room its files are prepared again in.
    while (current != nullptr && stillWanted())
    {
        const auto more = current->end < paths.size();
        auto next = more && ! anyFoundNoRoom (current->items) ? startBatch (current->end) : nullptr;
        auto durable = runAside ([&makeBatchDurable, current] { makeBatchDurable (*current); });

        if (next != nullptr)
            next->work();

        durable.wait();
        const auto keptGoing = commitBatch (*current);

        // Its files in progress end; a batch not put in place takes its
        // temporary files with it.
        if (next != nullptr)
            next->finished.wait (-1);

        if (! keptGoing)
            break;

        if (more && next == nullptr)
            next = prepareAlone (current->end);

        current = next;
    }

    // Every file this run wrote is on disk by now.
    if (journal != nullptr && journal->appendFinished())
        journal->sync();

    return reported;
}
