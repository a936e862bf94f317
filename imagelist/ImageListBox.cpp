#include "ImageListBox.h"

#include "ImageListModel.h"
#include "safefile/NativePath.h"

namespace
{
    constexpr juce::uint32 kindColour = 0xff808080;

    // Built through CharPointer_UTF8 because a juce::String made from a plain char pointer expects
    // ASCII.
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    /** The text on one line: line breaks and tabs become spaces. */
    juce::String onOneLine (const juce::String& text)
    {
        if (! text.containsAnyOf ("\r\n\t"))
            return text;

        // The pair "\r\n" goes first so that it becomes one space, not two; then each single
        // character is swapped for the space at its position, hence three spaces for three
        // characters. "a\r\nb\tc" becomes "a b c".
        return text.replace ("\r\n", " ").replaceCharacters ("\r\n\t", "   ");
    }

    /** The longest start of the text that fits the width with a "…" after
        it, or the whole text when it fits. */
    juce::String elided (const juce::String& text, const juce::Font& font, float width)
    {
        if (font.getStringWidthFloat (text) <= width)
            return text;

        // Binary search on the length: a long caption costs a few measures.
        int fits = 0, tooLong = text.length();

        // A start of "fits" characters is taken to fit, one of "tooLong" is not, and the loop ends
        // when they are neighbours. With 10 characters of which 6 fit, it tries 5 (fits), 7 (too
        // long) and 6 (fits). When not even one character fits, "fits" stays 0 and the "…" stands
        // alone.
        while (tooLong - fits > 1)
        {
            const auto middle = (fits + tooLong) / 2;

            // Measured exactly as it is returned, trimmed and with the "…", so the result cannot
            // come out wider than what was tested.
            if (font.getStringWidthFloat (text.substring (0, middle).trimEnd() + ellipsis) <= width)
                fits = middle;
            else
                tooLong = middle;
        }

        return text.substring (0, fits).trimEnd() + ellipsis;
    }

    /** How much of a cell the list's viewport shows, so that what sits at
        its right edge is never under the scroll bar. */
    int visibleWidthOf (const juce::Component& cell)
    {
        // The cell's left edge in the list's coordinates is taken from the visible row width. In a
        // list showing 400 px, a 250-px cell that starts at 200 has 200 px visible. The limits
        // keep a cell scrolled out to the right at 0 and one that is wholly visible at its own
        // width.
        if (auto* list = cell.findParentComponentOfClass<juce::ListBox>())
            return juce::jlimit (0, cell.getWidth(),
                                 list->getVisibleRowWidth() - list->getLocalPoint (&cell, juce::Point<int>()).x);

        return cell.getWidth();
    }

    /** The look-and-feel's highlight colour (the light scheme's blue), light
        enough for the black text, the grey tag and the check box on it. */
    juce::Colour selectionColourOf (const juce::Component& table)
    {
        if (auto* scheme = dynamic_cast<juce::LookAndFeel_V4*> (&table.getLookAndFeel()))
            return scheme->getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::highlightedFill).withAlpha (0.3f);

