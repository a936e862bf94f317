#include "CommandLineTool.h"

#include <csignal>
#include <iostream>
#include <unistd.h>

int main (int argc, char** argv)
{
    // A file size limit is reported as a failed file, not a killed process.
    std::signal (SIGXFSZ, SIG_IGN);

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    CommandLineTool tool (std::cout, std::cerr, ::isatty (STDERR_FILENO) != 0);
    return tool.run (arguments);
}
