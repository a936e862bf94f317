#include "ImageListBox.h"

#include "ImageListModel.h"

namespace
{
    /** A cell's text and, for a file that a removal could not change, a
        second line in red under it that says why; the tooltip tells the
        whole story. */
    class EntryLabel final : public juce::Label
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
            setBorderSize (reason.isEmpty() ? juce::BorderSize<int> (1, 5, 1, 5) : juce::BorderSize<int> (4, 5, 22, 5));
            repaint();
        }

        const juce::String& getReason() const noexcept { return reason; }

        void paint (juce::Graphics& g) override
        {
            juce::Label::paint (g);

            if (reason.isEmpty())
                return;

            g.setColour (juce::Colour (reasonColour));
            g.setFont (juce::Font (14.0f));
            g.drawText (reason, getLocalBounds().withTrimmedLeft (5).withTrimmedRight (5).withTrimmedBottom (4).removeFromBottom (18),
                        juce::Justification::centredLeft, true);
        }

        static constexpr juce::uint32 reasonColour = 0xffb00000;

    private:
        juce::String reason;
    };
}

static juce::String fileNameOf (const juce::String& path)
{
    // A path named directly may be relative; juce::File wants absolute ones.
    return juce::File::isAbsolutePath (path) ? juce::File (path).getFileName()
                                             : path.fromLastOccurrenceOf ("/", false, false);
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
    auto* label = dynamic_cast<EntryLabel*> (existingComponentToUpdate);

    // The table deletes a component it is handed back and not returned.
    if (label == nullptr)
        label = new EntryLabel();

    const auto& entries = ImageListModel::getInstance()->getEntries();

    if (juce::isPositiveAndBelow (rowNumber, (int) entries.size()))
    {
        const auto& entry = entries[(size_t) rowNumber];

        if (columnId == descriptionColumnId)
            label->setText (entry.description, juce::dontSendNotification);
        else if (columnId == filenameColumnId)
            label->setText (fileNameOf (entry.path), juce::dontSendNotification);

        // The reason goes under the description; both cells explain it.
        label->setReason (columnId == descriptionColumnId && entry.reason.isNotEmpty() ? reasonLineFor (entry) : juce::String());
        label->setTooltip (entry.reason.isEmpty() ? juce::String()
                                                  : "Not changed (" + entry.reason + "): " + entry.reasonDetail);
    }

    return label;
}
