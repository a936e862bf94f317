#pragma once

#include "scanning/DescriptionScan.h"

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
    /** A listed file and its description. */
    using Entry = DescribedImage;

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

    /** Message thread. Calls every listener, in registration order. */
    void notifyListeners() const;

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
