#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#if JUCE_LINUX
 #include "BareXServer.h"
#endif

/** Settings and the Pictures folder live under $HOME: give the tests a home
    of their own, so that they never touch the real user's files. */
static std::string makePrivateHome()
{
    char pattern[] = "/tmp/lintwick-test-home-XXXXXX";

    if (::mkdtemp (pattern) == nullptr)
        return {};

    ::setenv ("HOME", pattern, 1);
    return pattern;
}

/** A death test run in a new process ("threadsafe" style) is this program
    started again, with the parent's environment: it keeps the parent's
    home, which the parent removes, instead of leaving one of its own. */
static bool isDeathTestChild (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--gtest_internal_run_death_test", 31) == 0)
            return true;

    return false;
}

int main (int argc, char** argv)
{
    const auto home = isDeathTestChild (argc, argv) ? std::string() : makePrivateHome();

    // Tests that hit a file size limit want the error, not the signal.
    std::signal (SIGXFSZ, SIG_IGN);

    testing::InitGoogleTest (&argc, argv);

   #if JUCE_LINUX
    BareXServer::createWindowManagerAtoms();
   #endif

    int result = 0;

    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    if (! home.empty())
        juce::File (home).deleteRecursively();

    return result;
}
