#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The application's commands. */
namespace CommandIDs
{
    enum : juce::CommandID
    {
        about           = 1000,
        openImageFolder = 1001
    };
}
