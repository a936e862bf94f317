#include "ImageListModel.h"

#include "FolderWalker.h"
#include "ParallelDescriptionReader.h"
#include "metadata/ExivLibrary.h"

JUCE_IMPLEMENT_SINGLETON (ImageListModel)

//==============================================================================
class ImageListModel::ScanJob final : public juce::ThreadPoolJob
{
public:
    ScanJob (ImageListModel& modelToFill, juce::StringArray pathsToScan, std::uint64_t generationOfScan)
        : juce::ThreadPoolJob ("Image scan"),
          model (modelToFill),
          paths (std::move (pathsToScan)),
          generation (generationOfScan),
          liveToken (modelToFill.liveToken)
    {
    }

    /** Runs on a pool worker. */
    JobStatus runJob() override
    {
        std::vector<Entry> result;

        const auto stillWanted = [this]
        {
            return ! shouldExit() && model.latestGeneration.load() == generation;
        };

        // This job walks; the pool's other threads help it read.
        auto& readers = model.pool;

        if (! scanPaths (paths, result, stillWanted, &readers, readers.getNumThreads() - 1))
            return jobHasFinished;

        auto* target = &model;
        juce::MessageManager::callAsync ([token = liveToken, target, generation = generation, result = std::move (result)]() mutable
        {
            if (! token.expired())
                target->publishScanResult (generation, std::move (result));
        });

        return jobHasFinished;
    }

private:
    ImageListModel& model;
    const juce::StringArray paths;
    const std::uint64_t generation;
    std::weak_ptr<ImageListModel*> liveToken;
};

//==============================================================================
ImageListModel::ImageListModel()
    : liveToken (std::make_shared<ImageListModel*> (this))
{
    // Before any worker can read a file: exiv2's set-up is not thread safe.
    ExivLibrary::initialise();
}

ImageListModel::~ImageListModel()
{
    liveToken.reset();

    // A scan checks shouldExit() between files, so this returns within one
    // file's read; the pool's own destructor would otherwise wait 5 s and
    // then kill the thread.
    pool.removeAllJobs (true, -1);

    clearSingletonInstance();
}

int ImageListModel::addListener (Listener listener)
{
    jassert (listener != nullptr);
    listeners.emplace_back (++lastListenerToken, std::move (listener));
    return lastListenerToken;
}

void ImageListModel::removeListener (int token)
{
    listeners.erase (std::remove_if (listeners.begin(), listeners.end(),
                                     [token] (const auto& item) { return item.first == token; }),
                     listeners.end());
}

void ImageListModel::clearEntries()
{
    entries.clear();
}

void ImageListModel::setEntries (std::vector<Entry> newEntries)
{
    entries = std::move (newEntries);
}

void ImageListModel::setPaths (const juce::StringArray& paths)
{
    const auto generation = ++latestGeneration;
    pool.addJob (new ScanJob (*this, paths, generation), true);
}

void ImageListModel::notifyListeners() const
{
    // A copy: a listener may remove itself (its component going away).
    const auto listenersNow = listeners;

    for (const auto& listener : listenersNow)
        listener.second (this);
}

void ImageListModel::publishScanResult (std::uint64_t generation, std::vector<Entry> result)
{
    if (generation != latestGeneration.load())
        return;

    entries = std::move (result);
    notifyListeners();
}

void ImageListModel::attemptToAddPathToModel (const juce::String& path, std::vector<Entry>& scanResult)
{
    auto entry = readEntry (path);

    if (entry.description.isNotEmpty())
        scanResult.push_back (std::move (entry));
}

juce::String ImageListModel::readDescription (const juce::String& path)
{
    return readEntry (path).description;
}

ImageListModel::Entry ImageListModel::readEntry (const juce::String& path)
{
    Entry entry { path, {}, {}, DescriptionKind::written };

    try
    {
        auto image = ExivLibrary::openForReading (path);

        if (image.get() == nullptr)
            return entry;

        image->readMetadata();
        const auto& exifData = image->exifData();

        if (exifData.empty())
            return entry;

        entry.description = ExivLibrary::descriptionOf (exifData);

        if (entry.description.isNotEmpty())
        {
            entry.make = ExivLibrary::makeOf (exifData);
            entry.kind = DescriptionClassifier::classify (entry.description, entry.make);
        }
    }
    catch (...)
    {
        // A file that cannot be read is not listed; the scan goes on.
        entry.description.clear();
    }

    return entry;
}

bool ImageListModel::scanPaths (const juce::StringArray& paths,
                                std::vector<Entry>& scanResult,
                                const std::function<bool()>& keepGoing,
                                juce::ThreadPool* readers,
                                int helperJobs,
                                const std::function<void (size_t)>& onProgress)
{
    ExivLibrary::initialise();

    ParallelDescriptionReader reader (readers, helperJobs, keepGoing,
                                      [&scanResult] (Entry&& entry)
                                      {
                                          scanResult.push_back (std::move (entry));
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
