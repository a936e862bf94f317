#include "TestSupport.h"

#include <cstdlib>

namespace TestSupport
{
    juce::File corpusFolder()
    {
        return juce::File (LINTWICK_CORPUS_DIR);
    }

    juce::Array<juce::File> corpusFiles()
    {
        auto files = corpusFolder().findChildFiles (juce::File::findFiles, true, "*");
        files.sort();
        return files;
    }

    /** A folder no other process can be given at the same time: test
        processes run in parallel, and a name that was free a moment ago may
        be another test's folder by the time it is created. */
    static juce::File makeUniqueFolder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("lintwick-test-XXXXXX").getFullPathName().toStdString();

        if (::mkdtemp (pattern.data()) == nullptr)
            return {};

        return juce::File (pattern);
    }

    TemporaryFolder::TemporaryFolder()
        : folder (makeUniqueFolder())
    {
        jassert (folder.isDirectory());
    }

    TemporaryFolder::~TemporaryFolder()
    {
        // Read-only files and folders made by a test must not survive it.
        run ("chmod -R u+rwx " + shellQuote (folder.getFullPathName()) + " 2>/dev/null");
        folder.deleteRecursively();
    }

    void copyTree (const juce::File& source, const juce::File& destination)
    {
        int exitCode = -1;
        run ("cp -R " + shellQuote (source.getFullPathName()) + " " + shellQuote (destination.getFullPathName())
                 + " && chmod -R u+w " + shellQuote (destination.getFullPathName()),
             &exitCode);
        jassert (exitCode == 0);
    }

    juce::String shellQuote (const juce::String& text)
    {
        return "'" + text.replace ("'", "'\\''") + "'";
    }

    juce::String run (const juce::String& commandLine, int* exitCode)
    {
        juce::ChildProcess process;

        if (! process.start (juce::StringArray { "/bin/sh", "-c", commandLine }, juce::ChildProcess::wantStdOut))
        {
            if (exitCode != nullptr)
                *exitCode = -1;

            return {};
        }

        juce::MemoryOutputStream output;

        for (;;)
        {
            char buffer[8192];
            const auto got = process.readProcessOutput (buffer, (int) sizeof (buffer));

            if (got <= 0)
                break;

            output.write (buffer, (size_t) got);
        }

        process.waitForProcessToFinish (-1);

        if (exitCode != nullptr)
            *exitCode = (int) process.getExitCode();

        return output.toUTF8();
    }

    juce::String exiv2CliDescription (const juce::File& file)
    {
        auto text = run ("exiv2 -q -K Exif.Image.ImageDescription -Pv " + shellQuote (file.getFullPathName()) + " 2>/dev/null");

        // The tool ends its value with one newline.
        if (text.endsWithChar ('\n'))
            text = text.dropLastCharacters (1);

        return text;
    }

    bool runMessageLoopUntil (const std::function<bool()>& predicate, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! predicate())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return predicate();

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    void runMessageLoopFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }
}
