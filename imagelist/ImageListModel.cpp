/*
 * Keeps the list of described images and fills it by scans that run on the pool. startScan()
 * raises latestGeneration and queues a ScanJob, which reads the files and posts prepared entries
 * to the message thread; there publishScanResult() drops a stale generation or swaps the list,
 * carries checks over by path and tells the listeners. Between holdScans() and releaseScans() new
 * paths only wait. Texts taught through treatAs() override the rules' classification.
 */
#include "ImageListModel.h"

#include "NaturalOrder.h"
#include "metadata/ExivLibrary.h"

#include <set>
#include <unordered_set>
#include <utility>

JUCE_IMPLEMENT_SINGLETON (ImageListModel)

//==============================================================================
class ImageListModel::ScanJob final
{
public:
    // The weak token is copied here, while startScan() runs, so the worker never has to read the
    // model's shared pointer, which the destructor resets.
    ScanJob (ImageListModel& modelToFill, juce::StringArray pathsToScan, std::uint64_t generationOfScan)
        : model (modelToFill),
          paths (std::move (pathsToScan)),
          generation (generationOfScan),
          liveToken (modelToFill.liveToken)
    {
    }

    /** Runs on a pool worker. */
    void run()
    {
        std::vector<DescribedImage> result;
        std::vector<UnreadPath> unread;

        const auto stillWanted = [this]
        {
            return ! model.closing.load() && model.latestGeneration.load() == generation;
        };

        // This job walks; the pool's other threads help it read.
        auto& workers = model.pool;
        const auto readers = workers.starter();

        // The generation check keeps an overtaken scan from writing its count over the one
        // startScan() set back to 0.
        const auto onProgress = [this] (size_t filesRead)
        {
            if (model.latestGeneration.load() == generation)
                model.filesReadByScan.store (filesRead);
        };

        // This job occupies one pool thread itself, so with 4 threads it asks for 3 helpers, and
        // never for fewer than 0. A false result posts nothing.
        if (! DescriptionScan::scanPaths (paths, result, stillWanted, readers, juce::jmax (0, workers.getNumThreads() - 1), onProgress,
                                          DescriptionScan::Settling::everyFile, &unread))
            return;

        auto listed = entriesOf (std::move (result));

        // The job may be gone when the message runs, so the lambda owns its data and uses the
        // plain model pointer only after the token shows that the model lives. It is mutable so
        // that both vectors can be moved out.
        auto* target = &model;
        juce::MessageManager::callAsync ([token = liveToken, target, generation = generation, listed = std::move (listed),
                                          unread = std::move (unread)]() mutable
        {
            if (! token.expired())
                target->publishScanResult (generation, std::move (listed), std::move (unread));
        });
    }

private:
    /** The scan's files as entries, built here rather than on the message
        thread. */
    static std::vector<Entry> entriesOf (std::vector<DescribedImage> images)
    {
        std::vector<Entry> listed;
        listed.reserve (images.size());

        for (auto& image : images)
            listed.emplace_back (std::move (image));

        prepareForReview (listed);
        return listed;
    }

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
    // The jobs hold only weak copies, so this one reset makes results already posted do nothing.
    liveToken.reset();

    // A scan checks the flag between files, so the pool's destructor, which
    // runs what is queued and joins its threads, returns within one file's read.
    closing = true;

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

void ImageListModel::prepareForReview (std::vector<Entry>& list)
{
    // Inserting a repeated text yields the string already in the set, and juce::String copies
    // share their buffer: of "a", "b", "a" the third entry ends up on the first one's buffer.
    std::unordered_set<juce::String> texts;

    for (auto& entry : list)
        entry.description = *texts.insert (entry.description).first;

    NaturalOrder::numberByFileName (list);
}

// Numbers with gaps still sort correctly (0, 2, 5 after a removal), so they are kept. A single
// unnumbered entry has the whole list numbered afresh.
void ImageListModel::setEntries (std::vector<Entry> newEntries)
{
    // The entries a removal leaves listed come numbered already.
    if (! NaturalOrder::isNumberedByFileName (newEntries))
        prepareForReview (newEntries);

    entries = std::move (newEntries);
}

void ImageListModel::setChecks (const std::function<bool (size_t, const Entry&)>& shouldCheck)
{
    auto changed = false;

    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto check = shouldCheck (i, entries[i]);
        changed = changed || check != entries[i].checked;
        entries[i].checked = check;
    }

    if (changed)
        notifyListeners();
}

void ImageListModel::setPaths (const juce::StringArray& paths)
{
    if (scansHeld)
    {
        heldPaths = paths;
        return;
    }

    startScan (paths);
}

// The order matters: the generation rises before the counter is cleared, so the older scan's
// progress is already refused, and the state is complete before onScanStarted runs, which
// therefore sees isScanning() true. The taught texts are read first because publishScanResult()
// applies them.
void ImageListModel::startScan (const juce::StringArray& paths)
{
    readCameraTextsFile();
    const auto generation = ++latestGeneration;
    filesReadByScan = 0;
    scanning = true;
    pathsOfLatestScan = paths;
    pool.addJob ([job = std::make_shared<ScanJob> (*this, paths, generation)] { job->run(); });

    if (onScanStarted != nullptr)
        onScanStarted();
}

