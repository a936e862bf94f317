#pragma once

#include "ImageListModel.h"
#include "PathListDropComponent.h"

/** The two-column table ("Filename", "ImageDescription") of the images whose
    description is not empty. Paths handed to it start a scan of the image
    list model; it refreshes itself when the model tells its listeners. A
    file a removal could not change shows why under its description, and in
    a tooltip in full.

    Message thread only.
*/
class ImageListBox : public juce::TableListBox,
                     public qv::PathListDropComponent::ListBoxBridge
{
public:
    enum ColumnIds
    {
        filenameColumnId = 1,
        descriptionColumnId = 2
    };

    ImageListBox();
    ~ImageListBox() override;

    void resized() override;

    juce::Component* getComponent() override;
    void updateList (const juce::StringArray& paths) override;

    /** The line a failed entry shows under its description. */
    static juce::String reasonLineFor (const ImageListModel::Entry& entry);

    /** Shows the rows of the image list model; holds no data of its own. */
    class ListModel : public juce::TableListBoxModel
    {
    public:
        ~ListModel() override;

        int getNumRows() override;
        void paintRowBackground (juce::Graphics&, int rowNumber, int width, int height, bool rowIsSelected) override;
        void paintCell (juce::Graphics&, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
        juce::Component* refreshComponentForCell (int rowNumber, int columnId, bool isRowSelected,
                                                  juce::Component* existingComponentToUpdate) override;
    };

private:
    std::unique_ptr<ListModel> listModel;
    int modelListenerToken = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageListBox)
};
