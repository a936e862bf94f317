#include "MainComponent.h"

#include "AboutComponent.h"
#include "CommandIDs.h"
#include "imagelist/ImageListBox.h"
#include "imagelist/ImageListModel.h"
#include "removal/ListedDescriptionRemoval.h"
#include "settings/AppProperties.h"

namespace
{
    constexpr auto lastOpenedFolderKey = "lastOpenedFolder";

    juce::String applicationName()
    {
        if (auto* app = juce::JUCEApplication::getInstance())
            return app->getApplicationName();

        return "Lintwick";
    }

    juce::Colour defaultWindowBackground()
    {
        auto& lookAndFeel = juce::Desktop::getInstance().getDefaultLookAndFeel();

        if (lookAndFeel.isColourSpecified (juce::ResizableWindow::backgroundColourId))
            return lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId);

        return juce::Colours::black;
    }
}

juce::String aboutMenuItemTitle()
{
    return "About " + applicationName() + "...";
}

MainComponent::MainComponent()
{
    // The default look-and-feel: the light scheme applies to everything drawn
    // from here on, the About window included.
    dynamic_cast<juce::LookAndFeel_V4&> (getLookAndFeel())
        .setColourScheme (juce::LookAndFeel_V4::getLightColourScheme());

    commandManager.registerAllCommandsForTarget (this);
    setApplicationCommandManagerToWatch (&commandManager);
    commandManager.setFirstCommandTarget (this);

   #if JUCE_MAC
    juce::PopupMenu applicationMenuExtras;
    applicationMenuExtras.addItem (CommandIDs::about, aboutMenuItemTitle(), true, false);
    juce::MenuBarModel::setMacMainMenu (this, &applicationMenuExtras);
   #else
    menuBar = std::make_unique<juce::MenuBarComponent> (this);
    addAndMakeVisible (*menuBar);
   #endif

    dropComponent = std::make_unique<qv::PathListDropComponent> (new ImageListBox(),
                                                                 juce::translate ("Drop files and folders here"));
    addAndMakeVisible (*dropComponent);

    removeButton = std::make_unique<juce::TextButton> (juce::translate ("Remove descriptions"));
    removeButton->setEnabled (false);
    addAndMakeVisible (*removeButton);

    setSize (600, 400);

    modelListenerToken = ImageListModel::getInstance()->addListener ([this] (const ImageListModel* model)
    {
        removeButton->setEnabled (! model->getEntries().empty());
    });

    removeButton->onClick = [] { DescriptionRemoval::removeListedDescriptions (*ImageListModel::getInstance()); };

    folderDialog = [this] (const juce::File& initialFolder, std::function<void (const juce::File&)> onResult)
    {
        showNativeFolderDialog (initialFolder, std::move (onResult));
    };
}

MainComponent::~MainComponent()
{
   #if JUCE_MAC
    juce::MenuBarModel::setMacMainMenu (nullptr);
   #endif
    setApplicationCommandManagerToWatch (nullptr);

    if (auto* model = ImageListModel::getInstanceWithoutCreating())
        model->removeListener (modelListenerToken);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::dodgerblue);
}

void MainComponent::resized()
{
    auto area = getLocalBounds();

    removeButton->setBounds (getWidth() - 189, 12, 180, 32);

    const auto menuBand = area.removeFromTop (24);

    if (menuBar != nullptr)
        menuBar->setBounds (menuBand.withWidth (juce::jmax (0, getWidth() - 189 - 8)));

    area.removeFromTop (32);
    dropComponent->setBounds (area);
}

//==============================================================================
juce::ApplicationCommandTarget* MainComponent::getNextCommandTarget()
{
    return nullptr;
}

void MainComponent::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.add (CommandIDs::about);
    commands.add (CommandIDs::openImageFolder);
}

void MainComponent::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    switch (commandID)
    {
        case CommandIDs::about:
            result.setInfo (aboutMenuItemTitle(), {}, "general", 0);
            break;

        case CommandIDs::openImageFolder:
            result.setInfo ("Open Image Folder...", {}, "general", 0);
            result.addDefaultKeypress ('o', juce::ModifierKeys::commandModifier);
            break;

        default:
            break;
    }
}

bool MainComponent::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    if (info.commandID == CommandIDs::openImageFolder)
        openImageFolder();

    return true;
}

//==============================================================================
juce::StringArray MainComponent::getMenuBarNames()
{
   #if JUCE_MAC
    return { "File" };
   #else
    // No application menu here: the About item gets a menu of its own.
    return { "File", "Help" };
   #endif
}

juce::PopupMenu MainComponent::getMenuForIndex (int, const juce::String& menuName)
{
    juce::PopupMenu menu;

    if (menuName == "File")
        menu.addCommandItem (&commandManager, CommandIDs::openImageFolder);

   #if ! JUCE_MAC
    if (menuName == "Help")
        menu.addItem (CommandIDs::about, aboutMenuItemTitle(), true, false);
   #endif

    return menu;
}

void MainComponent::menuItemSelected (int menuItemID, int)
{
    if (menuItemID == CommandIDs::about)
        openAboutWindow();
}

//==============================================================================
void MainComponent::openImageFolder()
{
    auto& settings = *AppProperties::getInstance()->props;
    const auto remembered = settings.getValue (lastOpenedFolderKey, {});

    // A stale, empty or relative value is not an error: start in Pictures.
    auto initialFolder = juce::File::isAbsolutePath (remembered) ? juce::File (remembered) : juce::File();

    if (! initialFolder.exists())
        initialFolder = juce::File::getSpecialLocation (juce::File::userPicturesDirectory);

    // Desktops without a Pictures folder: a dialog started at a missing
    // folder opens its parent with nothing chosen.
    if (! initialFolder.isDirectory())
        initialFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    folderDialog (initialFolder, [safeThis = juce::Component::SafePointer<MainComponent> (this)] (const juce::File& chosen)
    {
        if (safeThis == nullptr || chosen == juce::File())
            return;

        const auto path = chosen.getFullPathName();
        AppProperties::getInstance()->props->setValue (lastOpenedFolderKey, path);
        safeThis->dropComponent->addPaths (juce::StringArray (path));
    });
}

void MainComponent::showNativeFolderDialog (const juce::File& initialFolder, std::function<void (const juce::File&)> onResult)
{
    folderChooser = std::make_unique<juce::FileChooser> (juce::translate ("Choose an image folder"), initialFolder,
                                                         juce::String(), true, false, nullptr);

    // Called on the message thread when the dialog closes.
    folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [callback = std::move (onResult)] (const juce::FileChooser& chooser)
                                {
                                    callback (chooser.getResult());
                                });
}

void MainComponent::openAboutWindow()
{
    if (aboutWindow != nullptr)
    {
        aboutWindow->toFront (true);
        return;
    }

    aboutWindow = std::make_unique<qv::DocumentWindow> ("About " + applicationName(),
                                                        defaultWindowBackground(),
                                                        juce::DocumentWindow::closeButton,
                                                        true,
                                                        [this] { aboutWindow = nullptr; });

    aboutWindow->setContentOwned (new AboutComponent(), true);
    aboutWindow->escapeKeyTriggersCloseButton = true;
    aboutWindow->centreWithSize (400, 350);
    aboutWindow->setVisible (true);
}