        return table.findColour (juce::TextEditor::highlightColourId);
    }

    /** Selects the row a click on a cell was in, as a click on the row would:
        the cells cover the rows. */
    void selectRowOf (juce::Component& cell, const juce::MouseEvent& e, int row)
    {
        // The modifier keys are passed on so that Shift and Ctrl extend or toggle the selection. A
        // cell outside an ImageListBox ignores the click.
        if (auto* table = cell.findParentComponentOfClass<ImageListBox>())
            table->selectRowsBasedOnModifierKeys (row, e.mods, false);
    }

    /** A cell's text and, for a file that a removal could not change, a
        second line in red under it that says why; the tooltip tells the
        whole story. The description cell may end in a small grey tag that
        says what kind of text it is. */
    class EntryLabel : public juce::Label
    {
    public:
        EntryLabel()
        {
            setColour (juce::Label::textColourId, juce::Colours::black);
        }

        void setReason (const juce::String& newReason)
        {
            if (newReason == reason)
                return;

            reason = newReason;

            // The text keeps the upper part of the 50-px row.
            const auto left = getBorderSize().getLeft();
            // With a reason, a 50-px cell leaves the text y 4 to 28, and the bottom 22 px hold the
            // reason: 18 px for its line and 4 px under it, as paint() lays them out. Change these
            // numbers together. The left border is kept, since a subclass may have widened it.
            setBorderSize (reason.isEmpty() ? juce::BorderSize<int> (1, left, 1, 5) : juce::BorderSize<int> (4, left, 22, 5));
            repaint();
        }

        const juce::String& getReason() const noexcept { return reason; }

        /** The whole tag and the short one it falls back to in a narrow cell. */
        void setKindTag (const juce::String& newTag, const juce::String& newShortTag, bool textIsGrey)
        {
            setColour (juce::Label::textColourId, textIsGrey ? juce::Colour (kindColour) : juce::Colours::black);

            if (newTag == kindTag && newShortTag == shortKindTag)
                return;

            kindTag = newTag;
            shortKindTag = newShortTag;
            repaint();
        }

        /** The tag as the cell shows it at its visible width. */
        juce::String getKindTag() const
        {
            const auto width = visibleWidthOf (*this);

            for (const auto* tag : { &kindTag, &shortKindTag })
                if (tag->isNotEmpty() && ImageListBox::kindTagWidth (*tag) * 3 <= width)
                    return *tag;

            return {};
        }

        // The row in the table, not the entry's index. Cells are reused for other rows, so
        // refreshComponentForCell sets it on every refresh.
        int row = -1;

        void mouseDown (const juce::MouseEvent& e) override
        {
            selectRowOf (*this, e, row);
        }

        void paint (juce::Graphics& g) override
        {
            const auto visible = getLocalBounds().withWidth (visibleWidthOf (*this));
            auto textArea = getBorderSize().subtractedFrom (visible);

            if (const auto tagShown = getKindTag(); tagShown.isNotEmpty())
            {
                // The tag takes the visible cell's top right corner, never
                // more than a third of it; the text the rest.
                const auto tagFont = ImageListBox::kindTagFont();
                const auto tagWidth = ImageListBox::kindTagWidth (tagShown);
                const auto textBorder = getBorderSize();
                textArea.removeFromRight (tagWidth);

                const auto tagArea = visible.withTrimmedRight (5).removeFromRight (tagWidth)
                                         .removeFromTop (getHeight() - textBorder.getBottom() + 1)
                                         .withTrimmedTop (textBorder.getTop()).withSizeKeepingCentre (tagWidth, 16);
                g.setColour (juce::Colour (kindColour));
                g.drawRoundedRectangle (tagArea.toFloat().reduced (0.5f), 3.0f, 1.0f);
                g.setFont (tagFont);
                g.drawText (tagShown, tagArea, juce::Justification::centred, false);
            }

            // One line, cut short with "…": the tooltip and the preview have it whole.
            const auto textFont = getLookAndFeel().getLabelFont (*this); // as Label::paint draws it
            g.setColour (findColour (juce::Label::textColourId));
            g.setFont (textFont);
            g.drawText (ImageListBox::oneLineTextFor (getText(), textFont, (float) textArea.getWidth()),
                        textArea, juce::Justification::centredLeft, false);

            if (reason.isEmpty())
                return;

            // Whole: on two smaller lines where one is too short for it.
            const auto reasonArea = visible.withTrimmedLeft (5).withTrimmedRight (5).withTrimmedBottom (2).removeFromBottom (22);
            const auto oneLine = juce::Font (14.0f).getStringWidthFloat (reason) <= (float) reasonArea.getWidth();
            g.setColour (juce::Colour (reasonColour));
            g.setFont (juce::Font (oneLine ? 14.0f : 11.0f));
            g.drawFittedText (reason, reasonArea, juce::Justification::centredLeft, oneLine ? 1 : 2, 1.0f);
        }

        static constexpr juce::uint32 reasonColour = 0xffb00000;

    private:
        juce::String reason, kindTag, shortKindTag;
    };

    /** The file name cell: the row's check box, then the name. A label
        still, so that it reads and explains like the description cell. */
    class FilenameCell final : public EntryLabel
    {
    public:
        FilenameCell()
        {
            checkBox.setTitle ("Remove this description");
            checkBox.onClick = [this]
            {
                const auto checked = checkBox.getToggleState();
                const auto* table = findParentComponentOfClass<ImageListBox>();
                // The row is translated at the time of the click, because sorting may have moved
                // the entries. Without a table around the cell, the row number itself serves as
                // the index.
                const auto entryToChange = table != nullptr ? table->entryAtRow (row) : row;

                ImageListModel::getInstance()->setChecks ([&] (size_t index, const ImageListModel::Entry& entry)
                {
                    // setChecks asks about every entry, so the others must answer with the check
                    // they have. A row that shows no entry gives -1, which matches no index and
                    // changes nothing.
                    return (int) index == entryToChange ? checked : entry.checked;
                });
            };

            addAndMakeVisible (checkBox);
            // The box covers x 4 to 30 and the name starts at 31.
            setBorderSize ({ 1, checkBoxWidth + 5, 1, 5 });
        }

        void resized() override
        {
            EntryLabel::resized();
            checkBox.setBounds (juce::Rectangle<int> (4, 0, checkBoxWidth, getHeight()).withSizeKeepingCentre (checkBoxWidth, 24));
        }

        static constexpr int checkBoxWidth = 26;

        juce::ToggleButton checkBox;
    };
}

