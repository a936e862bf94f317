#pragma once

#include "ImageListModel.h"
#include "PathListDropComponent.h"

/** The two-column table ("Filename", "ImageDescription") of the images whose
    description is not empty. Paths handed to it start a scan of the image
    list model; it refreshes itself when the model tells its listeners. A
    file a removal could not change shows why under its description, and in
    a tooltip in full.

    Each row has a check box before its file name: only checked files are
    removed. The description cell says unobtrusively what kind of text it
    holds: a grey "camera text" tag, and a blank description as "(31
    blanks)" in grey. Rows are selected as in a file manager (click,
    Shift-click, Ctrl-click, arrows); Space toggles the selected rows' checks.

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

    /** What the description cell shows: the description, or for a blank one
        its grey label. */
    static juce::String descriptionTextFor (const ImageListModel::Entry& entry);

    /** The small grey tag after a description; empty for written ones. */
    static juce::String kindTagFor (const ImageListModel::Entry& entry);

    /** Checks the selected rows, or unchecks them when all are checked. */
    void toggleSelectedChecks();

    bool keyPressed (const juce::KeyPress& key) override;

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
