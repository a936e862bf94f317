#pragma once

#include "scanning/DescriptionKindFilter.h"

/** lintwick-cli's arguments taken apart as GNU tools take theirs: the
    command first, then options and paths in any order; an option's value
    as "--journal FILE" or "--journal=FILE"; "--" ends the options. A usage
    error is one line that names the problem. */
struct CommandLineArguments
{
    enum class Command
    {
        none,
        scan,
        remove,
        restore
    };

    Command command = Command::none;
    juce::String commandName;

    bool help = false, version = false;
    bool asJson = false;
    bool keepTime = false;
    bool exifOnly = false; ///< remove: the caption's XMP and IPTC copies stay
    bool listRuns = false;
    juce::String journal;  ///< as given; empty: the default one
    juce::String cameraTexts; ///< as given; empty: the window's list beside the settings
    juce::String run;
    DescriptionKindFilter kinds;
    juce::StringArray paths;

    /** The usage error, in one line without the program's name; empty when
        there is none. */
    juce::String problem;

    static CommandLineArguments parse (const juce::StringArray& arguments);
};
