#pragma once

#include "TemporaryFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace TestSupport
{
    /** The read-only folder of real camera files. */
    juce::File corpusFolder();

    /** For a death test's child: from now on a write that makes a file
        larger than maxBytes kills the process with SIGXFSZ, as a process
        killed in the middle of that write would die. */
    void dieWhenAFileExceeds (std::uint64_t maxBytes);

    /** Every file below the corpus folder, in a stable order. */
    juce::Array<juce::File> corpusFiles();

    /** Another user, made for one test (useradd) and removed with it
        (userdel), to own files the test's user must not trust and to act as
        a second user. Invalid where users cannot be made (not root): a test
        then skips. */
    class TemporaryUser
    {
    public:
        TemporaryUser();
        ~TemporaryUser();

        bool isValid() const noexcept { return made; }
        uid_t uid() const noexcept { return userId; }
        gid_t gid() const noexcept { return groupId; }
        const juce::String& name() const noexcept { return userName; }

        /** In a child process: becomes this user (no other groups), runs
            body and exits with its result. Returns the child's exit status,
            -1 when it did not exit. */
        int runAs (const std::function<int()>& body) const;

    private:
        juce::String userName;
        bool made = false;
        uid_t userId = (uid_t) -1;
        gid_t groupId = (gid_t) -1;

        JUCE_DECLARE_NON_COPYABLE (TemporaryUser)
    };

    /** Copies a file or folder (recursively) to the destination path. */
    void copyTree (const juce::File& source, const juce::File& destination);

    /** Runs a command line through the shell, waits for it and returns what
        it printed on stdout. exitCode receives the status when given. */
    juce::String run (const juce::String& commandLine, int* exitCode = nullptr);

    /** The description as the exiv2 command-line tool reads it ("" when
        none). */
    juce::String exiv2CliDescription (const juce::File& file);

    /** Runs the message loop until the predicate holds or the time is up;
        returns the predicate's last value. */
    bool runMessageLoopUntil (const std::function<bool()>& predicate, int timeoutMs = 10000);

    /** Runs the message loop for the given time. */
    void runMessageLoopFor (int milliseconds);

    /** The file's bytes. */
    juce::MemoryBlock bytesOf (const juce::File& file);

    /** A little-endian TIFF of one grey pixel whose IFD0 holds the given
        bytes as its ImageDescription, exactly as they are (an ASCII entry
        whose count includes one final NUL): a description no program would
        write, as damaged files carry them. */
    juce::MemoryBlock tiffWithDescription (const std::string& descriptionBytes);
}
