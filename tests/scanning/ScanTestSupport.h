#pragma once

#include "support/TemporaryFolder.h"

#include <juce_core/juce_core.h>

#include <string>

/** What the scanning tests share; juce_core only, so that they also build
    with ThreadSanitizer without the GUI modules. */
namespace ScanTestSupport
{
    /** The read-only folder of real camera files, and its sibling with one
        sample per container. */
    juce::File cameraSamples();
    juce::File formatSamples();

    using TestSupport::TemporaryFolder;
    using TestSupport::shellQuote;

    /** Runs a command line through the shell and returns its exit code. */
    int run (const juce::String& commandLine);

    void writeBytes (const juce::File& file, const std::string& bytes);
    std::string readBytes (const juce::File& file);
}
