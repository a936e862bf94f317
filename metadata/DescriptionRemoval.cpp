#include "DescriptionRemoval.h"

#include "DescriptionEntryEraser.h"
#include "ExivLibrary.h"
#include "MetadataComparison.h"
#include "MetadataSnapshot.h"
#include "RemovalJournal.h"

#include <cerrno>
#include <optional>

namespace DescriptionRemoval
{
    namespace
    {
        using Bytes = std::vector<char>;

        Result failure (Failure kind, const juce::String& reason) { return { Outcome::failed, reason, kind }; }

        /** The rewritten bytes must open as the same kind of image, the
            description must be gone and everything else read as before. */
        juce::String problemWithRewrite (const Bytes& newBytes, int expectedType, bool mayHoldXmp,
                                         const MetadataComparison::Snapshot& expected,
                                         MetadataComparison::Options options)
        {
            auto image = MetadataSnapshot::openInMemory (newBytes);

            if (image.get() == nullptr || image->imageType() != expectedType)
                return "the rewritten file does not open as the same kind of image";

            ExivLibrary::readMetadata (*image, mayHoldXmp);

            if (ExivLibrary::descriptionOf (image->exifData()).isNotEmpty())
                return "the rewritten file still carries a description";

            options.withoutFirstDescription = false;

            if (MetadataComparison::snapshotOf (*image, options) != expected)
                return "rewriting the file would change other metadata";

            return {};
        }

        /** The in-place erasure, checked; none, with the reason, when it is
            not possible or its result is not as it must be. */
        std::optional<Bytes> erasedInPlace (const Bytes& originalBytes, int type, bool mayHoldXmp,
                                            const Exiv2::Image& image, juce::String& problem)
        {
            const auto plan = DescriptionEntryEraser::planErasure (MemoryByteSource (originalBytes), type);

            if (! plan.succeeded())
            {
                problem = plan.problem;
                return {};
            }

            auto bytes = originalBytes;
            DescriptionEntryEraser::apply (plan, bytes);

            MetadataComparison::Options options;
            options.withoutFirstDescription = true;
            options.keyWithoutValue = plan.containerKey;

            try
            {
                problem = problemWithRewrite (bytes, type, mayHoldXmp, MetadataComparison::snapshotOf (image, options), options);
            }
            catch (const Exiv2::AnyError& e)
            {
                problem = juce::String ("exiv2 cannot read the result: ") + e.what();
            }

            if (problem.isNotEmpty())
                return {};

            return bytes;
        }

