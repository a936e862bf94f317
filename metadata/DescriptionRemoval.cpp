#include "DescriptionRemoval.h"

#include "DescriptionEntryEraser.h"
#include "ExivLibrary.h"
#include "MetadataComparison.h"
#include "SafeFileReplacer.h"

#include <optional>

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

        /** The rewritten bytes must open as the same kind of image, the
            description must be gone and everything else read as before. */
        juce::String problemWithRewrite (const Bytes& newBytes, int expectedType,
                                         const MetadataComparison::Snapshot& expected,
                                         MetadataComparison::Options options)
        {
            auto image = openInMemory (newBytes);

            if (image.get() == nullptr || image->imageType() != expectedType)
                return "the rewritten file does not open as the same kind of image";

            image->readMetadata();

            if (ExivLibrary::descriptionOf (image->exifData()).isNotEmpty())
                return "the rewritten file still carries a description";

            options.withoutFirstDescription = false;

            if (MetadataComparison::snapshotOf (*image, options) != expected)
                return "rewriting the file would change other metadata";

            return {};
        }

        /** The in-place erasure, checked; none, with the reason, when it is
            not possible or its result is not as it must be. */
        std::optional<Bytes> erasedInPlace (const Bytes& originalBytes, int type, const Exiv2::Image& image, juce::String& problem)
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

            problem = problemWithRewrite (bytes, type, MetadataComparison::snapshotOf (image, options), options);

            if (problem.isNotEmpty())
                return {};

            return bytes;
        }

        /** exiv2's own writer, for the formats whose Exif is not a plain TIFF
            block; the image's Exif data loses its description. */
        Bytes rewrittenByExiv2 (Exiv2::Image& image)
        {
            auto& exifData = image.exifData();
            MetadataComparison::eraseFirstDescription (exifData);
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

            juce::String inPlaceProblem;
            auto newBytes = erasedInPlace (originalBytes, type, *image, inPlaceProblem);

            if (! newBytes)
            {
                // Formats exiv2 can read but not write have no other way.
                if (! isWritable (type))
                    return failure ("this file format cannot be written, and the description cannot be taken out in place: "
                                    + inPlaceProblem);

                MetadataComparison::Options options;
                options.withoutFirstDescription = true;
                options.valuesOfPositions = false;
                const auto expected = MetadataComparison::snapshotOf (*image, options);
                newBytes = rewrittenByExiv2 (*image);

                if (const auto problem = problemWithRewrite (*newBytes, type, expected, options); problem.isNotEmpty())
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
