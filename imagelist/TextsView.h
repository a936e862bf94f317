#pragma once

#include "DescriptionGroups.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The list by text: one row for each distinct description, with a check
    box that checks or unchecks all its files (and shows when only some are
    checked), how many files carry it, the text on one line and its kind.
    Sorted by count, largest first; a click on a header sorts by that column.

    Selecting texts narrows the table to their files (onSelectionChanged);
    the filter narrows the texts to those of the files it keeps;
    selecting none shows every file. Space toggles the selected texts'
    checks. Follows the image list model by itself. Message thread only.
*/
class TextsView : public juce::TableListBox
{
public:
    enum ColumnIds
    {
        checkColumnId = 1,
        countColumnId = 2,
        textColumnId = 3
    };

    TextsView();
    ~TextsView() override;

    const DescriptionGroups& getGroups() const noexcept { return groups; }

    /** The files of the selected texts, in list order, or nullopt when no
        text is selected. */
    std::optional<std::vector<size_t>> entriesOfSelectedTexts() const;

    /** Hears entriesOfSelectedTexts() each time the selection or the files
        of the selected texts change. */
    std::function<void (std::optional<std::vector<size_t>>)> onSelectionChanged;

    /** Groups only the files the filter keeps (see EntryView); empty
        keeps them all. */
    void setFilterText (const juce::String& text);

    /** Checks every file of the text at the row, or unchecks them all when
        all are checked. */
    void toggleChecksOfRow (int row);

    /** The same for the selected rows together. */
    void toggleChecksOfSelectedRows();

    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    /** The context menu of the texts at the row: the row's text, or every
        selected text when the row is one of them. "Treat as Camera Text"
        and "Treat as Written" record the choice (ImageListModel::treatAs),
        ticked where it is taught already; "Use the Rules Again" forgets it. */
    juce::PopupMenu contextMenuForRow (int row);

    /** The menu's items, by ID; what choosing one does. */
    enum MenuItemIds
    {
        treatAsCameraTextItem = 1,
        treatAsWrittenItem,
        useTheRulesItem
    };

    void chooseMenuItem (int row, int itemId);

    /** 12345 as "12,345". */
    static juce::String withThousands (size_t number);

private:
    /** Draws the texts; holds no data of its own. */
    class Rows final : public juce::TableListBoxModel
    {
    public:
        explicit Rows (TextsView& owner) : view (owner) {}

        int getNumRows() override;
        void paintRowBackground (juce::Graphics&, int rowNumber, int width, int height, bool rowIsSelected) override;
        void paintCell (juce::Graphics&, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
        void cellClicked (int rowNumber, int columnId, const juce::MouseEvent&) override;
        void sortOrderChanged (int newSortColumnId, bool isForwards) override;
        void selectedRowsChanged (int lastRowSelected) override;
        juce::String getCellTooltip (int rowNumber, int columnId) override;

    private:
        TextsView& view;
    };

    const DescriptionGroups::Group* groupAt (int row) const noexcept;

    /** The texts a menu at the row acts on. */
    juce::StringArray textsForMenuAt (int row) const;
    void applyMenuItem (const juce::StringArray& texts, int itemId);

    void regroup();
    void setChecksOfGroups (const std::vector<int>& rows);

    DescriptionGroups groups;
    juce::String filterText;
    DescriptionGroups::Order order = DescriptionGroups::Order::byCount;
    bool forwards = true;
    int modelListenerToken = 0;
    bool regrouping = false;
    Rows rowsModel { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextsView)
};
