#include "EntryView.h"

#include "NaturalOrder.h"

#include "safefile/NativePath.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

namespace
{
    bool isAscii (const juce::String& text)
    {
        for (auto* c = text.toRawUTF8(); *c != 0; ++c)
            if ((unsigned char) *c >= 0x80)
                return false;

        return true;
    }

    /** Whether the UTF-8 text holds the folded needle, ASCII letters in
        either case. A multi-byte character never holds an ASCII byte, so
        for an ASCII needle this is the same as a case-insensitive search. */
    bool holdsAscii (const char* text, const std::string& foldedNeedle)
    {
        const std::string_view haystack (text);
        return std::search (haystack.begin(), haystack.end(), foldedNeedle.begin(), foldedNeedle.end(),
                            [] (char a, char b) { return NaturalOrder::asciiLower (a) == b; }) != haystack.end();
    }
}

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
    // A path named directly may be relative; only its last part counts. The
    // entry keeps the name's bytes; people see U+FFFD where they are not UTF-8.
    return NativePath::forDisplay (path.fromLastOccurrenceOf ("/", false, false));
}

juce::String EntryView::folderOf (const juce::String& path)
{
    const auto slash = path.lastIndexOfChar ('/');
    return NativePath::forDisplay (slash > 0 ? path.substring (0, slash) : slash == 0 ? juce::String ("/") : juce::String());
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
        const auto asciiNeedle = isAscii (filterText) ? std::optional<std::string> (filterText.toLowerCase().toStdString())
                                                      : std::nullopt;
        const auto holdsFilter = [&] (const juce::String& text)
        {
            return asciiNeedle.has_value() ? holdsAscii (text.toRawUTF8(), *asciiNeedle)
                                           : text.containsIgnoreCase (filterText);
        };

        // Texts repeat over thousands of files, sharing their storage: each
        // is searched once.
        std::unordered_map<const char*, bool> textHoldsFilter;

        rows.erase (std::remove_if (rows.begin(), rows.end(), [&] (size_t i)
                    {
                        // The path holds both the folder and the file name.
                        if (holdsFilter (entries[i].path))
                            return false;

                        const auto& text = entries[i].description;
                        auto [known, isNew] = textHoldsFilter.try_emplace (text.toRawUTF8(), false);

                        if (isNew)
                            known->second = holdsFilter (text);

                        return ! known->second;
                    }),
                    rows.end());
    }

    if (sortColumn == SortColumn::fileName)
        sortByFileName (entries);
    else if (sortColumn == SortColumn::folder)
        sortByFolder (entries);
    else if (sortColumn == SortColumn::description)
        sortByDescription (entries);

    rowOfEntry.assign (entries.size(), -1);

    for (size_t row = 0; row < rows.size(); ++row)
        rowOfEntry[rows[row]] = (int) row;
}

void EntryView::sortByFileName (const std::vector<ImageListModel::Entry>& entries)
{
    // Equal names go by their folders; full ties keep the list's order,
    // either way. A scanned list comes numbered by name; any other is keyed here.
    if (NaturalOrder::isNumberedByFileName (entries))
    {
        std::vector<std::uint32_t> numbers (entries.size());

        for (auto i : rows)
            numbers[i] = entries[i].fileNameOrder;

        sortRowsBy (numbers);
        return;
    }

    std::vector<std::string> keys (entries.size());

    for (auto i : rows)
        keys[i] = NaturalOrder::fileNameThenFolderKeyOf (entries[i].path.toRawUTF8());

    sortRowsBy (keys);
}

void EntryView::sortByFolder (const std::vector<ImageListModel::Entry>& entries)
{
    std::vector<std::string> keys (entries.size());

    for (auto i : rows)
        keys[i] = NaturalOrder::folderThenFileNameKeyOf (entries[i].path.toRawUTF8());

    sortRowsBy (keys);
}

void EntryView::sortByDescription (const std::vector<ImageListModel::Entry>& entries)
{
    // A library repeats a few texts thousands of times, and a listed one
    // shares their storage: each distinct storage is keyed and ranked once,
    // and the rows are sorted by their text's rank.
    std::unordered_map<const char*, size_t> rankOfText;

    for (auto i : rows)
        rankOfText.emplace (entries[i].description.toRawUTF8(), 0);

    std::vector<std::pair<std::string, const char*>> keyedTexts;
    keyedTexts.reserve (rankOfText.size());

    for (const auto& [text, rank] : rankOfText)
        keyedTexts.emplace_back (NaturalOrder::keyOf (text), text);

    std::sort (keyedTexts.begin(), keyedTexts.end());

    // Equal keys ("Lake", "lake", or one text in two strings) share a rank: a tie.
    size_t rank = 0;

    for (size_t k = 0; k < keyedTexts.size(); ++k)
    {
        if (k > 0 && keyedTexts[k].first != keyedTexts[k - 1].first)
            ++rank;

        rankOfText[keyedTexts[k].second] = rank;
    }

    std::vector<size_t> ranks (entries.size());

    for (auto i : rows)
        ranks[i] = rankOfText[entries[i].description.toRawUTF8()];

    sortRowsBy (ranks);
}

template <typename Key>
void EntryView::sortRowsBy (const std::vector<Key>& keyOfEntry)
{
    // Stable either way: ties keep the list's order.
    if (forwards)
        std::stable_sort (rows.begin(), rows.end(), [&] (size_t a, size_t b) { return keyOfEntry[a] < keyOfEntry[b]; });
    else
        std::stable_sort (rows.begin(), rows.end(), [&] (size_t a, size_t b) { return keyOfEntry[b] < keyOfEntry[a]; });
}

int EntryView::entryAt (int row) const noexcept
{
    return juce::isPositiveAndBelow (row, (int) rows.size()) ? (int) rows[(size_t) row] : -1;
}

int EntryView::rowOf (size_t entryIndex) const noexcept
{
    return entryIndex < rowOfEntry.size() ? rowOfEntry[entryIndex] : -1;
}
