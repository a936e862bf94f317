/*
 * Helpers the tests share: they list and copy corpus files, make and use a second system user,
 * limit file sizes, run shell commands, pump the JUCE message loop and build a small TIFF in
 * memory. Shell work goes through run(), which collects stdout and reports the exit status; paths
 * and user names pass through shellQuote() on the way. TemporaryUser ties a system account to an
 * object's lifetime: the constructor creates it, runAs() forks a child that takes on its ids, and
 * the destructor removes it.
 */
#include "TestSupport.h"

#include <atomic>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <atomic>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace TestSupport
{
    juce::File corpusFolder()
    {
        return juce::File (LINTWICK_CORPUS_DIR);
    }

    void dieWhenAFileExceeds (std::uint64_t maxBytes)
    {
        // An ignored SIGXFSZ would make the write fail with EFBIG instead of killing the process.
        std::signal (SIGXFSZ, SIG_DFL);
        // Read first so that the hard limit keeps its value; only the soft one is lowered.
        rlimit limit {};
        ::getrlimit (RLIMIT_FSIZE, &limit);
        limit.rlim_cur = (rlim_t) maxBytes;
        ::setrlimit (RLIMIT_FSIZE, &limit);
    }

    juce::Array<juce::File> corpusFiles()
    {
        auto files = corpusFolder().findChildFiles (juce::File::findFiles, true, "*");
        // The order of a directory scan depends on the file system.
        files.sort();
        return files;
    }

    TemporaryUser::TemporaryUser()
    {
        // The process id keeps names apart between test processes, the counter within one: process
        // 1234 makes lwtest1234x0, then lwtest1234x1.
        static std::atomic<int> usersMade { 0 };
        const auto name = "lwtest" + juce::String ((int) ::getpid()) + "x" + juce::String (usersMade++);
        if (::geteuid() != 0)
            return;

        // Tests side by side contend for the lock on /etc/passwd and
        // /etc/group (exit status 1 and 10): try again.
        int status = -1;

        // The first attempt always runs; further ones follow only after status 1 or 10, with 49
        // pauses of 100 ms at most, about five seconds.
        for (int attempt = 0; attempt < 50 && (attempt == 0 || status == 1 || status == 10); ++attempt)
        {
            if (attempt > 0)
                juce::Thread::sleep (100);

            run ("useradd --system --no-create-home --shell /usr/sbin/nologin " + shellQuote (name) + " 2>&1", &status);
        }

        if (status != 0)
            return;

        // Set as soon as the account exists, before the lookup, so that the destructor removes it
        // even if getpwnam() finds no entry and the object stays invalid.
        userName = name;

        if (const auto* entry = ::getpwnam (name.toRawUTF8()))
        {
            made = true;
            userId = entry->pw_uid;
            groupId = entry->pw_gid;
        }
    }

    int TemporaryUser::runAs (const std::function<int()>& body) const
    {
        const auto pid = ::fork();

        if (pid == 0)
        {
            // Groups go first and the user id last: once setuid() has given up root, the process
            // may no longer change its groups. Status 100 reports that one of these steps failed.
            if (::setgroups (0, nullptr) != 0 || ::setgid (groupId) != 0 || ::setuid (userId) != 0)
                ::_exit (100);

            ::_exit (body());
        }

        int status = 0;
        // Only the low eight bits of body's result arrive, so 256 reads as 0. A failed fork or a
        // child killed by a signal gives -1.
        return pid > 0 && ::waitpid (pid, &status, 0) == pid && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    TemporaryUser::~TemporaryUser()
    {
        int status = -1;

        // An empty name means that no account was made, and nothing runs. Otherwise the retries
        // follow the constructor's rule.
        for (int attempt = 0; userName.isNotEmpty() && attempt < 50 && (attempt == 0 || status == 1 || status == 10); ++attempt)
        {
            if (attempt > 0)
                juce::Thread::sleep (100);

            run ("userdel " + shellQuote (userName) + " 2>&1", &status);
        }
    }

    void copyTree (const juce::File& source, const juce::File& destination)
    {
        int exitCode = -1;
        // The copy takes its permissions from the source, so a read-only one needs u+w before a
        // test can change or delete it. An existing destination folder receives the source inside
        // it.
        run ("cp -R " + shellQuote (source.getFullPathName()) + " " + shellQuote (destination.getFullPathName())
                 + " && chmod -R u+w " + shellQuote (destination.getFullPathName()),
             &exitCode);
        jassert (exitCode == 0);
    }

    juce::String run (const juce::String& commandLine, int* exitCode)
    {
        juce::ChildProcess process;

        // Only stdout is captured, so a command that wants its error text returned adds 2>&1
        // itself.
        if (! process.start (juce::StringArray { "/bin/sh", "-c", commandLine }, juce::ChildProcess::wantStdOut))
        {
            if (exitCode != nullptr)
                *exitCode = -1;

            return {};
        }

        juce::MemoryOutputStream output;

        // Reads to the end of the output before waiting for the exit: a child that fills the pipe
        // would otherwise block while this side waits for it.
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
            // Asks once more at the deadline, since the condition may have come true after the
            // loop's own test.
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

    juce::MemoryBlock tiffWithDescription (const std::string& descriptionBytes)
    {
        enum : juce::uint16 { typeShort = 3, typeLong = 4, typeAscii = 2 };
        struct Entry { juce::uint16 tag, type; juce::uint32 count, value; };

        constexpr juce::uint32 numEntries = 9;
        // Header of 8 bytes, entry count of 2, nine entries of 12 and the next-IFD offset of 4:
        // the data starts at 122.
        constexpr juce::uint32 dataStart = 8 + 2 + numEntries * 12 + 4;
        const auto descriptionCount = (juce::uint32) descriptionBytes.size() + 1;
        // Padded to an even offset. "abcd" counts 5 with its NUL, so the pixel lies at 122 + 5 + 1
        // = 128.
        const auto pixelOffset = dataStart + descriptionCount + (descriptionCount & 1);

        // TIFF wants the entries in ascending order of tag.
        const Entry entries[numEntries] = {
            { 256, typeShort, 1, 1 },                            // ImageWidth
            { 257, typeShort, 1, 1 },                            // ImageLength
            { 258, typeShort, 1, 8 },                            // BitsPerSample
            { 259, typeShort, 1, 1 },                            // Compression: none
            { 262, typeShort, 1, 1 },                            // PhotometricInterpretation: black is zero
            { 270, typeAscii, descriptionCount, dataStart },     // ImageDescription
            { 273, typeLong,  1, pixelOffset },                  // StripOffsets
            { 278, typeShort, 1, 1 },                            // RowsPerStrip
            { 279, typeLong,  1, 1 },                            // StripByteCounts
        };

        juce::MemoryOutputStream out;
        out.write ("II", 2);
        out.writeShort (42);
        out.writeInt (8);
        out.writeShort ((short) numEntries);

        for (const auto& entry : entries)
        {
            out.writeShort ((short) entry.tag);
            out.writeShort ((short) entry.type);
            out.writeInt ((int) entry.count);

            // A value of up to four bytes lies in the entry itself; a short
            // one fills its first two bytes.
            if (entry.type == typeShort)
            {
                out.writeShort ((short) entry.value);
                out.writeShort (0);
            }
            else if (entry.type == typeAscii && entry.count <= 4)
            {
                char packed[4] {};
                // The count includes the NUL, so at most three bytes are copied and the zeroed
                // array supplies the terminator.
                std::memcpy (packed, descriptionBytes.data(), descriptionBytes.size());
                out.write (packed, 4);
            }
            else
            {
                out.writeInt ((int) entry.value);
            }
        }

        out.writeInt (0); // no further IFD
        // Written even when the entry already holds the text, because pixelOffset counts these
        // bytes in every case.
        out.write (descriptionBytes.data(), descriptionBytes.size());
        out.writeByte (0);

        if ((descriptionCount & 1) != 0)
            out.writeByte (0);

        out.writeByte ((char) 0x80); // the pixel
        return out.getMemoryBlock();
    }
}
