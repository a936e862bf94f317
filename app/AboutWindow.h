#pragma once

#include "DocumentWindow.h"

/** The About window, one at most: open() shows it, or brings the open one to
    the front; its close button or Escape closes it. Message thread only. */
class AboutWindow
{
public:
    void open();

    /** The open window, or nullptr. */
    qv::DocumentWindow* get() noexcept { return window.get(); }

private:
    std::unique_ptr<qv::DocumentWindow> window;
};

/** The application's name, or the product's where there is no application
    object. */
juce::String applicationName();

/** "About " + the application's name + "...". */
juce::String aboutMenuItemTitle();
