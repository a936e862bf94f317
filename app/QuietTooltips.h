#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Tooltips for a window that rests: the framework's TooltipWindow polls
    the pointer eight times a second for as long as it exists, so a window
    with the pointer resting over it never sleeps. These are asked for by
    the pointer's own events instead: once it has stood still for a moment
    over a component that has a tooltip (a juce::TooltipClient: labels,
    buttons, table cells), the tip shows beside it, and the next move, click,
    wheel turn or exit hides it. Nothing runs while the pointer rests.

    Hears every component inside the one given. Message thread only.
*/
class QuietTooltips : private juce::MouseListener,
                      private juce::Timer
{
public:
    explicit QuietTooltips (juce::Component& area, int delayMs = 500);
    ~QuietTooltips() override;

    /** The tip shown now; empty when none is. */
    juce::String getTipShown() const;

    /** True while it waits for the pointer to settle: never while the
        pointer rests. */
    bool isWaiting() const noexcept { return isTimerRunning(); }

private:
    class Tip;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void timerCallback() override;

    void hide();

    juce::Component& area;
    const int delay;
    std::unique_ptr<Tip> tip;
    juce::Point<int> lastPosition;

    JUCE_DECLARE_NON_COPYABLE (QuietTooltips)
};
