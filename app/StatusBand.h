#pragma once

#include "RemovalJob.h"
#include "RestoreJob.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The blue band across the top of the window: the "Remove descriptions"
    button and, left of it, what is going on.

    While a scan runs it counts the files read; while a removal or restore
    runs it shows its progress on a bar, with Cancel in the button's place.
    At rest it says what the last run did, else what the list holds ("5,422
    files with a description: ...; 5,400 checked", kept current as checks
    change), or that a scan found nothing.

    It listens to the model and repaints itself; its timer runs only while a
    scan or a run does. Message thread only.
*/
class StatusBand : public juce::Component,
                   private juce::Timer
{
public:
    StatusBand (ImageListModel& model, RemovalJob& removal, RestoreJob& restore);
    ~StatusBand() override;

    /** Message thread: called when the button is pressed. */
    std::function<void()> onRemoveClicked;

    /** Message thread: a removal or restore has started. */
    void runStarted();

    /** Message thread: a run has ended and this is what it did; details,
        when there are any, are shown on pointing at the text. With
        afterScan, the text waits for the scan that the run started. */
    void runEnded (const juce::String& summary, const juce::String& details, bool afterScan);

    /** Message thread: a job's stop was asked for. */
    void refresh() { update(); }

    /** What the band says: the progress of a scan or run, or what the last
        one did; empty when there is nothing to say. */
    juce::String getStatusText() const;

    /** What pointing at the band's resting text shows: the text, the last
        run's details, and the paths the last scan could not read. */
    juce::String getStatusTooltip() const { return restingTooltip.isNotEmpty() ? restingTooltip : restingText; }

    /** True while the band follows a scan or run; never when all is idle. */
    bool isFollowingWork() const noexcept { return isTimerRunning(); }

    juce::TextButton& getRemoveButton() noexcept { return removeButton; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }
    juce::ProgressBar& getProgressBar() noexcept { return progressBar; }

    /** The button's width and its margin from the right edge. */
    static constexpr int buttonWidth = 180, buttonMargin = 9;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;
    void update();
    void modelChanged();
    void showOnBar (const juce::String& text);
    bool isRunning() const noexcept { return removal.isRunning() || restore.isRunning(); }

    ImageListModel& model;
    RemovalJob& removal;
    RestoreJob& restore;

    juce::TextButton removeButton { juce::translate ("Remove descriptions") };
    juce::TextButton cancelButton { juce::translate ("Cancel") };
    double progress = 0.0; // read by the progress bar's own timer
    juce::ProgressBar progressBar { progress };
    juce::Label statusLabel;

    juce::String restingText, restingTooltip, textAfterScan, detailsAfterScan, barText;
    juce::uint32 lastScanCountShown = 0;
    int modelListenerToken = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusBand)
};
