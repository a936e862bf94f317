// Scans a folder with the application's image list model and reports how
// late a 5 ms timer on the message thread ran meanwhile, how long the scan
// took and the process's peak memory. Prints one line of figures.
//
// With --window, the window's review panel (table, texts view, preview) is
// on screen and follows the model, as in the application; after the scan the
// rows are sorted, filtered, narrowed to the largest text, all unchecked and
// checked again, and a line per step gives its time on the message thread
// and the worst lateness over it.
//
// Usage: lintwick-scan-bench [--window] FOLDER

#include "app/ReviewPanel.h"
#include "imagelist/ImageListModel.h"

#if LINTWICK_BARE_X_SERVER
 #include "BareXServer.h"
#endif

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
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
        double timeOfWorstMs = 0.0; ///< on the high-resolution millisecond counter

    private:
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (now - last - intervalMs > worstLatenessMs)
            {
                worstLatenessMs = now - last - intervalMs;
                timeOfWorstMs = now;
            }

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

namespace
{
    void runMessagesFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /** Sorts, filters, narrows and checks as a user reviewing the list would,
        each step followed by the messages it causes, and prints the worst
        lateness of the message thread during each. */
    void reviewSteps (ReviewPanel& panel)
    {
        auto& header = panel.getImageListBox().getHeader();
        auto& filter = panel.getFilterField();
        auto& texts = panel.getTextsView();

        const std::pair<const char*, std::function<void()>> steps[] {
            { "sort_by_text",        [&] { header.setSortColumnId (ImageListBox::descriptionColumnId, true); } },
            { "sort_by_name",        [&] { header.setSortColumnId (ImageListBox::filenameColumnId, false); } },
            { "filter",              [&] { filter.setText ("DSCN", true); } },
            { "filter_cleared",      [&] { filter.setText ({}, true); } },
            { "largest_text_chosen", [&] { texts.selectRow (0); } },
            { "text_choice_cleared", [&] { texts.deselectAllRows(); } },
            { "all_unchecked",       [&] { ImageListModel::getInstance()->setChecks ([] (size_t, const ImageListModel::Entry&) { return false; }); } },
            { "all_checked",         [&] { ImageListModel::getInstance()->setChecks ([] (size_t, const ImageListModel::Entry&) { return true; }); } },
        };

        for (const auto& [name, step] : steps)
        {
            LatenessProbe probe;
            runMessagesFor (50);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            step();
            const auto stepMs = juce::Time::getMillisecondCounterHiRes() - start;
            runMessagesFor (300);
            std::cout << "review_step " << name << " step_ms " << stepMs << " worst_timer_lateness_ms " << probe.worstLatenessMs << "\n";
        }
    }
}

int main (int argc, char** argv)
{
    const auto withWindow = argc == 3 && juce::String (argv[1]) == "--window";

    if (argc != 2 && ! withWindow)
    {
        std::cerr << "Usage: lintwick-scan-bench [--window] FOLDER\n";
        return 2;
    }

   #if LINTWICK_BARE_X_SERVER
    if (withWindow)
        BareXServer::createWindowManagerAtoms();
   #endif

    const juce::ScopedJuceInitialiser_GUI juce;

    auto& model = *ImageListModel::getInstance();
    bool finished = false;
    const auto listenerToken = model.addListener ([&] (const ImageListModel*) { finished = ! model.isScanning(); });

    std::unique_ptr<juce::DocumentWindow> window;
    ReviewPanel* panel = nullptr;

    if (withWindow)
    {
        window = std::make_unique<juce::DocumentWindow> ("Lintwick", juce::Colours::white, 0);
        panel = new ReviewPanel();
        panel->setSize (1040, 600);
        window->setContentOwned (panel, true);
        window->setVisible (true);
        runMessagesFor (200);
    }

    LatenessProbe probe;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    model.setPaths (juce::StringArray (juce::File (juce::String::fromUTF8 (argv[argc - 1])).getFullPathName()));

    while (! finished)
        runMessagesFor (50);

    const auto end = juce::Time::getMillisecondCounterHiRes();
    const auto seconds = (end - start) / 1000.0;

    std::cout << "entries " << model.getEntries().size()
              << " seconds " << seconds
              << " worst_timer_lateness_ms " << probe.worstLatenessMs
              << " worst_ms_before_end " << end - probe.timeOfWorstMs
              << " peak_memory_mib " << (double) peakMemoryKiB() / 1024.0 << "\n";

    if (panel != nullptr)
        reviewSteps (*panel);

    window = nullptr;
    model.removeListener (listenerToken);
    ImageListModel::deleteInstance();
    return 0;
}
