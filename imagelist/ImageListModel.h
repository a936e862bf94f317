#pragma once

#include "metadata/TaughtTexts.h"
#include "scanning/DescriptionScan.h"
#include "threads/WorkerPool.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** The process-wide list of image files whose Exif description is not empty.

    setPaths() scans the given files and folders on a worker of the model's
    thread pool. Each scan collects its entries aside; only the scan of the
    most recent setPaths() publishes, by moving its result into the list on
    the message thread just before the listeners run. So the list is only ever
    touched on the message thread and listeners never see a partial list.

    While a removal runs, scans are held: the paths of a setPaths() wait, and
    are scanned once releaseScans() is called.
*/
class ImageListModel
{
public:
    /** A listed file and its description, and why a removal could not
        change it, when one could not. */
    struct Entry : DescribedImage
    {
        Entry() = default;
        Entry (DescribedImage image) : DescribedImage (std::move (image)) {}
        Entry (juce::String pathOfFile, juce::String itsDescription,
               MakerTags tagsOfFile = {}, DescriptionKind kindOfText = DescriptionKind::written)
            : DescribedImage { std::move (pathOfFile), std::move (itsDescription),
                               std::move (tagsOfFile), kindOfText } {}

        juce::String reason;       ///< a few plain words ("read-only"); empty unless a removal failed
        juce::String reasonDetail; ///< the full story, for a tooltip

        /** Only checked entries are removed; an unchecked one is kept, and
            stays listed. */
        bool checked = true;

        /** The entry's place among its list's file names in natural order,
            equal names sharing one: set by prepareForReview(), and kept by
            the entries a removal leaves listed. */
        std::uint32_t fileNameOrder = unnumbered;
        static constexpr std::uint32_t unnumbered = 0xffffffff;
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

    /** Message thread. Replaces the list without telling the listeners.
        A list not numbered by file name is prepared for review here. */
    void setEntries (std::vector<Entry> newEntries);

    /** Message thread. Checks the entries for which shouldCheck says so and
        unchecks the others, then tells the listeners if anything changed. */
    void setChecks (const std::function<bool (size_t index, const Entry& entry)>& shouldCheck);

    /** Message thread. Whether a file listed for the first time comes
        checked when its description is a written caption (camera texts
        and blanks always do); on unless set. A file listed again keeps its
        check either way. */
    void setChecksWrittenCaptions (bool shouldCheck) noexcept { checksWrittenCaptions = shouldCheck; }
    bool checksWrittenCaptionsAtFirst() const noexcept { return checksWrittenCaptions; }

    /** Message thread. The paths the latest scan was started with. */
    const juce::StringArray& getPathsOfLatestScan() const noexcept { return pathsOfLatestScan; }

    /** Message thread. Starts a scan of the paths and returns at once; a scan
        still running for an earlier call stops at its next file and publishes
        nothing. Exactly one notification follows the latest call. */
    void setPaths (const juce::StringArray& paths);

    /** Message thread: called when a scan starts, before it reads a file,
        e.g. to show its progress. */
    std::function<void()> onScanStarted;

    /** Message thread. True from setPaths() until its scan has published. */
    bool isScanning() const noexcept { return scanning; }

    /** Any thread. How many files the running scan has read so far. */
    size_t getFilesReadByScan() const noexcept { return filesReadByScan.load(); }

    /** Message thread. How many entries the latest finished scan found;
        negative before the first. */
    int getEntriesFoundByLastScan() const noexcept { return entriesFoundByLastScan; }

    /** The paths the last scan could not read, and why (message thread). */
    const std::vector<UnreadPath>& getUnreadByLastScan() const noexcept { return unreadByLastScan; }

    /** Message thread. Stops a running scan and holds the scans of later
        setPaths() calls until releaseScans(), so that the list stays what a
        removal works on. */
    void holdScans();

    /** Message thread. Scans the latest paths that were held, if any. */
    void releaseScans();

    /** Any thread. Reads one file's description and appends an entry to
        scanResult when it is not empty. Never throws. */
    static void attemptToAddPathToModel (const juce::String& path, std::vector<Entry>& scanResult);

    /** Any thread. Numbers the entries by file name and lets equal texts
        share one string, which is what lets the window sort and group
        100,000 rows at once. A scan does it on its worker. */
    static void prepareForReview (std::vector<Entry>& list);

    /** Message thread. Calls every listener, in registration order. */
    void notifyListeners() const;

    /** Message thread. The file of the texts the user taught to be camera
        text or written (TaughtTexts), read now and again as each scan
        starts, so that an edit by hand counts from the next scan; without
        one, what is taught is kept in memory only. */
    void setCameraTextsFile (const juce::File& file);

    /** Message thread. The texts taught, which every listed entry's kind
        follows. */
    const TaughtTexts& getTaughtTexts() const noexcept { return taughtTexts; }

    /** Message thread. Why the file cannot be used (TaughtTexts::load) or
        the last choice was not saved; empty when all is well. */
    const juce::String& getCameraTextsProblem() const noexcept { return cameraTextsProblem; }

    /** Message thread. From now on the texts (each trimmed, ignoring the
        case of A to Z) are camera text or written whatever the rules say,
        or, given nullopt, what the rules say again: written to the file,
        applied to the entries that carry them, and the listeners told once.
        False, with nothing changed, while the file cannot be used, or when
        nothing was to change (blank texts are never taught). */
    bool treatAs (const juce::StringArray& texts, std::optional<DescriptionKind> kind);

    JUCE_DECLARE_SINGLETON (ImageListModel, false)

private:
    class ScanJob;

    void startScan (const juce::StringArray& paths);
    void publishScanResult (std::uint64_t generation, std::vector<Entry> result, std::vector<UnreadPath> unread);
    void readCameraTextsFile();

    std::vector<std::pair<int, Listener>> listeners;
    int lastListenerToken = 0;
    std::vector<Entry> entries;
    std::vector<UnreadPath> unreadByLastScan;

    /** Bumped by every setPaths(); a scan that no longer holds the latest
        number stops and publishes nothing. */
    std::atomic<std::uint64_t> latestGeneration { 0 };

    std::atomic<size_t> filesReadByScan { 0 };
    bool scanning = false;
    int entriesFoundByLastScan = -1;

    bool checksWrittenCaptions = true;
    bool scansHeld = false;
    std::optional<juce::StringArray> heldPaths;
    juce::StringArray pathsOfLatestScan;

    juce::File cameraTextsFile;
    TaughtTexts taughtTexts;
    juce::String cameraTextsProblem;

    /** Expires with the model, so a result posted to the message thread just
        before the model was destroyed is dropped. */
    std::shared_ptr<ImageListModel*> liveToken;

    std::atomic<bool> closing { false };

    /** The scans' threads. Not a juce::ThreadPool, whose idle threads wake
        twice a second each: a resting window would never rest. Last, so
        that it is destroyed first, while what its jobs use still lives. */
    WorkerPool pool;

    JUCE_DECLARE_NON_COPYABLE (ImageListModel)
};
