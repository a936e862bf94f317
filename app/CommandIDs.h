/*
 * Gives each menu or key command a fixed number of type juce::CommandID, by which JUCE tells
 * commands apart.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The application's commands. */
namespace CommandIDs
{
    /* The values must stay distinct and not be 0, which JUCE takes as no command. */
    enum : juce::CommandID
    {
        about                          = 1000,
        openImageFolder                = 1001,
        undoRemoval                    = 1002,
        checkCameraTextAndBlanksOnly   = 1003,
        checkAll                       = 1004,
        uncheckAll                     = 1005,
        toggleSelectedChecks           = 1006,
        keepModificationTimes          = 1007,
        removeMatchingCopies           = 1008,
        findText                       = 1009,
        showTextsView                  = 1010,
        showPreview                    = 1011,
        checkOnlyCameraTextAtStart     = 1012,
        /* Uses JUCE's own number, which juce::JUCEApplication already answers by quitting. */
        quit                           = juce::StandardApplicationCommandIDs::quit
    };
}
