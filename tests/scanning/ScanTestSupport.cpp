/*
 * Locates the sample folders from a compile-time path, runs shell commands to completion, and
 * moves whole files to and from byte strings.
 */
#include "ScanTestSupport.h"


namespace ScanTestSupport
{
    juce::File cameraSamples()
    {
        return juce::File (LINTWICK_CORPUS_DIR);
    }

    juce::File formatSamples()
    {
        return cameraSamples().getSiblingFile ("formats");
    }

    int run (const juce::String& commandLine)
    {
        juce::ChildProcess process;

        // Flags of 0 capture no output, so a talkative command cannot fill an unread pipe and
        // stall the endless wait below.
        if (! process.start (juce::StringArray { "/bin/sh", "-c", commandLine }, 0))
            return -1;

        process.waitForProcessToFinish (-1);
        return (int) process.getExitCode();
    }

    void writeBytes (const juce::File& file, const std::string& bytes)
    {
        // In place: the mutation tests rewrite one file many thousand times.
        juce::FileOutputStream out (file);
        jassert (out.openedOk());
        // The stream opens an existing file at its end; truncate() cuts at the current position,
        // so rewinding must come first.
        out.setPosition (0);
        out.truncate();
        out.write (bytes.data(), bytes.size());
    }

    std::string readBytes (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        // The explicit size keeps embedded zero bytes.
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }
}
