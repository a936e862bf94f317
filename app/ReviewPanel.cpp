/*
 * Arranges the file table with its filter field, texts view and preview, and keeps them in step.
 * Typing in the filter or choosing texts narrows the table, after which updateNarrowing() compares
 * the rows shown with the model's entries and adjusts the line above the table. A selection or a
 * change of the model refreshes the preview. Which children are visible is decided in resized(),
 * from the flags and the texts, so code that changes one of these calls it afterwards.
 */
#include "ReviewPanel.h"

#include "BandText.h"

namespace
{
    constexpr int filterHeight = 28;
}

ReviewPanel::ReviewPanel()
    : imageListBox (std::make_unique<ImageListBox>())
{
    filterField.setTextToShowWhenEmpty (juce::translate ("Filter by name, folder or text"), juce::Colours::grey);
    filterField.setTitle ("Filter");
    // The escape handler below still runs, but the key is then passed on to the parent components
    // too.
    filterField.setEscapeAndReturnKeysConsumed (false);
    filterField.onTextChange = [this] { filterChanged (filterField.getText()); };
    filterField.onEscapeKey = [this]
    {
        filterField.clear();
        // Applies the empty filter directly instead of relying on clear() to report a change.
        filterChanged ({});
        filterAskedFor = false;
        // The focus goes to the table before resized() may hide the field that holds it.
        imageListBox->grabKeyboardFocus();
        resized();
    };
    filterField.onFocusLost = [this]
    {
        // Only the request ends here. A field with text in it stays visible, because filterInUse()
        // looks at the text as well.
        filterAskedFor = false;
        resized();
    };
    addChildComponent (filterField);

    textsView.onSelectionChanged = [this] (std::optional<std::vector<size_t>> entries)
    {
        imageListBox->setOnlyEntries (std::move (entries));
        updateNarrowing();
    };
    addChildComponent (textsView);

    imageListBox->onSelectedEntryChanged = [this] (int entryIndex) { showSelectedEntry (entryIndex); };
    addAndMakeVisible (*imageListBox);

    addChildComponent (previewPane);

    narrowingLabel.setFont (juce::Font (14.0f));
    narrowingLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0xfffff4c2));
    narrowingLabel.setColour (juce::Label::textColourId, juce::Colours::black);
    addChildComponent (narrowingLabel);
    showAllButton.onClick = [this] { showAllFiles(); };
    addChildComponent (showAllButton);

    // The shown file's text may change under it (a removal, a new scan).
    modelListenerToken = ImageListModel::getInstance()->addListener ([this] (const ImageListModel*)
    {
        // The selection may be unchanged while its entry is not, so the preview is filled afresh;
        // an index outside the new list empties it.
        showSelectedEntry (imageListBox->entryAtRow (imageListBox->getLastRowSelected()));
        updateNarrowing();
    });
}

ReviewPanel::~ReviewPanel()
{
    // getInstance() would create a new model if the old one had been deleted already during
    // shutdown.
    if (auto* imageList = ImageListModel::getInstanceWithoutCreating())
        imageList->removeListener (modelListenerToken);

    // The lists tell of their selection once more as they go, when their
    // neighbours may be gone already.
    textsView.onSelectionChanged = nullptr;
    imageListBox->onSelectedEntryChanged = nullptr;
}

void ReviewPanel::updateList (const juce::StringArray& paths)
{
    imageListBox->updateList (paths);
}

// 28 percent of the panel within limits: 1000 gives 280, 500 would give 140 and is raised to 240,
// 2000 would give 560 and is cut to 420.
int ReviewPanel::textsViewWidthFor (int panelWidth) noexcept
{
    return juce::jlimit (240, 420, panelWidth * 28 / 100);
}

int ReviewPanel::previewWidthFor (int panelWidth) noexcept
{
    return juce::jlimit (240, 480, panelWidth * 28 / 100);
}

int ReviewPanel::widthForTable (int tableWidth, bool showTexts, bool showPreview) noexcept
{
    // The panes grow with the panel, within their limits: a few rounds settle it.
    auto width = tableWidth;

    // Each round works out the panes from the width before it. A table of 1000 with only the texts
    // view goes through 1280, 1358, 1380 and 1386 to 1388 and stays there, as the pane then takes
    // 388.
    for (int round = 0; round < 8; ++round)
        width = tableWidth + (showTexts ? textsViewWidthFor (width) : 0) + (showPreview ? previewWidthFor (width) : 0);

    return width;
}

