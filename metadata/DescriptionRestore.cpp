#include "DescriptionRestore.h"

#include "ExivLibrary.h"
#include "JournalMending.h"
#include "MetadataComparison.h"
#include "safefile/FileDescriptorIo.h"
#include "safefile/SafeFileReplacer.h"
#include "RewrittenSpan.h"
#include "threads/WorkerPool.h"

#include <atomic>
#include <map>

namespace DescriptionRestore
{
    namespace
    {
        using Bytes = std::vector<char>;

        Result failure (const JournalRecord& record, const juce::String& reason)
        {
            return { record.path, Outcome::failed, reason };
        }

        bool isAtOrBelow (const juce::String& path, const juce::String& folderOrFile)
        {
            // The slash is added before the prefix test so that "/a/bc" does not count as below
            // "/a/b". A folder given as "/a/b/" keeps its single slash.
            return path == folderOrFile || path.startsWith (folderOrFile.endsWith ("/") ? folderOrFile : folderOrFile + "/");
        }

        Bytes valueBytesOf (const Exiv2::Exifdatum& datum, Exiv2::ByteOrder byteOrder)
        {
            // Encodes the value in the given byte order, because the comparison with the journal
            // is byte for byte and a 16-bit 1 is 00 01 in one order and 01 00 in the other.
            Bytes value ((size_t) datum.size());

            // An empty vector may have a null data pointer, so an empty value is not copied at
            // all.
            if (! value.empty())
                datum.copy (reinterpret_cast<Exiv2::byte*> (value.data()), byteOrder);

            return value;
        }

        /** What exiv2 reads from an image apart from positions in the file,
            which its writer moves, and without the description if asked. */
        MetadataComparison::Snapshot snapshotOf (const Exiv2::Image& image, bool withoutDescription)
        {
            MetadataComparison::Options options;
            options.valuesOfPositions = false;
            options.withoutFirstDescription = withoutDescription;
            return MetadataComparison::snapshotOf (image, options);
        }

        /** The bytes with the description put back by exiv2's writer, or the
            reason it cannot be done. */
        juce::String withDescriptionBack (const Bytes& current, const JournalRecord& record, Bytes& restored)
        {
            const auto type = Exiv2::ImageFactory::getType (reinterpret_cast<const Exiv2::byte*> (current.data()), (long) current.size());
            auto image = ExivLibrary::openInMemory (current);

            if (type == Exiv2::ImageType::none || image.get() == nullptr)
                return "not an image file that can be read";

            if (! ExivLibrary::canWriteExif (type))
                return "this file format cannot be written";

            // The writer sets the XMP packet again, and the check compares it.
            const auto holdsXmp = ExivLibrary::mayHoldXmp (current);
            const ExivLibrary::XmpLock lock (holdsXmp ? ExivLibrary::XmpLock::Mode::exclusive : ExivLibrary::XmpLock::Mode::shared);
            ExivLibrary::readMetadata (*image, holdsXmp);
            auto exifData = image->exifData();
            const Exiv2::ExifKey key (ExivLibrary::descriptionKey);

            if (exifData.findKey (key) != exifData.end())
                return "the file has a description again";

            const auto others = snapshotOf (*image, false).sorted();
            const auto value = Exiv2::Value::create ((Exiv2::TypeId) record.valueType);
            value->read (reinterpret_cast<const Exiv2::byte*> (record.removedValue.data()), (long) record.removedValue.size(),
                         image->byteOrder());
            exifData.add (key, value.get());

            image->setExifData (exifData);
            image->writeXmpFromPacket (true);
            image->writeMetadata();
            restored = ExivLibrary::bytesOf (image->io());

            // Read it back: the value as it was, everything else as it is.
            auto check = ExivLibrary::openInMemory (restored);

            if (check.get() == nullptr || check->imageType() != type)
                return "the rewritten file does not open as the same kind of image";

            ExivLibrary::readMetadata (*check, holdsXmp);
            const auto& checkData = check->exifData();
            const auto datum = checkData.findKey (key);

            if (datum == checkData.end() || valueBytesOf (*datum, check->byteOrder()) != record.removedValue)
                return "exiv2 did not write the description back as it was";

            if (snapshotOf (*check, true).sorted() != others)
                return "writing the description back would change other metadata";

            return {};
        }

