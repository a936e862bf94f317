#include "NewProjectApplication.h"

#include "MainComponent.h"
#include "ProductInfo.h"
#include "WindowPlacement.h"
#include "imagelist/ImageListModel.h"
#include "settings/AppProperties.h"

NewProjectApplication::NewProjectApplication() = default;
NewProjectApplication::~NewProjectApplication() = default;

const juce::String NewProjectApplication::getApplicationName()    { return ProductInfo::name; }
const juce::String NewProjectApplication::getApplicationVersion() { return ProductInfo::version; }
bool NewProjectApplication::moreThanOneInstanceAllowed()          { return true; }

void NewProjectApplication::initialise (const juce::String&)
{
    // "Lintwick PATH...": a window already open takes the paths, and this start ends.
    const auto paths = InstanceHandOff::pathsFromArguments (getCommandLineParameterArray());

    if (! paths.isEmpty() && InstanceHandOff::handToRunningInstance (paths))
    {
        quit();
        return;
    }

    mainWindow = std::make_unique<MainWindow> (getApplicationName());
    handOff = std::make_unique<InstanceHandOff> ([this] (const juce::StringArray& handed) { openPaths (handed); });

    if (! paths.isEmpty())
        openPaths (paths);
}

void NewProjectApplication::openPaths (const juce::StringArray& paths)
{
    if (mainWindow == nullptr)
        return;

    if (auto* content = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
        content->getDropComponent().addPaths (paths);

    mainWindow->toFront (true);
}

void NewProjectApplication::shutdown()
{
    // The window's components listen to the model and the settings are
    // written by their destructor, so this order matters.
    handOff = nullptr;
    mainWindow = nullptr;
    AppProperties::deleteInstance();
    ImageListModel::deleteInstance();
}

void NewProjectApplication::anotherInstanceStarted (const juce::String&)
{
}

void NewProjectApplication::systemRequestedQuit()
{
    // A removal or restore in progress finishes the files in hand first; a
    // photo is never left half written. The quit follows when it has ended.
    if (auto* content = mainWindow != nullptr ? dynamic_cast<MainComponent*> (mainWindow->getContentComponent()) : nullptr)
        if (content->stopRunningJobThen ([] { juce::JUCEApplicationBase::quit(); }))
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
    : juce::DocumentWindow (name, defaultWindowBackground(), juce::DocumentWindow::allButtons, false)
{
    // The native window is made once, after everything that decides its style.
    // While the window is on the desktop, each of setUsingNativeTitleBar() and
    // setResizable() makes the framework destroy its native window, create a
    // new one and bring it to front, which maps it even though the window is
    // not visible yet: the screen showed a first window that a second one
    // replaced a moment later.
    setUsingNativeTitleBar (true);

    auto* content = new MainComponent();
    setContentOwned (content, true);

   #if ! JUCE_MAC
    // Without a global menu bar the shortcuts are heard by the window itself.
    addKeyListener (content->getCommandManager().getKeyMappings());
   #endif

    // Where the user left it, else centred at the content's first size. Not
    // centreWithSize(): it reads the primary display, which may be missing.
    setBounds (WindowPlacement::restored (AppProperties::getInstance()->getWindowBounds(),
                                          { getWidth(), getHeight() },
                                          { MainComponent::minimumWidth, MainComponent::minimumHeight },
                                          { MainComponent::maximumWidth, MainComponent::maximumHeight }));
    setResizable (true, true);

    addToDesktop();

    // After the native window exists, so that it gets the limits too.
    setResizeLimits (MainComponent::minimumWidth, MainComponent::minimumHeight, MainComponent::maximumWidth, MainComponent::maximumHeight);
    setVisible (true);
    placed = true;
}

void NewProjectApplication::MainWindow::moved()
{
    juce::DocumentWindow::moved();
    rememberBounds();
}

void NewProjectApplication::MainWindow::resized()
{
    juce::DocumentWindow::resized();
    rememberBounds();
}

void NewProjectApplication::MainWindow::rememberBounds()
{
    // Not while it is placed at the start, nor a full-screen or minimised state.
    if (placed && ! isFullScreen() && ! isMinimised())
        AppProperties::getInstance()->setWindowBounds (WindowPlacement::toString (getBounds()));
}

void NewProjectApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
