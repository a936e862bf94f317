#pragma once

#include <juce_core/juce_core.h>

/** What every test executable shares, the GUI-free ones too: juce_core
    only, so that the scanning tests still build without the GUI modules. */
namespace TestSupport
{
    /** A fresh folder that is deleted with the object, read-only files and
        folders a test made in it included. */
    class TemporaryFolder
    {
    public:
        TemporaryFolder();
        ~TemporaryFolder();

        const juce::File& get() const noexcept { return folder; }
        juce::File operator/ (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

    private:
        juce::File folder;
    };

    /** Quotes a string for the shell, as one word. */
    juce::String shellQuote (const juce::String& text);
}
