#include "CommandLineTool.h"

#include "safefile/NativePath.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <unistd.h>

int main (int argc, char** argv)
{
    // A file size limit is reported as a failed file, not a killed process.
    std::signal (SIGXFSZ, SIG_IGN);

    juce::StringArray arguments;

    // A path argument keeps its bytes, UTF-8 or not.
    for (int i = 1; i < argc; ++i)
        arguments.add (NativePath::fromBytes (argv[i], std::strlen (argv[i])));

    CommandLineTool tool (std::cout, std::cerr, ::isatty (STDERR_FILENO) != 0);
    return tool.run (arguments);
}
