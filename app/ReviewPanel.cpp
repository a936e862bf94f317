/*
 * Arranges the filter field, texts view, image list and preview, and connects them. The texts view
 * and the filter field each narrow the list, and the list's selected row fills the preview through
 * showSelectedEntry(). The model's listener takes that same path, so the preview also follows
 * changed entries. When the panel is not wide, only the list stays, with the filter field above it
 * while that is in use.
 */
#include "ReviewPanel.h"

namespace
{
    constexpr int filterHeight = 28;
}

ReviewPanel::ReviewPanel()
    : imageListBox (std::make_unique<ImageListBox>())
{
    filterField.setTextToShowWhenEmpty (juce::translate ("Filter by name, folder or text"), juce::Colours::grey);
    filterField.setTitle ("Filter");
    filterField.setEscapeAndReturnKeysConsumed (false);
    filterField.onTextChange = [this] { imageListBox->setFilterText (filterField.getText()); };
    filterField.onEscapeKey = [this]
    {
        filterField.clear();
        // Clearing the field does not call onTextChange, so the list has to be told here that the
        // filter is gone.
        imageListBox->setFilterText ({});
        filterAskedFor = false;
        imageListBox->grabKeyboardFocus();
        resized();
    };
    filterField.onFocusLost = [this]
    {
        // In a narrow panel an empty field disappears once it loses the focus; one with text
        // stays, because filterInUse() still holds.
        filterAskedFor = false;
        resized();
    };
    addChildComponent (filterField);

    textsView.onSelectionChanged = [this] (std::optional<std::vector<size_t>> entries)
    {
        imageListBox->setOnlyEntries (std::move (entries));
    };
    addChildComponent (textsView);

    imageListBox->onSelectedEntryChanged = [this] (int entryIndex) { showSelectedEntry (entryIndex); };
    addAndMakeVisible (*imageListBox);

    addChildComponent (previewPane);

    // The shown file's text may change under it (a removal, a new scan).
    modelListenerToken = ImageListModel::getInstance()->addListener ([this] (const ImageListModel*)
    {
        showSelectedEntry (imageListBox->entryAtRow (imageListBox->getLastRowSelected()));
    });
}

ReviewPanel::~ReviewPanel()
{
    // Asking without creating keeps a model that has already been deleted from being made anew
    // just to remove a listener.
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

void ReviewPanel::focusFilter()
{
    filterAskedFor = true;
    // The layout makes the field visible first, since a hidden component cannot take the keyboard
    // focus.
    resized();
    filterField.grabKeyboardFocus();
    filterField.selectAll();
}

bool ReviewPanel::filterInUse() const
{
    return filterAskedFor || filterField.getText().isNotEmpty();
}

void ReviewPanel::showSelectedEntry (int entryIndex)
{
    const auto& entries = ImageListModel::getInstance()->getEntries();

    // No selection, or a row that is gone since the list shrank, gives an index outside the
    // entries and clears the preview.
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
    const auto wide = isWide();

    textsView.setVisible (wide);
    previewPane.setVisible (wide);

    if (wide)
    {
        // Both side views take 28 percent within their limits: at a width of 1040 each gets 291,
        // leaving 458 for the list. At 800 the share would be 224, so the lower limit of 240
        // applies.
        auto texts = area.removeFromLeft (juce::jlimit (240, 420, getWidth() * 28 / 100));
        filterField.setVisible (true);
        filterField.setBounds (texts.removeFromTop (filterHeight).reduced (2));
        textsView.setBounds (texts.withTrimmedRight (1));
        previewPane.setBounds (area.removeFromRight (juce::jlimit (240, 480, getWidth() * 28 / 100)));
    }
    else
    {
        filterField.setVisible (filterInUse());

        if (filterField.isVisible())
            filterField.setBounds (area.removeFromTop (filterHeight).reduced (2));
    }

    imageListBox->setBounds (area);
}
