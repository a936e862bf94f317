/*
 * Shows the progress of a run, the count of a scan or a resting text, in that order of precedence.
 * update() works out the state afresh from the two jobs and the model on each call, and the timer
 * repeats it from the start of a scan or run until it finds both over. runEnded() and
 * modelChanged() prepare the resting text before they call it. A summary that must outlast a
 * following scan waits in textAfterScan, because the start of a scan clears the resting text.
 */
#include "StatusBand.h"

#include "BandText.h"

#include <algorithm>

namespace
{
    /** The band repaints at least 10 times a second while work runs. */
    constexpr int updatesPerSecond = 20;

    /** A scan's count changes at most 10 times a second. */
    constexpr juce::uint32 scanCountIntervalMs = 100;
}

StatusBand::StatusBand (ImageListModel& modelToShow, RemovalJob& removalJob, RestoreJob& restoreJob)
    : model (modelToShow), removal (removalJob), restore (restoreJob)
{
    removeButton.setEnabled (false);
    addAndMakeVisible (removeButton);
    addChildComponent (cancelButton);
    addChildComponent (progressBar);

    statusLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    statusLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setBorderSize ({});
    addAndMakeVisible (statusLabel);

    removeButton.onClick = [this]
    {
        if (onRemoveClicked != nullptr)
            onRemoveClicked();
    };

    cancelButton.onClick = [this]
    {
        // The one Cancel button serves both jobs. The update() below then shows the stopping text
        // and disables the button without waiting for a tick.
        if (restore.isRunning())
            restore.stop();
        else
            removal.stop();

        update();
    };

    modelListenerToken = model.addListener ([this] (const ImageListModel*) { modelChanged(); });

    model.onScanStarted = [this]
    {
        restingText = {};
        restingTooltip = {};
        // Zero makes the next update() show the count at once instead of waiting out the interval.
        lastScanCountShown = 0;
        update();
        startTimerHz (updatesPerSecond);
    };
}

StatusBand::~StatusBand()
{
    model.removeListener (modelListenerToken);
    // The callback captures this band, and the model may go on scanning after the band is gone.
    model.onScanStarted = nullptr;
}

void StatusBand::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::dodgerblue);
}

void StatusBand::resized()
{
    removeButton.setBounds (getWidth() - buttonWidth - buttonMargin, 12, buttonWidth, 32);
    // Both buttons share one place, as update() shows exactly one of them at a time.
    cancelButton.setBounds (removeButton.getBounds());

    // Below the menu bar, left of the button.
    const juce::Rectangle<int> statusArea (8, 25, juce::jmax (0, getWidth() - buttonWidth - buttonMargin - 16), 30);
    progressBar.setBounds (statusArea.reduced (0, 3));
    statusLabel.setBounds (statusArea);
}

void StatusBand::runStarted()
{
    restingText = {};
    restingTooltip = {};
    update();
    // Started after update(), whose resting branch stops the timer. If the work is over already,
    // the first tick stops it again.
    startTimerHz (updatesPerSecond);
}

namespace
{
    /** The band's text with what pointing at it adds, a paragraph each. */
    juce::String tooltipOf (const juce::String& text, std::initializer_list<juce::String> details)
    {
        juce::StringArray paragraphs { text };

        // Empty details are skipped, so they leave no blank paragraph in the tooltip.
        for (const auto& detail : details)
            if (detail.isNotEmpty())
                paragraphs.add (detail);

        return paragraphs.joinIntoString ("\n\n");
    }
}

void StatusBand::runEnded (const juce::String& summary, const juce::String& details, bool afterScan)
{
    restingText = summary;
    restingTooltip = tooltipOf (summary, { details });

    // Summary and details are kept apart, not as the finished tooltip, since modelChanged() puts
    // the tooltip together again with the paths the scan could not read.
    if (afterScan)
    {
        textAfterScan = summary;
        detailsAfterScan = details;
    }

    update();
}

