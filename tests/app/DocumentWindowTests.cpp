/*
 * Feeds key presses straight to a qv::DocumentWindow and checks when Escape stands for a press of
 * the close button. A table of keys and modifiers runs against a new window per row, with a
 * counter in the close callback. Two further tests cover a window without a callback and a
 * callback that deletes the window running it. Escape does nothing until
 * escapeKeyTriggersCloseButton is set after construction, so the tests set that flag before they
 * press a key.
 */
#include "app/DocumentWindow.h"

#include <gtest/gtest.h>

namespace
{
    struct EscapeCase
    {
        const char* name;
        int keyCode;
        int modifiers;
        bool escapeEnabled;
        // One flag serves for two results: a key is either consumed and closes exactly once, or is
        // handed back and closes nothing.
        bool expectConsumedAndClosed;
    };

    // JUCE keeps mouse buttons in the same flag word as Shift and Control, so comparing that whole
    // word with zero would wrongly reject Escape during a drag.
    const int mouseButton = juce::ModifierKeys::leftButtonModifier;

    // The Command row uses the raw bit because juce::ModifierKeys::commandModifier equals
    // ctrlModifier outside macOS and would merely repeat the Control row there.
    const EscapeCase escapeCases[] = {
        { "plain Escape, enabled",          juce::KeyPress::escapeKey, 0,                                    true,  true  },
        { "plain Escape, disabled",         juce::KeyPress::escapeKey, 0,                                    false, false },
        { "Shift+Escape",                   juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier,    true,  false },
        { "Control+Escape",                 juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier,     true,  false },
        { "Alt+Escape",                     juce::KeyPress::escapeKey, juce::ModifierKeys::altModifier,      true,  false },
        { "bit 8 (Command on macOS)",       juce::KeyPress::escapeKey, 8,                                    true,  false },
        { "Escape with a mouse button held", juce::KeyPress::escapeKey, mouseButton,                         true,  true  },
        { "Return",                         juce::KeyPress::returnKey, 0,                                    true,  false },
        { "letter q",                       'q',                       0,                                    true,  false },
    };
}

TEST (DocumentWindow, EscapeActsAsTheCloseButtonOnlyWhenPlainAndEnabled)
{
    for (const auto& testCase : escapeCases)
    {
        int closeCalls = 0;
        qv::DocumentWindow window ("w", juce::Colours::black, juce::DocumentWindow::closeButton, false,
                                   [&] { ++closeCalls; });
        window.escapeKeyTriggersCloseButton = testCase.escapeEnabled;

        const auto consumed = window.keyPressed (juce::KeyPress (testCase.keyCode, juce::ModifierKeys (testCase.modifiers), 0));

        EXPECT_EQ (consumed, testCase.expectConsumedAndClosed) << testCase.name;
        EXPECT_EQ (closeCalls, testCase.expectConsumedAndClosed ? 1 : 0) << testCase.name;
    }
}

TEST (DocumentWindow, StartsWithEscapeOffAndIgnoresCloseWithoutCallback)
{
    qv::DocumentWindow window ("Untouched", juce::Colours::black, juce::DocumentWindow::closeButton, false, nullptr);

    EXPECT_FALSE (window.escapeKeyTriggersCloseButton);
    EXPECT_EQ (window.getName(), "Untouched");
    EXPECT_TRUE (window.isUsingNativeTitleBar());

    window.closeButtonPressed(); // nothing to call: nothing happens

    window.escapeKeyTriggersCloseButton = true;
    // Escape is consumed even without a callback: the return value tells that the key was handled,
    // not that something closed.
    EXPECT_TRUE (window.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
}

TEST (DocumentWindow, ACallbackThatDestroysItsWindowIsSafe)
{
    for (const bool viaEscape : { false, true })
    {
        // Declared before the window is made so that the callback can capture it by reference.
        // Assigning null there runs the window's destructor while its own keyPressed or
        // closeButtonPressed is still on the stack, so neither may touch a member after the
        // callback.
        std::unique_ptr<qv::DocumentWindow> window;
        window = std::make_unique<qv::DocumentWindow> ("Self-closing", juce::Colours::black,
                                                       juce::DocumentWindow::closeButton, false,
                                                       [&window] { window = nullptr; });
        window->escapeKeyTriggersCloseButton = true;

        if (viaEscape)
            EXPECT_TRUE (window->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        else
            window->closeButtonPressed();

        EXPECT_EQ (window, nullptr);
    }
}