void ImageListModel::holdScans()
{
    scansHeld = true;

    // Raising the generation also turns away a result that is already posted but not yet
    // published, which the worker's own check could no longer stop.
    if (scanning)
    {
        // Stopped now, it scans again once released.
        ++latestGeneration;
        scanning = false;
        heldPaths = pathsOfLatestScan;
    }
}

void ImageListModel::releaseScans()
{
    scansHeld = false;

    // The held paths are emptied before the scan starts, so a second release starts nothing. Of
    // several setPaths() calls during the hold, only the last one's paths are left here.
    if (auto paths = std::exchange (heldPaths, std::nullopt))
        startScan (*paths);
}

void ImageListModel::notifyListeners() const
{
    // A copy: a listener may remove itself (its component going away).
    const auto listenersNow = listeners;

    for (const auto& listener : listenersNow)
        listener.second (this);
}

void ImageListModel::publishScanResult (std::uint64_t generation, std::vector<Entry> result, std::vector<UnreadPath> unread)
{
    // This catches a scan that finished reading before it was overtaken or held. Its entries,
    // checks and unread paths must not touch the current list.
    if (generation != latestGeneration.load())
        return;

    unreadByLastScan = std::move (unread);

    // A file listed again keeps its check: one someone chose to keep stays
    // unchecked, a written caption someone checked stays checked.
    const auto checkedAtFirst = [this] (const Entry& entry) { return checksWrittenCaptions || entry.kind != DescriptionKind::written; };
    // Only exceptions are remembered, by path. With checksWrittenCaptions off, a listed written
    // caption that is checked goes into the second set and comes back checked, while one listed
    // for the first time follows the rule and comes unchecked.
    std::set<juce::String> unchecked, checkedAgainstTheRule;

    for (const auto& entry : entries)
    {
        if (! entry.checked)
            unchecked.insert (entry.path);
        else if (! checkedAtFirst (entry))
            checkedAgainstTheRule.insert (entry.path);
    }

    for (auto& entry : result)
        entry.checked = unchecked.count (entry.path) != 0            ? false
                      : checkedAgainstTheRule.count (entry.path) != 0 ? true
                                                                      : checkedAtFirst (entry);

    // The scan classified by the rules; the user's word comes first.
    if (! taughtTexts.isEmpty())
        for (auto& entry : result)
            entry.setClassification (taughtTexts.applyTo (entry.description, entry.classification()));

    // The list it replaces is let go of on a worker: freeing 100,000
    // entries' strings is not the message thread's work.
    pool.addJob ([replaced = std::exchange (entries, std::move (result))] {});

    // Set before the listeners run, so that they see a finished scan and its count.
    scanning = false;
    entriesFoundByLastScan = (int) entries.size();
    notifyListeners();
}

void ImageListModel::attemptToAddPathToModel (const juce::String& path, std::vector<Entry>& scanResult)
{
    auto image = DescriptionScan::readImage (path);

    if (image.description.isNotEmpty())
        scanResult.emplace_back (std::move (image));
}

void ImageListModel::setCameraTextsFile (const juce::File& file)
{
    cameraTextsFile = file;
    readCameraTextsFile();
}

void ImageListModel::readCameraTextsFile()
{
    // Without a file the texts taught so far stay as they are in memory.
    if (cameraTextsFile == juce::File())
        return;

    auto loaded = TaughtTexts::load (cameraTextsFile);
    cameraTextsProblem = loaded.refusal;
    taughtTexts = std::move (loaded.texts);
}

bool ImageListModel::treatAs (const juce::StringArray& texts, std::optional<DescriptionKind> kind)
{
    // What the file holds now, hand edits included, is what changes.
    readCameraTextsFile();

    if (cameraTextsProblem.isNotEmpty())
        return false;

    const auto comparable = [] (const juce::String& text)
    {
        return DescriptionClassifier::comparable ({ text.toRawUTF8(), text.getNumBytesAsUTF8() });
    };

    std::set<std::string> changed;

    for (const auto& text : texts)
        if (taughtTexts.teach (text, kind))
            changed.insert (comparable (text));

    if (changed.empty())
        return false;

    // A failed save does not undo the choice: the entries below still change and the result is
    // still true, with only the problem text telling of it.
    if (cameraTextsFile != juce::File())
        if (const auto error = taughtTexts.save (cameraTextsFile); error.isNotEmpty())
            cameraTextsProblem = "not saved: " + error;

    // The rules classify afresh before the taught texts apply, because the entry's present kind
    // may come from an earlier choice that nullopt has just withdrawn.
    for (auto& entry : entries)
        if (changed.count (comparable (entry.description)) != 0)
            entry.setClassification (taughtTexts.applyTo (entry.description, DescriptionClassifier::classify (entry.description, entry.tags)));

    notifyListeners();
    return true;
}

