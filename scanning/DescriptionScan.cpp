#include "DescriptionScan.h"

#include "FolderWalker.h"
#include "ParallelDescriptionReader.h"
#include "LeadingBytes.h"
#include "QuickDescriptionReader.h"
#include "containers/JpegSegments.h"
#include "metadata/ExivLibrary.h"
#include "safefile/NativePath.h"

#include <sys/stat.h>

namespace
{
    bool startsAsJpeg (ByteSource& file)
    {
        const auto* start = file.leading (2);
        return start != nullptr && JpegSegments::startsImage (start[0], start[1]);
    }

    /** juce::File would ask the system about the UTF-8 form of a name, not
        its own bytes. */
    bool isFolder (const juce::File& file)
    {
        struct stat info {};
        return file != juce::File() && ::stat (NativePath::toBytes (file.getFullPathName()).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
    }
}

namespace DescriptionScan
{
    /** The entry exiv2's Exif data make of the file: its description, make
        and kind. A read that throws lists nothing, as in exiv2's own tool;
        the scan goes on. */
    template <typename ReadExifData, typename AddCopies>
    static DescribedImage describedByExifData (const juce::String& path, ReadExifData&& read, AddCopies&& addCopies)
    {
        const DescribedImage notDescribed { path, {}, {}, DescriptionKind::written };

        return ExivLibrary::guarded ([&]
        {
            auto described = notDescribed;
            const Exiv2::ExifData& exifData = read();

            if (exifData.empty())
                return described;

            described.description = ExivLibrary::descriptionOf (exifData);

            if (described.description.isNotEmpty())
            {
                described.make = ExivLibrary::makeOf (exifData);
                described.kind = DescriptionClassifier::classify (described.description, described.make);
                addCopies (described);
            }

            return described;
        },
        [&] (ExivLibrary::Thrown, const juce::String&) { return notDescribed; });
    }

    /** exiv2's reading of the file that open() opens; mayHoldXmp() tells,
        once it has, whether the bytes exiv2 reads may hold XMP. */
    template <typename Open, typename MayHoldXmp>
    static DescribedImage readImageFrom (const juce::String& path, Open&& open, MayHoldXmp&& mayHoldXmp)
    {
        Exiv2::Image::AutoPtr image; // kept while its Exif data is read

        static const Exiv2::ExifData none;

        return describedByExifData (path, [&]() -> const Exiv2::ExifData&
        {
            image = open();

            if (image.get() == nullptr)
                return none;

            ExivLibrary::readMetadata (*image, mayHoldXmp());
            return image->exifData();
        },
        [&] (DescribedImage& described)
        {
            described.copies = CaptionCopies::of (*image, described.description);
        });
    }

    /** exiv2's reading of the file by its path; file holds the same file,
        open, to search for XMP (closed: it may hold anything). */
    static DescribedImage readImageByPath (const juce::String& path, const LeadingBytesOfFile& file)
    {
        return readImageFrom (path, [&] { return ExivLibrary::openForReading (path); },
                              [&] { return ! file.isOpen() || ExivLibrary::mayHoldXmp (file); });
    }

    juce::String readDescription (const juce::String& path)
    {
        return readImage (path).description;
    }

    DescribedImage readImage (const juce::String& path, Settling settling)
    {
        LeadingBytesOfFile file (NativePath::toBytes (path));

        if (file.isOpen())
        {
            const auto verdict = QuickDescriptionReader::read (file);

            if (verdict.outcome == QuickDescriptionReader::Outcome::noDescription)
                return { path, {}, {}, DescriptionKind::written };

            if (verdict.outcome == QuickDescriptionReader::Outcome::description)
            {
                DescribedImage described { path,
                                           ExivLibrary::decodeText (verdict.text.data(), verdict.text.size()),
                                           ExivLibrary::decodeText (verdict.make.data(), verdict.make.size()),
                                           DescriptionKind::written };
                described.kind = DescriptionClassifier::classify (described.description, described.make);
                described.copies = CaptionCopies::ofPlainXmp (verdict.xmpCaptions, described.description);
                return described;
            }

            if (settling == Settling::leaveUnsureJpegs && startsAsJpeg (file))
            {
                DescribedImage unsure { path };
                unsure.unconfirmed = true;
                return unsure;
            }

            if (verdict.outcome == QuickDescriptionReader::Outcome::exifBlockDecides)
            {
                if (const auto* block = file.leading ((size_t) (verdict.exifStart + verdict.exifSize)))
                {
                    Exiv2::ExifData decoded;

                    return describedByExifData (path, [&]() -> const Exiv2::ExifData&
                    {
                        const ExivLibrary::XmpLock xmpLock (ExivLibrary::XmpLock::Mode::shared);
                        decoded = ExivLibrary::decodeJpegExifBlock (block + verdict.exifStart, (size_t) verdict.exifSize);
                        return decoded;
                    },
                    // This verdict is only given to files without a
                    // Photoshop segment: IPTC holds no copy.
                    [&] (DescribedImage& described)
                    {
                        described.copies = CaptionCopies::ofPlainXmp (verdict.xmpCaptions, described.description);
                    });
                }
            }

            // exiv2 reads the bytes already read where it can, else the file.
            const unsigned char* bytes = nullptr;
            size_t count = 0;
            auto described = readImageFrom (path, [&] { return ExivLibrary::openFromLeadingBytes (file, bytes, count); },
                                             [&] { return ExivLibrary::mayHoldXmp (bytes, count); });

            if (bytes != nullptr)
                return described;
        }

        return readImageByPath (path, file);
    }

    DescribedImage readImageWithExiv2 (const juce::String& path)
    {
        const LeadingBytesOfFile file (NativePath::toBytes (path));
        return readImageByPath (path, file);
    }

    bool scanPaths (const juce::StringArray& paths,
                    std::vector<DescribedImage>& scanResult,
                    const std::function<bool()>& keepGoing,
                    const JobStarter& readers,
                    int helperJobs,
                    const std::function<void (size_t)>& onProgress,
                    Settling settling)
    {
        ExivLibrary::initialise();

        ParallelDescriptionReader reader (readers, helperJobs, keepGoing,
                                          [&scanResult] (DescribedImage&& image)
                                          {
                                              scanResult.push_back (std::move (image));
                                          },
                                          settling);

        size_t lastReported = 0;

        const auto addFile = [&] (const juce::String& path)
        {
            if (! reader.add (path))
                return false;

            if (onProgress != nullptr && reader.getFilesRead() != lastReported)
                onProgress (lastReported = reader.getFilesRead());

            return true;
        };

        FolderWalker walker (addFile, keepGoing);

        for (const auto& path : paths)
        {
            if (! keepGoing())
                return false;

            const juce::File file (path.isEmpty() || ! juce::File::isAbsolutePath (path) ? juce::File() : juce::File (path));

            if (! (isFolder (file) ? walker.walk (file) : addFile (path)))
                return false;
        }

        if (! reader.finish())
            return false;

        if (onProgress != nullptr)
            onProgress (reader.getFilesRead());

        return keepGoing();
    }
}