/** Hears the header's menu show or hide the Folder column. */
class ImageListBox::HeaderListener final : public juce::TableHeaderComponent::Listener
{
public:
    explicit HeaderListener (ImageListBox& owner) : table (owner) {}

    void tableColumnsChanged (juce::TableHeaderComponent*) override
    {
        const auto shown = table.isFolderColumnShown();

        if (shown == folderShown)
            return;

        folderShown = shown;
        table.resized();

        if (table.onFolderColumnShownChanged != nullptr)
            table.onFolderColumnShownChanged (shown);
    }

    void tableColumnsResized (juce::TableHeaderComponent*) override {}
    void tableSortOrderChanged (juce::TableHeaderComponent*) override {}

private:
    ImageListBox& table;
    bool folderShown = false;
};

ImageListBox::ImageListBox()
    : juce::TableListBox ({}, nullptr)
{
    auto columns = std::make_unique<juce::TableHeaderComponent>();
    const auto columnFlags = juce::TableHeaderComponent::defaultFlags;

    // The header's menu offers the Folder column only: the other two stay.
    const auto fixedFlags = columnFlags & ~juce::TableHeaderComponent::appearsOnColumnMenu;
    columns->addColumn (juce::translate ("Filename"), filenameColumnId, 1, 30, -1, fixedFlags, -1);
    columns->addColumn (juce::translate ("ImageDescription"), descriptionColumnId, 1, 30, -1, fixedFlags, -1);
    columns->addColumn (juce::translate ("Folder"), folderColumnId, 1, 30, -1, columnFlags & ~juce::TableHeaderComponent::visible, 1);
    setHeader (std::move (columns));

    headerListener = std::make_unique<HeaderListener> (*this);
    getHeader().addListener (headerListener.get());

    setHeaderHeight (30);
    setRowHeight (50);
    setMultipleSelectionEnabled (true);

    listModel = std::make_unique<ListModel> (*this);
    setModel (listModel.get());

    // A new list keeps the selected row numbers, as it always did.
    modelListenerToken = ImageListModel::getInstance()->addListener ([this] (const ImageListModel*) { refreshView (false); });
}

