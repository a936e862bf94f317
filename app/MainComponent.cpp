#include "MainComponent.h"

#include "AboutComponent.h"
#include "CommandIDs.h"
#include "ProductInfo.h"
#include "imagelist/ImageListBox.h"
#include "imagelist/ImageListModel.h"
#include "settings/AppProperties.h"

namespace
{
    constexpr auto lastOpenedFolderKey = "lastOpenedFolder";

    juce::String applicationName()
    {
        if (auto* app = juce::JUCEApplication::getInstance())
            return app->getApplicationName();

        return ProductInfo::name;
    }

    juce::Colour defaultWindowBackground()
    {
        auto& lookAndFeel = juce::Desktop::getInstance().getDefaultLookAndFeel();

        if (lookAndFeel.isColourSpecified (juce::ResizableWindow::backgroundColourId))
            return lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId);

        return juce::Colours::black;
    }

    /** 12345 as "12,345". */
    juce::String count (size_t number)
    {
        auto digits = juce::String ((juce::uint64) number);

        for (auto i = digits.length() - 3; i > 0; i -= 3)
            digits = digits.substring (0, i) + "," + digits.substring (i);

        return digits;
    }

    juce::String files (size_t number)
    {
        return count (number) + (number == 1 ? " file" : " files");
    }

    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    /** The progress display's rate: the band repaints at least 10 times a
        second while a removal runs. */
    constexpr int bandUpdatesPerSecond = 20;

    /** A scan's count changes at most 10 times a second. */
    constexpr juce::uint32 scanCountIntervalMs = 100;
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

    cancelButton = std::make_unique<juce::TextButton> (juce::translate ("Cancel"));
    addChildComponent (*cancelButton);

    progressBar = std::make_unique<juce::ProgressBar> (progress);
    addChildComponent (*progressBar);

    statusLabel = std::make_unique<juce::Label>();
    statusLabel->setColour (juce::Label::textColourId, juce::Colours::white);
    statusLabel->setFont (juce::Font (14.0f, juce::Font::bold));
    statusLabel->setJustificationType (juce::Justification::centredLeft);
    statusLabel->setBorderSize ({});
    addAndMakeVisible (*statusLabel);

    // The table's cells explain failed files in their tooltips.
    tooltips = std::make_unique<juce::TooltipWindow> (this, 500);

    setSize (600, 400);

    auto& model = *ImageListModel::getInstance();
    removalJob = std::make_unique<RemovalJob> (model);
    removalJob->onFinished = [this] (const RemovalJob::Summary& summary) { removalFinished (summary); };

    modelListenerToken = model.addListener ([this] (const ImageListModel* m)
    {
        // The end of a removal is told by the job itself.
        if (removalJob->isRunning())
            return;

        restingText = m->getEntries().empty() && m->getEntriesFoundByLastScan() == 0
                          ? juce::translate ("No image with a description")
                          : juce::String();
        updateRemoveButton();
        updateBand();
    });

    model.onScanStarted = [this]
    {
        restingText = {};
        lastScanCountShown = 0;
        updateBand();
        startTimerHz (bandUpdatesPerSecond);
    };

    removeButton->onClick = [this] { startRemoval(); };

    cancelButton->onClick = [this]
    {
        removalJob->stop();
        updateBand();
    };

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
    {
        model->removeListener (modelListenerToken);
        model->onScanStarted = nullptr;
    }

    // A run still going finishes its files in progress first.
    removalJob = nullptr;
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::dodgerblue);
}

void MainComponent::resized()
{
    auto area = getLocalBounds();

    removeButton->setBounds (getWidth() - 189, 12, 180, 32);
    cancelButton->setBounds (removeButton->getBounds());

    // Below the menu bar, left of the button.
    const juce::Rectangle<int> statusArea (8, 25, juce::jmax (0, getWidth() - 189 - 16), 30);
    progressBar->setBounds (statusArea.reduced (0, 3));
    statusLabel->setBounds (statusArea);

    const auto menuBand = area.removeFromTop (24);

    if (menuBar != nullptr)
        menuBar->setBounds (menuBand.withWidth (juce::jmax (0, getWidth() - 189 - 8)));

    area.removeFromTop (32);
    dropComponent->setBounds (area);
}

