#pragma once

#include "ImageListModel.h"

#include <optional>
#include <vector>

/** Which of the model's entries the table shows, and in what order: row
    indices over the entries, sorted by a column and kept to those that
    match a filter text and, when texts are chosen, to the files of those
    texts. Holds indices only, never copies of the entries. */
class EntryView
{
public:
    enum class SortColumn { none, fileName, folder, description };

    /** SortColumn::none keeps the list's own order. */
    void setSort (SortColumn column, bool forwards);
    SortColumn getSortColumn() const noexcept { return sortColumn; }
    bool isSortedForwards() const noexcept { return forwards; }

    /** Case-insensitive; matched against the file name, its folder and the
        description. Empty matches everything. */
    void setFilterText (const juce::String& text);
    const juce::String& getFilterText() const noexcept { return filterText; }

    /** Only the entries at these indices are shown; nullopt (the default)
        shows every entry. */
    void setOnlyEntries (std::optional<std::vector<size_t>> entryIndices);
    bool isLimitedToEntries() const noexcept { return onlyEntries.has_value(); }

    /** Computes the rows for the entries with the current sort and filters.
        Call again whenever the entries change. */
    void update (const std::vector<ImageListModel::Entry>& entries);

    int getNumRows() const noexcept { return (int) rows.size(); }

    /** The entry shown at a row; -1 for a row out of range. */
    int entryAt (int row) const noexcept;

    /** The row that shows an entry; -1 when it is not shown. */
    int rowOf (size_t entryIndex) const noexcept;

    const std::vector<size_t>& getRows() const noexcept { return rows; }

    /** The part of a path that the file name column shows. */
    static juce::String fileNameOf (const juce::String& path);

    /** The part of a path that the folder column shows: the folder, without
        the last '/' (but for "/" itself). */
    static juce::String folderOf (const juce::String& path);

private:
    void sortByFileName (const std::vector<ImageListModel::Entry>&);
    void sortByFolder (const std::vector<ImageListModel::Entry>&);
    void sortByDescription (const std::vector<ImageListModel::Entry>&);

    template <typename Key>
    void sortRowsBy (const std::vector<Key>& keyOfEntry);

    SortColumn sortColumn = SortColumn::none;
    bool forwards = true;
    juce::String filterText;
    std::optional<std::vector<size_t>> onlyEntries;

    std::vector<size_t> rows;
    std::vector<int> rowOfEntry;
};
