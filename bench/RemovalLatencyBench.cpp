// Lists a folder with the application's image list model, then removes every
// listed description with the application's removal job, and reports how
// late a 5 ms timer on the message thread ran during the removal, how long
// the removal took and how many files it changed. Prints one line of
// figures. The folder's files are changed: give it copies.
//
// Usage: lintwick-removal-bench FOLDER

#include "app/RemovalJob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
    /** Runs on the message thread every 5 ms and remembers its worst
        lateness, and how many times it ran more than 50 ms late. */
    class LatenessProbe : private juce::Timer
    {
    public:
        LatenessProbe() { last = juce::Time::getMillisecondCounterHiRes(); startTimer (intervalMs); }
        ~LatenessProbe() override { stopTimer(); }

        double worstLatenessMs = 0.0;
        int callbacks = 0, over50Ms = 0;

    private:
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            const auto lateness = now - last - intervalMs;
            worstLatenessMs = juce::jmax (worstLatenessMs, lateness);
            over50Ms += lateness > 50.0 ? 1 : 0;
            ++callbacks;
            last = now;
        }

        static constexpr int intervalMs = 5;
        double last = 0.0;
    };
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "Usage: lintwick-removal-bench FOLDER\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;

    auto model = std::make_unique<ImageListModel>();
    bool told = false;
    model->addListener ([&] (const ImageListModel*) { told = true; });

    model->setPaths (juce::StringArray (juce::File (juce::String::fromUTF8 (argv[1])).getFullPathName()));

    while (! told)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    const auto listed = model->getEntries().size();
    RemovalJob job (*model);
    RemovalJob::Summary summary;
    bool finished = false;
    job.onFinished = [&] (const RemovalJob::Summary& s) { summary = s; finished = true; };

    std::unique_ptr<LatenessProbe> probe;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    probe = std::make_unique<LatenessProbe>();
    job.start();

    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    std::cout << "listed " << listed
              << " removed " << summary.tally.changed
              << " failed " << summary.tally.failed()
              << " seconds " << seconds
              << " files_per_second " << (double) summary.tally.changed / seconds
              << " timer_callbacks " << probe->callbacks
              << " worst_timer_lateness_ms " << probe->worstLatenessMs
              << " callbacks_over_50ms_late " << probe->over50Ms << "\n";

    probe = nullptr;
    model = nullptr;
    return summary.tally.failed() == 0 ? 0 : 1;
}
