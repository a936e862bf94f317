#pragma once

#include "InstanceHandOff.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The application object. Everything here runs on the message thread. */
class NewProjectApplication : public juce::JUCEApplication
{
public:
    NewProjectApplication();
    ~NewProjectApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** The main window: closing it quits the application. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);

        void closeButtonPressed() override;

        /** Each move and resize is remembered in the settings. */
        void moved() override;
        void resized() override;

    private:
        void rememberBounds();

        bool placed = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    /** Lists the paths as a drop on the window would, and brings it to the front. */
    void openPaths (const juce::StringArray& paths);

private:
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<InstanceHandOff> handOff;
};
