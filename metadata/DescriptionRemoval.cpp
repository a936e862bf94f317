#include "DescriptionRemoval.h"

#include "DescriptionEntryEraser.h"
#include "ExivLibrary.h"
#include "SafeFileReplacer.h"

#include <optional>
#include <set>

namespace DescriptionRemoval
{
    namespace
    {
        using Bytes = std::vector<char>;

        Result failure (const juce::String& reason) { return { Outcome::failed, reason }; }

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

        /** A datum as a comparable line: key, type, count and, when asked,
            its value. */
        template <typename Datum>
        std::string lineOf (const Datum& datum, bool withValue)
        {
            return datum.key() + " " + std::to_string (datum.typeId()) + " " + std::to_string (datum.count())
                 + (withValue ? " " + datum.toString() : std::string());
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
            auto exifData = image.exifData();

            if (withoutDescription)
                eraseFirstDescription (exifData);

            MetadataSnapshot snapshot { {}, linesOf (image.iptcData()), linesOf (image.xmpData()) };

            for (const auto& datum : exifData)
                snapshot.exif.push_back (lineOf (datum, valuesOfPositions || ! isPosition (datum)));

            return snapshot;
        }

        /** The rewritten bytes must open as the same kind of image, the
            description must be gone and everything else read as before. */
        juce::String problemWithRewrite (const Bytes& newBytes, int expectedType,
                                         const MetadataSnapshot& expected, bool valuesOfPositions)
        {
            auto image = openInMemory (newBytes);

            if (image.get() == nullptr || image->imageType() != expectedType)
                return "the rewritten file does not open as the same kind of image";

            image->readMetadata();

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

        Result removeFromReadableFile (const juce::String& path, PendingFolderSyncs* pendingSyncs)
        {
            SafeFileReplacer replacer (path);

            if (! replacer.wasRead())
                return failure (replacer.getError());

            const auto& originalBytes = replacer.getOriginalBytes();
            const auto type = Exiv2::ImageFactory::getType (reinterpret_cast<const Exiv2::byte*> (originalBytes.data()),
                                                            (long) originalBytes.size());

            if (type == Exiv2::ImageType::none)
                return failure ("not an image file that can be read");

            if (ExivLibrary::isVideoContainer (type))
                return { Outcome::skipped, {} };

            auto image = openInMemory (originalBytes);

            if (image.get() == nullptr)
                return failure ("not an image file that can be read");

            image->readMetadata();
            auto& exifData = image->exifData();

            if (exifData.empty() || ExivLibrary::descriptionOf (exifData).isEmpty())
                return { Outcome::skipped, {} };

            if (! isWritable (type))
                return failure ("this file format cannot be written");

            auto newBytes = DescriptionEntryEraser::withoutDescriptionEntry (originalBytes, type);

            if (newBytes && problemWithRewrite (*newBytes, type, snapshotOf (*image, true, true), true).isNotEmpty())
                newBytes.reset();

            if (! newBytes)
            {
                const auto expected = snapshotOf (*image, false, true);
                newBytes = rewrittenByExiv2 (*image);

                if (const auto problem = problemWithRewrite (*newBytes, type, expected, false); problem.isNotEmpty())
                    return failure (problem);
            }

            image.reset();

            if (! replacer.replaceWith (*newBytes, pendingSyncs))
                return failure (replacer.getError());

            return { Outcome::removed, {} };
        }
    }

    Result removeFrom (const juce::String& path, PendingFolderSyncs* pendingSyncs)
    {
        ExivLibrary::initialise();

        // The check compares XMP before and after, and exiv2's writer encodes it.
        const ExivLibrary::XmpLock xmpLock (ExivLibrary::XmpLock::Mode::exclusive);

        try
        {
            return removeFromReadableFile (path, pendingSyncs);
        }
        catch (const Exiv2::AnyError& e)
        {
            return failure (juce::String ("exiv2: ") + e.what());
        }
        catch (const std::bad_alloc&)
        {
            return failure ("out of memory");
        }
        catch (...)
        {
            return failure ("unexpected error");
        }
    }
}