ImageListBox::~ImageListBox()
{
    onSelectedEntryChanged = nullptr;
    onFolderColumnShownChanged = nullptr;
    getHeader().removeListener (headerListener.get());

    if (auto* imageList = ImageListModel::getInstanceWithoutCreating())
        imageList->removeListener (modelListenerToken);

    setModel (nullptr);
    listModel = nullptr;
}

void ImageListBox::resized()
{
    juce::TableListBox::resized();

    // The table's own width, scroll bar included: both halves are reset on
    // every resize, whatever the user dragged them to.
    auto& columns = getHeader();

    if (isFolderColumnShown())
    {
        columns.setColumnWidth (filenameColumnId, getWidth() * 3 / 10);
        columns.setColumnWidth (folderColumnId, getWidth() * 3 / 10);
        columns.setColumnWidth (descriptionColumnId, getWidth() - 2 * (getWidth() * 3 / 10));
        return;
    }

    columns.setColumnWidth (filenameColumnId, getWidth() / 2);
    columns.setColumnWidth (descriptionColumnId, getWidth() / 2);
}

void ImageListBox::setFolderColumnShown (bool shouldShow)
{
    getHeader().setColumnVisible (folderColumnId, shouldShow);
}

bool ImageListBox::isFolderColumnShown() const
{
    return getHeader().isColumnVisible (folderColumnId);
}

juce::Component* ImageListBox::getComponent()
{
    return this;
}

// Returns before the rows change: the model scans on a worker, or keeps the paths while scans are
// held, and the listener added in the constructor refreshes the table when a result is published.
void ImageListBox::updateList (const juce::StringArray& paths)
{
    ImageListModel::getInstance()->setPaths (paths);
}

juce::String ImageListBox::reasonLineFor (const ImageListModel::Entry& entry)
{
    return "Not changed: " + entry.reason;
}

juce::String ImageListBox::descriptionTextFor (const ImageListModel::Entry& entry)
{
    return entry.kind == DescriptionKind::blank ? DescriptionClassifier::blankLabel (entry.description) : entry.description;
}

juce::String ImageListBox::oneLineTextFor (const juce::String& text, const juce::Font& font, float width)
{
    // Line breaks go first, so that the width is measured on the text as drawn.
    return elided (onOneLine (text), font, width);
}

// Both tags may apply and are then joined by a comma; when neither does, the empty result makes
// paint() leave the tag out.
juce::String ImageListBox::kindTagFor (const ImageListModel::Entry& entry)
{
    juce::StringArray tags;

    if (entry.kind == DescriptionKind::cameraText)
        tags.add (juce::translate ("camera text"));

    if (const auto copies = entry.copies.alsoInNote(); copies.isNotEmpty())
        tags.add (juce::translate (copies));

    return tags.joinIntoString (", ");
}

juce::Font ImageListBox::kindTagFont()
{
    return juce::Font (12.0f);
}

int ImageListBox::kindTagWidth (const juce::String& tag)
{
    return kindTagFont().getStringWidth (tag) + 10;
}

juce::String ImageListBox::kindTagFitting (const ImageListModel::Entry& entry, int cellWidth)
{
    const auto whole = kindTagFor (entry);
    const auto cameraOnly = entry.kind == DescriptionKind::cameraText ? juce::translate ("camera text") : juce::String();

    for (const auto& tag : { whole, cameraOnly })
        if (tag.isNotEmpty() && kindTagWidth (tag) * 3 <= cellWidth)
            return tag;

    return {};
}

