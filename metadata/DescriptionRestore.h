#pragma once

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
    it, as it wrote the removal.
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
        /** The restored file keeps the access and modification times it had. */
        bool keepModificationTime = false;

        /** The run to take back, by its ID; empty: the journal's last run
            (with paths: any run). */
        juce::String run;
    };

    /** The records to take back, grouped by file in the order the files were
        first changed, each file's records newest first. With no paths: every
        record of the journal's last run. With paths (files or folders): for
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
        reached are left as they are, and a later restore takes them back. */
    std::vector<Result> restore (RemovalJournal& journal, const juce::StringArray& paths, const Options& options,
                                 const std::function<void (const Result&)>& onResult = nullptr,
                                 const std::function<bool()>& keepGoing = nullptr);
}
