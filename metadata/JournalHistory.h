#pragma once

#include "RemovalJournal.h"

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
        juce::StringArray folders;     ///< the folders they lie in, sorted, each once
    };

    /** The runs that changed at least one file, newest first. */
    std::vector<Run> runsNewestFirst (const RemovalJournal::Contents& contents);

    /** The run whose ID is id, or starts with it when that names one run
        only (the ID begins with the time it started). Empty when none is,
        and ambiguous set when several runs would be. */
    juce::String findRun (const RemovalJournal::Contents& contents, const juce::String& id, bool& ambiguous);
}
