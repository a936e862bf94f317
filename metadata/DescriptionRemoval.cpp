#include "DescriptionRemoval.h"

#include "DescriptionEntryEraser.h"
#include "ExivLibrary.h"
#include "MetadataSnapshot.h"
#include "RemovalJournal.h"
#include "SafeFileReplacer.h"
#include "imagelist/ImageListModel.h"

#include <optional>

namespace DescriptionRemoval
{
    namespace
    {
        using Bytes = std::vector<char>;

        Result failure (const juce::String& reason) { return { Outcome::failed, reason }; }

        /** The rewritten bytes must open as the same kind of image, the
            description must be gone and everything else read as before. */
        juce::String problemWithRewrite (const Bytes& newBytes, int expectedType,
                                         const MetadataSnapshot& expected, bool valuesOfPositions)
        {
            auto image = MetadataSnapshot::openInMemory (newBytes);

            if (image.get() == nullptr || image->imageType() != expectedType)
                return "the rewritten file does not open as the same kind of image";

            image->readMetadata();

            if (ExivLibrary::descriptionOf (image->exifData()).isNotEmpty())
                return "the rewritten file still carries a description";

            const auto found = MetadataSnapshot::of (*image, valuesOfPositions, false);

            if (found != expected)
                return "rewriting the file would change other metadata";

            return {};
        }

        /** exiv2's own writer, for the formats whose Exif is not a plain TIFF
            block; the image's Exif data loses its description. */
        Bytes rewrittenByExiv2 (Exiv2::Image& image)
        {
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

        Result removeFromReadableFile (const juce::String& path, PendingFolderSyncs* pendingSyncs, const Options& options)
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

            auto image = MetadataSnapshot::openInMemory (originalBytes);

            if (image.get() == nullptr)
                return failure ("not an image file that can be read");

            image->readMetadata();
            auto& exifData = image->exifData();

            if (exifData.empty() || ExivLibrary::descriptionOf (exifData).isEmpty())
                return { Outcome::skipped, {} };

            if (! ExivLibrary::canWriteExif (type))
                return failure ("this file format cannot be written");

            auto removedValue = descriptionValueOf (*image);
            auto newBytes = DescriptionEntryEraser::withoutDescriptionEntry (originalBytes, type);

            if (newBytes && problemWithRewrite (*newBytes, type, MetadataSnapshot::of (*image, true, true), true).isNotEmpty())
                newBytes.reset();

            const auto erasedInPlace = newBytes.has_value() && newBytes->size() == originalBytes.size();

            if (! newBytes)
            {
                const auto expected = MetadataSnapshot::of (*image, false, true);
                newBytes = rewrittenByExiv2 (*image);

                if (const auto problem = problemWithRewrite (*newBytes, type, expected, false); problem.isNotEmpty())
                    return failure (problem);
            }

            image.reset();

            // The way back is on disk before the file changes.
            if (options.journal != nullptr)
            {
                const auto method = erasedInPlace ? JournalRecord::Method::inPlace : JournalRecord::Method::rewritten;

                if (! options.journal->append (JournalRecord::ofRemoval (path, std::move (removedValue.first), removedValue.second,
                                                                         originalBytes, *newBytes, method))
                    || ! options.journal->sync())
                    return failure ("cannot write the undo journal: " + options.journal->getError());
            }

            replacer.setKeepsModificationTime (options.keepModificationTime);

            if (! replacer.replaceWith (*newBytes, pendingSyncs))
                return failure (replacer.getError());

            return { Outcome::removed, {} };
        }
    }

    Result removeFrom (const juce::String& path, PendingFolderSyncs* pendingSyncs, const Options& options)
    {
        ExivLibrary::initialise();

        try
        {
            return removeFromReadableFile (path, pendingSyncs, options);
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

    std::vector<Result> removeListedDescriptions (ImageListModel& model)
    {
        const auto listed = model.getEntries();
        std::vector<Result> results;
        std::vector<ImageListModel::Entry> stillListed;
        PendingFolderSyncs pendingSyncs;

        results.reserve (listed.size());

        for (const auto& entry : listed)
        {
            results.push_back (removeFrom (entry.path, &pendingSyncs));

            if (results.back().outcome == Outcome::failed)
                stillListed.push_back (entry);
        }

        pendingSyncs.syncAll();

        model.setEntries (std::move (stillListed));
        model.notifyListeners();
        return results;
    }
}
