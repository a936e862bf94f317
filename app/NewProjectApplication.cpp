#include "NewProjectApplication.h"

#include "MainComponent.h"
#include "imagelist/ImageListModel.h"
#include "settings/AppProperties.h"

NewProjectApplication::NewProjectApplication() = default;
NewProjectApplication::~NewProjectApplication() = default;

const juce::String NewProjectApplication::getApplicationName()    { return "Lintwick"; }
const juce::String NewProjectApplication::getApplicationVersion() { return "0.2.0"; }
bool NewProjectApplication::moreThanOneInstanceAllowed()          { return true; }

void NewProjectApplication::initialise (const juce::String&)
{
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void NewProjectApplication::shutdown()
{
    // The window's components listen to the model and the settings are
    // written by their destructor, so this order matters.
    mainWindow = nullptr;
    AppProperties::deleteInstance();
    ImageListModel::deleteInstance();
}

void NewProjectApplication::anotherInstanceStarted (const juce::String&)
{
}

void NewProjectApplication::systemRequestedQuit()
{
    // A removal in progress finishes the files in hand first; a photo is
    // never left half written. The quit follows when it has ended.
    if (auto* content = mainWindow != nullptr ? dynamic_cast<MainComponent*> (mainWindow->getContentComponent()) : nullptr)
        if (content->stopRemovalThen ([] { juce::JUCEApplicationBase::quit(); }))
            return;

    quit();
}

//==============================================================================
static juce::Colour defaultWindowBackground()
{
    auto& lookAndFeel = juce::Desktop::getInstance().getDefaultLookAndFeel();

    if (lookAndFeel.isColourSpecified (juce::ResizableWindow::backgroundColourId))
        return lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId);

    return juce::Colours::black;
}

NewProjectApplication::MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (name, defaultWindowBackground(), juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);

    auto* content = new MainComponent();
    setContentOwned (content, true);

   #if ! JUCE_MAC
    // Without a global menu bar the shortcuts are heard by the window itself.
    addKeyListener (content->getCommandManager().getKeyMappings());
   #endif

    centreWithSize (getWidth(), getHeight());

    // Resizable before visible: changing the style of a window that is already
    // on screen makes the framework replace its native window, which flickers.
    setResizable (true, true);
    setResizeLimits (400, 400, 2000, 2000);
    setVisible (true);
}

void NewProjectApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