// A mixed selection is first checked as a whole: of two selected rows with one checked, the first
// press checks both and the next unchecks both. The decision is made before setChecks runs, since
// that changes the entries as it walks them. With nothing selected, no entry is chosen and nothing
// changes.
void ImageListBox::toggleSelectedChecks()
{
    auto& imageList = *ImageListModel::getInstance();
    const auto& entries = imageList.getEntries();
    const auto rows = getSelectedRows();
    std::vector<bool> chosen (entries.size());
    auto allChecked = true;

    for (int i = 0; i < rows.size(); ++i)
        if (const auto index = view.entryAt (rows[i]); juce::isPositiveAndBelow (index, (int) entries.size()))
        {
            chosen[(size_t) index] = true;
            allChecked = allChecked && entries[(size_t) index].checked;
        }

    imageList.setChecks ([&] (size_t index, const ImageListModel::Entry& entry)
    {
        return chosen[index] ? ! allChecked : entry.checked;
    });
}

void ImageListBox::setChecksOfShownRows (bool checked)
{
    auto& imageList = *ImageListModel::getInstance();

    imageList.setChecks ([&] (size_t index, const ImageListModel::Entry& entry)
    {
        // A negative row means the entry is hidden. The view stays as it is during the walk,
        // because listeners are told only after the last entry.
        return view.rowOf (index) >= 0 ? checked : entry.checked;
    });
}

void ImageListBox::setFilterText (const juce::String& text)
{
    if (text == view.getFilterText())
        return;

    view.setFilterText (text);
    refreshView (true);
}

void ImageListBox::setOnlyEntries (std::optional<std::vector<size_t>> entryIndices)
{
    view.setOnlyEntries (std::move (entryIndices));
    refreshView (true);
}

// Sorting and filtering pass true, since an index still means the same entry afterwards. The
// model's listener passes false: after a new scan the same index may be another file.
void ImageListBox::refreshView (bool keepSelectedEntries)
{
    const auto& entries = ImageListModel::getInstance()->getEntries();

    // Selected entries, not row numbers: the rows move under them.
    std::vector<size_t> selectedEntries;

    if (keepSelectedEntries)
    {
        // Must be read before view.update(), which overwrites the old mapping from rows to
        // entries.
        const auto rows = getSelectedRows();

        for (int i = 0; i < rows.getNumRanges(); ++i)
            for (auto row = rows.getRange (i).getStart(); row < rows.getRange (i).getEnd(); ++row)
                if (const auto index = view.entryAt (row); index >= 0)
                    selectedEntries.push_back ((size_t) index);
    }

    // The view comes first: updateContent() asks it for the number of rows and refills the cells
    // through it.
    view.update (entries);
    updateContent();

    if (! keepSelectedEntries)
    {
        repaint();
        return;
    }

    juce::SparseSet<int> rowsToSelect;

    // If entry 7 was selected at row 2 and is now at row 0, row 0 gets selected. An entry that is
    // no longer shown drops out of the selection, and widening the filter later does not bring it
    // back.
    for (auto index : selectedEntries)
        if (const auto row = view.rowOf (index); row >= 0)
            rowsToSelect.addRange ({ row, row + 1 });

    // The owner hears of a selection change only when the selected row numbers differ.
    if (rowsToSelect != getSelectedRows())
        setSelectedRows (rowsToSelect, juce::sendNotification);

    repaint();
}

bool ImageListBox::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::spaceKey)
    {
        toggleSelectedChecks();
        return true;
    }

    return juce::TableListBox::keyPressed (key);
}

//==============================================================================
ImageListBox::ListModel::~ListModel() = default;

int ImageListBox::ListModel::getNumRows()
{
    return table.view.getNumRows();
}

void ImageListBox::ListModel::sortOrderChanged (int newSortColumnId, bool isForwards)
{
    const auto column = newSortColumnId == filenameColumnId    ? EntryView::SortColumn::fileName
                      : newSortColumnId == folderColumnId      ? EntryView::SortColumn::folder
                      : newSortColumnId == descriptionColumnId ? EntryView::SortColumn::description
                                                               : EntryView::SortColumn::none;
    table.view.setSort (column, isForwards);
    table.refreshView (true);
}