        /** A file the removal erased in place gets its recorded bytes back
            as a patch of a copy, checked against the SHA-256 from before:
            like the removal, it never holds the file in memory. */
        Result putRegionsBack (SafeFileReplacer& replacer, const JournalRecord& record, PendingFolderSyncs* pendingSyncs)
        {
            // Prepared once because two checks end in it: the one on the patch before writing and
            // the one on the hash after.
            const auto unsound = failure (record, "the recorded bytes do not give back the original file; left as it is");
            PatchedFileCopy::Patch patch;

            for (const auto& region : record.regions)
                patch.push_back ({ region.offset, region.originalBytes, {} });

            // The patch is tested against the size of the open file before a temporary is written.
            if (! PatchedFileCopy::checkPatch (patch, (std::uint64_t) replacer.getOriginalInfo().st_size))
                return unsound;

            // The digest has two parts, split where the record says. The copy must be split at the
            // same place, as digests of differently cut data cannot be compared.
            SplitSha256Stream hashOfCopy (record.hashSplit);
            // Hashes the copy as it is being written, which saves a second pass over a large file.
            // The first argument is not needed here.
            const auto hashCopy = [&hashOfCopy] (const char*, const char* copy, size_t length) { hashOfCopy.update (copy, length); };

            if (! replacer.writePatchedTemporary (std::move (patch), SafeFileReplacer::Flush::now, hashCopy))
                return failure (record, replacer.getError());

            // The file itself has not been replaced yet at this point, so a wrong digest costs
            // only the temporary.
            if (hashOfCopy.finish() != record.digestBefore())
            {
                replacer.discardTemporary();
                return unsound;
            }

            // With pendingSyncs, syncing the folder can wait for the end of a batch, where
            // restore() calls syncAll().
            if (! replacer.commit (pendingSyncs))
                return failure (record, replacer.getError());

            return { record.path, Outcome::restored, {} };
        }

        /** A file that exiv2's writer rewrote, with the span the journal
            kept of it, gets its original bytes back, checked against the
            SHA-256 from before. */
        Result putSpanBack (SafeFileReplacer& replacer, const JournalRecord& record, PendingFolderSyncs* pendingSyncs)
        {
            Bytes restored;

            // The order of the tests matters: front() needs the one region to exist, and the hash
            // is taken of bytes that putBack() has filled in. The digest is of the whole file,
            // without a split.
            if (record.regions.size() != 1
                || ! RewrittenSpan::putBack (record.regions.front(), record.sizeBefore, replacer.getOriginalBytes(), restored)
                || sha256Of (restored) != record.sha256Before)
                return failure (record, "the recorded bytes do not give back the original file; left as it is");

            if (! replacer.replaceWith (restored, pendingSyncs))
                return failure (record, replacer.getError());

            return { record.path, Outcome::restored, {} };
        }

        /** A file that exiv2's writer rewrote, from a record that kept only
            the value, gets it back through the writer, from the bytes
            already read. The writer lays the file out its own way, so the
            result may differ from the original in more than the value. */
        Result writeValueBack (SafeFileReplacer& replacer, const JournalRecord& record, PendingFolderSyncs* pendingSyncs)
        {
            Bytes restored;

            // An empty problem means that restored now holds the checked file, description
            // included.
            if (const auto problem = withDescriptionBack (replacer.getOriginalBytes(), record, restored); problem.isNotEmpty())
                return failure (record, problem);

            // A different digest is no failure here, since the content was already checked after
            // the rewrite. It only decides whether the result carries a note.
            const auto sameBytes = sha256Of (restored) == record.sha256Before;

            if (! replacer.replaceWith (restored, pendingSyncs))
                return failure (record, replacer.getError());

            return { record.path, Outcome::restored,
                     sameBytes ? juce::String() : "the description is back, but the file is not byte for byte as before "
                                                  "(exiv2's writer laid it out anew; its SHA-256 is not the one recorded before the removal)" };
        }

