#pragma once

#include "DescriptionKind.h"
#include "safefile/FileTimes.h"
#include "safefile/SafeFileReplacer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class RemovalJournal;

/** Erases Exif.Image.ImageDescription from files, and nothing else.

    Wherever the Exif TIFF block can be found as exiv2 finds it (JPEG, TIFF
    and TIFF-based raw files, PNG, WebP, Photoshop, RAF, MRW, RW2, HEIF/AVIF,
    CR3, JPEG XL, JPEG 2000, .exv) the entry is taken out of IFD0 and its
    text zeroed; nothing else moves. That is a patch of a few bytes: with a
    journal, which holds the bytes it replaces, checked with the patch laid
    over the file in memory and written into the file itself when committed;
    without one, written into a copy of the file that never passes through
    memory. Either way a photo of any size takes a few megabytes. Otherwise a format exiv2 can write is
    rewritten by exiv2 in memory, up to largestFileForRewrite, and one it
    cannot write fails with the reason. Either way exiv2 reads the new file
    back (or the file with the patch laid over it), which must hold all the
    file's other metadata, and SafeFileReplacer puts it in place. exiv2
    never writes to a photo.

    RemovalEngine runs this over many files on every core.
*/
namespace DescriptionRemoval
{
    enum class Outcome
    {
        removed,  ///< the file was rewritten without its description
        skipped,  ///< the file has no description (any more): not written
        failed    ///< the file could not be changed and is as it was
    };

    /** The largest file handed to exiv2's writer. It holds the file in
        memory several times over (the original, its own copy and the
        rewritten bytes), so larger ones are refused instead of exhausting
        memory. The in-place erasure has no limit. */
    inline constexpr std::uint64_t largestFileForRewrite = 512ull << 20;

    /** Why a file could not be changed, in the terms its owner thinks in. */
    enum class Failure
    {
        none,
        readOnly,                ///< the file or its folder may not be written
        belongsToAnotherUser,    ///< another user's file, which this user may not write (or could not keep its owner)
        inUseByAnotherProgram,   ///< another program has the file open for writing, or opened it during the removal
        linkOfAnotherUser,       ///< the path leads through a link that another user made
        formatCannotBeWritten,   ///< exiv2 reads the format but cannot write it (safely)
        notVerified,             ///< the rewritten file did not read back as meant: without its description, all else the same
        diskFull,                ///< no room for the new file (or a file size limit)
        changedByAnotherProgram, ///< the file changed between reading and replacing it
        fileGone,                ///< the file is no longer there
        unreadable,              ///< the file cannot be read or is not a sound image
        tooLargeToRewrite,       ///< only exiv2's writer could change it, and it is larger than largestFileForRewrite
        other
    };

    /** A few plain words for the failure, e.g. "read-only". */
    juce::String describe (Failure failure);

    struct Result
    {
        Result (Outcome outcomeOfFile = Outcome::failed, juce::String reasonOfFailure = {}, Failure kind = Failure::none)
            : outcome (outcomeOfFile), reason (std::move (reasonOfFailure)), failure (kind) {}

        Outcome outcome = Outcome::failed;
        juce::String reason;            ///< why it failed, in detail; empty otherwise
        Failure failure = Failure::none; ///< the kind of reason

        /** For a file that was read: the copies of its caption with another
            text, which stay (CaptionCopies::differingNote()). */
        juce::String keptCopies;

        /** The file was read and holds a description that Options::accepts
            takes: false for a file skipped or failed before that was known. */
        bool descriptionFound = false;
    };

    struct Options
    {
        /** When given, the file's record is appended to it before the new
            version is written, and the journal is synced before the file is
            replaced; a file whose record cannot be written is not changed. */
        RemovalJournal* journal = nullptr;

        /** The changed file keeps its access and modification times. */
        bool keepModificationTime = false;

        /** When given: a file's status as the scan saw it before reading it,
            if it did. A file unchanged since then (see FileTimes::stillDescribe)
            had these times before anything of ours read it, which moves the
            access time: they are the ones recorded and kept. Called on the
            worker threads. */
        std::function<std::optional<FileTimes> (const juce::String& path)> timesBeforeScan;

        /** The XMP and IPTC copies of the caption that hold the same text go
            with it (CaptionCopies); those with another text always stay. */
        bool removeMatchingCopies = true;

        /** When set, only a file whose description and tags (as exiv2 reads
            them) this accepts is changed; any other is skipped, as one
            without a description is. Called on the worker threads. */
        std::function<bool (const juce::String& description, const MakerTags& tags)> accepts;

        /** Runs between two spans' writes of a file written in place
            (SafeFileReplacer::setBetweenSpanWrites): where a test stops the
            process to leave a file half written. */
        std::function<void()> betweenSpanWrites;
    };

    /** A lookup for Options::timesBeforeScan: the times the scan saw, by path. */
    std::function<std::optional<FileTimes> (const juce::String& path)> timesBeforeScanOf (std::map<juce::String, FileTimes> times);

    /** Removes the description from one file. Never throws. A run over many
        files passes pendingSyncs and flushes the folders once at its end. */
    Result removeFrom (const juce::String& path, PendingFolderSyncs* pendingSyncs = nullptr, const Options& options = {});

    /** A record appended to the journal for a file not yet replaced. Unless
        settled (the file was replaced), it notes in the journal as it goes
        that the record does not count, so that the journal's counts are
        those of the files changed. */
    class PendingRecord
    {
    public:
        PendingRecord() = default;
        PendingRecord (RemovalJournal* journalToNote, juce::String pathOfFile)
            : journal (journalToNote), path (std::move (pathOfFile)) {}
        PendingRecord (PendingRecord&& other) noexcept
            : journal (std::exchange (other.journal, nullptr)), path (std::move (other.path)) {}
        PendingRecord& operator= (PendingRecord&& other) noexcept;
        ~PendingRecord() { drop(); }

        void settle() noexcept { journal = nullptr; }

    private:
        void drop() noexcept;

        RemovalJournal* journal = nullptr;
        juce::String path;
    };

    /** The first half of removeFrom(): a file read, its new bytes built and
        checked and written to a temporary file beside it, the original
        untouched. Destroying it removes the temporary file. */
    struct Preparation
    {
        Result result;                             ///< final unless isPending()
        std::unique_ptr<SafeFileReplacer> replacer; ///< only while pending: holds the temporary file

        /** The file that was read, when it was: two names of one file have
            the same device and inode. */
        bool wasRead = false;
        bool identityKnown = false; ///< the name was found: device and inode hold even when it could not be opened
        dev_t device = 0;
        ino_t inode = 0;

        /** See Result::descriptionFound. */
        bool descriptionFound = false;

        PendingRecord record; ///< settled by commit()

        bool isPending() const noexcept { return replacer != nullptr && replacer->hasPendingChange(); }
    };

    /** Never throws. With Flush::byCaller the temporary file must be made
        durable before commit(). With a journal in options the file's record
        is appended (not synced): the journal must be synced before commit(). */
    Preparation prepare (const juce::String& path, SafeFileReplacer::Flush flush, const Options& options = {});

    /** The second half: puts a pending preparation's new bytes in place.
        Never throws. */
    Result commit (Preparation& preparation, PendingFolderSyncs* pendingSyncs);

    /** The failure a replacer reports, sorted by kind. */
    Result failureOf (const SafeFileReplacer& replacer, bool whileReading);
}
