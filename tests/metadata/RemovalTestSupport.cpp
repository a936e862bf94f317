/*
 * Sets up hard cases for tests of a removal that rewrites image files, and reads the results back
 * with separate tools. Forked children run a removal or a restore up to the gap between two span
 * writes and are stopped there, so a test finds a half-written file and a journal to go with it.
 * Other functions make inputs (a large TIFF, a fake RAF, a minimal TIFF block) or boil a file down
 * to text, bytes or a count that two states can be compared by. The classes at the end change a
 * capability set, a resource limit or a mount in the constructor and put it back in the
 * destructor, but only when the change succeeded.
 */
#include "RemovalTestSupport.h"

#include "metadata/DescriptionRestore.h"
#include "metadata/ExivLibrary.h"
#include "metadata/RemovalEngine.h"

#include <linux/capability.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <random>
#include <set>

using TestSupport::run;
using TestSupport::shellQuote;

namespace RemovalTestSupport
{
    // The child never returns from here: each of its paths ends in ::_exit or in the endless wait.
    // ::_exit also skips the destructors of static objects, so a child cannot delete the folder
    // that copyBigDescribedTiff() keeps for the parent. The exit status tells what happened: 7 for
    // a stop between spans, 0 for a run that finished without one, 1 when the journal could not
    // begin a run.
    pid_t startKilledRun (const juce::File& journalFile, const juce::String& path, bool restore, int toldFd)
    {
        const auto child = ::fork();

        if (child != 0)
            return child;

        // Neither mode returns to the caller, so the write of the next span is never reached from
        // here.
        const auto stop = [toldFd]
        {
            if (toldFd < 0)
                ::_exit (stoppedBetweenSpans);

            (void) ::write (toldFd, "!", 1);

            // ::pause comes back after a handled signal, so the loop keeps the child waiting until
            // SIGKILL ends it.
            for (;;)
                ::pause();
        };

        ExivLibrary::initialise();
        RemovalJournal journal (journalFile);

        if (restore)
        {
            DescriptionRestore::Options options;
            options.betweenSpanWrites = stop;
            DescriptionRestore::restore (journal, {}, options);
            ::_exit (0);
        }

        if (! journal.beginRun())
            ::_exit (1);

        RemovalEngine::Options options;
        options.workers = 1;
        options.removal.journal = &journal;
        options.removal.betweenSpanWrites = stop;
        RemovalEngine (options).run ({ path }, [] (size_t, const DescriptionRemoval::Result&) {});
        ::_exit (0);
    }

    int exitStatusOf (pid_t child)
    {
        int status = 0;
        ::waitpid (child, &status, 0);
        // A child that a signal ended has no exit status, so one killed by SIGKILL gives -1, while
        // one that called ::_exit (7) gives 7.
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    // Works in two passes: the first starts a child per file and waits until it has stopped or
    // ended, the second kills them. Killing inside the first loop would let a later child find an
    // earlier run already dead.
    bool killRemovalsBetweenSpans (const juce::File& journalFile, std::initializer_list<juce::File> files)
    {
        std::vector<pid_t> children;
        bool allStopped = true;

        for (const auto& file : files)
        {
            int told[2] {};

            if (::pipe (told) != 0)
                return false;

            children.push_back (startKilledRun (journalFile, file.getFullPathName(), false, told[1]));
            ::close (told[1]);
            char c = 0;
            // One byte means that the child stopped between spans. A child that ends without
            // stopping closes the last write end, and the read returns 0; this needs the parent's
            // own copy of that end to be closed first. The read stands left of && so that it waits
            // for each child even after an earlier one failed to stop.
            allStopped = ::read (told[0], &c, 1) == 1 && allStopped;
            ::close (told[0]);
        }

        for (const auto child : children)
        {
            ::kill (child, SIGKILL);
            // Collects the child so that no zombie is left. Until this wait its pid cannot be
            // reused, so the kill above reaches the right process even if the child had already
            // ended.
            exitStatusOf (child);
        }

        return allStopped;
    }

    juce::File copySample (const juce::String& relativePath, const juce::File& destination)
    {
        TestSupport::copyTree (TestSupport::corpusFolder().getChildFile (relativePath), destination);
        return destination;
    }

    juce::File copyBigDescribedTiff (const juce::File& destination, int megabytes)
    {
        // Deleted at exit; nothing in it is ever made read-only. A folder of
        // its own (mkdtemp): test processes run side by side, and a name
        // merely found free can be another process's folder a moment later.
        static const TestSupport::TemporaryFolder made;

        // Covers both the check and the making, so two threads asking for the same size cannot
        // both build it. The copy below needs no lock, as a finished original is not written
        // again.
        static std::mutex lock;
        const auto original = made / ("big-" + juce::String (megabytes) + ".tif");

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (! original.existsAsFile())
            {
                const auto path = shellQuote (original.getFullPathName());
                int exitCode = -1;
                // The && passes on a failure of either step in the exit code. With
                // -overwrite_original, exiftool leaves no backup copy beside the file.
                run ("/usr/bin/python3 -B " + shellQuote (LINTWICK_BIG_TIFF_SCRIPT) + " " + path + " " + juce::String (megabytes)
                         + " && exiftool -q -overwrite_original -ImageDescription=" + shellQuote (bigTiffDescription) + " " + path,
                     &exitCode);
                EXPECT_EQ (exitCode, 0) << "cannot make a big TIFF";
            }
        }

        EXPECT_TRUE (original.copyFileTo (destination));
        return destination;
    }

