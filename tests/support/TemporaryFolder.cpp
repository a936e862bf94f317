#include "TemporaryFolder.h"

#include <cstdlib>

namespace TestSupport
{
    TemporaryFolder::TemporaryFolder()
    {
        // mkdtemp, not a name found free and then created: test processes
        // running side by side shared such a folder, and one deleted it
        // under the other (a FIFO test then waited for ever).
        auto pattern = (juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName()
                        + "/lintwick-test-XXXXXX").toStdString();

        if (::mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (pattern);

        jassert (folder.isDirectory());
    }

    TemporaryFolder::~TemporaryFolder()
    {
        // Read-only files and folders made by a test must not survive it.
        juce::ChildProcess chmod;

        if (chmod.start (juce::StringArray { "chmod", "-R", "u+rwx", folder.getFullPathName() }, 0))
            chmod.waitForProcessToFinish (-1);

        folder.deleteRecursively();
    }

    juce::String shellQuote (const juce::String& text)
    {
        return "'" + text.replace ("'", "'\\''") + "'";
    }
}
