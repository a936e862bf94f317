#include "DocumentWindow.h"

namespace qv
{
    DocumentWindow::DocumentWindow (const juce::String& name,
                                    juce::Colour backgroundColour,
                                    int buttonsToShow,
                                    bool addToDesktop,
                                    std::function<void()> closeCallback)
        : juce::DocumentWindow (name, backgroundColour, buttonsToShow, addToDesktop),
          onClose (std::move (closeCallback))
    {
        setUsingNativeTitleBar (true);

        // The native title bar only picks up the name once it exists.
        setName (name);
    }

    DocumentWindow::~DocumentWindow() = default;

    bool DocumentWindow::keyPressed (const juce::KeyPress& key)
    {
        // Shift, Control, Alt/Option and Command (bit 8 on macOS); the mouse
        // button flags above them do not count.
        constexpr int keyboardModifierMask = 0x0F;

        const auto isPlainEscape = key.getKeyCode() == juce::KeyPress::escapeKey
                                && (key.getModifiers().getRawFlags() & keyboardModifierMask) == 0;

        if (isPlainEscape && escapeKeyTriggersCloseButton)
        {
            closeButtonPressed(); // may delete this window
            return true;
        }

        return false;
    }

    void DocumentWindow::closeButtonPressed()
    {
        if (onClose)
        {
            // Copy first: the callback may destroy this window and its member.
            auto callback = onClose;
            callback();
        }
    }
}
