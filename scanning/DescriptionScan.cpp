#include "DescriptionScan.h"

#include "FolderWalker.h"
#include "ParallelDescriptionReader.h"
#include "QuickDescriptionReader.h"
#include "metadata/ExivLibrary.h"

namespace DescriptionScan
{
    juce::String readDescription (const juce::String& path)
    {
        LeadingBytesOfFile file (ExivLibrary::toNativePath (path));

        if (file.isOpen())
        {
            const auto verdict = QuickDescriptionReader::read (file);

            if (verdict.outcome == QuickDescriptionReader::Outcome::noDescription)
                return {};

            if (verdict.outcome == QuickDescriptionReader::Outcome::description)
                return ExivLibrary::decodeText (verdict.text.data(), verdict.text.size());
        }

        return readDescriptionWithExiv2 (path);
    }

    juce::String readDescriptionWithExiv2 (const juce::String& path)
    {
        try
        {
            auto image = ExivLibrary::openForReading (path);

            if (image.get() == nullptr)
                return {};

            image->readMetadata();
            const auto& exifData = image->exifData();

            if (exifData.empty())
                return {};

            return ExivLibrary::descriptionOf (exifData);
        }
        catch (...)
        {
            // A file that cannot be read is not listed; the scan goes on.
            return {};
        }
    }

    bool scanPaths (const juce::StringArray& paths,
                    std::vector<DescribedImage>& scanResult,
                    const std::function<bool()>& keepGoing,
                    juce::ThreadPool* readers,
                    int helperJobs,
                    const std::function<void (size_t)>& onProgress)
    {
        ExivLibrary::initialise();

        ParallelDescriptionReader reader (readers, helperJobs, keepGoing,
                                          [&scanResult] (const juce::String& path, const juce::String& description)
                                          {
                                              scanResult.push_back ({ path, description });
                                          });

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

            if (! (file.isDirectory() ? walker.walk (file) : addFile (path)))
                return false;
        }

        if (! reader.finish())
            return false;

        if (onProgress != nullptr)
            onProgress (reader.getFilesRead());

        return keepGoing();
    }
}
