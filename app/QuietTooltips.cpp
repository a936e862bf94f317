/*
 * Shows a tip once the pointer has stood still over the served area. Each move to a new position
 * hides the tip and restarts the timer; when that fires, timerCallback() searches from the
 * component under the pointer upwards for a tooltip text and puts it in a Tip, a desktop window of
 * its own. Exit, click and wheel call hide(), which ends the wait as well as the tip.
 */
#include "QuietTooltips.h"

/** The tip itself, drawn as the look-and-feel draws the framework's. */
class QuietTooltips::Tip final : public juce::Component
{
public:
    Tip (const juce::String& tipText, juce::Point<int> screenPosition)
        : text (tipText)
    {
        setOpaque (true);
        setAlwaysOnTop (true);

        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (screenPosition);
        const auto screen = display != nullptr ? display->userArea : juce::Rectangle<int> (0, 0, 1280, 800);
        setBounds (getLookAndFeel().getTooltipBounds (text, screenPosition, screen));

        // The flags keep the tip from taking clicks and key presses meant for the window below.
        addToDesktop (juce::ComponentPeer::windowIsTemporary
                      | juce::ComponentPeer::windowIgnoresKeyPresses | juce::ComponentPeer::windowIgnoresMouseClicks);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override
    {
        getLookAndFeel().drawTooltip (g, text, getWidth(), getHeight());
    }

    const juce::String text;
};

QuietTooltips::QuietTooltips (juce::Component& areaToServe, int delayMs)
    : area (areaToServe), delay (delayMs)
{
    // The true also asks for the events of nested children, at any depth.
    area.addMouseListener (this, true);
}

QuietTooltips::~QuietTooltips()
{
    area.removeMouseListener (this);
}

juce::String QuietTooltips::getTipShown() const
{
    return tip != nullptr ? tip->text : juce::String();
}

void QuietTooltips::mouseMove (const juce::MouseEvent& e)
{
    const auto position = e.getScreenPosition();

    // A move event without a change of position would otherwise hide the tip and start the wait
    // again.
    if (position == lastPosition)
        return;

    lastPosition = position;
    hide();
    startTimer (delay); // one shot: see timerCallback()
}

void QuietTooltips::mouseExit (const juce::MouseEvent&)
{
    hide();
}

void QuietTooltips::mouseDown (const juce::MouseEvent&)
{
    hide();
}

void QuietTooltips::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
    hide();
}

void QuietTooltips::hide()
{
    stopTimer();
    tip = nullptr;
}

void QuietTooltips::timerCallback()
{
    // A juce::Timer repeats until stopped, so this comes before any of the returns below.
    stopTimer();

    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();

    // Only over this window, and not while a button is held or a menu is up.
    if (mouse.isDragging() || juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        return;

    for (auto* under = mouse.getComponentUnderMouse(); under != nullptr; under = under->getParentComponent())
    {
        // Ends the search at a component of another window, or once it has climbed past the area
        // itself.
        if (under != &area && ! area.isParentOf (under))
            return;

        // A client with an empty text is passed over, so a parent's tooltip can serve for it.
        if (auto* client = dynamic_cast<juce::TooltipClient*> (under))
            if (const auto text = client->getTooltip(); text.isNotEmpty())
            {
                // A disabled component with a text ends the search; its parents are not asked
                // instead.
                if (! under->isEnabled() || ! under->isShowing())
                    return;

                tip = std::make_unique<Tip> (text, mouse.getScreenPosition().roundToInt());
                return;
            }
    }
}