//==============================================================================
void MainComponent::startRemoval()
{
    if (! removalJob->start())
        return;

    restingText = {};
    updateRemoveButton();
    updateBand();
    startTimerHz (bandUpdatesPerSecond);
}

void MainComponent::removalFinished (const RemovalJob::Summary& summary)
{
    restingText = summaryOf (summary);
    updateRemoveButton();
    updateBand();

    if (auto then = std::exchange (afterRemoval, nullptr))
        then();
}

bool MainComponent::stopRemovalThen (std::function<void()> then)
{
    if (! removalJob->isRunning())
        return false;

    afterRemoval = std::move (then);
    removalJob->stop();
    updateBand();
    return true;
}

void MainComponent::updateRemoveButton()
{
    removeButton->setEnabled (! ImageListModel::getInstance()->getEntries().empty() && ! removalJob->isRunning());
}

void MainComponent::showOnBar (const juce::String& text)
{
    progressBar->setTextToDisplay (text);
    progressBar->setTooltip (text);
}

void MainComponent::timerCallback()
{
    updateBand();
}

void MainComponent::updateBand()
{
    const auto& model = *ImageListModel::getInstance();
    const auto removing = removalJob->isRunning();
    const auto scanning = ! removing && model.isScanning();

    removeButton->setVisible (! removing);
    cancelButton->setVisible (removing);
    cancelButton->setEnabled (! removalJob->isStopping());
    progressBar->setVisible (removing || scanning);
    statusLabel->setVisible (! (removing || scanning));

    if (removing)
    {
        const auto done = removalJob->getEntriesDone();
        const auto total = removalJob->getEntriesToDo();
        progress = total > 0 ? (double) done / (double) total : 0.0;

        showOnBar (removalJob->isStopping()
                       ? juce::translate ("Stopping after the files in progress") + ellipsis
                       : juce::translate ("Removing descriptions") + ellipsis + " " + count (done) + " of " + count (total));
        progressBar->repaint();
        return;
    }

    if (scanning)
    {
        progress = -1.0; // a moving bar: the count alone may stand still in a large folder

        const auto now = juce::Time::getMillisecondCounter();

        if (lastScanCountShown == 0 || now - lastScanCountShown >= scanCountIntervalMs)
        {
            lastScanCountShown = now;
            showOnBar (juce::translate ("Scanning") + ellipsis + " " + count (model.getFilesReadByScan()) + " files read");
        }

        return;
    }

    stopTimer();
    statusLabel->setText (restingText, juce::dontSendNotification);
    statusLabel->setTooltip (restingText);
}

juce::String MainComponent::getStatusText() const
{
    if (! progressBar->isVisible())
        return statusLabel->getText();

    // The bar keeps its text to itself; its tooltip says the same.
    return progressBar->getTooltip();
}

juce::String MainComponent::summaryOf (const RemovalJob::Summary& summary)
{
    juce::String text (summary.stopped ? "Stopped. " : "");
    text << "Descriptions removed from " << files (summary.removed);

    if (summary.failed() > 0)
    {
        juce::StringArray reasons;

        for (const auto& [kind, number] : summary.failures)
            reasons.add (count (number) + " " + DescriptionRemoval::describe (kind));

        text << "; " << count (summary.failed()) << " could not be changed: " << reasons.joinIntoString (", ");
    }

    if (summary.skipped > 0)
        text << "; " << count (summary.skipped) << " had none any more";

    if (summary.notReached > 0)
        text << "; " << count (summary.notReached) << " not reached";

    return text + ".";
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
