#pragma once

#include "EntryView.h"
#include "ImageListModel.h"
#include "PathListDropComponent.h"

/** The two-column table ("Filename", "ImageDescription") of the images whose
    description is not empty. Paths handed to it start a scan of the image
    list model; it refreshes itself when the model tells its listeners. A
    file a removal could not change shows why under its description, and in
    a tooltip in full.

    A third column, "Folder", tells same-named files apart; it is hidden
    until the header's menu (a right click on it) shows it. The file name's
    tooltip has the full path; a sort by name puts equal names in folder
    order. The selected rows are drawn in the framework's highlight colour.

    Each row has a check box before its file name: only checked files are
    removed. The description cell says unobtrusively what kind of text it
    holds: a grey "camera text" tag, and a blank description as "(31
    blanks)" in grey. Rows are selected as in a file manager (click,
    Shift-click, Ctrl-click, arrows); Space toggles the selected rows' checks.

    A description takes one line, cut short with "…" (the tooltip has it
    whole). A click on a column's header sorts by it, a second one reverses
    the order; the rows shown can be narrowed by a filter text and to the
    files of some texts (see EntryView).

    Message thread only.
*/
class ImageListBox : public juce::TableListBox,
                     public qv::PathListDropComponent::ListBoxBridge
{
public:
    enum ColumnIds
    {
        filenameColumnId = 1,
        descriptionColumnId = 2,
        folderColumnId = 3 ///< hidden unless shown from the header's menu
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

    /** A text as one row shows it: on one line, cut short with "…" to fit
        the width. */
    static juce::String oneLineTextFor (const juce::String& text, const juce::Font& font, float width);

    /** The small grey tag after a description; empty for written ones. */
    static juce::String kindTagFor (const ImageListModel::Entry& entry);

    /** The tag as a cell this wide shows it: the whole tag when it takes
        at most a third of the width, else "camera text" alone (the places
        of the copies go to the tooltip), else nothing. */
    static juce::String kindTagFitting (const ImageListModel::Entry& entry, int cellWidth);

    /** The tag's font and the width it takes, frame included. */
    static juce::Font kindTagFont();
    static int kindTagWidth (const juce::String& tag);

    /** Shows or hides the Folder column, as its header's menu does. */
    void setFolderColumnShown (bool shouldShow);
    bool isFolderColumnShown() const;

    /** Hears the Folder column shown or hidden from the header's menu. */
    std::function<void (bool shown)> onFolderColumnShownChanged;

    /** Checks the selected rows, or unchecks them when all are checked. */
    void toggleSelectedChecks();

    /** Checks or unchecks every row shown; rows hidden by a filter keep
        their checks. */
    void setChecksOfShownRows (bool checked);

    /** Which entries are shown, and in what order. */
    const EntryView& getView() const noexcept { return view; }

    /** Filters the rows; the selected entries that stay shown stay selected. */
    void setFilterText (const juce::String& text);

    /** Shows only these entries (nullopt: all of them). */
    void setOnlyEntries (std::optional<std::vector<size_t>> entryIndices);

    /** The model's index of the entry at a row shown; -1 for none. */
    int entryAtRow (int row) const noexcept { return view.entryAt (row); }

    /** The entry the last selection change points at (-1 when none is
        selected). Message thread. */
    std::function<void (int entryIndex)> onSelectedEntryChanged;

    bool keyPressed (const juce::KeyPress& key) override;

    /** Shows the rows of the image list model; holds no data of its own. */
    class ListModel : public juce::TableListBoxModel
    {
    public:
        explicit ListModel (ImageListBox& owner) : table (owner) {}
        ~ListModel() override;

        int getNumRows() override;
        void paintRowBackground (juce::Graphics&, int rowNumber, int width, int height, bool rowIsSelected) override;
        void paintCell (juce::Graphics&, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
        juce::Component* refreshComponentForCell (int rowNumber, int columnId, bool isRowSelected,
                                                  juce::Component* existingComponentToUpdate) override;
        void sortOrderChanged (int newSortColumnId, bool isForwards) override;
        void selectedRowsChanged (int lastRowSelected) override;

    private:
        ImageListBox& table;
    };

private:
    class HeaderListener;

    /** Computes the rows again; with keepSelectedEntries the selection
        follows the entries to their new rows. */
    void refreshView (bool keepSelectedEntries);

    EntryView view;
    std::unique_ptr<ListModel> listModel;
    std::unique_ptr<HeaderListener> headerListener;
    int modelListenerToken = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageListBox)
};
