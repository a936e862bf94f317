#pragma once

#include "metadata/DescriptionKind.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** The process-wide list of image files whose Exif description is not empty.

    setPaths() scans the given files and folders on a worker of the model's
    thread pool. Each scan collects its entries aside; only the scan of the
    most recent setPaths() publishes, by moving its result into the list on
    the message thread just before the listeners run. So the list is only ever
    touched on the message thread and listeners never see a partial list.
*/
class ImageListModel
{
public:
    struct Entry
    {
        Entry() = default;

        Entry (juce::String pathOfFile, juce::String descriptionText,
               juce::String makeOfCamera = {}, DescriptionKind kindOfText = DescriptionKind::written)
            : path (std::move (pathOfFile)), description (std::move (descriptionText)),
              make (std::move (makeOfCamera)), kind (kindOfText)
        {
        }

        juce::String path;
        juce::String description;
        juce::String make;  ///< Exif.Image.Make, which tells some camera texts apart
        DescriptionKind kind = DescriptionKind::written;
    };

    using Listener = std::function<void (const ImageListModel*)>;

    ImageListModel();
    ~ImageListModel();

    /** Message thread. Listeners are called in the order they were added.
        Returns a token for removeListener(). */
    int addListener (Listener listener);

    /** Message thread. For components that may die before the model does. */
    void removeListener (int token);

    /** Message thread. */
    const std::vector<Entry>& getEntries() const noexcept { return entries; }

    /** Message thread. Empties the list without telling the listeners. */
    void clearEntries();

    /** Message thread. Replaces the list without telling the listeners. */
    void setEntries (std::vector<Entry> newEntries);

    /** Message thread. Starts a scan of the paths and returns at once; a scan
        still running for an earlier call stops at its next file and publishes
        nothing. Exactly one notification follows the latest call. */
    void setPaths (const juce::StringArray& paths);

    /** Any thread. Reads one file's description and appends an entry to
        scanResult when it is not empty. Never throws. */
    static void attemptToAddPathToModel (const juce::String& path, std::vector<Entry>& scanResult);

    /** Any thread. The file's description, empty when it has none or cannot
        be read. Never throws. */
    static juce::String readDescription (const juce::String& path);

    /** Any thread. The file's entry: description, make and the kind of the
        description; an empty description when it has none or cannot be
        read. Never throws. */
    static Entry readEntry (const juce::String& path);

    /** Message thread. Calls every listener, in registration order. */
    void notifyListeners() const;

    /** Scans the paths the way a scan job does, while keepGoing() holds:
        the calling thread walks the folders, and reads files together with
        up to helperJobs jobs on the given pool. The entries come in path
        order, then walk order, whatever thread read them. onProgress, when
        given, hears the number of files read so far now and then. Returns
        false if it was stopped. */
    static bool scanPaths (const juce::StringArray& paths,
                           std::vector<Entry>& scanResult,
                           const std::function<bool()>& keepGoing,
                           juce::ThreadPool* readers = nullptr,
                           int helperJobs = 0,
                           const std::function<void (size_t filesRead)>& onProgress = nullptr);

    JUCE_DECLARE_SINGLETON (ImageListModel, false)

private:
    class ScanJob;

    void publishScanResult (std::uint64_t generation, std::vector<Entry> result);

    std::vector<std::pair<int, Listener>> listeners;
    int lastListenerToken = 0;
    std::vector<Entry> entries;

    /** Bumped by every setPaths(); a scan that no longer holds the latest
        number stops and publishes nothing. */
    std::atomic<std::uint64_t> latestGeneration { 0 };

    /** Expires with the model, so a result posted to the message thread just
        before the model was destroyed is dropped. */
    std::shared_ptr<ImageListModel*> liveToken;

    juce::ThreadPool pool;

    JUCE_DECLARE_NON_COPYABLE (ImageListModel)
};