    juce::StringArray metadataDump (const juce::File& file)
    {
        // Messages on stderr are dropped, so only metadata lines take part in a comparison.
        return juce::StringArray::fromLines (run ("exiv2 -q -pa " + shellQuote (file.getFullPathName()) + " 2>/dev/null")
                                                 .trimEnd());
    }

    juce::String pixelDigest (const juce::File& file)
    {
        // Mode and size are printed with the hash because the raw bytes alone do not fix the
        // shape: a 2x3 and a 3x2 image can hold the same bytes. Exceptions become a line of
        // output, so an undecodable image still gives a string to compare.
        static const juce::String script =
            "import hashlib, sys\n"
            "from PIL import Image\n"
            "try:\n"
            "    image = Image.open(sys.argv[1])\n"
            "    image.load()\n"
            "    print(image.mode, image.size, hashlib.sha256(image.tobytes()).hexdigest())\n"
            "except Exception as e:\n"
            "    print('error', type(e).__name__, e)\n";

        return run ("/usr/bin/python3 -c " + shellQuote (script) + " " + shellQuote (file.getFullPathName()) + " 2>&1")
                   .trim();
    }

    juce::StringArray exiftoolWarnings (const juce::File& file)
    {
        // -a keeps repeated tags, so several warnings are all listed, and the three -s options
        // print bare values without tag names. Sorting then makes the result independent of the
        // order in which they were reported.
        auto lines = juce::StringArray::fromLines (run ("exiftool -a -s -s -s -validate -Warning -Error "
                                                        + shellQuote (file.getFullPathName()) + " 2>&1")
                                                       .trimEnd());
        lines.removeEmptyStrings();
        lines.sort (false);
        return lines;
    }

    int occurrencesOf (const juce::String& text, const juce::MemoryBlock& bytes)
    {
        const std::string needle (text.toRawUTF8());
        const std::string haystack (static_cast<const char*> (bytes.getData()), bytes.getSize());
        int count = 0;

        // The search goes on behind each match, so "aa" is found twice in "aaaa", not three times.
        // The text needs at least one byte, as the search moves on by its length.
        for (auto at = haystack.find (needle); at != std::string::npos; at = haystack.find (needle, at + needle.size()))
            ++count;

        return count;
    }

    std::vector<char> randomBytes (std::size_t size, unsigned seed)
    {
        // The C++ standard fixes the output of mt19937 for a given seed, so the bytes are the same
        // on other machines and libraries too.
        std::mt19937 generator (seed);
        std::vector<char> bytes (size);

        for (auto& byte : bytes)
            byte = (char) (generator() & 0xff);

        return bytes;
    }

    juce::File writeFile (const juce::File& file, const std::vector<char>& bytes)
    {
        // replaceWithData would delete the file for no bytes at all.
        EXPECT_TRUE (bytes.empty() ? file.deleteFile() && file.create() : file.replaceWithData (bytes.data(), bytes.size()));
        return file;
    }

    std::vector<char> readFile (const juce::File& file)
    {
        const auto block = TestSupport::bytesOf (file);
        const auto* data = static_cast<const char*> (block.getData());
        return std::vector<char> (data, data + block.getSize());
    }

    juce::StringArray temporaryLeftovers (const juce::File& folder)
    {
        juce::StringArray names;

        // The names start with a dot; findFilesAndDirectories includes hidden entries unless told
        // to ignore them.
        for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*.lintwick-*"))
            names.add (child.getFileName());

        return names;
    }

