#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Where the main window goes: centred at its first start, then where the
    user left it (kept in the settings as "x y width height"), always on a
    screen. The screens come from the framework, which may know none (no
    primary display, as a display server can answer while it changes its
    screens): then the first screen it knows serves, else a default area.
    Message thread only. */
namespace WindowPlacement
{
    /** The area windows may take: the primary display's, else the first
        display's, else 0, 0, 1280 x 800. */
    juce::Rectangle<int> screenArea();

    /** A window of this size centred in the screen area. */
    juce::Rectangle<int> centred (int width, int height);

    /** Bounds saved by toString(), kept within the size limits and moved
        onto the screen they were left on (or the nearest one, else the
        screen area); the first start's centred bounds when nothing usable
        was saved. */
    juce::Rectangle<int> restored (const juce::String& saved, juce::Point<int> firstSize,
                                   juce::Point<int> minimumSize, juce::Point<int> maximumSize);

    juce::String toString (juce::Rectangle<int> bounds);
}
