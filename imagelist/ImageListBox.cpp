#include "ImageListBox.h"

#include "ImageListModel.h"
#include "safefile/NativePath.h"

namespace
{
    constexpr juce::uint32 kindColour = 0xff808080;

    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    /** The text on one line: line breaks and tabs become spaces. */
    juce::String onOneLine (const juce::String& text)
    {
        if (! text.containsAnyOf ("\r\n\t"))
            return text;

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

        while (tooLong - fits > 1)
        {
            const auto middle = (fits + tooLong) / 2;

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
        if (auto* list = cell.findParentComponentOfClass<juce::ListBox>())
            return juce::jlimit (0, cell.getWidth(),
                                 list->getVisibleRowWidth() - list->getLocalPoint (&cell, juce::Point<int>()).x);

        return cell.getWidth();
    }

    /** Selects the row a click on a cell was in, as a click on the row would:
        the cells cover the rows. */
    void selectRowOf (juce::Component& cell, const juce::MouseEvent& e, int row)
    {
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
            setBorderSize (reason.isEmpty() ? juce::BorderSize<int> (1, left, 1, 5) : juce::BorderSize<int> (4, left, 22, 5));
            repaint();
        }

        const juce::String& getReason() const noexcept { return reason; }

        void setKindTag (const juce::String& newTag, bool textIsGrey)
        {
            setColour (juce::Label::textColourId, textIsGrey ? juce::Colour (kindColour) : juce::Colours::black);

            if (newTag == kindTag)
                return;

            kindTag = newTag;
            repaint();
        }

        const juce::String& getKindTag() const noexcept { return kindTag; }

        int row = -1;

        void mouseDown (const juce::MouseEvent& e) override
        {
            selectRowOf (*this, e, row);
        }

        void paint (juce::Graphics& g) override
        {
            const auto visible = getLocalBounds().withWidth (visibleWidthOf (*this));
            auto textArea = getBorderSize().subtractedFrom (visible);

            if (kindTag.isNotEmpty())
            {
                // The tag takes the visible cell's top right corner; the text the rest.
                const juce::Font tagFont (12.0f);
                const auto tagWidth = tagFont.getStringWidth (kindTag) + 10;
                const auto textBorder = getBorderSize();
                textArea.removeFromRight (tagWidth);

                const auto tagArea = visible.withTrimmedRight (5).removeFromRight (tagWidth)
                                         .removeFromTop (getHeight() - textBorder.getBottom() + 1)
                                         .withTrimmedTop (textBorder.getTop()).withSizeKeepingCentre (tagWidth, 16);
                g.setColour (juce::Colour (kindColour));
                g.drawRoundedRectangle (tagArea.toFloat().reduced (0.5f), 3.0f, 1.0f);
                g.setFont (tagFont);
                g.drawText (kindTag, tagArea, juce::Justification::centred, false);
            }

            // One line, cut short with "…": the tooltip and the preview have it whole.
            const auto textFont = getLookAndFeel().getLabelFont (*this); // as Label::paint draws it
            g.setColour (findColour (juce::Label::textColourId));
            g.setFont (textFont);
            g.drawText (ImageListBox::oneLineTextFor (getText(), textFont, (float) textArea.getWidth()),
                        textArea, juce::Justification::centredLeft, false);

            if (reason.isEmpty())
                return;

            g.setColour (juce::Colour (reasonColour));
            g.setFont (juce::Font (14.0f));
            g.drawText (reason, visible.withTrimmedLeft (5).withTrimmedRight (5).withTrimmedBottom (4).removeFromBottom (18),
                        juce::Justification::centredLeft, true);
        }

        static constexpr juce::uint32 reasonColour = 0xffb00000;

    private:
        juce::String reason, kindTag;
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
                const auto entryToChange = table != nullptr ? table->entryAtRow (row) : row;

                ImageListModel::getInstance()->setChecks ([&] (size_t index, const ImageListModel::Entry& entry)
                {
                    return (int) index == entryToChange ? checked : entry.checked;
                });
            };