        /** A file the removal wrote into itself gets its old bytes back the
            same way: its head must be as the removal left it (or as a
            restore cut short left it), and with the old bytes laid over,
            as before; the journal notes which file is about to be written
            before a byte of it changes (JournalMending). The rest of the
            file is never written. */
        Result writeRegionsBackInPlace (SafeFileReplacer& replacer, const JournalRecord& record, const Options& options)
        {
            const auto size = (std::uint64_t) replacer.getOriginalInfo().st_size;
            const auto standing = JournalMending::standingOf (replacer.getOriginalDescriptor(), size, record);

            if (size != record.fileSize)
                return failure (record, "changed since the removal (its size is not the one recorded after it); left as it is");

            if (! standing.readable)
                return failure (record, "the file cannot be read to its end");

            if (standing.asBefore)
                return { record.path, Outcome::skipped, "it is as it was before the removal" };

            if (! standing.regionsGiveBefore)
                return failure (record, standing.asAfter ? "the recorded bytes do not give back the original file; left as it is"
                                                         : "changed since the removal (its SHA-256 is not the one recorded after it); left as it is");

            if (options.journal != nullptr && ! (options.journal->appendRestoring (record.run, record.path) && options.journal->sync()))
                return failure (record, "cannot write the undo journal: " + options.journal->getError());

            if (! JournalMending::writeRegionsBack (replacer, record))
                return failure (record, replacer.getError());

            return { record.path, Outcome::restored, standing.asAfter ? juce::String() : "a restore cut short had left it half written" };
        }

        Result restoreReadableFile (const JournalRecord& record, const Options& options, PendingFolderSyncs* pendingSyncs)
        {
            SafeFileReplacer replacer (record.path, SafeFileReplacer::Reading::openOnly);

            if (! replacer.wasRead())
                return failure (record, replacer.getError());

            // A file refused or skipped keeps its access time too.
            FileDescriptorIo::keepAccessTime (replacer.getOriginalDescriptor());

            const auto mayGiveTimes = replacer.mayGiveTimes();

            const auto giveTimes = [&]
            {
                if (record.timesBefore && mayGiveTimes)
                    replacer.setTimesToGive (record.timesBefore->accessed, record.timesBefore->modified);
                else
                    replacer.setKeepsModificationTime (options.keepModificationTime);
            };

            const auto noteTimesNotGiven = [&] (Result result)
            {
                if (result.outcome == Outcome::restored && record.timesBefore && ! mayGiveTimes)
                    result.reason = (result.reason + "; its times are not those from before the removal: only its owner may set them")
                                        .trimCharactersAtStart ("; ");

                return result;
            };

            if (record.hashesHeadOnly())
            {
                replacer.setBetweenSpanWrites (options.betweenSpanWrites);
                giveTimes();
                return noteTimesNotGiven (writeRegionsBackInPlace (replacer, record, options));
            }

            // A file erased in place is hashed a chunk at a time and never
            // held in memory. One that exiv2's writer rewrote (never above
            // the writer's limit) is read whole, as the writer needs it.
            const auto inPlace = record.method == JournalRecord::Method::inPlace;

            if (! inPlace && ! replacer.readOriginalBytes())
                return failure (record, replacer.getError());

            const auto size = (std::uint64_t) replacer.getOriginalInfo().st_size;
            const auto current = inPlace ? splitSha256OfFile (replacer.getOriginalDescriptor(), size, std::min (record.hashSplit, size))
                                         : SplitSha256 { sha256Of (replacer.getOriginalBytes()), {} };

            if (current.head.isEmpty() || (record.hashSplit > 0 && record.hashSplit < size && current.rest.isEmpty()))
                return failure (record, "the file cannot be read to its end");

            if (current == record.digestBefore())
                return { record.path, Outcome::skipped, "it is as it was before the removal" };

            if (current != record.digestAfter())
                return failure (record, "changed since the removal (its SHA-256 is not the one recorded after it); left as it is");

            giveTimes();

            return noteTimesNotGiven (inPlace               ? putRegionsBack (replacer, record, pendingSyncs)
                                      : record.sizeBefore > 0 ? putSpanBack (replacer, record, pendingSyncs)
                                                              : writeValueBack (replacer, record, pendingSyncs));
        }
    }

