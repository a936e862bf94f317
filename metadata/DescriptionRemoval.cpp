#include "DescriptionRemoval.h"

#include "DescriptionEntryEraser.h"
#include "ExivLibrary.h"

#include <cerrno>
#include <optional>
#include <set>

namespace DescriptionRemoval
{
    namespace
    {
        using Bytes = std::vector<char>;

        Result failure (Failure kind, const juce::String& reason) { return { Outcome::failed, reason, kind }; }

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

        /** Everything exiv2 reads from a file, as comparable lines. */
        struct MetadataSnapshot
        {
            std::vector<std::string> exif, iptc, xmp;
        };

        /** Values that are positions in the file: exiv2's writer moves them,
            and the maker note's raw bytes hold some. Their keys, types and
            counts are still compared, and the maker note's tags one by one. */
        bool isPosition (const Exiv2::Exifdatum& datum)
        {
            static const std::set<std::string> keys {
                "Exif.Image.ExifTag", "Exif.Image.GPSTag", "Exif.Photo.InteroperabilityTag",
                "Exif.Image.SubIFDs", "Exif.Image.JPEGInterchangeFormat", "Exif.Thumbnail.JPEGInterchangeFormat",
                "Exif.MakerNote.Offset", "Exif.Photo.MakerNote"
            };

            return datum.typeId() == Exiv2::tiffIfd || keys.count (datum.key()) != 0;
        }

        /** A value as comparable bytes, in one byte order whatever the
            file's: formatting maker notes and other long arrays as text
            would cost more than the rest of the removal. */
        template <typename Datum>
        std::string valueOf (const Datum& datum)
        {
            std::string bytes ((size_t) datum.size(), '\0');

            if (! bytes.empty())
                datum.copy (reinterpret_cast<Exiv2::byte*> (&bytes[0]), Exiv2::littleEndian);

            return bytes;
        }

        /** exiv2 cannot copy an XMP value; it is text anyway. */
        std::string valueOf (const Exiv2::Xmpdatum& datum)
        {
            return datum.toString();
        }

        /** A datum as a comparable line: key, type, count and, when asked,
            its value. */
        template <typename Datum>
        std::string lineOf (const Datum& datum, bool withValue)
        {
            return datum.key() + " " + std::to_string (datum.typeId()) + " " + std::to_string (datum.count())
                 + (withValue ? " " + valueOf (datum) : std::string());
        }

        template <typename Data>
        std::vector<std::string> linesOf (const Data& data)
        {
            std::vector<std::string> lines;

            for (const auto& datum : data)
                lines.push_back (lineOf (datum, true));

            return lines;
        }

        /** Only the first datum with the key goes, as everywhere else. */
        void eraseFirstDescription (Exiv2::ExifData& exifData)
        {
            const auto datum = exifData.findKey (Exiv2::ExifKey (ExivLibrary::descriptionKey));

            if (datum != exifData.end())
                exifData.erase (datum);
        }

        /** What the image reads as, without its first description datum when
            asked: what the file must read as after the removal. */
        MetadataSnapshot snapshotOf (Exiv2::Image& image, bool valuesOfPositions, bool withoutDescription)
        {
            MetadataSnapshot snapshot { {}, linesOf (image.iptcData()), linesOf (image.xmpData()) };
            auto descriptionToLeaveOut = withoutDescription;

            for (const auto& datum : image.exifData())
            {
                if (descriptionToLeaveOut && datum.key() == ExivLibrary::descriptionKey)
                {
                    descriptionToLeaveOut = false;
                    continue;
                }

                snapshot.exif.push_back (lineOf (datum, valuesOfPositions || ! isPosition (datum)));
            }

            return snapshot;
        }

        /** The rewritten bytes must open as the same kind of image, the
            description must be gone and everything else read as before. */
        juce::String problemWithRewrite (const Bytes& newBytes, int expectedType, bool mayHoldXmp,
                                         const MetadataSnapshot& expected, bool valuesOfPositions)
        {
            auto image = openInMemory (newBytes);

            if (image.get() == nullptr || image->imageType() != expectedType)
                return "the rewritten file does not open as the same kind of image";

            ExivLibrary::readMetadata (*image, mayHoldXmp);

            if (ExivLibrary::descriptionOf (image->exifData()).isNotEmpty())
                return "the rewritten file still carries a description";

            const auto found = snapshotOf (*image, valuesOfPositions, false);

            if (found.exif != expected.exif || found.iptc != expected.iptc || found.xmp != expected.xmp)
                return "rewriting the file would change other metadata";

            return {};
        }

        /** exiv2's own writer, for the formats whose Exif is not a plain TIFF
            block; the image's Exif data loses its description. */
        Bytes rewrittenByExiv2 (Exiv2::Image& image)
        {
            auto& exifData = image.exifData();
            eraseFirstDescription (exifData);
            image.setExifData (exifData);

            // Keep the XMP packet byte for byte instead of re-serialising it.
            image.writeXmpFromPacket (true);
            image.writeMetadata();

            return bytesOf (image.io());
        }

        /** Fills in the preparation step by step, so that what it learnt
            stays when a later step throws. */
        void prepareReadableFile (Preparation& preparation, const juce::String& path, SafeFileReplacer::Flush flush)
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

            auto image = openInMemory (originalBytes);

            if (image.get() == nullptr)
                return finish (failure (Failure::unreadable, "not an image file that can be read"));

            const auto mayHoldXmp = ExivLibrary::mayHoldXmp (originalBytes);
            ExivLibrary::readMetadata (*image, mayHoldXmp);
            auto& exifData = image->exifData();

            if (exifData.empty() || ExivLibrary::descriptionOf (exifData).isEmpty())
                return finish ({ Outcome::skipped, {} });

            if (! isWritable (type))
                return finish (failure (Failure::formatCannotBeWritten, "this file format cannot be written"));

            auto newBytes = DescriptionEntryEraser::withoutDescriptionEntry (originalBytes, type);

            if (newBytes && problemWithRewrite (*newBytes, type, mayHoldXmp, snapshotOf (*image, true, true), true).isNotEmpty())
                newBytes.reset();

            if (! newBytes)
            {
                const auto expected = snapshotOf (*image, false, true);
                {
                    // exiv2's writer may encode the XMP it read.
                    const ExivLibrary::XmpLock xmpLock (mayHoldXmp ? ExivLibrary::XmpLock::Mode::exclusive
                                                                   : ExivLibrary::XmpLock::Mode::shared);
                    newBytes = rewrittenByExiv2 (*image);
                }

                if (const auto problem = problemWithRewrite (*newBytes, type, mayHoldXmp, expected, false); problem.isNotEmpty())
                    return finish (failure (Failure::formatCannotBeWritten, problem));
            }

            image.reset();

            if (! replacer.writeTemporary (*newBytes, flush))
                return finish (failureOf (replacer, false));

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
