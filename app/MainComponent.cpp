/*
 * Builds the main window's content and connects its parts: the band and the menu bar on top, the
 * review panel inside the drop target below. Construction copies the settings into the panel, the
 * table and the model, then hooks up the callbacks of the two jobs. A run starts in startRemoval()
 * or undoRemoval(), which both refuse while either job runs, and comes back through that job's
 * onFinished, which updates the band and calls runEnded(). A callback left by stopRunningJobThen()
 * is called from there, so a quit can wait for a run to end.
 */
#include "MainComponent.h"

#include "BandText.h"
#include "ReviewPanel.h"
#include "WindowPlacement.h"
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

    // A raw pointer, because the drop component made below takes the panel over. The table is
    // borrowed from the panel in turn, so neither is deleted here.
    reviewPanel = new ReviewPanel();
    imageListBox = &reviewPanel->getImageListBox();
    dropComponent = std::make_unique<qv::PathListDropComponent> (reviewPanel,
                                                                 juce::translate ("Drop files and folders here"));
    addAndMakeVisible (*dropComponent);

    // Calls resized() at once, which uses the drop component without a null check, so this has to
    // come after it is made.
    setSize (firstWidth, firstHeight);

    auto& settings = *AppProperties::getInstance();
    // Given to the panel directly: this class's own setPanesShown() would write the settings back
    // and could widen the component.
    reviewPanel->setPanesShown (settings.showsTextsView(), settings.showsPreview());
    // The setting is worded the other way round from the model's switch, hence the negation.
    model.setChecksWrittenCaptions (! settings.checksOnlyCameraTextAtStart());
    imageListBox->setFolderColumnShown (settings.showsFolderColumn());
    // Set after the stored value is applied, so that applying it cannot write it back.
    imageListBox->onFolderColumnShownChanged = [] (bool shown) { AppProperties::getInstance()->setShowsFolderColumn (shown); };

    // The same file undoRemoval() gives to the restore job; the two must agree for a removal to be
    // taken back.
    removalJob.setJournalFile (AppProperties::getJournalFile());
    model.setCameraTextsFile (AppProperties::getCameraTextsFile());
    removalJob.onFinished = [this] (const RemovalJob::Summary& summary)
    {
        // The band takes the summary before runEnded(), which may call a waiting callback that
        // quits the application.
        band.runEnded (BandText::afterRemoval (summary), BandText::mendingList (summary.mending), false);
        runEnded();
    };

    restoreJob.onFinished = [this] (const RestoreJob::Summary& summary)
    {
        band.runEnded (BandText::afterRestore (summary), BandText::mendingList (summary.mending), summary.listedAgain);
        runEnded();
    };

    band.onRemoveClicked = [this] { startRemoval(); };
}

// Members are destroyed in reverse order of declaration, so the band, which was given both jobs,
// goes before them.
MainComponent::~MainComponent() = default;

void MainComponent::resized()
{
    auto area = getLocalBounds();
    band.setBounds (area.removeFromTop (bandHeight));

    // Ends 8 pixels short of the button and its margin; jmax keeps the width from going negative
    // in a narrow component.
    if (menuBar != nullptr)
        menuBar->setBounds (0, 0, juce::jmax (0, getWidth() - StatusBand::buttonWidth - StatusBand::buttonMargin - 8), menuBarHeight);

    dropComponent->setBounds (area);
}

//==============================================================================
void MainComponent::startRemoval()
{
    if (isBusy())
        return;

    // Read at each start, so a setting changed since the last run applies to this one.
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

    // Emptied before the call, so the callback runs once and may leave a new one without losing
    // it.
    if (auto then = std::exchange (afterStop, nullptr))
        then();
}

bool MainComponent::stopRunningJobThen (std::function<void()> then)
{
    if (! isBusy())
        return false;

    // Stored before the job is asked to stop, so that it is in place when the run ends. A second
    // call during the same run replaces the first callback, which is then not called.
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

// The commands ask for these while the component is being built.
bool MainComponent::showsTextsView() const
{
    return reviewPanel != nullptr && reviewPanel->showsTextsView();
}

bool MainComponent::showsPreview() const
{
    return reviewPanel != nullptr && reviewPanel->showsPreview();
}

void MainComponent::setPanesShown (bool textsView, bool preview)
{
    // Both this and the table's width are taken before anything changes. Hiding a pane leaves the
    // width alone.
    const auto widens = (textsView && ! reviewPanel->showsTextsView()) || (preview && ! reviewPanel->showsPreview());
    const auto tableWidth = reviewPanel->getImageListBox().getWidth();

    auto& settings = *AppProperties::getInstance();
    settings.setShowsTextsView (textsView);
    settings.setShowsPreview (preview);

    // Adds what the component has beyond the panel: with a component of 620 and a panel of 600, a
    // wanted panel width of 900 becomes 920.
    if (widens)
        widenTo (ReviewPanel::widthForTable (tableWidth, textsView, preview) + getWidth() - reviewPanel->getWidth());

    reviewPanel->setPanesShown (textsView, preview);
}

void MainComponent::widenTo (int wantedWidth)
{
    // As far as the screen and the window's limit allow; never narrower.
    auto* window = findParentComponentOfClass<juce::ResizableWindow>();
    auto screen = WindowPlacement::screenArea();

    if (window != nullptr)
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds()))
            screen = display->userArea;

    // A wanted 2400 becomes 1920 on a screen 1920 wide, and 2000, the window's limit, on one of
    // 2560.
    const auto newWidth = juce::jmin (wantedWidth, screen.getWidth(), maximumWidth);

    if (newWidth <= getWidth())
        return;

    if (window == nullptr || window->isFullScreen())
    {
        setSize (newWidth, getHeight());
        return;
    }

    // Moved left where the wider window would leave the screen.
    const auto bounds = window->getBounds().withWidth (window->getWidth() + newWidth - getWidth());
    // On a screen from 0 to 1920, a window at 1300 that grows to 900 would end at 2200, so it
    // moves to 1020. If it is wider than the screen, its left edge stays at the screen's.
    window->setBounds (bounds.getRight() > screen.getRight() ? bounds.withX (juce::jmax (screen.getX(), screen.getRight() - bounds.getWidth()))
                                                             : bounds);
}

void MainComponent::quit()
{
    // Asks the application instead of ending it here, so that a run in progress can finish the
    // files in hand first.
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

//==============================================================================
void MainComponent::openImageFolder()
{
    folderChooser.choose ([this] (const juce::String& path)
    {
        dropComponent->addPaths (juce::StringArray (path));
    });
}
