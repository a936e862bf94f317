/*
 * Keeps one About window by means of a single owning pointer: open() raises the window that exists
 * or builds a new one, and closing it clears the pointer so that the next open() builds afresh.
 * The title and the menu text share applicationName(), so they agree.
 */
#include "AboutWindow.h"

#include "AboutComponent.h"
#include "ProductInfo.h"

namespace
{
    juce::Colour defaultWindowBackground()
    {
        auto& lookAndFeel = juce::Desktop::getInstance().getDefaultLookAndFeel();

        if (lookAndFeel.isColourSpecified (juce::ResizableWindow::backgroundColourId))
            return lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId);

        return juce::Colours::black;
    }
}

juce::String applicationName()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        return app->getApplicationName();

    return ProductInfo::name;
}

juce::String aboutMenuItemTitle()
{
    return "About " + applicationName() + "...";
}

void AboutWindow::open()
{
    if (window != nullptr)
    {
        window->toFront (true);
        return;
    }

    // The callback captures this object, which owns the window and so outlives it.
    window = std::make_unique<qv::DocumentWindow> ("About " + applicationName(),
                                                   defaultWindowBackground(),
                                                   juce::DocumentWindow::closeButton,
                                                   true,
                                                   [this] { window = nullptr; });

    // The window takes ownership of the component and sizes itself to fit it.
    window->setContentOwned (new AboutComponent(), true);
    window->escapeKeyTriggersCloseButton = true;
    window->centreWithSize (400, 350);
    window->setVisible (true);
}