void StatusBand::modelChanged()
{
    // The end of a removal is told by runEnded().
    if (isRunning())
        return;

    const auto& entries = model.getEntries();
    juce::String details;

    // Taking the text also empties it, so it is shown for one change of the model; the next one,
    // such as a changed check, brings back the count of what the list holds.
    const auto takeTextAfterScan = [&]
    {
        details = std::exchange (detailsAfterScan, {});
        return std::exchange (textAfterScan, {});
    };

    // An empty list means "nothing found" only if the last scan found no entries. If it did find
    // some, the waiting text is shown, or nothing when none waits.
    if (entries.empty())
        restingText = model.getEntriesFoundByLastScan() == 0 ? BandText::nothingFound() : takeTextAfterScan();
    else if (textAfterScan.isNotEmpty())
        restingText = takeTextAfterScan();
    else
        restingText = BandText::found (entries);

    // A scan that could not read some paths says so, and names them on request.
    const auto& unread = model.getUnreadByLastScan();
    // Appended before the tooltip is built, so that its first paragraph repeats the whole resting
    // text.
    restingText << BandText::unreadNote (unread);
    restingTooltip = tooltipOf (restingText, { details, unread.empty() ? juce::String() : BandText::unreadList (unread) });

    update();
}

void StatusBand::timerCallback()
{
    update();
}

void StatusBand::showOnBar (const juce::String& text)
{
    barText = text;
    progressBar.setTextToDisplay (text);
    progressBar.setTooltip (text);
}

void StatusBand::update()
{
    const auto removing = removal.isRunning();
    const auto restoring = restore.isRunning();
    // A scan counts only when no job runs, so at most one of the three states is true.
    const auto scanning = ! removing && ! restoring && model.isScanning();
    const auto& entries = model.getEntries();
    // False for an empty list, which leaves the button disabled.
    const auto anyChecked = std::any_of (entries.begin(), entries.end(), [] (const auto& entry) { return entry.checked; });

    removeButton.setEnabled (anyChecked && ! (removing || restoring));
    removeButton.setVisible (! (removing || restoring));
    cancelButton.setVisible (removing || restoring);
    cancelButton.setEnabled (! (restoring ? restore.isStopping() : removal.isStopping()));
    progressBar.setVisible (removing || restoring || scanning);
    statusLabel.setVisible (! (removing || restoring || scanning));

    if (removing || restoring)
    {
        // The two job types are siblings, so one side is cast to the base to give the conditional
        // a common type.
        const auto& job = restoring ? static_cast<const BackgroundJob&> (restore) : removal;
        // 3 of 12 files gives 0.25. A total of 0 is never divided by: a restore then shows -1,
        // which the progress bar draws as a moving bar, and a removal 0.
        const auto done = job.getFilesDone();
        const auto total = job.getFilesToDo();

        // A restore counts its files first: the bar moves until it knows.
        progress = total > 0 ? (double) done / (double) total : (restoring ? -1.0 : 0.0);

        if (restoring)
            showOnBar (restore.isStopping() ? BandText::stoppingRestore() : BandText::restoring (done, total));
        else
            showOnBar (removal.isStopping() ? BandText::stoppingRemoval() : BandText::removing (done, total));

        progressBar.repaint();
        return;
    }

    if (scanning)
    {
        progress = -1.0; // a moving bar: the count alone may stand still in a large folder

        const auto now = juce::Time::getMillisecondCounter();

        // Ticks come about every 50 ms, so the count changes on roughly every second one. The
        // unsigned difference holds when the counter wraps: from 16 before the wrap to 96 after it
        // is 112.
        if (lastScanCountShown == 0 || now - lastScanCountShown >= scanCountIntervalMs)
        {
            lastScanCountShown = now;
            showOnBar (BandText::scanning (model.getFilesReadByScan()));
        }

        return;
    }

    // Reached only with no run and no scan, so the timer ends itself here.
    stopTimer();
    statusLabel.setText (restingText, juce::dontSendNotification);
    statusLabel.setTooltip (getStatusTooltip());
}

juce::String StatusBand::getStatusText() const
{
    if (! progressBar.isVisible())
        return statusLabel.getText();

    return barText; // the bar keeps its text to itself
}
