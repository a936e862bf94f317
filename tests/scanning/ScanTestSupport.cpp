#include "ScanTestSupport.h"

#include <cstdlib>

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

    TemporaryFolder::TemporaryFolder()
    {
        // mkdtemp, not a name found free and then created: test processes
        // running side by side shared such a folder, and one deleted it
        // under the other (a FIFO test then waited for ever).
        auto pattern = (juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName()
                        + "/lintwick-scan-test-XXXXXX").toStdString();

        if (::mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (pattern);

        jassert (folder.isDirectory());
    }

    TemporaryFolder::~TemporaryFolder()
    {
        run ("chmod -R u+rwx " + shellQuote (folder.getFullPathName()) + " 2>/dev/null");
        folder.deleteRecursively();
    }

    int run (const juce::String& commandLine)
    {
        juce::ChildProcess process;

        if (! process.start (juce::StringArray { "/bin/sh", "-c", commandLine }, 0))
            return -1;

        process.waitForProcessToFinish (-1);
        return (int) process.getExitCode();
    }

    juce::String shellQuote (const juce::String& text)
    {
        return "'" + text.replace ("'", "'\\''") + "'";
    }

    void writeBytes (const juce::File& file, const std::string& bytes)
    {
        // In place: the mutation tests rewrite one file many thousand times.
        juce::FileOutputStream out (file);
        jassert (out.openedOk());
        out.setPosition (0);
        out.truncate();
        out.write (bytes.data(), bytes.size());
    }

    std::string readBytes (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }
}
