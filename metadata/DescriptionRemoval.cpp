#include "DescriptionRemoval.h"

#include "CaptionCopyRemoval.h"
#include "containers/DescriptionEntryEraser.h"
#include "ExivContainerKind.h"
#include "ExivLibrary.h"
#include "MetadataComparison.h"
#include "PhotoshopIptcDigest.h"
#include "PatchedFileIo.h"
#include "PngChunkRemoval.h"
#include "RemovalJournal.h"
#include "containers/ByteSource.h"
#include "safefile/FileDescriptorIo.h"
#include "CaptionCopyPatch.h"

#include <algorithm>
#include <cerrno>
#include <future>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace DescriptionRemoval
{
    namespace
    {
        using Bytes = std::vector<char>;

        Result failure (Failure kind, const juce::String& reason) { return { Outcome::failed, reason, kind }; }

        /** Notes in the journal's record the caption copies that went with
            the description; the place is named without the language, which
            has a field of its own. */
        void noteRemovedCopies (JournalRecord& record, const std::vector<CaptionCopies::Copy>& copies)
        {
            for (const auto& copy : copies)
                record.copies.push_back ({ CaptionCopies::nameOf ({ copy.place, {}, {}, true }), copy.language, copy.text });
        }

        /** Why matching XMP copies stayed where the packet editor left them. */
        juce::String xmpCopiesLeftAloneNote (const juce::String& why)
        {
            return "the XMP copies with the same text stay: the packet holds them in a form "
                   "that cannot be edited safely (" + why + ")";
        }

        /** A reason's first line, without the colon that introduced a list
            of details after it: for a note that goes on one line. */
        juce::String firstClauseOf (const juce::String& reason)
        {
            const auto line = reason.upToFirstOccurrenceOf ("\n", false, false).trimEnd();
            return line.endsWithChar (':') ? line.dropLastCharacters (1) : line;
        }

        /** From this size on, the journal's hash of the original's rest is
            taken on a thread of its own while the copy is made and checked. */
        constexpr std::uint64_t smallestFileHashedAside = 16 << 20;

        /** The journal's hashes of a file before and after a patch, taken
            as the check of the patched copy reads both versions, not by
            reading them again. They are split after the patch's last byte
            (SplitSha256): each version's head is hashed, and the rest, which
            the check proves the same in both, once. A big file's rest (its
            whole original, when the patch reaches its end) is hashed on a
            thread of its own from the start of the copy, which takes most
            of the hashing off the way. */
        class JournalHashes
        {
        public:
            JournalHashes (int originalFd, std::uint64_t size, std::uint64_t splitAt) : split (splitAt)
            {
                if (size >= smallestFileHashedAside)
                {
                    try
                    {
                        restAside = std::async (std::launch::async, sha256OfFileRange, originalFd, split, size);
                    }
                    catch (const std::system_error&) {}
                }
            }

            /** Takes the next equal chunks of both versions, in order. */
            void update (const char* original, const char* copy, size_t length)
            {
                const auto inHead = split == 0 ? length : (size_t) std::min<std::uint64_t> (length, split - std::min (position, split));

                if (split > 0 || ! restAside.valid())
                    headBefore.update (original, inHead);

                headAfter.update (copy, inHead);

                if (split > 0 && ! restAside.valid())
                    rest.update (copy + inHead, length - inHead);

                position += length;
            }

            /** Fills in the record's hashes; false if the hashing failed. */
            bool finishInto (JournalRecord& record)
            {
                // What was hashed aside was not hashed here: an empty result
                // from there (the file could not be read) fails the record.
                const auto hashedAside = restAside.valid();
                const auto aside = hashedAside ? restAside.get() : juce::String();
                record.hashSplit = split;
                record.sha256Before = split == 0 && hashedAside ? aside : headBefore.finish();
                record.sha256After = headAfter.finish();
                record.sha256Rest = split == 0 ? juce::String() : hashedAside ? aside : rest.finish();

                return record.sha256Before.isNotEmpty() && record.sha256After.isNotEmpty() && (split == 0 || record.sha256Rest.isNotEmpty());
            }

        private:
            const std::uint64_t split;
            std::uint64_t position = 0;
            Sha256Stream headBefore, headAfter, rest;
            std::future<juce::String> restAside;
        };

        /** Where the journal's hashes split for a patch: after its last
            byte, or nowhere (0) when it reaches the file's end. */
        std::uint64_t hashSplitFor (const PatchedFileCopy::Patch& patch, std::uint64_t size)
        {
            std::uint64_t end = 0;

            for (const auto& span : patch)
                end = std::max (end, span.end());

            return end < size ? end : 0;
        }

        /** What the journal needs of a removal, besides what was removed. */
        struct JournalEntry
        {
            std::optional<JournalRecord>& record; ///< filled in when the new version is ready
            const juce::String& path;
            std::pair<Bytes, int> removedValue;
        };

        /** The new file must open as the same kind of image, the description
            must be gone and everything else read as before. The image's
            metadata must have been read. */
        juce::String problemWithReadRewrite (Exiv2::Image* image, int expectedType,
                                             const MetadataComparison::Snapshot& expected,
                                             MetadataComparison::Options options, const juce::String& removedDescription = {})
        {
            if (image == nullptr || image->imageType() != expectedType)
                return "the rewritten file does not open as the same kind of image";

            const auto descriptionLeft = ExivLibrary::descriptionOf (image->exifData());

            // A sidecar's dc:description in another language, which stays,
            // becomes what exiv2 reads as its description.
            if (expectedType == Exiv2::ImageType::xmp ? CaptionCopies::sameText (descriptionLeft, removedDescription)
                                                      : descriptionLeft.isNotEmpty())
                return "the rewritten file still carries a description";

            options.withoutFirstDescription = false;
            auto found = MetadataComparison::snapshotOf (*image, options);

            // A sidecar's Exif and IPTC data are exiv2's translation of its XMP.
            if (expectedType == Exiv2::ImageType::xmp)
                found.exif = expected.exif, found.iptc = expected.iptc;

            // exiv2 lists XMP properties in the order their namespaces first
            // appear in the packet, which a property taken out can change;
            // that order means nothing (an item's index is in its key).
            auto expectedInAnyOrder = expected;
            std::sort (expectedInAnyOrder.xmp.begin(), expectedInAnyOrder.xmp.end());
            std::sort (found.xmp.begin(), found.xmp.end());

            if (found != expectedInAnyOrder)
                return "rewriting the file would change other metadata:\n" + MetadataComparison::differences (expectedInAnyOrder, found);

            return {};
        }

        /** The same for an image whose metadata exiv2 is yet to read. */
        juce::String problemWithRewrite (Exiv2::Image::AutoPtr image, int expectedType, bool mayHoldXmp,
                                         const MetadataComparison::Snapshot& expected,
                                         const MetadataComparison::Options& options, const juce::String& removedDescription = {})
        {
            if (image.get() != nullptr && image->imageType() == expectedType)
                ExivLibrary::readMetadata (*image, mayHoldXmp);

            return problemWithReadRewrite (image.get(), expectedType, expected, options, removedDescription);
        }

        /** How the in-place erasure went. */
        enum class InPlace
        {
            written,      ///< the patched copy waits beside the file, checked, or the checked patch waits to be written into it
            notPossible,  ///< the erasure cannot be planned, or exiv2 does not read its result as it must
            failed        ///< the copy could not be made: the replacer says why
        };

        /** A file read with a patch laid over it: what it will hold once
            the patch is written into it. */
        class PatchedByteSource final : public ByteSource
        {
        public:
            PatchedByteSource (const ByteSource& file, const PatchedFileCopy::Patch& patchToLay) : original (file), patch (patchToLay) {}

            std::uint64_t size() const override { return original.size(); }

        private:
            bool readInto (std::uint64_t offset, char* destination, std::size_t length) const override
            {
                const auto bytes = original.read (offset, length);

                if (bytes.size() != length)
                    return false;

                std::copy (bytes.begin(), bytes.end(), destination);
                PatchedFileCopy::layOver (destination, offset, length, patch);
                return true;
            }

            const ByteSource& original;
            const PatchedFileCopy::Patch& patch;
        };

        /** The way without a copy, where the journal will hold the old bytes
            before the file changes: exiv2 reads the file's leading bytes
            with the patch laid over them in memory, which must pass the
            same check as a copy would; the record hashes the head of both
            versions, through the patch's last byte, and the file's size
            (the rest is never written); commit() writes the patch into the
            file (SafeFileReplacer::setPatchToWriteInPlace). Nothing, and
            the copy is made instead, where exiv2 must read the file itself. */
        std::optional<InPlace> planWriteInPlace (SafeFileReplacer& replacer, int type, bool mayHoldXmp, const ExivLibrary::PacketApart* firstDecode,
                                                 const MetadataComparison::Snapshot& expected, const MetadataComparison::Options& options,
                                                 const PatchedFileCopy::Patch& patch, SafeFileReplacer::Flush flush,
                                                 JournalEntry& journalEntry, juce::String& problem)
        {
            if (! replacer.setPatchToWriteInPlace (patch, flush))
                return InPlace::failed;

            const auto& planned = replacer.getPatchToWriteInPlace();
            const auto fd = replacer.getOriginalDescriptor();

            try
            {
                // The patched bytes are read as the first read read the file:
                // a JPEG's packet apart, and where the patch left it as it was
                // (the same segment at the same place, byte for byte, which
                // readFromLeadingBytes() compares), with the first read's
                // decoding of it. That check is as strong as decoding it
                // again: exiv2 decodes a packet from its bytes alone, from its
                // own namespaces under the exclusive lock, so the same bytes
                // give the same data; exiv2 reads the rest of the patched
                // bytes itself, and all of it is compared. A packet the patch
                // changed (its caption copies erased) is decoded from the
                // patched bytes.
                FileByteSource file (fd);
                PatchedByteSource patched (file, planned);
                auto read = file.isValid() ? ExivLibrary::readFromLeadingBytes (patched, firstDecode) : ExivLibrary::LeadingBytesRead();

                if (read.image.get() != nullptr)
                {
                    problem = problemWithReadRewrite (read.image.get(), type, expected, options);
                }
                else
                {
                    // exiv2 reads the file itself: through the patch, in memory.
                    auto check = ExivLibrary::openFile (Exiv2::BasicIo::AutoPtr (new PatchedFileIo (replacer.getPathForReadingOriginal(), fd, planned)));

                    // Where even that cannot be had, a copy is made and read.
                    if (check.get() == nullptr)
                    {
                        replacer.discardPatch();
                        return std::nullopt;
                    }

                    problem = problemWithRewrite (std::move (check), type, mayHoldXmp, expected, options);
                }
            }
            catch (const Exiv2::AnyError& e)
            {
                problem = juce::String ("exiv2 cannot read the result: ") + e.what();
            }

            if (problem.isNotEmpty())
            {
                replacer.discardPatch();
                return InPlace::notPossible;
            }

            JournalRecord record;
            record.path = journalEntry.path;
            record.removedValue = std::move (journalEntry.removedValue.first);
            record.valueType = journalEntry.removedValue.second;
            record.method = JournalRecord::Method::inPlace;
            record.fileSize = (std::uint64_t) replacer.getOriginalInfo().st_size;

            std::vector<LaidOverBytes> newBytes;

            for (const auto& span : planned)
            {
                record.hashSplit = std::max (record.hashSplit, span.end());
                newBytes.push_back ({ span.offset, &span.bytes });
            }

            const auto digests = sha256OfHead (fd, record.hashSplit, newBytes);
            record.sha256Before = digests.asItIs;
            record.sha256After = digests.laidOver;

            bool regionsRead = false;
            record.regions = ChangedRegions::ofPatch (planned,
                                                      [fd] (size_t offset, char* destination, size_t length)
                                                      {
                                                          return FileDescriptorIo::readFully (fd, destination, length, offset) == (ssize_t) length;
                                                      },
                                                      regionsRead);

            if (! regionsRead || record.sha256Before.isEmpty() || record.sha256After.isEmpty() || record.hashSplit == 0)
            {
                replacer.discardPatch();
                problem = "cannot note the removal for the undo journal";
                return InPlace::failed;
            }

            journalEntry.record = std::move (record);
            return InPlace::written;
        }

        /** The in-place erasure as a patch: a copy of the file beside it with
            the few bytes of the plan in it, made and checked a chunk at a
            time (SafeFileReplacer::writePatchedTemporary), which exiv2 then
            reads from disk. Memory does not grow with the file. */
        InPlace eraseInPlace (SafeFileReplacer& replacer, int type, bool mayHoldXmp, Exiv2::Image::AutoPtr image,
                              SafeFileReplacer::Flush flush, JournalEntry* journalEntry, juce::String& problem,
                              const CaptionCopyPatch::Spans& copySpans = {}, const ExivLibrary::PacketApart* firstDecode = nullptr)
        {
            const auto plan = DescriptionEntryEraser::planErasure (FileByteSource (replacer.getOriginalDescriptor()), ExivLibrary::containerKindOf (type));

            if (! plan.succeeded())
            {
                problem = plan.problem;
                return InPlace::notPossible;
            }

            // The image's XMP data already lack the copies the spans take out.
            MetadataComparison::Options options;
            options.withoutFirstDescription = true;
            options.keyWithoutValue = plan.containerKey;
            options.valuesOfEmbeddedXmpAndIptc = copySpans.empty();
            const auto expected = MetadataComparison::snapshotOf (*image, options);
            image.reset();

            PatchedFileCopy::Patch patch;

            for (const auto& change : plan.changes)
                patch.push_back ({ change.offset, change.newBytes, change.oldBytes });

            if (! CaptionCopyPatch::addTo (patch, copySpans))
            {
                problem = "the caption copies' bytes overlap the Exif data";
                return InPlace::notPossible;
            }

            if (journalEntry != nullptr)
                if (const auto planned = planWriteInPlace (replacer, type, mayHoldXmp, firstDecode, expected, options, patch, flush, *journalEntry, problem))
                    return *planned;

            std::optional<JournalHashes> hashes;
            PatchedFileCopy::ChunkObserver hashBoth;

            if (journalEntry != nullptr)
            {
                const auto size = (std::uint64_t) replacer.getOriginalInfo().st_size;
                hashes.emplace (replacer.getOriginalDescriptor(), size, hashSplitFor (patch, size));
                hashBoth = [&hashes] (const char* original, const char* copy, size_t length) { hashes->update (original, copy, length); };
            }

            const auto regionsPatch = journalEntry != nullptr ? patch : PatchedFileCopy::Patch();

            if (! replacer.writePatchedTemporary (std::move (patch), flush, hashBoth))
                return InPlace::failed;

            try
            {
                // exiv2 reads the new file as it would read it by its path;
                // its packet as in planWriteInPlace().
                FileByteSource rewritten (replacer.getTemporaryDescriptor());
                auto read = rewritten.isValid() ? ExivLibrary::readFromLeadingBytes (rewritten, firstDecode) : ExivLibrary::LeadingBytesRead();

                problem = read.image.get() != nullptr
                            ? problemWithReadRewrite (read.image.get(), type, expected, options)
                            : problemWithRewrite (ExivLibrary::openFile (replacer.getPathForReadingTemporary()), type, mayHoldXmp, expected, options);
            }
            catch (const Exiv2::AnyError& e)
            {
                problem = juce::String ("exiv2 cannot read the result: ") + e.what();
            }

            if (problem.isNotEmpty())
            {
                replacer.discardTemporary();
                return InPlace::notPossible;
            }

            if (journalEntry != nullptr)
            {
                JournalRecord record;
                record.path = journalEntry->path;
                record.removedValue = std::move (journalEntry->removedValue.first);
                record.valueType = journalEntry->removedValue.second;
                const auto hashed = hashes->finishInto (record);
                record.method = JournalRecord::Method::inPlace;

                const auto fd = replacer.getOriginalDescriptor();
                bool regionsRead = false;
                record.regions = ChangedRegions::ofPatch (regionsPatch,
                                                          [fd] (size_t offset, char* destination, size_t length)
                                                          {
                                                              return ::pread (fd, destination, length, (off_t) offset) == (ssize_t) length;
                                                          },
                                                          regionsRead);

                if (! regionsRead || ! hashed)
                {
                    replacer.discardTemporary();
                    problem = "cannot note the removal for the undo journal";
                    return InPlace::failed;
                }

                journalEntry->record = std::move (record);
            }

            return InPlace::written;
        }

        ExivLibrary::XmpLock::Mode xmpLockForWriting (bool mayHoldXmp, const CaptionCopyRemoval::Erased& erased)
        {
            // Setting the edited packet decodes it.
            return mayHoldXmp || erased.xmpChanged ? ExivLibrary::XmpLock::Mode::exclusive : ExivLibrary::XmpLock::Mode::shared;
        }

        /** The image's metadata loses the description (the copies erased
            are gone already): what the new file must read as. */
        MetadataComparison::Snapshot expectedAfterRemoval (Exiv2::Image& image, bool mayHoldXmp, const CaptionCopyRemoval::Erased& erased,
                                                           const MetadataComparison::Options& options)
        {
            const ExivLibrary::XmpLock lock (xmpLockForWriting (mayHoldXmp, erased));
            MetadataComparison::eraseFirstDescription (image.exifData());

            if (erased.iptcChanged)
                CaptionCopyRemoval::updateDigestInExifData (image);

            return MetadataComparison::snapshotOf (image, options);
        }

        /** exiv2's own writer, for the formats whose Exif is not a plain TIFF
            block, and for files whose caption copies go too: writes the
            image's metadata once expectedAfterRemoval() has taken the
            description out. */
        Bytes rewrittenByExiv2 (Exiv2::Image& image, bool mayHoldXmp, const CaptionCopyRemoval::Erased& erased)
        {
            const ExivLibrary::XmpLock lock (xmpLockForWriting (mayHoldXmp, erased));

            // A sidecar is its packet, so the edited packet is the new file;
            // its Exif and IPTC data are only exiv2's translation of it.
            if (image.imageType() == Exiv2::ImageType::xmp)
            {
                const auto original = ExivLibrary::bytesOf (image.io());

                if (! erased.xmpChanged || std::string_view (original.data(), original.size()) != CaptionCopyRemoval::packetOf (image))
                    throw Exiv2::Error (Exiv2::kerErrorMessage, "the sidecar's packet is not the file exiv2 read");

                return { erased.xmpPacket.begin(), erased.xmpPacket.end() };
            }

            image.setExifData (image.exifData());

            // The XMP packet is written as text, never encoded again by
            // exiv2, whose encoder names namespaces by the packets this
            // process read before: the packet read, or the one whose copies
            // were overwritten with spaces.
            if (erased.xmpChanged)
                image.setXmpPacket (erased.xmpPacket);

            image.writeXmpFromPacket (true);
            image.writeMetadata();

            auto bytes = ExivLibrary::bytesOf (image.io());

            if (erased.iptcChanged && image.imageType() == Exiv2::ImageType::jpeg && ! PhotoshopIptcDigest::updateInJpeg (bytes))
                throw Exiv2::Error (Exiv2::kerErrorMessage, "the IPTC digest cannot be brought up to date");

            return bytes;
        }

        /** The description's bytes as the file stores them, and their type. */
        std::pair<Bytes, int> descriptionValueOf (Exiv2::Image& image)
        {
            const auto& exifData = image.exifData();
            const auto datum = exifData.findKey (Exiv2::ExifKey (ExivLibrary::descriptionKey));
            Bytes value ((size_t) datum->size());

            if (! value.empty())
                datum->copy (reinterpret_cast<Exiv2::byte*> (value.data()), image.byteOrder());

            return { std::move (value), (int) datum->typeId() };
        }

        /** exiv2's writer on the whole file in memory, for the formats the
            in-place erasure cannot change. */
        Result rewriteInMemory (SafeFileReplacer& replacer, int type, bool mayHoldXmp, SafeFileReplacer::Flush flush,
                                JournalEntry* journalEntry, bool removeMatchingCopies)
        {
            const auto size = (std::uint64_t) replacer.getOriginalInfo().st_size;

            if (size > largestFileForRewrite)
                return failure (Failure::tooLargeToRewrite,
                                "only exiv2's writer can change this file, which holds it in memory several times over, "
                                "and at " + juce::String ((juce::uint64) (size >> 20)) + " MiB it is larger than the "
                                    + juce::String ((juce::uint64) (largestFileForRewrite >> 20)) + " MiB allowed for that");

            if (! replacer.readOriginalBytes())
                return failureOf (replacer, true);

            auto image = ExivLibrary::openInMemory (replacer.getOriginalBytes());

            if (image.get() == nullptr)
                return failure (Failure::unreadable, "not an image file that can be read");

            ExivLibrary::readMetadata (*image, mayHoldXmp);

            const auto description = ExivLibrary::descriptionOf (image->exifData());
            const auto erased = CaptionCopyRemoval::erase (*image, description, removeMatchingCopies);

            if (type == Exiv2::ImageType::xmp && ! erased.xmpChanged)
                return failure (Failure::formatCannotBeWritten,
                                "the sidecar's XMP is written in a form that cannot be edited safely: " + erased.xmpLeftAlone);

            MetadataComparison::Options options;
            options.valuesOfPositions = false;
            options.valuesOfEmbeddedXmpAndIptc = erased.copies.empty();
            const auto expected = expectedAfterRemoval (*image, mayHoldXmp, erased, options);
            const auto problemWith = [&] (const Bytes& bytes)
            {
                return problemWithRewrite (ExivLibrary::openInMemory (bytes), type, mayHoldXmp, expected, options, description);
            };

            // A PNG's metadata chunks are edited on their own, so that every
            // other chunk keeps its bytes and place. Where the chunk editor
            // refuses, or its file would be larger or read back otherwise,
            // exiv2's writer writes the file as before: it recompresses and
            // moves chunks, but the journal's span still gives them back.
            auto png = type == Exiv2::ImageType::png ? PngChunkRemoval::edited (replacer.getOriginalBytes(), *image, erased, problemWith)
                                                     : PngChunkRemoval::Edited();

            if (png.damage.isNotEmpty())
                return failure (Failure::unreadable, png.damage);

            auto newBytes = std::move (png.bytes);

            if (! newBytes)
            {
                newBytes = rewrittenByExiv2 (*image, mayHoldXmp, erased);
                image.reset();

                if (newBytes->size() > replacer.getOriginalBytes().size() && ! erased.copies.empty())
                    return failure (Failure::formatCannotBeWritten, "exiv2's writer would make the file larger");

                if (const auto problem = problemWith (*newBytes); problem.isNotEmpty())
                    return failure (Failure::notVerified, problem);
            }

            // Built while the original bytes are at hand: writeTemporary()
            // lets go of them.
            if (journalEntry != nullptr)
            {
                auto record = JournalRecord::ofRemoval (journalEntry->path, std::move (journalEntry->removedValue.first),
                                                        journalEntry->removedValue.second, replacer.getOriginalBytes(),
                                                        *newBytes, JournalRecord::Method::rewritten);

                // Only the original bytes can give the copies back.
                if (! erased.copies.empty() && record.sizeBefore == 0)
                    return failure (Failure::other, "the undo journal cannot keep what taking the copies back needs");

                noteRemovedCopies (record, erased.copies);

                journalEntry->record = std::move (record);
            }

            if (! replacer.writeTemporary (*newBytes, flush))
                return failureOf (replacer, false);

            Result removed { Outcome::removed, {} };

            if (erased.xmpLeftAlone.isNotEmpty())
                removed.keptCopies = xmpCopiesLeftAloneNote (erased.xmpLeftAlone);

            return removed;
        }

        /** The Exif description alone, in place where it can be, else by
            exiv2's writer. */
        Result removeExifDescriptionOnly (SafeFileReplacer& replacer, int type, bool mayHoldXmp,
                                          SafeFileReplacer::Flush flush, JournalEntry* journalEntry)
        {
            auto image = ExivLibrary::openFile (replacer.getPathForReadingOriginal());

            if (image.get() == nullptr)
                return failure (Failure::unreadable, "not an image file that can be read");

            ExivLibrary::readMetadata (*image, mayHoldXmp);
            juce::String problem;

            switch (eraseInPlace (replacer, type, mayHoldXmp, std::move (image), flush, journalEntry, problem))
            {
                case InPlace::written:     return { Outcome::removed, {} };
                case InPlace::failed:      return problem.isNotEmpty() ? failure (Failure::other, problem) : failureOf (replacer, false);
                case InPlace::notPossible: break;
            }

            return rewriteInMemory (replacer, type, mayHoldXmp, flush, journalEntry, false);
        }

        /** The file's times before anything of ours read it: the scan's
            where the file did not change since, else those it had when it
            was opened for the removal. */
        FileTimes timesBeforeReading (const juce::String& path, const struct stat& opened, const Options& options)
        {
            if (options.timesBeforeScan != nullptr)
                if (const auto seen = options.timesBeforeScan (path); seen && seen->stillDescribe (opened))
                    return *seen;

            return FileTimes::of (opened);
        }

        /** Fills in the preparation step by step, so that what it learnt
            stays when a later step throws. The file is opened, not read:
            exiv2 reads its metadata from disk, and only the formats that
            need exiv2's writer are read whole. */
        void prepareReadableFile (Preparation& preparation, const juce::String& path,
                                  SafeFileReplacer::Flush flush, const Options& options)
        {
            preparation.replacer = std::make_unique<SafeFileReplacer> (path, SafeFileReplacer::Reading::openOnly);
            auto& replacer = *preparation.replacer;
            replacer.setBetweenSpanWrites (options.betweenSpanWrites);

            if (replacer.knowsIdentity())
            {
                FileDescriptorIo::keepAccessTime (replacer.getOriginalDescriptor());
                preparation.wasRead = replacer.wasRead();
                preparation.identityKnown = true;
                preparation.device = replacer.getOriginalInfo().st_dev;
                preparation.inode = replacer.getOriginalInfo().st_ino;
            }

            const auto finish = [&preparation] (Result result) { preparation.result = std::move (result); };

            if (! replacer.wasRead())
                return finish (failureOf (replacer, true));

            // The file as it was opened, even if its name leads elsewhere by
            // now: exiv2 reads its metadata from the bytes it takes them
            // from where that can be told, else through the file.
            FileByteSource original (replacer.getOriginalDescriptor());
            auto read = ExivLibrary::readFromLeadingBytes (original);
            auto& image = read.image;

            if (image.get() == nullptr)
            {
                Exiv2::BasicIo::AutoPtr io (new Exiv2::FileIo (replacer.getPathForReadingOriginal()));
                const auto sniffed = Exiv2::ImageFactory::getType (*io);

                if (sniffed == Exiv2::ImageType::none)
                    return finish (failure (Failure::unreadable, "not an image file that can be read"));

                if (ExivLibrary::isVideoContainer (sniffed))
                    return finish ({ Outcome::skipped, {} });

                image = ExivLibrary::openFile (io);

                if (image.get() == nullptr)
                    return finish (failure (Failure::unreadable, "not an image file that can be read"));

                read.mayHoldXmp = ExivLibrary::mayHoldXmp (replacer.getOriginalDescriptor());
                ExivLibrary::readMetadata (*image, read.mayHoldXmp);
            }

            const auto type = image->imageType();
            const auto mayHoldXmp = read.mayHoldXmp;
            const auto& exifData = image->exifData();

            const auto description = exifData.empty() ? juce::String() : ExivLibrary::descriptionOf (exifData);

            if (description.isEmpty() || (options.accepts != nullptr && ! options.accepts (description, ExivLibrary::makerTagsOf (exifData))))
                return finish ({ Outcome::skipped, {} });

            preparation.descriptionFound = true;

            // The copies go in place with the description where the file
            // holds them as it can be patched; others need exiv2's writer, and
            // so does a sidecar, whose description is XMP. A format exiv2
            // cannot write, or a file too large for its writer, still loses
            // its Exif description in place; the copies the writer would
            // have taken stay, and the result says so.
            const auto copies = CaptionCopies::of (*image, description);
            const auto copiesToRemove = options.removeMatchingCopies && copies.hasMatchingCopies();
            const auto writerCanTakeCopies = ExivLibrary::canWriteExif (type)
                                          && (std::uint64_t) replacer.getOriginalInfo().st_size <= largestFileForRewrite;
            auto keptCopies = copies.differingNote();

            // The copies go in place where the file holds the XMP packet as
            // it is and the IPTC block in its image resources: their bytes
            // edited, nothing else moved.
            const auto inPlaceCopies = copiesToRemove && type != Exiv2::ImageType::xmp
                                     ? CaptionCopyPatch::planFor (*image, replacer.getOriginalDescriptor())
                                     : CaptionCopyPatch::Plan();

            if (inPlaceCopies.erasedButNotPlaced)
                ExivLibrary::readAgain (read); // back to what the file holds, for exiv2's writer
            else if (inPlaceCopies.leftAlone.isNotEmpty())
                keptCopies = (keptCopies + "\n" + xmpCopiesLeftAloneNote (inPlaceCopies.leftAlone)).trimStart();

            const auto copiesGoInPlace = ! inPlaceCopies.erasedButNotPlaced
                                      && (! inPlaceCopies.spans.empty() || inPlaceCopies.leftAlone.isNotEmpty());
            const auto needsWriter = type == Exiv2::ImageType::xmp || (copiesToRemove && writerCanTakeCopies && ! copiesGoInPlace);

            if (copiesToRemove && ! needsWriter && ! copiesGoInPlace)
                keptCopies = (keptCopies + "\nthe copies with the same text stay: only exiv2's writer could take them out, "
                                           "and it cannot write this file").trimStart();

            std::optional<JournalRecord> record;
            JournalEntry journalEntry { record, path, descriptionValueOf (*image) };
            auto* const entry = options.journal != nullptr ? &journalEntry : nullptr;
            const auto timesBefore = timesBeforeReading (path, replacer.getOriginalInfo(), options);

            if (options.keepModificationTime)
                replacer.setTimesToGive (timesBefore.accessTime, timesBefore.modificationTime);

            juce::String inPlaceProblem;
            Result result { Outcome::removed, {} };

            const auto inPlace = needsWriter ? InPlace::notPossible
                                             : eraseInPlace (replacer, type, mayHoldXmp, std::move (image), flush, entry, inPlaceProblem,
                                                             inPlaceCopies.spans, read.apart ? &*read.apart : nullptr);
            image.reset();

            if (inPlace == InPlace::written && record)
                noteRemovedCopies (*record, inPlaceCopies.copies);

            if (needsWriter)
                inPlaceProblem = "the caption's copies go too";

            switch (inPlace)
            {
                case InPlace::written:
                    break;

                case InPlace::failed:
                    return finish (inPlaceProblem.isNotEmpty() ? failure (Failure::other, inPlaceProblem)
                                                               : failureOf (replacer, false));

                case InPlace::notPossible:
                    // Formats exiv2 can read but not write have no other way.
                    if (! ExivLibrary::canWriteExif (type))
                        return finish (failure (Failure::formatCannotBeWritten,
                                                "this file format cannot be written, and the description cannot be taken out in place: "
                                                    + inPlaceProblem));

                    result = rewriteInMemory (replacer, type, mayHoldXmp, flush, entry, options.removeMatchingCopies);

                    // exiv2's writer drops what it cannot encode (an empty
                    // XMP property, say), which the check refuses: then the
                    // Exif description goes alone, and the copies stay.
                    if ((needsWriter || ! inPlaceCopies.spans.empty()) && type != Exiv2::ImageType::xmp && result.outcome == Outcome::failed
                        && (result.failure == Failure::formatCannotBeWritten || result.failure == Failure::notVerified))
                    {
                        keptCopies = (keptCopies + "\nthe copies with the same text stay: "
                                      + firstClauseOf (result.reason)).trimStart();
                        result = removeExifDescriptionOnly (replacer, type, mayHoldXmp, flush, entry);
                    }

                    break;
            }

            result.keptCopies = (keptCopies + "\n" + result.keptCopies).trim();

            // The way back goes into the journal once the new version waits
            // beside the file; whoever puts it in place syncs the journal first.
            if (result.outcome == Outcome::removed && record)
            {
                record->timesBefore = JournalRecord::Times { timesBefore.accessTime, timesBefore.modificationTime };

                if (! options.journal->append (std::move (*record)))
                {
                    replacer.discardTemporary();
                    replacer.discardPatch();
                    return finish (failure (Failure::other, "cannot write the undo journal: " + options.journal->getError()));
                }

                preparation.record = PendingRecord (options.journal, path);
            }

            finish (result);
        }

        /** Runs a step that must not throw, turning what it throws into a
            failure. */
        template <typename Step, typename OnFailure>
        auto guarded (Step&& step, OnFailure&& onFailure)
        {
            return ExivLibrary::guarded (std::forward<Step> (step), [&onFailure] (ExivLibrary::Thrown thrown, const juce::String& message)
            {
                return onFailure (failure (thrown == ExivLibrary::Thrown::byExiv2 ? Failure::unreadable : Failure::other, message));
            });
        }
    }

    juce::String describe (Failure kind)
    {
        switch (kind)
        {
            case Failure::none:                    return {};
            case Failure::readOnly:                return "read-only";
            case Failure::belongsToAnotherUser:    return "belongs to another user";
            case Failure::inUseByAnotherProgram:   return "in use by another program";
            case Failure::linkOfAnotherUser:       return "a link of another user";
            case Failure::formatCannotBeWritten:   return "format cannot be written";
            case Failure::notVerified:             return "change could not be verified";
            case Failure::diskFull:                return "disk full";
            case Failure::changedByAnotherProgram: return "changed by another program";
            case Failure::fileGone:                return "file gone";
            case Failure::unreadable:              return "unreadable or damaged";
            case Failure::tooLargeToRewrite:       return "too large for its format";
            case Failure::other:                   break;
        }

        return "other error";
    }

    Result failureOf (const SafeFileReplacer& replacer, bool whileReading)
    {
        const auto kind = [&]
        {
            switch (replacer.getRefusal())
            {
                case SafeFileReplacer::Refusal::readOnly:         return Failure::readOnly;
                case SafeFileReplacer::Refusal::anotherUsersFile: return Failure::belongsToAnotherUser;
                case SafeFileReplacer::Refusal::inUse:            return Failure::inUseByAnotherProgram;
                case SafeFileReplacer::Refusal::untrustedLink:    return Failure::linkOfAnotherUser;
                case SafeFileReplacer::Refusal::none:             break;
            }

            if (replacer.wasChangedMeanwhile())
                return Failure::changedByAnotherProgram;

            switch (replacer.getErrorNumber())
            {
                case 0:
                    return Failure::other;

                case ENOENT: case ENOTDIR: case ELOOP:
                    return Failure::fileGone;

                case EACCES: case EPERM: case EROFS: case ETXTBSY:
                    return whileReading ? Failure::unreadable : Failure::readOnly;

                case ENOSPC: case EDQUOT: case EFBIG:
                    return Failure::diskFull;

                default:
                    return whileReading ? Failure::unreadable : Failure::other;
            }
        }();

        return failure (kind, replacer.getError());
    }

    Preparation prepare (const juce::String& path, SafeFileReplacer::Flush flush, const Options& options)
    {
        ExivLibrary::initialise();

        Preparation preparation;
        guarded ([&] { prepareReadableFile (preparation, path, flush, options); },
                 [&] (Result result) { preparation.result = std::move (result); });

        // Only a pending removal keeps its replacer, and with it the
        // temporary file; the file's bytes are not kept waiting.
        if (! preparation.isPending())
            preparation.replacer.reset();

        return preparation;
    }

    Result commit (Preparation& preparation, PendingFolderSyncs* pendingSyncs)
    {
        auto result = ! preparation.isPending()
                    ? preparation.result
                    : guarded ([&]
                               {
                                   auto& replacer = *preparation.replacer;
                                   if (! replacer.commit (pendingSyncs))
                                   {
                                       // Half written: the record stays, for the next run to mend it.
                                       if (replacer.tornByFailure())
                                           preparation.record.settle();

                                       return failureOf (replacer, false);
                                   }

                                   preparation.record.settle();

                                   auto removed = preparation.result;
                                   removed.outcome = Outcome::removed;
                                   return removed;
                               },
                               [] (Result failed) { return failed; });

        result.descriptionFound = preparation.descriptionFound;
        return result;
    }

    std::function<std::optional<FileTimes> (const juce::String&)> timesBeforeScanOf (std::map<juce::String, FileTimes> times)
    {
        return [shared = std::make_shared<const std::map<juce::String, FileTimes>> (std::move (times))] (const juce::String& path)
        {
            const auto found = shared->find (path);
            return found != shared->end() ? std::optional<FileTimes> (found->second) : std::nullopt;
        };
    }

    PendingRecord& PendingRecord::operator= (PendingRecord&& other) noexcept
    {
        if (this != &other)
        {
            drop();
            journal = std::exchange (other.journal, nullptr);
            path = std::move (other.path);
        }

        return *this;
    }

    void PendingRecord::drop() noexcept
    {
        if (auto* toNote = std::exchange (journal, nullptr))
            (void) toNote->appendDropped (path);
    }

    Result removeFrom (const juce::String& path, PendingFolderSyncs* pendingSyncs, const Options& options)
    {
        auto preparation = prepare (path, SafeFileReplacer::Flush::now, options);

        if (preparation.isPending() && options.journal != nullptr && ! options.journal->sync())
        {
            preparation.replacer.reset(); // removes the temporary file
            preparation.result = failure (Failure::other, "cannot write the undo journal: " + options.journal->getError());
        }

        return commit (preparation, pendingSyncs);
    }
}
