#pragma once

#include "RemovalJournal.h"

#include <optional>

/** What the undo journal can take back, run by run, for people to choose
    from. */
namespace JournalHistory
{
    struct Run
    {
        juce::String id;
        juce::Time started;            ///< from the run's marker; 0 if it has none
        size_t files = 0;              ///< files the run changed
        size_t restored = 0;           ///< of them, put back since
        bool takenBack = false;        ///< a restore went through it whole, or every file is back
        juce::StringArray folders;     ///< the folders they lie in, sorted, each once
    };

    /** The runs that changed at least one file, newest first. */
    std::vector<Run> runsNewestFirst (const RemovalJournal::Contents& contents);

    /** The run a restore without a run takes back next, if any. */
    std::optional<Run> nextToTakeBack (const RemovalJournal::Contents& contents);

    /** Where a run's files lie, in a few words for one line: the folder
        they all lie at or below, or, when that is the root, the first
        folders and "and N more". */
    juce::StringArray placesOf (const Run& run, int mostFoldersShown = 3);

    struct File
    {
        juce::String path;
        bool restored = false;
    };

    /** The files a run changed, in the order it changed them. */
    std::vector<File> filesOf (const RemovalJournal::Contents& contents, const juce::String& run);

    /** The run whose ID is id, or starts with it when that names one run
        only (the ID begins with the time it started). Empty when none is,
        and ambiguous set when several runs would be. */
    juce::String findRun (const RemovalJournal::Contents& contents, const juce::String& id, bool& ambiguous);
}
