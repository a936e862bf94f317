#include "DescriptionRemoval.h"

#include "DescriptionEntryEraser.h"
#include "ExivLibrary.h"
#include "MetadataComparison.h"

#include <cerrno>

namespace DescriptionRemoval
{
    namespace
    {
        using Bytes = std::vector<char>;

        Result failure (Failure kind, const juce::String& reason) { return { Outcome::failed, reason, kind }; }

        constexpr std::uint64_t largestFileSearchedForXmp = 64 << 20;

        bool isWritable (int imageType)
        {
            const auto mode = Exiv2::ImageFactory::checkMode (imageType, Exiv2::mdExif);
            return mode == Exiv2::amWrite || mode == Exiv2::amReadWrite;
        }

        Exiv2::Image::AutoPtr openInMemory (const Bytes& bytes)
        {
            return Exiv2::ImageFactory::open (reinterpret_cast<const Exiv2::byte*> (bytes.data()), (long) bytes.size());
        }

        //======================================================================
        /** exiv2's rewrite of the image, read out of its memory buffer. */
        Bytes bytesOf (Exiv2::BasicIo& io)
        {
            if (io.open() != 0)
                throw Exiv2::Error (Exiv2::kerDataSourceOpenFailed, io.path(), "");

            const auto size = io.size();
            Bytes bytes ((size_t) size);

            if (size > 0 && io.read (reinterpret_cast<Exiv2::byte*> (bytes.data()), (long) size) != (long) size)
                throw Exiv2::Error (Exiv2::kerInputDataReadFailed);

            io.close();
            return bytes;
        }

        /** Opens a file on disk through a plain file, never a URL: what
            exiv2's ImageFactory::open (path) would take for one. */
        Exiv2::Image::AutoPtr openFromDisk (const std::string& path)
        {
            return Exiv2::ImageFactory::open (Exiv2::BasicIo::AutoPtr (new Exiv2::FileIo (path)));
        }