    //==========================================================================
    std::vector<JournalRecord> recordsToRestore (const RemovalJournal::Contents& contents,
                                                 const juce::StringArray& paths,
                                                 juce::StringArray* unmatched,
                                                 const juce::String& run)
    {
        // Per file, in the order the files were first changed, newest first.
        std::vector<juce::String> files;
        std::map<juce::String, std::vector<const JournalRecord*>> recordsOfFile;

        const auto add = [&] (const JournalRecord& record)
        {
            auto& list = recordsOfFile[record.path];

            if (list.empty())
                files.push_back (record.path);

            list.insert (list.begin(), &record);
        };

        if (paths.isEmpty())
        {
            const auto chosenRun = run.isNotEmpty() ? run : contents.nextRunToTakeBack();

            for (const auto& record : contents.records)
                if (record.run == chosenRun)
                    add (record);
        }
        else
        {
            juce::StringArray wanted;

            for (const auto& path : paths)
                wanted.add (juce::File::isAbsolutePath (path) ? juce::File (path).getFullPathName() : path);

            juce::BigInteger matched;

            for (const auto& record : contents.records)
            {
                if (run.isNotEmpty() && record.run != run)
                    continue;

                for (int i = 0; i < wanted.size(); ++i)
                {
                    if (isAtOrBelow (record.path, wanted[i]))
                    {
                        matched.setBit (i);
                        add (record);
                        break;
                    }
                }
            }

            if (unmatched != nullptr)
                for (int i = 0; i < wanted.size(); ++i)
                    if (! matched[i])
                        unmatched->add (wanted[i]);

            // One step back per file: its newest record not restored yet, or
            // its newest one when all are, to say so.
            for (auto& entry : recordsOfFile)
            {
                auto& list = entry.second;
                const auto firstOpen = std::find_if (list.begin(), list.end(),
                                                     [&contents] (const JournalRecord* r) { return ! contents.wasRestored (*r); });
                const auto* chosen = firstOpen != list.end() ? *firstOpen : list.front();
                list = { chosen };
            }
        }

        std::vector<JournalRecord> result;

        for (const auto& file : files)
            for (const auto* record : recordsOfFile[file])
                result.push_back (*record);

        return result;
    }

    Result restoreFile (const JournalRecord& record, const Options& options, PendingFolderSyncs* pendingSyncs)
    {
        ExivLibrary::initialise();

        // An exception from exiv2 or elsewhere in the work becomes a failed result with its
        // message, so one damaged file does not end a batch.
        return ExivLibrary::guarded ([&] { return restoreReadableFile (record, options, pendingSyncs); },
                                     [&record] (ExivLibrary::Thrown, const juce::String& message) { return failure (record, message); });
    }

