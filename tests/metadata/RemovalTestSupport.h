#pragma once

#include "support/TestSupport.h"

#include <sys/resource.h>
#include <sys/stat.h>

/** Helpers for the tests of the description removal: independent readers
    of the files it rewrites, and ways to make a write really fail. */
namespace RemovalTestSupport
{
    /** Copies a camera sample (path relative to the corpus) to destination,
        writable by its owner. */
    juce::File copySample (const juce::String& relativePath, const juce::File& destination);

    /** The description copyBigDescribedTiff() gives its files. */
    inline constexpr const char* bigTiffDescription = "A big scan, described by the scanner";

    /** Copies an uncompressed RGB TIFF of about megabytes million bytes
        (random pixels, strips of 16 rows) to destination, described by
        exiftool with bigTiffDescription: a photo much larger than the
        chunks in which the removal copies and checks files. Made once per
        process and size. */
    juce::File copyBigDescribedTiff (const juce::File& destination, int megabytes = 24);

    /** Every Exif, IPTC and XMP line that `exiv2 -q -pa` prints: key, type,
        count and value, in the tool's order. */
    juce::StringArray metadataDump (const juce::File& file);

    /** Mode, size and SHA-256 of the decoded pixels as PIL reads them, or a
        line starting with "error" when the image cannot be decoded. */
    juce::String pixelDigest (const juce::File& file);

    /** The warnings and errors that exiftool's validation reports, sorted. */
    juce::StringArray exiftoolWarnings (const juce::File& file);

    /** Files in folder (not below it) named like the removal's temporary
        files, ".NAME.lintwick-XXXXXX". */
    juce::StringArray temporaryLeftovers (const juce::File& folder);

    /** Lines of after that are not in before, and the other way round, for
        a readable failure message. */
    juce::String differences (const juce::StringArray& before, const juce::StringArray& after);

    /** A fake Fujifilm RAF around a JPEG whose Exif APP1 segment follows
        SOI directly, and, when given, raw data that is a TIFF block: exiv2
        reads the Exif of both but cannot write RAF. */
    juce::MemoryBlock rafAround (const juce::MemoryBlock& jpeg, const juce::MemoryBlock& rawTiff = {});

    /** A little-endian TIFF block whose IFD0 holds just an ImageDescription
        with the text. */
    juce::MemoryBlock tiffWithDescription (const juce::String& text);

    struct stat statOf (const juce::File& file);
    struct stat lstatOf (const juce::File& file);

    /** While alive, the calling thread lacks the given capabilities (CAP_*)
        in its effective set. Capabilities belong to a thread on Linux, so
        the rest of the process is unaffected. */
    class WithoutCapabilities
    {
    public:
        explicit WithoutCapabilities (std::initializer_list<int> capabilities);
        ~WithoutCapabilities();

        WithoutCapabilities (const WithoutCapabilities&) = delete;
        WithoutCapabilities& operator= (const WithoutCapabilities&) = delete;

    private:
        struct Saved;
        std::unique_ptr<Saved> saved;
    };

    /** While alive, the calling thread checks file permissions as an
        ordinary owner does: as root it gives up the capabilities that
        override permissions. */
    class WithoutPermissionOverride : public WithoutCapabilities
    {
    public:
        WithoutPermissionOverride();
    };

    /** The exit status of a run that startKilledRun() stopped by dying. */
    inline constexpr int stoppedBetweenSpans = 7;

    /** In a child process: a removal of path with the journal, or the
        restore of the journal's last run, that stops between two spans'
        writes, leaving the file half written as a kill there would: by
        dying (exit status stoppedBetweenSpans), or, with a pipe, by telling
        the parent and waiting to be killed. */
    pid_t startKilledRun (const juce::File& journalFile, const juce::String& path, bool restore, int toldFd = -1);

    /** Waits for the child; its exit status, -1 when it did not exit. */
    int exitStatusOf (pid_t child);

    /** Leaves each file half written by a removal of its own with the
        journal: all of them stopped between two spans at once, then killed
        (SIGKILL), so that none of them mends another's file first. False
        when one was written in one span. */
    bool killRemovalsBetweenSpans (const juce::File& journalFile, std::initializer_list<juce::File> files);

    /** How many times text's UTF-8 bytes stand in bytes, not overlapping. */
    int occurrencesOf (const juce::String& text, const juce::MemoryBlock& bytes);

    /** Bytes that betray any shift or swap: the same for the same seed. */
    std::vector<char> randomBytes (std::size_t size, unsigned seed);

    /** Makes file hold exactly bytes (none included); returns it. */
    juce::File writeFile (const juce::File& file, const std::vector<char>& bytes);

    std::vector<char> readFile (const juce::File& file);

    /** While alive, no file may grow beyond maxBytes (RLIMIT_FSIZE); the
        test main ignores SIGXFSZ, so writes fail with EFBIG instead. */
    class FileSizeLimit
    {
    public:
        explicit FileSizeLimit (rlim_t maxBytes);
        ~FileSizeLimit();

        FileSizeLimit (const FileSizeLimit&) = delete;
        FileSizeLimit& operator= (const FileSizeLimit&) = delete;

    private:
        struct rlimit previous {};
        bool changed = false;
    };

    /** A small tmpfs (or another memory file system, such as ramfs)
        mounted on a fresh folder, where the machine allows mounting;
        unmounted with the object. */
    class SmallFileSystem
    {
    public:
        explicit SmallFileSystem (int kilobytes, const juce::String& type = "tmpfs");
        ~SmallFileSystem();

        SmallFileSystem (const SmallFileSystem&) = delete;
        SmallFileSystem& operator= (const SmallFileSystem&) = delete;

        bool isMounted() const noexcept { return mounted; }
        const juce::File& get() const noexcept { return mountPoint.get(); }

        /** Bytes still free for an ordinary file. */
        std::uint64_t freeBytes() const;

        /** Fills the file system with a file until at most leaveFree bytes
            are free. */
        bool fillLeaving (std::uint64_t leaveFree);

    private:
        TestSupport::TemporaryFolder mountPoint;
        bool mounted = false;
    };

    /** An XFS file system with reflinks, in a sparse image file mounted
        through a loop device, where mkfs.xfs is installed and the machine
        allows loop mounts; unmounted and deleted with the object. */
    class ReflinkFileSystem
    {
    public:
        ReflinkFileSystem();
        ~ReflinkFileSystem();

        ReflinkFileSystem (const ReflinkFileSystem&) = delete;
        ReflinkFileSystem& operator= (const ReflinkFileSystem&) = delete;

        bool isMounted() const noexcept { return mounted; }
        const juce::File& get() const noexcept { return mountPoint; }

    private:
        TestSupport::TemporaryFolder folder;
        juce::File mountPoint;
        bool mounted = false;
    };
}