        /** The new file must open as the same kind of image, the description
            must be gone and everything else read as before. */
        juce::String problemWithRewrite (Exiv2::Image::AutoPtr image, int expectedType, bool mayHoldXmp,
                                         const MetadataComparison::Snapshot& expected,
                                         MetadataComparison::Options options)
        {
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

        /** How the in-place erasure went. */
        enum class InPlace
        {
            written,      ///< the patched copy waits beside the file, checked
            notPossible,  ///< the erasure cannot be planned, or exiv2 does not read its result as it must
            failed        ///< the copy could not be made: the replacer says why
        };

        /** The in-place erasure as a patch: a copy of the file beside it,
            made without passing through this process's memory, with the few
            bytes of the plan written into it and checked in chunks, which
            exiv2 then reads from disk. Memory does not grow with the file. */
        InPlace eraseInPlace (SafeFileReplacer& replacer, int type, bool mayHoldXmp,
                              Exiv2::Image::AutoPtr image, SafeFileReplacer::Flush flush, juce::String& problem)
        {
            const auto plan = DescriptionEntryEraser::planErasure (FileByteSource (replacer.getOriginalDescriptor()), type);

            if (! plan.succeeded())
            {
                problem = plan.problem;
                return InPlace::notPossible;
            }

            MetadataComparison::Options options;
            options.withoutFirstDescription = true;
            options.keyWithoutValue = plan.containerKey;
            const auto expected = MetadataComparison::snapshotOf (*image, options);
            image.reset();

            PatchedFileCopy::Patch patch;

            for (const auto& change : plan.changes)
                patch.push_back ({ change.offset, change.newBytes, change.oldBytes });

            if (! replacer.writePatchedTemporary (std::move (patch), flush))
                return InPlace::failed;

            try
            {
                problem = problemWithRewrite (openFromDisk (replacer.getPathForReadingTemporary()), type, mayHoldXmp, expected, options);
            }
            catch (const Exiv2::AnyError& e)
            {
                problem = juce::String ("exiv2 cannot read the result: ") + e.what();
            }

            if (problem.isEmpty())
                return InPlace::written;

            replacer.discardTemporary();
            return InPlace::notPossible;
        }

        /** exiv2's own writer, for the formats whose Exif is not a plain TIFF
            block; the image's Exif data loses its description. */
        Bytes rewrittenByExiv2 (Exiv2::Image& image, bool mayHoldXmp)
        {
            // The writer encodes the XMP packet again.
            const ExivLibrary::XmpLock lock (mayHoldXmp ? ExivLibrary::XmpLock::Mode::exclusive
                                                        : ExivLibrary::XmpLock::Mode::shared);
            auto& exifData = image.exifData();
            MetadataComparison::eraseFirstDescription (exifData);
            image.setExifData (exifData);

            // Keep the XMP packet byte for byte instead of re-serialising it.
            image.writeXmpFromPacket (true);
            image.writeMetadata();

            return bytesOf (image.io());
        }

        /** exiv2's writer on the whole file in memory, for the formats the
            in-place erasure cannot change. */
        Result rewriteInMemory (SafeFileReplacer& replacer, int type, bool mayHoldXmp, SafeFileReplacer::Flush flush)
        {
            const auto size = (std::uint64_t) replacer.getOriginalInfo().st_size;

            if (size > largestFileForRewrite)
                return failure (Failure::tooLargeToRewrite,
                                "only exiv2's writer can change this file, which holds it in memory several times over, "
                                "and at " + juce::String ((juce::uint64) (size >> 20)) + " MiB it is larger than the "
                                    + juce::String ((juce::uint64) (largestFileForRewrite >> 20)) + " MiB allowed for that");

            if (! replacer.readOriginalBytes())
                return failureOf (replacer, true);

            auto image = openInMemory (replacer.getOriginalBytes());

            if (image.get() == nullptr)
                return failure (Failure::unreadable, "not an image file that can be read");

            ExivLibrary::readMetadata (*image, mayHoldXmp);

            MetadataComparison::Options options;
            options.withoutFirstDescription = true;
            options.valuesOfPositions = false;
            const auto expected = MetadataComparison::snapshotOf (*image, options);
            const auto newBytes = rewrittenByExiv2 (*image, mayHoldXmp);
            image.reset();

            if (const auto problem = problemWithRewrite (openInMemory (newBytes), type, mayHoldXmp, expected, options); problem.isNotEmpty())
                return failure (Failure::formatCannotBeWritten, problem);

            if (! replacer.writeTemporary (newBytes, flush))
                return failureOf (replacer, false);

            return { Outcome::removed, {} };
        }

        /** Fills in the preparation step by step, so that what it learnt
            stays when a later step throws. The file is opened, not read:
            exiv2 reads its metadata from disk, and only the formats that
            need exiv2's writer are read whole. */
        void prepareReadableFile (Preparation& preparation, const juce::String& path, SafeFileReplacer::Flush flush)
        {
            preparation.replacer = std::make_unique<SafeFileReplacer> (path, SafeFileReplacer::Reading::openOnly);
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

            // The file as it was opened, even if its name leads elsewhere by now.
            Exiv2::BasicIo::AutoPtr io (new Exiv2::FileIo (replacer.getPathForReadingOriginal()));
            const auto type = Exiv2::ImageFactory::getType (*io);

            if (type == Exiv2::ImageType::none)
                return finish (failure (Failure::unreadable, "not an image file that can be read"));

            if (ExivLibrary::isVideoContainer (type))
                return finish ({ Outcome::skipped, {} });

            auto image = Exiv2::ImageFactory::open (io);

            if (image.get() == nullptr)
                return finish (failure (Failure::unreadable, "not an image file that can be read"));

            // Searching a big file for an XMP packet reads every byte of it,
            // which costs more than reading its metadata under the exclusive
            // XMP lock whether it holds one or not.
            const auto mayHoldXmp = (std::uint64_t) replacer.getOriginalInfo().st_size > largestFileSearchedForXmp
                                 || ExivLibrary::mayHoldXmp (replacer.getOriginalDescriptor());
            ExivLibrary::readMetadata (*image, mayHoldXmp);
            const auto& exifData = image->exifData();

            if (exifData.empty() || ExivLibrary::descriptionOf (exifData).isEmpty())
                return finish ({ Outcome::skipped, {} });

            juce::String inPlaceProblem;

            switch (eraseInPlace (replacer, type, mayHoldXmp, std::move (image), flush, inPlaceProblem))
            {
                case InPlace::written:     return finish ({ Outcome::removed, {} });
                case InPlace::failed:      return finish (failureOf (replacer, false));
                case InPlace::notPossible: break;
            }

            // Formats exiv2 can read but not write have no other way.
            if (! isWritable (type))
                return finish (failure (Failure::formatCannotBeWritten,
                                        "this file format cannot be written, and the description cannot be taken out in place: "
                                            + inPlaceProblem));

            finish (rewriteInMemory (replacer, type, mayHoldXmp, flush));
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
            case Failure::tooLargeToRewrite:       return "too large for its format";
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

    Preparation prepare (const juce::String& path, SafeFileReplacer::Flush flush)
    {
        ExivLibrary::initialise();

        Preparation preparation;
        guarded ([&] { prepareReadableFile (preparation, path, flush); },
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

    Result removeFrom (const juce::String& path, PendingFolderSyncs* pendingSyncs)
    {
        auto preparation = prepare (path, SafeFileReplacer::Flush::now);
        return commit (preparation, pendingSyncs);
    }
}
