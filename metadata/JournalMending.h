#pragma once

#include "RemovalJournal.h"

#include <vector>

class SafeFileReplacer;

/** Sets right what a run killed halfway left behind.

    A removal, and a restore, write the few changed bytes of a file into the
    file itself, span by span, once the journal that holds the old bytes is
    on disk. A process killed between two spans leaves the file torn: part
    old, part new. Every removal and restore first looks at the runs and
    restores that did not note their end and whose process is gone (its
    lock on the journal is let go of: RemovalJournal::sessionIsLive), and at
    each of their files written in place:
    - its head as the record's "after": the change stands;
    - as "before": the change never happened (the record is noted dropped,
      or for a restore, the file restored);
    - with the record's old bytes laid over, as "before": they are written
      back (with the checks of any write: held folders, lease, unchanged
      since read, fsync) and noted as above;
    - anything else is left alone and reported.
    A run that is still at work is never touched, so two runs at once do not
    mend each other's files.
*/
namespace JournalMending
{
    /** How a file stands against a record of a change written into it. */
    struct Standing
    {
        bool readable = false;           ///< its size is the record's and its head could be read
        bool asBefore = false, asAfter = false;
        bool regionsGiveBefore = false;  ///< with the record's old bytes laid over, its head is "before"
    };

    /** Reads the head of the open file (of this size) that a record which
        hashes the head only (JournalRecord::hashesHeadOnly) describes. */
    Standing standingOf (int fd, std::uint64_t size, const JournalRecord& record);

    /** Writes the record's old bytes back into the file the replacer holds
        (SafeFileReplacer::setPatchToWriteInPlace), fsynced, with the times
        the replacer was told to give. False with the replacer's error. */
    bool writeRegionsBack (SafeFileReplacer& replacer, const JournalRecord& record);

    /** What mending did to a file, where that is worth telling. */
    struct Note
    {
        juce::String path;
        juce::String what;
        bool leftAlone = false; ///< it could not be set right, and is as it was found
    };

    /** Mends the files of runs and restores in the open journal that were
        cut short (see above), notes in the journal what became of them, and
        returns the files mended or left alone. */
    std::vector<Note> mend (RemovalJournal& journal);
}
