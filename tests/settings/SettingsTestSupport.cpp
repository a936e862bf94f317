/*
 * Gives settings tests byte-exact views of files and tables, a temporary environment, and a record
 * of how a settings file gets written. The byte helpers compose: countBytes and record build
 * pieces that a test can join, put on disk with writeBytes and compare through fileBytes.
 * TargetWatcher must exist before the write it is to see; its constructor starts the kernel's
 * event queue, and poll() drains that queue into public counters. The two message loop helpers
 * call poll() from the loop's condition, so events are collected while JUCE's timers and callbacks
 * run.
 */
#include "SettingsTestSupport.h"

#include <cstdlib>
#include <sys/inotify.h>
#include <unistd.h>

namespace SettingsTestSupport
{
    Pairs pairsOf (const juce::StringPairArray& table)
    {
        Pairs pairs;

        for (int i = 0; i < table.size(); ++i)
            pairs.emplace_back (table.getAllKeys()[i].toStdString(), table.getAllValues()[i].toStdString());

        return pairs;
    }

    std::string fileBytes (const juce::File& file)
    {
        const auto block = TestSupport::bytesOf (file);
        return { static_cast<const char*> (block.getData()), block.getSize() };
    }

    void writeBytes (const juce::File& file, const std::string& bytes)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.data(), bytes.size());
    }

    std::string countBytes (juce::int32 count)
    {
        // Shifting the unsigned form keeps negative counts well defined: 258 gives 02 01 00 00,
        // and -1 gives four ff bytes.
        const auto value = (juce::uint32) count;
        return { (char) (value & 0xff), (char) ((value >> 8) & 0xff), (char) ((value >> 16) & 0xff), (char) ((value >> 24) & 0xff) };
    }

    std::string record (const std::string& key, const std::string& value)
    {
        std::string bytes;
        // Appending a std::string adds no terminator, so each zero byte is pushed explicitly; "a"
        // and "bc" make five bytes.
        bytes.append (key).push_back ('\0');
        bytes.append (value).push_back ('\0');
        return bytes;
    }

    juce::StringArray namesIn (const juce::File& folder)
    {
        juce::StringArray names;

        for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            names.add (child.getFileName());

        // Folder listing order is up to the file system, so sorting is what makes the result
        // comparable with a fixed list.
        names.sort (false);
        return names;
    }

    bool readOutputUntil (juce::ChildProcess& process, const juce::String& marker)
    {
        juce::MemoryOutputStream output;

        // The check comes before each read, so reading stops at the marker's last byte and later
        // output stays in the pipe.
        while (! output.toString().contains (marker))
        {
            char c = 0;

            if (process.readProcessOutput (&c, 1) != 1)
                return false;

            output.writeByte (c);
        }

        return true;
    }

    //==============================================================================
    ScopedEnvironmentVariable::ScopedEnvironmentVariable (const char* variableName, const juce::String& value)
        : name (variableName)
    {
        if (const auto* old = std::getenv (variableName))
        {
            // The flag tells an unset variable from one set to an empty string, which the
            // destructor restores differently. The value is copied because setenv may invalidate
            // getenv's pointer.
            hadValue = true;
            oldValue = old;
        }

        ::setenv (variableName, value.toRawUTF8(), 1);
    }

    ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
    {
        if (hadValue)
            ::setenv (name.c_str(), oldValue.c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

    //==============================================================================
    TargetWatcher::TargetWatcher (const juce::File& target)
        : targetName (target.getFileName()),
          fd (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        jassert (fd >= 0);
        // The folder is watched, not the file: a watch on the file would stay with the old inode
        // once another file is moved over it.
        inotify_add_watch (fd, target.getParentDirectory().getFullPathName().toRawUTF8(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }

    TargetWatcher::~TargetWatcher()
    {
        if (fd >= 0)
            ::close (fd);
    }

    void TargetWatcher::poll()
    {
        alignas (inotify_event) char buffer[8192];

        for (;;)
        {
            // The descriptor is non-blocking, so an empty queue makes read return -1, which ends
            // the loop instead of stalling the message thread.
            const auto got = ::read (fd, buffer, sizeof (buffer));

            if (got <= 0)
                return;

            // One time serves the whole batch: it is when the events were read, not when the file
            // changed, so frequent polling makes it more accurate.
            const auto now = juce::Time::getMillisecondCounter();

            for (auto offset = (ssize_t) 0; offset < got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + offset);
                const juce::String name (event->len > 0 ? juce::String::fromUTF8 (event->name) : juce::String());

                if (name == targetName)
                {
                    if ((event->mask & IN_MOVED_TO) != 0)
                        replacements.push_back (now);

                    if ((event->mask & IN_CLOSE_WRITE) != 0)
                        ++writesInPlace;
                }
                else if ((event->mask & IN_CLOSE_WRITE) != 0)
                {
                    ++otherWrites;
                }

                // Records vary in size: the name field is padded and len includes the padding.
                // With a 16-byte header and len 16, the next record starts 32 bytes on.
                offset += (ssize_t) (sizeof (inotify_event) + event->len);
            }
        }
    }

    void runMessageLoopFor (int milliseconds, TargetWatcher& watcher)
    {
        TestSupport::runMessageLoopUntil ([&watcher]
                                          {
                                              watcher.poll();
                                              // Never reporting success keeps the loop running for
                                              // the full time.
                                              return false;
                                          },
                                          milliseconds);
    }

    bool runMessageLoopUntilReplaced (int timeoutMs, TargetWatcher& watcher)
    {
        return TestSupport::runMessageLoopUntil ([&watcher]
                                                 {
                                                     watcher.poll();
                                                     // Replacements accumulate over the watcher's life,
                                                     // so one recorded before this wait already satisfies
                                                     // the condition.
                                                     return ! watcher.replacements.empty();
                                                 },
                                                 timeoutMs);
    }
}