    std::vector<Result> restore (RemovalJournal& journal, const juce::StringArray& paths, const Options& options,
                                 const std::function<void (const Result&)>& onResult,
                                 const std::function<bool()>& keepGoing,
                                 JournalReading* reading)
    {
        std::vector<Result> results;
        JournalReading readingOfJournal;
        const juce::ScopeGuard tellReading { [&] { if (reading != nullptr) *reading = readingOfJournal; } };

        const auto report = [&] (Result result)
        {
            if (onResult != nullptr)
                onResult (result);

            results.push_back (std::move (result));
        };

        // What a killed run or restore left half written is set right first.
        const auto journalOpen = journal.getFile().existsAsFile() && journal.open();

        if (journalOpen)
            readingOfJournal.mended = JournalMending::mend (journal);

        const auto contents = RemovalJournal::read (journal.getFile());
        readingOfJournal.problem = contents.problem;
        readingOfJournal.unreadableLines = contents.unreadableLines;

        if (contents.problem.isNotEmpty())
            return results;

        juce::StringArray unmatched;
        const auto records = recordsToRestore (contents, paths, &unmatched, options.run);

        if (paths.isEmpty())
        {
            readingOfJournal.run = options.run.isNotEmpty() ? options.run : contents.nextRunToTakeBack();
            const auto unreadable = contents.unreadableOfRun.find (readingOfJournal.run);
            readingOfJournal.unreadableOfRun = readingOfJournal.run.isNotEmpty() && unreadable != contents.unreadableOfRun.end()
                                             ? unreadable->second : 0;
        }

        for (const auto& path : unmatched)
            report ({ path, Outcome::failed, "the journal holds no removal from it" });

        const auto finish = [&]
        {
            if (journalOpen && journal.appendFinished())
                journal.sync();
        };

        if (records.empty())
        {
            finish();
            return results;
        }

        auto restoring = options;
        restoring.journal = journalOpen ? &journal : nullptr;
        // Each file's records, newest first, are one job: an older record
        // of a file whose newer one failed cannot apply.
        const auto restoreRecordsOf = [&] (size_t begin, size_t end)
        {
            std::vector<Result> ofFile;
            PendingFolderSyncs folderSyncs;

            for (auto i = begin; i < end; ++i)
            {
                const auto& record = records[i];

                if (contents.wasRestored (record))
                {
                    ofFile.push_back ({ record.path, Outcome::skipped, "already restored" });
                    continue;
                }

                auto result = restoreFile (record, restoring, &folderSyncs);

                if (result.outcome == Outcome::restored && journalOpen)
                    journal.appendRestored (record.run, record.path);

                const auto failed = result.outcome == Outcome::failed;
                ofFile.push_back (std::move (result));

                if (failed)
                    break;
            }

            return ofFile;
        };

        std::vector<std::pair<size_t, size_t>> files; // each file's records: [begin, end)

        for (size_t begin = 0; begin < records.size();)
        {
            auto end = begin + 1;

            while (end < records.size() && records[end].path == records[begin].path)
                ++end;

            files.emplace_back (begin, end);
            begin = end;
        }

        // Files are restored side by side, a few for each thread at a time
        // (a restore is a few round trips on a share), and reported in the
        // journal's order; whether to go on is asked for each file as it is
        // taken into a round.
        WorkerPool pool;
        const auto filesPerRound = (size_t) std::max (1, pool.getNumThreads()) * 4;
        bool stopped = false;

        struct Round
        {
            std::vector<std::pair<size_t, size_t>> files;
            std::vector<std::vector<Result>> results;
            std::function<std::vector<Result> (size_t, size_t)> restore;
            std::atomic<size_t> next { 0 }, done { 0 };
            juce::WaitableEvent finished { true };

            void work()
            {
                for (auto i = next.fetch_add (1); i < files.size(); i = next.fetch_add (1))
                {
                    results[i] = restore (files[i].first, files[i].second);

                    if (done.fetch_add (1) + 1 == files.size())
                        finished.signal();
                }
            }
        };

        for (size_t first = 0; first < files.size() && ! stopped; first += filesPerRound)
        {
            auto round = std::make_shared<Round>();

            for (auto i = first; i < std::min (files.size(), first + filesPerRound); ++i)
            {
                if (keepGoing != nullptr && ! keepGoing())
                {
                    stopped = true;
                    break;
                }

                round->files.push_back (files[i]);
            }

            if (round->files.empty())
                break;

            round->results.resize (round->files.size());
            round->restore = restoreRecordsOf;

            for (int i = 0; i < pool.getNumThreads() && (size_t) i + 1 < round->files.size(); ++i)
                pool.addJob ([round] { round->work(); });

            round->work();
            round->finished.wait (-1);

            for (auto& ofFile : round->results)
                for (auto& result : ofFile)
                    report (std::move (result));
        }

        if (! stopped && readingOfJournal.run.isNotEmpty() && journalOpen)
            journal.appendTakenBack (readingOfJournal.run);

        finish();
        journal.sync();
        return results;
    }
}
