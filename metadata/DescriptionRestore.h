#pragma once

#include "JournalMending.h"
#include "RemovalJournal.h"

#include <functional>

class PendingFolderSyncs;

/** Takes removals back from the undo journal.

    A file is only touched when it is exactly as the removal left it (its
    SHA-256 is the one recorded "after"); anything else is refused with the
    reason and left as it is. A file the removal erased in place gets its
    original bytes back, checked against the SHA-256 recorded "before"; a
    file that exiv2's writer rewrote gets the removed value back through
    exiv2, checked by reading it again. Either way SafeFileReplacer writes
    it, as it wrote the removal, with the access and modification times the
    file had before the removal where the record holds them.
*/
namespace DescriptionRestore
{
    enum class Outcome
    {
        restored, ///< the file has its description back
        skipped,  ///< nothing to do: already restored, or never changed
        failed    ///< refused or impossible; the file is as it was
    };

    struct Result
    {
        juce::String path;
        Outcome outcome;
        juce::String reason; ///< why it was skipped or failed; for a restored file, how it differs from the original, if it does
    };

    struct Options
    {
        /** From a record without the file's times before the removal (one
            written before they were kept), the restored file keeps the
            times it has. A record with them always gives them back. */
        bool keepModificationTime = false;

        /** The run to take back, by its ID; empty: the newest run not taken
            back yet (RemovalJournal::Contents::nextRunToTakeBack; with
            paths: any run). */
        juce::String run;

        /** Where a file erased in place gets its old bytes written back into
            it: the journal that notes which file is about to be written
            (restore() sets it). */
        RemovalJournal* journal = nullptr;

        /** Runs between two spans' writes of a file written in place: where
            a test stops the process to leave a file half written. */
        std::function<void()> betweenSpanWrites;
    };

    /** What a restore found in the journal besides the files. */
    struct JournalReading
    {
        juce::String problem;   ///< the journal could not be read or is not trusted; nothing was restored
        juce::String run;       ///< the run taken back; empty when paths chose the records
        int unreadableLines = 0;   ///< in the whole journal
        int unreadableOfRun = 0;   ///< of them, those that belong to run: records that may be missing

        /** The files of killed runs and restores that were set right, or
            left alone, before the restore began (JournalMending). */
        std::vector<JournalMending::Note> mended;
    };

    /** The records to take back, grouped by file in the order the files were
        first changed, each file's records newest first. With no paths: every
        record of the newest run not taken back yet. With paths (files or folders): for
        each file at or below one of them, its newest record not restored
        yet. Paths that match no record are added to unmatched. With a run,
        only its records count, in place of the last run's. */
    std::vector<JournalRecord> recordsToRestore (const RemovalJournal::Contents& contents,
                                                 const juce::StringArray& paths,
                                                 juce::StringArray* unmatched = nullptr,
                                                 const juce::String& run = {});

    /** Restores one file from its record. Never throws. */
    Result restoreFile (const JournalRecord& record, const Options& options = {},
                        PendingFolderSyncs* pendingSyncs = nullptr);

    /** The whole job: reads the journal, restores the files it selects as
        recordsToRestore() does, and notes each restored file in the journal
        so that it is not restored twice. onResult hears each file as soon as
        it is done. A path that matches no record fails. keepGoing, when
        given, is asked before each file: once it says no, the files not
        reached are left as they are, and a later restore takes them back.
        A restore of a whole run that reaches its end notes the run taken
        back, whatever became of its files, so that the next one takes back
        the run before it. Each restored file gets the times its record
        holds. */
    std::vector<Result> restore (RemovalJournal& journal, const juce::StringArray& paths, const Options& options,
                                 const std::function<void (const Result&)>& onResult = nullptr,
                                 const std::function<bool()>& keepGoing = nullptr,
                                 JournalReading* reading = nullptr);
}
