#include "MainComponent.h"

#include "AboutComponent.h"
#include "CommandIDs.h"
#include "ProductInfo.h"
#include "ReviewPanel.h"
#include "imagelist/ImageListBox.h"
#include "imagelist/ImageListModel.h"
#include "settings/AppProperties.h"

#include <algorithm>

namespace
{
    constexpr auto lastOpenedFolderKey = "lastOpenedFolder";
    constexpr auto keepModificationTimesKey = "keepModificationTimes";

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

    reviewPanel = new ReviewPanel();
    imageListBox = &reviewPanel->getImageListBox();
    dropComponent = std::make_unique<qv::PathListDropComponent> (reviewPanel,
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

    // Wide enough for the texts view and the preview beside the table.
    setSize (1040, 640);

    auto& model = *ImageListModel::getInstance();
    removalJob = std::make_unique<RemovalJob> (model);
    removalJob->onFinished = [this] (const RemovalJob::Summary& summary) { removalFinished (summary); };
    removalJob->setJournalFile (AppProperties::getJournalFile());

    restoreJob = std::make_unique<RestoreJob>();
    restoreJob->onFinished = [this] (const RestoreJob::Summary& summary) { restoreFinished (summary); };

    modelListenerToken = model.addListener ([this] (const ImageListModel* m)
    {
        // The end of a removal is told by the job itself.
        if (removalJob->isRunning())
            return;

        commandManager.commandStatusChanged();

        restingText = m->getEntries().empty() && m->getEntriesFoundByLastScan() == 0
                          ? juce::translate ("No image with a description")
                          : std::exchange (textAfterScan, {});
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
        if (restoreJob->isRunning())
            restoreJob->stop();
        else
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
    restoreJob = nullptr;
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
    if (restoreJob->isRunning())
        return;

    removalJob->setKeepsModificationTimes (keepsModificationTimes());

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
    commandManager.commandStatusChanged();

    if (auto then = std::exchange (afterStop, nullptr))
        then();
}

bool MainComponent::undoRemoval()
{
    if (isBusy())
        return false;

    if (! restoreJob->start (AppProperties::getJournalFile(), keepsModificationTimes()))
        return false;

    // The list is read again afterwards, with the descriptions back.
    ImageListModel::getInstance()->holdScans();
    restingText = {};
    updateRemoveButton();
    updateBand();
    startTimerHz (bandUpdatesPerSecond);
    commandManager.commandStatusChanged();
    return true;
}

void MainComponent::restoreFinished (const RestoreJob::Summary& summary)
{
    restingText = summaryOf (summary);

    auto& model = *ImageListModel::getInstance();
    model.releaseScans();

    // The files with their descriptions back are listed again; the summary
    // stays in the band after that scan.
    if (summary.restored > 0 && ! model.isScanning())
    {
        textAfterScan = restingText;
        model.setPaths (model.getPathsOfLatestScan());
    }

    updateRemoveButton();
    updateBand();
    commandManager.commandStatusChanged();

    if (auto then = std::exchange (afterStop, nullptr))
        then();
}

bool MainComponent::keepsModificationTimes()
{
    return AppProperties::getInstance()->props->getBoolValue (keepModificationTimesKey, false);
}

juce::String MainComponent::summaryOf (const RestoreJob::Summary& summary)
{
    if (summary.restored + summary.skipped + summary.failed + summary.notReached == 0)
        return juce::translate ("Nothing to undo.");

    juce::String text (summary.stopped ? "Stopped. " : "");
    text << "Descriptions restored to " << files (summary.restored);

    if (summary.failed > 0)
        text << "; " << count (summary.failed) << " could not be restored (" << summary.failures.joinIntoString ("; ") << ")";

    if (summary.skipped > 0)
        text << "; " << count (summary.skipped) << " had nothing to restore";

    if (summary.notReached > 0)
        text << "; " << count (summary.notReached) << " not reached (Undo takes them back)";

    return text + ".";
}

bool MainComponent::stopRunningJobThen (std::function<void()> then)
{
    if (! isBusy())
        return false;

    afterStop = std::move (then);

    if (removalJob->isRunning())
        removalJob->stop();

    if (restoreJob->isRunning())
        restoreJob->stop();

    updateBand();
    return true;
}

void MainComponent::updateRemoveButton()
{
    const auto& entries = ImageListModel::getInstance()->getEntries();
    const auto anyChecked = std::any_of (entries.begin(), entries.end(), [] (const auto& entry) { return entry.checked; });
    removeButton->setEnabled (anyChecked && ! isBusy());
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
    const auto restoring = restoreJob->isRunning();
    const auto scanning = ! removing && ! restoring && model.isScanning();

    removeButton->setVisible (! (removing || restoring));
    cancelButton->setVisible (removing || restoring);
    cancelButton->setEnabled (! (restoring ? restoreJob->isStopping() : removalJob->isStopping()));
    progressBar->setVisible (removing || restoring || scanning);
    statusLabel->setVisible (! (removing || restoring || scanning));

    if (restoring)
    {
        const auto done = restoreJob->getFilesDone();
        const auto total = restoreJob->getFilesToDo();
        progress = total > 0 ? (double) done / (double) total : -1.0;
        showOnBar (restoreJob->isStopping()
                       ? juce::translate ("Stopping after the file in progress") + ellipsis
                       : juce::translate ("Restoring descriptions") + ellipsis + " " + count (done) + " of " + count (total));
        progressBar->repaint();
        return;
    }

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
    commands.add (CommandIDs::undoRemoval);
    commands.add (CommandIDs::checkCameraTextAndBlanksOnly);
    commands.add (CommandIDs::checkAll);
    commands.add (CommandIDs::uncheckAll);
    commands.add (CommandIDs::toggleSelectedChecks);
    commands.add (CommandIDs::keepModificationTimes);
    commands.add (CommandIDs::findText);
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

        case CommandIDs::undoRemoval:
            result.setInfo ("Undo Remove Descriptions", "Restores the descriptions of the last removal from the undo journal", "edit", 0);
            result.addDefaultKeypress ('z', juce::ModifierKeys::commandModifier);
            result.setActive (! isBusy() && AppProperties::getJournalFile().existsAsFile());
            break;

        case CommandIDs::checkCameraTextAndBlanksOnly:
            result.setInfo ("Check Camera Text and Blanks Only", "Keeps the descriptions that people wrote", "edit", 0);
            result.addDefaultKeypress ('k', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
            result.setActive (! isBusy());
            break;

        case CommandIDs::checkAll:
            result.setInfo ("Check All", {}, "edit", 0);
            result.addDefaultKeypress ('a', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
            result.setActive (! isBusy());
            break;

        case CommandIDs::uncheckAll:
            result.setInfo ("Uncheck All", {}, "edit", 0);
            result.addDefaultKeypress ('u', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
            result.setActive (! isBusy());
            break;

        case CommandIDs::toggleSelectedChecks:
            result.setInfo ("Toggle Selected Rows", "Checks the selected rows, or unchecks them when all are checked", "edit", 0);
            result.addDefaultKeypress (juce::KeyPress::spaceKey, juce::ModifierKeys::noModifiers);
            result.setActive (! isBusy());
            break;

        case CommandIDs::keepModificationTimes:
            result.setInfo ("Keep File Modification Times", "Changed files keep their modification time", "edit", 0);
            result.setTicked (keepsModificationTimes());
            result.setActive (! isBusy());
            break;

        case CommandIDs::findText:
            result.setInfo ("Filter...", "Shows only the files whose name, folder or text holds what is typed", "edit", 0);
            result.addDefaultKeypress ('f', juce::ModifierKeys::commandModifier);
            break;

        default:
            break;
    }
}

bool MainComponent::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    auto& model = *ImageListModel::getInstance();

    // The list a removal works on stays as it was taken.
    if (isBusy() && info.commandID != CommandIDs::openImageFolder && info.commandID != CommandIDs::findText)
        return true;

    switch (info.commandID)
    {
        case CommandIDs::about:
            break; // the menu item opens the window: see menuItemSelected()

        case CommandIDs::openImageFolder:
            openImageFolder();
            break;

        case CommandIDs::undoRemoval:
            undoRemoval();
            break;

        case CommandIDs::checkCameraTextAndBlanksOnly:
            model.setChecks ([] (size_t, const ImageListModel::Entry& entry) { return entry.kind != DescriptionKind::written; });
            break;

        case CommandIDs::checkAll:
        case CommandIDs::uncheckAll:
            // The rows shown: a filter or a chosen text narrows what they act on.
            imageListBox->setChecksOfShownRows (info.commandID == CommandIDs::checkAll);
            break;

        case CommandIDs::findText:
            reviewPanel->focusFilter();
            break;

        case CommandIDs::toggleSelectedChecks:
            imageListBox->toggleSelectedChecks();
            break;

        case CommandIDs::keepModificationTimes:
        {
            auto& settings = *AppProperties::getInstance()->props;
            settings.setValue (keepModificationTimesKey, ! keepsModificationTimes());
            commandManager.commandStatusChanged();
            break;
        }

        default:
            return false;
    }

    return true;
}

//==============================================================================
juce::StringArray MainComponent::getMenuBarNames()
{
   #if JUCE_MAC
    return { "File", "Edit" };
   #else
    // No application menu here: the About item gets a menu of its own.
    return { "File", "Edit", "Help" };
   #endif
}

juce::PopupMenu MainComponent::getMenuForIndex (int, const juce::String& menuName)
{
    juce::PopupMenu menu;

    if (menuName == "File")
        menu.addCommandItem (&commandManager, CommandIDs::openImageFolder);

    if (menuName == "Edit")
    {
        menu.addCommandItem (&commandManager, CommandIDs::undoRemoval);
        menu.addSeparator();
        menu.addCommandItem (&commandManager, CommandIDs::checkCameraTextAndBlanksOnly);
        menu.addCommandItem (&commandManager, CommandIDs::checkAll);
        menu.addCommandItem (&commandManager, CommandIDs::uncheckAll);
        menu.addCommandItem (&commandManager, CommandIDs::toggleSelectedChecks);
        menu.addCommandItem (&commandManager, CommandIDs::findText);
        menu.addSeparator();
        menu.addCommandItem (&commandManager, CommandIDs::keepModificationTimes);
    }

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
