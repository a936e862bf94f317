/*
 * Works out window bounds from the screens' user areas and turns them to and from the text kept in
 * the settings; restored() falls back to centred(), which builds on screenArea().
 */
#include "WindowPlacement.h"

namespace WindowPlacement
{
    juce::Rectangle<int> screenArea()
    {
        const auto& displays = juce::Desktop::getInstance().getDisplays();

        if (const auto* primary = displays.getPrimaryDisplay())
            return primary->userArea;

        if (! displays.displays.isEmpty())
            return displays.displays.getReference (0).userArea;

        return { 0, 0, 1280, 800 };
    }

    juce::Rectangle<int> centred (int width, int height)
    {
        return screenArea().withSizeKeepingCentre (width, height);
    }

    juce::Rectangle<int> restored (const juce::String& saved, juce::Point<int> firstSize,
                                   juce::Point<int> minimumSize, juce::Point<int> maximumSize)
    {
        const auto numbers = juce::StringArray::fromTokens (saved, " ", {});

        // Text that isn't four tokens of digits and minus signs, such as an empty first-start
        // value, counts as nothing saved.
        if (numbers.size() != 4 || ! numbers.joinIntoString ("").containsOnly ("-0123456789"))
            return centred (firstSize.x, firstSize.y);

        // The screen it was left on, or the one nearest to that place.
        const juce::Rectangle<int> left (numbers[0].getIntValue(), numbers[1].getIntValue(), numbers[2].getIntValue(), numbers[3].getIntValue());
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (left);
        const auto screen = display != nullptr ? display->userArea : screenArea();

        // The screen caps the maximum, and the minimum wins over both. With limits 600 to 2000 and
        // a screen 1440 wide, a saved 1800 becomes 1440; on a screen 500 wide it becomes 600. The
        // inner jmax keeps the upper limit from falling below the lower one, which jlimit
        // requires.
        const auto width = juce::jlimit (minimumSize.x, juce::jmax (minimumSize.x, juce::jmin (maximumSize.x, screen.getWidth())), numbers[2].getIntValue());
        const auto height = juce::jlimit (minimumSize.y, juce::jmax (minimumSize.y, juce::jmin (maximumSize.y, screen.getHeight())), numbers[3].getIntValue());

        // A screen unplugged since, or a place half off it: brought back in.
        return left.withSize (width, height).constrainedWithin (screen);
    }

    juce::String toString (juce::Rectangle<int> bounds)
    {
        return juce::String (bounds.getX()) + " " + juce::String (bounds.getY()) + " "
             + juce::String (bounds.getWidth()) + " " + juce::String (bounds.getHeight());
    }
}
