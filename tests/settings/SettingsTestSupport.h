#pragma once

#include "support/TestSupport.h"

#include <string>
#include <utility>
#include <vector>

/** Helpers shared by the settings tests. */
namespace SettingsTestSupport
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    /** The table's pairs in order, as UTF-8. */
    Pairs pairsOf (const juce::StringPairArray& table);

    /** A file's bytes as a string (embedded zero bytes included). */
    std::string fileBytes (const juce::File& file);

    /** Replaces the file with exactly these bytes. */
    void writeBytes (const juce::File& file, const std::string& bytes);

    /** The layout's four count bytes, little-endian. */
    std::string countBytes (juce::int32 count);

    /** One record: key and value, each with its zero byte. */
    std::string record (const std::string& key, const std::string& value);

    /** The names of the files and folders directly inside a folder, sorted. */
    juce::StringArray namesIn (const juce::File& folder);

    /** Reads a child process's output until the marker has appeared; false
        when the output ends first. Reads a byte at a time, as a larger read
        waits until that many bytes have come or the process has ended. */
    bool readOutputUntil (juce::ChildProcess& process, const juce::String& marker);

    /** Sets an environment variable for the object's lifetime. */
    class ScopedEnvironmentVariable
    {
    public:
        ScopedEnvironmentVariable (const char* name, const juce::String& value);
        ~ScopedEnvironmentVariable();

    private:
        std::string name;
        bool hadValue = false;
        std::string oldValue;
    };

    /** Watches a settings file's folder through inotify and tells how the
        file was written: replaced by a file moved onto it, or written in
        place. Events are collected, with the time they were seen, by poll().
    */
    class TargetWatcher
    {
    public:
        explicit TargetWatcher (const juce::File& target);
        ~TargetWatcher();

        void poll();

        /** Millisecond-counter times at which a file was moved onto the target. */
        std::vector<juce::uint32> replacements;

        /** Times the target itself was opened for writing and closed. */
        int writesInPlace = 0;

        /** Times another file in the folder was written and closed. */
        int otherWrites = 0;

    private:
        juce::String targetName;
        int fd = -1;
    };

    /** Runs the message loop for the given time, polling the watcher. */
    void runMessageLoopFor (int milliseconds, TargetWatcher& watcher);

    /** Runs the message loop until the watcher has seen a replacement or the
        time is up. */
    bool runMessageLoopUntilReplaced (int timeoutMs, TargetWatcher& watcher);
}