    // Empty exactly when both lists are equal, so a test can compare the result with an empty
    // string. Long lines are cut to 200 characters.
    juce::String differences (const juce::StringArray& before, const juce::StringArray& after)
    {
        juce::String text;

        for (const auto& line : before)
            if (! after.contains (line))
                text << "  only before: " << line.substring (0, 200) << "\n";

        for (const auto& line : after)
            if (! before.contains (line))
                text << "  only after:  " << line.substring (0, 200) << "\n";

        // The loops above only ask whether a line occurs, so { a, a, b } against { a, b } gets
        // through them and is caught here.
        if (text.isEmpty() && before != after)
            text << "  same lines, different order or repetition\n";

        return text;
    }

    juce::MemoryBlock rafAround (const juce::MemoryBlock& jpeg, const juce::MemoryBlock& rawTiff)
    {
        // exiv2 0.27's RafImage reads the JPEG's offset and length, big-endian,
        // at bytes 84 and 88, then parses TIFF data 12 bytes into the JPEG
        // (past SOI, the APP1 marker and length, and "Exif\0\0"), then the raw
        // data's TIFF block at the offset and length in bytes 100 and 104
        // (none when the length is 0).
        constexpr size_t jpegOffset = 0x200;
        // Zero-filled, so the offset and length at 100 and 104 stay 0 when no raw TIFF is given.
        // The parts follow in order: a JPEG of 1000 bytes takes 512 to 1511, and the raw TIFF
        // starts at 1512.
        juce::MemoryBlock raf (jpegOffset, true);
        raf.copyFrom ("FUJIFILMCCD-RAW 0201FF383501", 0, 28);

        const auto putBigEndian = [&raf] (size_t at, juce::uint32 value)
        {
            const auto bigEndian = juce::ByteOrder::swapIfLittleEndian (value);
            raf.copyFrom (&bigEndian, (int) at, 4);
        };

        putBigEndian (84, (juce::uint32) jpegOffset);
        putBigEndian (88, (juce::uint32) jpeg.getSize());
        raf.append (jpeg.getData(), jpeg.getSize());

        if (rawTiff.getSize() > 0)
        {
            // Must come before the append: the current size is the offset at which the TIFF block
            // will start.
            putBigEndian (100, (juce::uint32) raf.getSize());
            putBigEndian (104, (juce::uint32) rawTiff.getSize());
            raf.append (rawTiff.getData(), rawTiff.getSize());
        }

        return raf;
    }

    juce::MemoryBlock tiffWithDescription (const juce::String& text)
    {
        juce::MemoryOutputStream tiff;
        // Counts the terminating zero, as TIFF's ASCII type requires: "scan" gives 5. The last
        // write relies on toRawUTF8() being zero-terminated to include that byte.
        const auto count = (juce::uint32) text.getNumBytesAsUTF8() + 1;

        tiff.write ("II*\0", 4);
        tiff.writeInt (8);         // IFD0 offset
        tiff.writeShort (1);       // one entry
        tiff.writeShort (0x010e);  // ImageDescription
        tiff.writeShort (2);       // ASCII
        tiff.writeInt ((int) count);
        // The text starts right after the header (8), the entry count (2), the single entry (12)
        // and the next-IFD offset (4), so at byte 26. TIFF keeps values of up to 4 bytes inside
        // the entry itself, so this layout is for texts of at least 4 UTF-8 bytes.
        tiff.writeInt (8 + 2 + 12 + 4);
        tiff.writeInt (0);         // no next IFD
        tiff.write (text.toRawUTF8(), count);
        return tiff.getMemoryBlock();
    }

    struct stat statOf (const juce::File& file)
    {
        struct stat info {};
        ::stat (file.getFullPathName().toRawUTF8(), &info);
        return info;
    }

    // Describes a symbolic link itself, where statOf() follows it to its target.
    struct stat lstatOf (const juce::File& file)
    {
        struct stat info {};
        ::lstat (file.getFullPathName().toRawUTF8(), &info);
        return info;
    }

    //==========================================================================
    struct WithoutCapabilities::Saved
    {
        // Pid 0 means the calling thread, so the object must be destroyed on the thread that made
        // it.
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
        bool changed = false;
    };

    WithoutCapabilities::WithoutCapabilities (std::initializer_list<int> capabilities)
        : saved (std::make_unique<Saved>())
    {
        if (::syscall (SYS_capget, &saved->header, saved->data) != 0)
            return;

        __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
        std::copy (std::begin (saved->data), std::end (saved->data), std::begin (reduced));

        // Capabilities lie in 32-bit words: CAP_FOWNER, number 3, is bit 3 of word 0. Only the
        // effective bits are cleared; the permitted set stays, and that is what allows the
        // destructor to raise them again.
        for (const auto capability : capabilities)
            reduced[CAP_TO_INDEX (capability)].effective &= ~CAP_TO_MASK (capability);

        saved->changed = ::syscall (SYS_capset, &saved->header, reduced) == 0;
    }

