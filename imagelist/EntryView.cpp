#include "EntryView.h"

#include <algorithm>

void EntryView::setSort (SortColumn column, bool sortForwards)
{
    sortColumn = column;
    forwards = sortForwards;
}

void EntryView::setFilterText (const juce::String& text)
{
    filterText = text;
}

void EntryView::setOnlyEntries (std::optional<std::vector<size_t>> entryIndices)
{
    onlyEntries = std::move (entryIndices);
}

juce::String EntryView::fileNameOf (const juce::String& path)
{
    // A path named directly may be relative; only its last part counts.
    return path.fromLastOccurrenceOf ("/", false, false);
}

void EntryView::update (const std::vector<ImageListModel::Entry>& entries)
{
    rows.clear();

    if (onlyEntries.has_value())
    {
        for (auto index : *onlyEntries)
            if (index < entries.size())
                rows.push_back (index);

        std::sort (rows.begin(), rows.end());
        rows.erase (std::unique (rows.begin(), rows.end()), rows.end());
    }
    else
    {
        rows.resize (entries.size());

        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = i;
    }

    if (filterText.isNotEmpty())
    {
        // The path holds both the folder and the file name.
        rows.erase (std::remove_if (rows.begin(), rows.end(), [&] (size_t i)
                    {
                        return ! entries[i].path.containsIgnoreCase (filterText)
                            && ! entries[i].description.containsIgnoreCase (filterText);
                    }),
                    rows.end());
    }

    if (sortColumn != SortColumn::none)
    {
        // Keys made once; a comparison then costs no allocation. Ties keep
        // the list's order, so a sort reversed twice is the same sort.
        std::vector<juce::String> keys (entries.size());

        for (auto i : rows)
            keys[i] = sortColumn == SortColumn::fileName ? fileNameOf (entries[i].path) : entries[i].description;

        std::stable_sort (rows.begin(), rows.end(), [&] (size_t a, size_t b)
        {
            const auto order = keys[a].compareNatural (keys[b]);
            return forwards ? order < 0 : order > 0;
        });
    }

    rowOfEntry.assign (entries.size(), -1);

    for (size_t row = 0; row < rows.size(); ++row)
        rowOfEntry[rows[row]] = (int) row;
}

int EntryView::entryAt (int row) const noexcept
{
    return juce::isPositiveAndBelow (row, (int) rows.size()) ? (int) rows[(size_t) row] : -1;
}

int EntryView::rowOf (size_t entryIndex) const noexcept
{
    return entryIndex < rowOfEntry.size() ? rowOfEntry[entryIndex] : -1;
}