        /** exiv2's own writer, for the formats whose Exif is not a plain TIFF
            block; the image's Exif data loses its description. */
        Bytes rewrittenByExiv2 (Exiv2::Image& image, bool mayHoldXmp)
        {
            // The writer encodes the XMP packet again.
            const ExivLibrary::XmpLock lock (mayHoldXmp ? ExivLibrary::XmpLock::Mode::exclusive
                                                        : ExivLibrary::XmpLock::Mode::shared);
            auto& exifData = image.exifData();
            MetadataSnapshot::eraseFirstDescription (exifData);
            image.setExifData (exifData);

            // Keep the XMP packet byte for byte instead of re-serialising it.
            image.writeXmpFromPacket (true);
            image.writeMetadata();

            return MetadataSnapshot::bytesOf (image.io());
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

        /** Fills in the preparation step by step, so that what it learnt
            stays when a later step throws. */
        void prepareReadableFile (Preparation& preparation, const juce::String& path,
                                  SafeFileReplacer::Flush flush, const Options& options)
        {
            preparation.replacer = std::make_unique<SafeFileReplacer> (path);
            auto& replacer = *preparation.replacer;

            if (replacer.wasRead())
            {
                preparation.wasRead = true;
                preparation.device = replacer.getOriginalInfo().st_dev;
                preparation.inode = replacer.getOriginalInfo().st_ino;
            }

            const auto finish = [&preparation] (Result result) { preparation.result = std::move (result); };

            if (! replacer.wasRead())
                return finish (failureOf (replacer, true));

            const auto& originalBytes = replacer.getOriginalBytes();
            const auto type = Exiv2::ImageFactory::getType (reinterpret_cast<const Exiv2::byte*> (originalBytes.data()),
                                                            (long) originalBytes.size());

            if (type == Exiv2::ImageType::none)
                return finish (failure (Failure::unreadable, "not an image file that can be read"));

            if (ExivLibrary::isVideoContainer (type))
                return finish ({ Outcome::skipped, {} });

            auto image = MetadataSnapshot::openInMemory (originalBytes);

            if (image.get() == nullptr)
                return finish (failure (Failure::unreadable, "not an image file that can be read"));

            const auto mayHoldXmp = ExivLibrary::mayHoldXmp (originalBytes);
            ExivLibrary::readMetadata (*image, mayHoldXmp);
            auto& exifData = image->exifData();

            if (exifData.empty() || ExivLibrary::descriptionOf (exifData).isEmpty())
                return finish ({ Outcome::skipped, {} });

            auto removedValue = descriptionValueOf (*image);
            juce::String inPlaceProblem;
            auto newBytes = erasedInPlace (originalBytes, type, mayHoldXmp, *image, inPlaceProblem);

            const auto wasErasedInPlace = newBytes.has_value();

            if (! newBytes)
            {
                // Formats exiv2 can read but not write have no other way.
                if (! ExivLibrary::canWriteExif (type))
                    return finish (failure (Failure::formatCannotBeWritten,
                                            "this file format cannot be written, and the description cannot be taken out in place: "
                                                + inPlaceProblem));

                MetadataComparison::Options comparison;
                comparison.withoutFirstDescription = true;
                comparison.valuesOfPositions = false;
                const auto expected = MetadataComparison::snapshotOf (*image, comparison);
                newBytes = rewrittenByExiv2 (*image, mayHoldXmp);

                if (const auto problem = problemWithRewrite (*newBytes, type, mayHoldXmp, expected, comparison); problem.isNotEmpty())
                    return finish (failure (Failure::formatCannotBeWritten, problem));
            }

            image.reset();

            // Built while the original bytes are at hand: writeTemporary()
            // lets go of them.
            std::optional<JournalRecord> record;

            if (options.journal != nullptr)
                record = JournalRecord::ofRemoval (path, std::move (removedValue.first), removedValue.second, originalBytes, *newBytes,
                                                   wasErasedInPlace ? JournalRecord::Method::inPlace : JournalRecord::Method::rewritten);

            replacer.setKeepsModificationTime (options.keepModificationTime);

            if (! replacer.writeTemporary (*newBytes, flush))
                return finish (failureOf (replacer, false));

            // The way back goes into the journal once the new version waits
            // beside the file; whoever puts it in place syncs the journal first.
            if (record && ! options.journal->append (std::move (*record)))
            {
                replacer.discardTemporary();
                return finish (failure (Failure::other, "cannot write the undo journal: " + options.journal->getError()));
            }

            return finish ({ Outcome::removed, {} });
        }

        /** Runs a step that must not throw, turning what it throws into a
            failure. */
        template <typename Step, typename OnFailure>
        auto guarded (Step&& step, OnFailure&& onFailure)
        {
            try
            {
                return step();
            }
            catch (const Exiv2::AnyError& e)
            {
                return onFailure (failure (Failure::unreadable, juce::String ("exiv2: ") + e.what()));
            }
            catch (const std::bad_alloc&)
            {
                return onFailure (failure (Failure::other, "out of memory"));
            }
            catch (...)
            {
                return onFailure (failure (Failure::other, "unexpected error"));
            }
        }
    }

    juce::String describe (Failure kind)
    {
        switch (kind)
        {
            case Failure::none:                    return {};
            case Failure::readOnly:                return "read-only";
            case Failure::formatCannotBeWritten:   return "format cannot be written";
            case Failure::diskFull:                return "disk full";
            case Failure::changedByAnotherProgram: return "changed by another program";
            case Failure::fileGone:                return "file gone";
            case Failure::unreadable:              return "unreadable or damaged";
            case Failure::other:                   break;
        }

        return "other error";
    }

    Result failureOf (const SafeFileReplacer& replacer, bool whileReading)
    {
        const auto kind = [&]
        {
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
        if (! preparation.isPending())
            return preparation.result;

        return guarded ([&]
                        {
                            auto& replacer = *preparation.replacer;
                            return replacer.commit (pendingSyncs) ? Result { Outcome::removed, {} } : failureOf (replacer, false);
                        },
                        [] (Result result) { return result; });
    }

    Result removeFrom (const juce::String& path, PendingFolderSyncs* pendingSyncs, const Options& options)
    {
        auto preparation = prepare (path, SafeFileReplacer::Flush::now, options);

        if (preparation.isPending() && options.journal != nullptr && ! options.journal->sync())
            return failure (Failure::other, "cannot write the undo journal: " + options.journal->getError());

        return commit (preparation, pendingSyncs);
    }
}
