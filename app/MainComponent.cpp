#include "MainComponent.h"

#include "BandText.h"
#include "ReviewPanel.h"
#include "imagelist/ImageListBox.h"
#include "settings/AppProperties.h"

namespace
{
    /** The band's height; the menu bar takes the top of it. */
    constexpr int bandHeight = 56, menuBarHeight = 24;
}

MainComponent::MainComponent()
    : MainComponent (*ImageListModel::getInstance())
{
}

MainComponent::MainComponent (ImageListModel& modelToShow)
    : model (modelToShow)
{
    // The default look-and-feel: the light scheme applies to everything drawn
    // from here on, the About window included.
    dynamic_cast<juce::LookAndFeel_V4&> (getLookAndFeel())
        .setColourScheme (juce::LookAndFeel_V4::getLightColourScheme());

    addAndMakeVisible (band);

   #if ! JUCE_MAC
    menuBar = std::make_unique<juce::MenuBarComponent> (&commands);
    addAndMakeVisible (*menuBar); // over the band's left part
   #endif

    reviewPanel = new ReviewPanel();
    imageListBox = &reviewPanel->getImageListBox();
    dropComponent = std::make_unique<qv::PathListDropComponent> (reviewPanel,
                                                                 juce::translate ("Drop files and folders here"));
    addAndMakeVisible (*dropComponent);

    // Hears the mouse entering and leaving every part of the window.
    addMouseListener (this, true);

    // Wide enough for the texts view and the preview beside the table.
    setSize (1040, 640);

    removalJob.setJournalFile (AppProperties::getJournalFile());
    model.setCameraTextsFile (AppProperties::getCameraTextsFile());
    removalJob.onFinished = [this] (const RemovalJob::Summary& summary)
    {
        band.runEnded (BandText::afterRemoval (summary), false);
        runEnded();
    };

    restoreJob.onFinished = [this] (const RestoreJob::Summary& summary)
    {
        band.runEnded (BandText::afterRestore (summary), summary.listedAgain);
        runEnded();
    };

    band.onRemoveClicked = [this] { startRemoval(); };
}

MainComponent::~MainComponent()
{
    removeMouseListener (this);
}

void MainComponent::resized()
{
    auto area = getLocalBounds();
    band.setBounds (area.removeFromTop (bandHeight));

    if (menuBar != nullptr)
        menuBar->setBounds (0, 0, juce::jmax (0, getWidth() - StatusBand::buttonWidth - StatusBand::buttonMargin - 8), menuBarHeight);

    dropComponent->setBounds (area);
}

//==============================================================================
void MainComponent::mouseEnter (const juce::MouseEvent&)
{
    // The table's cells explain failed files in their tooltips. A tooltip
    // window polls the mouse all the time, so it exists only while the
    // mouse is over this window: an idle window uses no CPU.
    if (tooltips == nullptr)
        tooltips = std::make_unique<juce::TooltipWindow> (this, 500);
}

void MainComponent::mouseExit (const juce::MouseEvent&)
{
    // Moving from one part to another leaves one before it enters the next:
    // decide once the events have settled.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<MainComponent> (this)]
    {
        if (safeThis != nullptr && ! safeThis->isMouseOverOrDragging (true))
            safeThis->tooltips = nullptr;
    });
}

//==============================================================================
void MainComponent::startRemoval()
{
    if (isBusy())
        return;

    removalJob.setKeepsModificationTimes (AppProperties::getInstance()->keepsModificationTimes());
    removalJob.setRemovesMatchingCopies (AppProperties::getInstance()->removesMatchingCopies());

    if (removalJob.start())
        band.runStarted();
}

bool MainComponent::undoRemoval()
{
    if (isBusy())
        return false;

    if (! restoreJob.start (AppProperties::getJournalFile(), AppProperties::getInstance()->keepsModificationTimes()))
        return false;

    band.runStarted();
    commands.changed();
    return true;
}

void MainComponent::runEnded()
{
    commands.changed();

    if (auto then = std::exchange (afterStop, nullptr))
        then();
}

bool MainComponent::stopRunningJobThen (std::function<void()> then)
{
    if (! isBusy())
        return false;

    afterStop = std::move (then);

    if (removalJob.isRunning())
        removalJob.stop();

    if (restoreJob.isRunning())
        restoreJob.stop();

    band.refresh();
    return true;
}

void MainComponent::toggleSelectedChecks()
{
    imageListBox->toggleSelectedChecks();
}

void MainComponent::setChecksOfShownRows (bool shouldBeChecked)
{
    imageListBox->setChecksOfShownRows (shouldBeChecked);
}

void MainComponent::focusFilter()
{
    reviewPanel->focusFilter();
}

//==============================================================================
void MainComponent::openImageFolder()
{
    folderChooser.choose ([this] (const juce::String& path)
    {
        dropComponent->addPaths (juce::StringArray (path));
    });
}
