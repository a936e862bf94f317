#include "ImageListBox.h"

#include "ImageListModel.h"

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
    auto* label = dynamic_cast<juce::Label*> (existingComponentToUpdate);

    if (label == nullptr)
    {
        // The table deletes a component it is handed back and not returned.
        label = new juce::Label();
        label->setColour (juce::Label::textColourId, juce::Colours::black);
    }

    const auto& entries = ImageListModel::getInstance()->getEntries();

    if (juce::isPositiveAndBelow (rowNumber, (int) entries.size()))
    {
        const auto entry = entries[(size_t) rowNumber];

        if (columnId == descriptionColumnId)
            label->setText (entry.description, juce::dontSendNotification);
        else if (columnId == filenameColumnId)
            label->setText (fileNameOf (entry.path), juce::dontSendNotification);
    }

    return label;
}
