#include "PreviewLoader.h"

#include "metadata/EmbeddedPreview.h"
#include "safefile/FileDescriptorIo.h"
#include "safefile/HeldPath.h"

#include <sys/stat.h>

namespace
{
    /** Larger files are not decoded whole: the decoder reads all of it into memory. */
    constexpr juce::int64 largestFileToDecode = 64 * 1024 * 1024;

    juce::Image scaledDown (const juce::Image& image, int maxSide)
    {
        if (! image.isValid() || juce::jmax (image.getWidth(), image.getHeight()) <= maxSide)
            return image;

        // A 4000 x 3000 image with maxSide 512 gets scale 0.128 and becomes 512 x 384. The lower
        // bound of 1 keeps a very narrow image from rounding to a side of 0.
        const auto scale = (double) maxSide / juce::jmax (image.getWidth(), image.getHeight());
        return image.rescaled (juce::jmax (1, juce::roundToInt (image.getWidth() * scale)),
                               juce::jmax (1, juce::roundToInt (image.getHeight() * scale)),
                               juce::Graphics::mediumResamplingQuality);
    }

    /** The photo's bytes, read as the scan reads files: only a regular
        file, opened without blocking (a FIFO put in its place cannot hang
        this thread), and not larger than the decoder is given. */
    juce::MemoryBlock bytesToDecode (const juce::String& path)
    {
        struct stat info {};
        const FileDescriptorIo::FileDescriptor file (HeldPath::openFileForReading (path.toStdString(), info));

        if (! file.isValid() || info.st_size <= 0 || info.st_size > largestFileToDecode)
            return {};

        juce::MemoryBlock bytes ((size_t) info.st_size);
        const auto read = FileDescriptorIo::readFully (file.get(), static_cast<char*> (bytes.getData()), bytes.getSize(), 0);
        return read == (ssize_t) bytes.getSize() ? bytes : juce::MemoryBlock();
    }
}

PreviewLoader::PreviewLoader (Callback callback)
    : juce::Thread ("Preview loader"),
      onLoaded (std::move (callback)),
      liveToken (std::make_shared<PreviewLoader*> (this))
{
    startThread();
}

PreviewLoader::~PreviewLoader()
{
    // The token expires first, so results already posted find no loader; the signal then wakes a
    // worker that may be sleeping without a timeout.
    liveToken.reset();
    signalThreadShouldExit();
    wake.signal();

    // A decode in progress is not interrupted; it ends within moments.
    stopThread (10000);
}

void PreviewLoader::load (const juce::String& path)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        requestedPath = path;
        ++requested;
    }

    wake.signal();
}

juce::Image PreviewLoader::pictureOf (const juce::String& path, int maxSide)
{
    const auto wanted = juce::jmin (256, maxSide);
    const auto embedded = EmbeddedPreview::extract (path, wanted);
    juce::Image small;

    if (! embedded.isEmpty())
        small = juce::ImageFileFormat::loadFrom (embedded.bytes.data(), embedded.bytes.size());

    // A preview big enough spares decoding the photo.
    if (small.isValid() && juce::jmax (small.getWidth(), small.getHeight()) >= wanted)
        return scaledDown (small, maxSide);

    if (juce::File::isAbsolutePath (path))
        if (const auto bytes = bytesToDecode (path); ! bytes.isEmpty())
            if (auto decoded = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize()); decoded.isValid())
                return scaledDown (decoded, maxSide);

    // A thumbnail is better than nothing where the photo cannot be decoded.
    return small;
}

void PreviewLoader::run()
{
    std::uint64_t done = 0;

    while (! threadShouldExit())
    {
        juce::String path;
        std::uint64_t request = 0;

        {
            const std::lock_guard<std::mutex> guard (lock);
            path = requestedPath;
            request = requested;
        }

        if (request == done)
        {
            // A load() that comes between the unlock and this wait is not lost: the event stays
            // signalled until a wait takes it.
            wake.wait (-1);
            continue;
        }

        done = request;
        const auto picture = path.isEmpty() ? juce::Image() : pictureOf (path);

        juce::MessageManager::callAsync ([token = weakToken, path, picture, request]
        {
            const auto loader = token.lock();

            if (loader == nullptr)
                return;

            auto& self = **loader;

            // A newer request is on its way; this one is stale.
            {
                const std::lock_guard<std::mutex> guard (self.lock);

                if (request != self.requested)
                    return;
            }

            // An empty path has already done its work by raising the number, which drops older
            // results; nothing is delivered for it.
            if (path.isNotEmpty() && self.onLoaded != nullptr)
                self.onLoaded (path, picture);
        });
    }
}
