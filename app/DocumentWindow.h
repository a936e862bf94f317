#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qv
{
    /** A document window that hands its close button, and on request the
        Escape key, to a callback of its owner. The callback may destroy the
        window: nothing here touches the window after calling it.

        All of it runs on the message thread.
    */
    class DocumentWindow : public juce::DocumentWindow
    {
    public:
        DocumentWindow (const juce::String& name,
                        juce::Colour backgroundColour,
                        int buttonsToShow,
                        bool addToDesktop,
                        std::function<void()> onClose);

        ~DocumentWindow() override;

        bool keyPressed (const juce::KeyPress& key) override;
        void closeButtonPressed() override;

        std::function<void()> onClose;

        /** When true, Escape without Shift, Control, Alt or Command acts as the
            close button. */
        bool escapeKeyTriggersCloseButton = false;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DocumentWindow)
    };
}