void ReviewPanel::setPanesShown (bool showTexts, bool showPreview)
{
    if (textsShown && ! showTexts)
        textsView.deselectAllRows(); // the table shows every file again

    textsShown = showTexts;
    previewShown = showPreview;
    resized();
}

void ReviewPanel::focusFilter()
{
    // Set before resized(), which shows the field because of it; a hidden field could not take the
    // focus.
    filterAskedFor = true;
    resized();
    filterField.grabKeyboardFocus();
    filterField.selectAll();
}

void ReviewPanel::showAllFiles()
{
    filterField.clear();
    filterChanged ({});
    textsView.deselectAllRows();
    // updateNarrowing() lays out only when its line comes or goes, so this call makes sure that
    // the emptied filter field is hidden when the texts view is off.
    resized();
}

bool ReviewPanel::filterInUse() const
{
    return filterAskedFor || filterField.getText().isNotEmpty();
}

void ReviewPanel::filterChanged (const juce::String& text)
{
    imageListBox->setFilterText (text);
    textsView.setFilterText (text);
    updateNarrowing();
}

juce::String ReviewPanel::narrowingText() const
{
    const auto total = ImageListModel::getInstance()->getEntries().size();
    const auto shown = (size_t) imageListBox->getView().getNumRows();

    // Also true for an empty list, 0 of 0, which therefore shows no line.
    if (shown >= total)
        return {};

    return BandText::count (shown) + " of " + BandText::count (total) + " shown";
}

void ReviewPanel::updateNarrowing()
{
    const auto text = narrowingText();
    const auto wasShown = narrowingLabel.isVisible();
    narrowingLabel.setText (text, juce::dontSendNotification);

    // A change from "9 of 610" to "8 of 610" needs only the new text. The layout is redone when
    // the line appears or vanishes, and resized() reads the text set above to decide which.
    if (wasShown != text.isNotEmpty())
        resized();
}

void ReviewPanel::showSelectedEntry (int entryIndex)
{
    const auto& entries = ImageListModel::getInstance()->getEntries();

    // Covers negative indices as well as ones past the end, and so an empty list.
    if (! juce::isPositiveAndBelow (entryIndex, (int) entries.size()))
    {
        previewPane.show ({}, {});
        return;
    }

    const auto& entry = entries[(size_t) entryIndex];
    previewPane.show (entry.path, ImageListBox::descriptionTextFor (entry), entry.copies.placesNote());
}

void ReviewPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}

void ReviewPanel::resized()
{
    auto area = getLocalBounds();
    // Both panes are measured by the full width, not by what is left of area, so that the sizes
    // agree with widthForTable().
    const auto width = getWidth();

    textsView.setVisible (textsShown);
    previewPane.setVisible (previewShown);

    if (textsShown)
    {
        auto texts = area.removeFromLeft (textsViewWidthFor (width));
        filterField.setVisible (true);
        filterField.setBounds (texts.removeFromTop (filterHeight).reduced (2));
        textsView.setBounds (texts.withTrimmedRight (1));
    }

    if (previewShown)
        previewPane.setBounds (area.removeFromRight (previewWidthFor (width)));

    // Without the texts view the field takes its strip from the table's area, and only while it is
    // in use.
    if (! textsShown)
    {
        filterField.setVisible (filterInUse());

        if (filterField.isVisible())
            filterField.setBounds (area.removeFromTop (filterHeight).reduced (2));
    }

    const auto narrowed = narrowingLabel.getText().isNotEmpty();
    narrowingLabel.setVisible (narrowed);
    showAllButton.setVisible (narrowed);

    if (narrowed)
    {
        auto line = area.removeFromTop (narrowingHeight);
        showAllButton.setBounds (line.removeFromRight (90).reduced (2));
        narrowingLabel.setBounds (line);
    }

    // Comes last: the table gets whatever the panes, the filter and the narrowing line have left.
    imageListBox->setBounds (area);
}