void ImageListBox::ListModel::selectedRowsChanged (int lastRowSelected)
{
    // refreshView updates the view before it touches the selection, so the row is looked up in the
    // new order. A row of -1 comes out as entry -1.
    if (table.onSelectedEntryChanged != nullptr)
        table.onSelectedEntryChanged (table.view.entryAt (lastRowSelected));
}

void ImageListBox::ListModel::paintRowBackground (juce::Graphics& g, int, int width, int height, bool rowIsSelected)
{
    if (rowIsSelected)
        g.fillAll (selectionColourOf (table));

    g.setColour (juce::Colours::silver);

    if (width > 0)
        g.fillRect (juce::Rectangle<float> (0.0f, (float) (height - 1), (float) width, 1.0f));
}

// Empty because both columns are filled with components that paint themselves.
void ImageListBox::ListModel::paintCell (juce::Graphics&, int, int, int, int, bool)
{
}

juce::Component* ImageListBox::ListModel::refreshComponentForCell (int rowNumber, int columnId, bool,
                                                                   juce::Component* existingComponentToUpdate)
{
    const auto& entries = ImageListModel::getInstance()->getEntries();
    const auto entryIndex = table.view.entryAt (rowNumber);

    if (columnId == filenameColumnId)
    {
        auto* cell = dynamic_cast<FilenameCell*> (existingComponentToUpdate);

        // The table deletes a component it is handed back and not returned.
        if (cell == nullptr)
            cell = new FilenameCell();

        cell->row = rowNumber;

        if (juce::isPositiveAndBelow (entryIndex, (int) entries.size()))
        {
            const auto& entry = entries[(size_t) entryIndex];
            cell->checkBox.setToggleState (entry.checked, juce::dontSendNotification);
            cell->setText (EntryView::fileNameOf (entry.path), juce::dontSendNotification);
            const auto path = NativePath::forDisplay (entry.path);
            cell->setTooltip (entry.reason.isEmpty() ? path
                                                     : path + "\nNot changed (" + entry.reason + "): " + entry.reasonDetail);
        }

        return cell;
    }

    // A cell of text, reused where the table hands one back.
    const auto textCell = [existingComponentToUpdate, rowNumber]
    {
        auto* label = dynamic_cast<EntryLabel*> (existingComponentToUpdate);

        if (label == nullptr || dynamic_cast<FilenameCell*> (label) != nullptr)
            label = new EntryLabel();

        label->row = rowNumber;
        return label;
    };

    if (columnId == folderColumnId)
    {
        auto* label = textCell();

        if (juce::isPositiveAndBelow (entryIndex, (int) entries.size()))
        {
            const auto& entry = entries[(size_t) entryIndex];
            label->setText (EntryView::folderOf (entry.path), juce::dontSendNotification);
            label->setKindTag ({}, {}, false);
            label->setReason ({});
            label->setTooltip (NativePath::forDisplay (entry.path));
        }

        return label;
    }

    auto* label = textCell();

    if (juce::isPositiveAndBelow (entryIndex, (int) entries.size()))
    {
        const auto& entry = entries[(size_t) entryIndex];

        label->setText (descriptionTextFor (entry), juce::dontSendNotification);
        label->setKindTag (kindTagFor (entry), entry.kind == DescriptionKind::cameraText ? juce::translate ("camera text") : juce::String(),
                           entry.kind == DescriptionKind::blank);

        // The reason goes under the description; both cells explain it. The
        // tooltip names the copies, which a narrow tag leaves out.
        label->setReason (entry.reason.isNotEmpty() ? reasonLineFor (entry) : juce::String());
        juce::StringArray tooltip { descriptionTextFor (entry), DescriptionClassifier::originNote (entry.classification()),
                                    entry.copies.alsoInNote(), entry.copies.differingNote() };
        tooltip.removeEmptyStrings();
        label->setTooltip (entry.reason.isEmpty() ? tooltip.joinIntoString ("\n").trim()
                                                  : "Not changed (" + entry.reason + "): " + entry.reasonDetail);
    }

    return label;
}