    WithoutCapabilities::~WithoutCapabilities()
    {
        if (saved->changed)
            (void) ::syscall (SYS_capset, &saved->header, saved->data);
    }

    // The first two bypass read, write and search checks, the third the checks that the caller
    // owns a file, as for chmod. For an ordinary user these bits are already clear, and nothing
    // changes.
    WithoutPermissionOverride::WithoutPermissionOverride()
        : WithoutCapabilities ({ CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER })
    {
    }

    //==========================================================================
    FileSizeLimit::FileSizeLimit (rlim_t maxBytes)
    {
        if (::getrlimit (RLIMIT_FSIZE, &previous) != 0)
            return;

        auto limited = previous;
        // Only the soft limit is lowered. The hard limit stays, so even a process without
        // privileges can go back to the previous value. The limit holds for the whole process, not
        // just this thread.
        limited.rlim_cur = maxBytes;
        changed = ::setrlimit (RLIMIT_FSIZE, &limited) == 0;
    }

    FileSizeLimit::~FileSizeLimit()
    {
        if (changed)
            (void) ::setrlimit (RLIMIT_FSIZE, &previous);
    }

    //==========================================================================
    SmallFileSystem::SmallFileSystem (int kilobytes, const juce::String& type)
    {
        // A failed mount is no error here: mounted stays false, and callers ask isMounted() before
        // relying on the size.
        int exitCode = -1;
        run ("mount -t " + shellQuote (type) + " -o size=" + juce::String (kilobytes) + "k,mode=0755 lintwick-test "
                 + shellQuote (mountPoint.get().getFullPathName()) + " 2>/dev/null",
             &exitCode);
        mounted = exitCode == 0;
    }

    SmallFileSystem::~SmallFileSystem()
    {
        // Runs before the member mountPoint is destroyed, so the folder is no longer a mount when
        // its turn comes. A busy file system is detached lazily by the second umount.
        if (mounted)
            run ("umount " + shellQuote (mountPoint.get().getFullPathName()) + " 2>/dev/null || umount -l "
                 + shellQuote (mountPoint.get().getFullPathName()));
    }

    std::uint64_t SmallFileSystem::freeBytes() const
    {
        struct statvfs info {};

        if (::statvfs (mountPoint.get().getFullPathName().toRawUTF8(), &info) != 0)
            return 0;

        // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
        return (std::uint64_t) info.f_bavail * info.f_frsize;
    }

    bool SmallFileSystem::fillLeaving (std::uint64_t leaveFree)
    {
        const auto free = freeBytes();

        if (free <= leaveFree)
            return true;

        juce::FileOutputStream filler (mountPoint.get().getChildFile ("filler"));

        if (! filler.openedOk())
            return false;

        // With 1048576 bytes free and 4096 to leave, this writes 1044480 zeros. The flush then
        // hands buffered bytes to the file system, so that the new measurement, which decides the
        // result, includes them.
        filler.writeRepeatedByte (0, (size_t) (free - leaveFree));
        filler.flush();
        return freeBytes() <= leaveFree;
    }

    //==========================================================================
    ReflinkFileSystem::ReflinkFileSystem()
        : mountPoint (folder / "mounted")
    {
        // 300 MB is the smallest XFS that mkfs.xfs makes; the image is
        // sparse, so it takes only the blocks written to it.
        const auto image = shellQuote ((folder / "xfs.img").getFullPathName());
        // The mount point lies beside the image in the same temporary folder and must exist before
        // mount runs.
        mountPoint.createDirectory();
        int exitCode = -1;
        run ("truncate -s 300M " + image + " && mkfs.xfs -q -m reflink=1 " + image + " >/dev/null 2>&1"
                 + " && mount -o loop " + image + " " + shellQuote (mountPoint.getFullPathName()) + " 2>/dev/null",
             &exitCode);
        mounted = exitCode == 0;
    }

    ReflinkFileSystem::~ReflinkFileSystem()
    {
        // The image backs the mounted file system, so it is unmounted before the folder that holds
        // both is destroyed.
        if (mounted)
            run ("umount " + shellQuote (mountPoint.getFullPathName()) + " 2>/dev/null || umount -l "
                 + shellQuote (mountPoint.getFullPathName()));
    }
}
