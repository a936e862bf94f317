#include "ImageListBox.h"

#include "ImageListModel.h"
#include "safefile/NativePath.h"

namespace
{
    constexpr juce::uint32 kindColour = 0xff808080;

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
            if (kindTag.isNotEmpty())
            {
                // The tag takes the cell's top right corner; the text the rest.
                const juce::Font tagFont (12.0f);
                const auto tagWidth = tagFont.getStringWidth (kindTag) + 10;
                const auto textBorder = getBorderSize();
                setBorderSize ({ textBorder.getTop(), textBorder.getLeft(), textBorder.getBottom(), tagWidth + 5 });
                juce::Label::paint (g);
                setBorderSize (textBorder);

                const auto tagArea = getLocalBounds().removeFromRight (tagWidth + 5).removeFromTop (getHeight() - textBorder.getBottom() + 1)
                                         .withTrimmedTop (textBorder.getTop()).withSizeKeepingCentre (tagWidth, 16);
                g.setColour (juce::Colour (kindColour));
                g.drawRoundedRectangle (tagArea.toFloat().reduced (0.5f), 3.0f, 1.0f);
                g.setFont (tagFont);
                g.drawText (kindTag, tagArea, juce::Justification::centred, false);
            }
            else
            {
                juce::Label::paint (g);
            }

            if (reason.isEmpty())
                return;

            g.setColour (juce::Colour (reasonColour));
            g.setFont (juce::Font (14.0f));
            g.drawText (reason, getLocalBounds().withTrimmedLeft (5).withTrimmedRight (5).withTrimmedBottom (4).removeFromBottom (18),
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
                const auto rowToChange = (size_t) row;

                ImageListModel::getInstance()->setChecks ([&] (size_t index, const ImageListModel::Entry& entry)
                {
                    return index == rowToChange ? checked : entry.checked;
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

static juce::String fileNameOf (const juce::String& path)
{
    // A path named directly may be relative; juce::File wants absolute ones.
    // The entry keeps the name's bytes for the removal; people see U+FFFD
    // where they are not UTF-8.
    return NativePath::forDisplay (juce::File::isAbsolutePath (path) ? juce::File (path).getFileName()
                                                                     : path.fromLastOccurrenceOf ("/", false, false));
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

    listModel = std::make_unique<ListModel>();
    setModel (listModel.get());

    modelListenerToken = ImageListModel::getInstance()->addListener ([this] (const ImageListModel*) { updateContent(); });
}

ImageListBox::~ImageListBox()
{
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
    const auto rows = getSelectedRows();
    auto allChecked = true;

    for (int i = 0; i < rows.size(); ++i)
        if (juce::isPositiveAndBelow (rows[i], (int) imageList.getEntries().size()))
            allChecked = allChecked && imageList.getEntries()[(size_t) rows[i]].checked;

    imageList.setChecks ([&] (size_t index, const ImageListModel::Entry& entry)
    {
        return rows.contains ((int) index) ? ! allChecked : entry.checked;
    });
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
    return (int) ImageListModel::getInstance()->getEntries().size();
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

    if (columnId == filenameColumnId)
    {
        auto* cell = dynamic_cast<FilenameCell*> (existingComponentToUpdate);

        // The table deletes a component it is handed back and not returned.
        if (cell == nullptr)
            cell = new FilenameCell();

        cell->row = rowNumber;

        if (juce::isPositiveAndBelow (rowNumber, (int) entries.size()))
        {
            const auto& entry = entries[(size_t) rowNumber];
            cell->checkBox.setToggleState (entry.checked, juce::dontSendNotification);
            cell->setText (fileNameOf (entry.path), juce::dontSendNotification);
            cell->setTooltip (entry.reason.isEmpty() ? juce::String()
                                                     : "Not changed (" + entry.reason + "): " + entry.reasonDetail);
        }

        return cell;
    }

    auto* label = dynamic_cast<EntryLabel*> (existingComponentToUpdate);

    if (label == nullptr || dynamic_cast<FilenameCell*> (label) != nullptr)
        label = new EntryLabel();

    label->row = rowNumber;

    if (juce::isPositiveAndBelow (rowNumber, (int) entries.size()))
    {
        const auto& entry = entries[(size_t) rowNumber];

        label->setText (descriptionTextFor (entry), juce::dontSendNotification);
        label->setKindTag (kindTagFor (entry), entry.kind == DescriptionKind::blank);

        // The reason goes under the description; both cells explain it.
        label->setReason (entry.reason.isNotEmpty() ? reasonLineFor (entry) : juce::String());
        label->setTooltip (entry.reason.isEmpty() ? entry.copies.differingNote()
                                                  : "Not changed (" + entry.reason + "): " + entry.reasonDetail);
    }

    return label;
}
