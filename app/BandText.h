#pragma once

#include "RemovalJob.h"
#include "RestoreJob.h"
#include "metadata/JournalHistory.h"

/** What the band says, in words: counts, a run's progress and its summary.
    Pure functions, so each sentence is written once and tested alone. */
namespace BandText
{
    /** 12345 as "12,345". */
    juce::String count (size_t number);

    /** "1 file", "12,345 files". */
    juce::String files (size_t number);

    /** What the list holds, by kind, and how much of it is checked:
        "5,422 files with a description: 5,300 camera text, 100 blank,
        22 written; 5,400 checked (20 written)", the written ones named
        whenever any is checked. Kinds with no file are left out. */
    juce::String found (const std::vector<ImageListModel::Entry>& entries);

    juce::String scanning (size_t filesRead);
    juce::String removing (size_t done, size_t total);
    juce::String restoring (size_t done, size_t total);
    juce::String stoppingRemoval();
    juce::String stoppingRestore();
    juce::String nothingFound();

    /** What the band adds after a scan that could not read some paths:
        "; 3 paths could not be read (point here for the list)"; nothing
        when it read them all. */
    juce::String unreadNote (const std::vector<UnreadPath>& unread);

    /** Those paths with their reasons, one a line, the first mostShown of
        them and how many more: the band's tooltip. */
    juce::String unreadList (const std::vector<UnreadPath>& unread, size_t mostShown = 40);

    /** The Undo command's name, with what it takes back:
        "Undo Remove Descriptions (1,920 files, 08:55)"; the date too when
        the removal did not run today. */
    juce::String undoCommand (const JournalHistory::Run* nextToTakeBack, juce::Time now = juce::Time::getCurrentTime());

    /** The few plain words a row says for a file a removal could not
        change (DescriptionRemoval::describe()). */
    juce::String reasonOf (const DescriptionRemoval::Result& result);

    /** What a removal or restore adds when it first set right what an
        interrupted earlier run left: "; 2 files that an interrupted earlier
        run had left half written were set right; 1 file it was changing was
        left alone: photo.jpg (point here for the list)", naming the first
        few files left alone; nothing when there was nothing to mend. */
    juce::String mending (const std::vector<JournalMending::Note>& notes);

    /** Those files with what became of them, one a line, the files left
        alone first, the first mostShown of them and how many more: the
        band's tooltip. */
    juce::String mendingList (const std::vector<JournalMending::Note>& notes, size_t mostShown = 40);

    juce::String afterRemoval (const RemovalJob::Summary& summary);
    juce::String afterRestore (const RestoreJob::Summary& summary);
}
