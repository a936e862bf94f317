#include "DescriptionRemoval.h"

#include "ExivLibrary.h"
#include "SafeFileReplacer.h"
#include "imagelist/ImageListModel.h"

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

        /** The rewritten bytes must open as the same kind of image, and the
            description must be gone. */
        juce::String problemWithRewrite (const Bytes& newBytes, int expectedType)
        {
            auto image = openInMemory (newBytes);

            if (image.get() == nullptr || image->imageType() != expectedType)
                return "the rewritten file does not open as the same kind of image";

            image->readMetadata();

            if (ExivLibrary::descriptionOf (image->exifData()).isNotEmpty())
                return "the rewritten file still carries a description";

            return {};
        }

        Result removeFromReadableFile (const juce::String& path)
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

            const auto datum = exifData.findKey (Exiv2::ExifKey (ExivLibrary::descriptionKey));

            if (datum == exifData.end())
                return { Outcome::skipped, {} };

            exifData.erase (datum);
            image->setExifData (exifData);

            // Keep the XMP packet byte for byte instead of re-serialising it.
            image->writeXmpFromPacket (true);
            image->writeMetadata();

            const auto newBytes = bytesOf (image->io());
            image.reset();

            if (const auto problem = problemWithRewrite (newBytes, type); problem.isNotEmpty())
                return failure (problem);

            if (! replacer.replaceWith (newBytes))
                return failure (replacer.getError());

            return { Outcome::removed, {} };
        }
    }

    Result removeFrom (const juce::String& path)
    {
        ExivLibrary::initialise();

        try
        {
            return removeFromReadableFile (path);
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

        results.reserve (listed.size());

        for (const auto& entry : listed)
        {
            results.push_back (removeFrom (entry.path));

            if (results.back().outcome == Outcome::failed)
                stillListed.push_back (entry);
        }

        model.setEntries (std::move (stillListed));
        model.notifyListeners();
        return results;
    }
}
