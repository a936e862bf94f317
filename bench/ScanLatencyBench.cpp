// Scans a folder with the application's image list model and reports how
// late a 5 ms timer on the message thread ran meanwhile, how long the scan
// took and the process's peak memory. Prints one line of figures.
//
// Usage: lintwick-scan-bench FOLDER

#include "imagelist/ImageListModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <sys/resource.h>

namespace
{
    /** Runs on the message thread every 5 ms and remembers its worst lateness. */
    class LatenessProbe : private juce::Timer
    {
    public:
        LatenessProbe() { last = juce::Time::getMillisecondCounterHiRes(); startTimer (intervalMs); }
        ~LatenessProbe() override { stopTimer(); }

        double worstLatenessMs = 0.0;

    private:
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            worstLatenessMs = juce::jmax (worstLatenessMs, now - last - intervalMs);
            last = now;
        }

        static constexpr int intervalMs = 5;
        double last = 0.0;
    };

    long peakMemoryKiB()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "Usage: lintwick-scan-bench FOLDER\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;

    auto model = std::make_unique<ImageListModel>();
    bool finished = false;
    model->addListener ([&] (const ImageListModel*) { finished = true; });

    LatenessProbe probe;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    model->setPaths (juce::StringArray (juce::File (juce::String::fromUTF8 (argv[1])).getFullPathName()));

    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    std::cout << "entries " << model->getEntries().size()
              << " seconds " << seconds
              << " worst_timer_lateness_ms " << probe.worstLatenessMs
              << " peak_memory_mib " << (double) peakMemoryKiB() / 1024.0 << "\n";

    model = nullptr;
    return 0;
}