            addAndMakeVisible (checkBox);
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

ImageListBox::ImageListBox()
    : juce::TableListBox ({}, nullptr)
{
    auto columns = std::make_unique<juce::TableHeaderComponent>();
    const auto columnFlags = juce::TableHeaderComponent::defaultFlags;
    columns->addColumn (juce::translate ("Filename"), filenameColumnId, 1, 30, -1, columnFlags, -1);
    columns->addColumn (juce::translate ("ImageDescription"), descriptionColumnId, 1, 30, -1, columnFlags, -1);
    setHeader (std::move (columns));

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
    columns.setColumnWidth (filenameColumnId, getWidth() / 2);
    columns.setColumnWidth (descriptionColumnId, getWidth() / 2);
}

juce::Component* ImageListBox::getComponent()
{
    return this;
}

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
    return elided (onOneLine (text), font, width);
}

juce::String ImageListBox::kindTagFor (const ImageListModel::Entry& entry)
{
    juce::StringArray tags;

    if (entry.kind == DescriptionKind::cameraText)
        tags.add (juce::translate ("camera text"));

    if (const auto copies = entry.copies.alsoInNote(); copies.isNotEmpty())
        tags.add (juce::translate (copies));

    return tags.joinIntoString (", ");
}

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

void ImageListBox::refreshView (bool keepSelectedEntries)
{
    const auto& entries = ImageListModel::getInstance()->getEntries();

    // Selected entries, not row numbers: the rows move under them.
    std::vector<size_t> selectedEntries;

    if (keepSelectedEntries)
    {
        const auto rows = getSelectedRows();

        for (int i = 0; i < rows.getNumRanges(); ++i)
            for (auto row = rows.getRange (i).getStart(); row < rows.getRange (i).getEnd(); ++row)
                if (const auto index = view.entryAt (row); index >= 0)
                    selectedEntries.push_back ((size_t) index);
    }

    view.update (entries);
    updateContent();

    if (! keepSelectedEntries)
    {
        repaint();
        return;
    }

    juce::SparseSet<int> rowsToSelect;

    for (auto index : selectedEntries)
        if (const auto row = view.rowOf (index); row >= 0)
            rowsToSelect.addRange ({ row, row + 1 });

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
                      : newSortColumnId == descriptionColumnId ? EntryView::SortColumn::description
                                                               : EntryView::SortColumn::none;
    table.view.setSort (column, isForwards);
    table.refreshView (true);
}

void ImageListBox::ListModel::selectedRowsChanged (int lastRowSelected)
{
    if (table.onSelectedEntryChanged != nullptr)
        table.onSelectedEntryChanged (table.view.entryAt (lastRowSelected));
}

void ImageListBox::ListModel::paintRowBackground (juce::Graphics& g, int, int width, int height, bool)
{
    g.setColour (juce::Colours::silver);

    if (width > 0)
        g.fillRect (juce::Rectangle<float> (0.0f, (float) (height - 1), (float) width, 1.0f));
}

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
            cell->setTooltip (entry.reason.isEmpty() ? entry.path
                                                     : "Not changed (" + entry.reason + "): " + entry.reasonDetail);
        }

        return cell;
    }

    auto* label = dynamic_cast<EntryLabel*> (existingComponentToUpdate);

    if (label == nullptr || dynamic_cast<FilenameCell*> (label) != nullptr)
        label = new EntryLabel();

    label->row = rowNumber;

    if (juce::isPositiveAndBelow (entryIndex, (int) entries.size()))
    {
        const auto& entry = entries[(size_t) entryIndex];

        label->setText (descriptionTextFor (entry), juce::dontSendNotification);
        label->setKindTag (kindTagFor (entry), entry.kind == DescriptionKind::blank);

        // The reason goes under the description; both cells explain it.
        label->setReason (entry.reason.isNotEmpty() ? reasonLineFor (entry) : juce::String());
        label->setTooltip (entry.reason.isEmpty() ? juce::StringArray { descriptionTextFor (entry), DescriptionClassifier::originNote (entry.classification()),
                                                                        entry.copies.differingNote() }
                                                        .joinIntoString ("\n").trim()
                                                  : "Not changed (" + entry.reason + "): " + entry.reasonDetail);
    }

    return label;
}
