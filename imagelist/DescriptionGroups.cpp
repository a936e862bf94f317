/*
 * Gathers image list entries into groups that share a kind and a trimmed description, each with
 * the indices of its entries and a count of the checked ones. The constructor finds an entry's
 * group through two lookup tables that exist only while it runs, then sorts the groups. Sorting
 * moves the groups, so the positions held in those tables are valid only before it.
 */
#include "DescriptionGroups.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

DescriptionGroups::CheckState DescriptionGroups::Group::checkState() const noexcept
{
    // Tested first, so a group without entries reports none and not all.
    if (checked == 0)
        return CheckState::none;

    return checked == entries.size() ? CheckState::all : CheckState::some;
}

juce::String DescriptionGroups::groupTextOf (const juce::String& description, DescriptionKind kind)
{
    if (kind == DescriptionKind::blank)
        return description;

    // A view into the description's own buffer, so description must stay alive while it is used.
    // If nothing was trimmed, the same string is returned and no new one is built.
    const auto whole = std::string_view (description.toRawUTF8());
    const auto trimmed = DescriptionClassifier::trimmed (whole);
    return trimmed.size() == whole.size() ? description : juce::String::fromUTF8 (trimmed.data(), (int) trimmed.size());
}

DescriptionGroups::DescriptionGroups (const std::vector<ImageListModel::Entry>& entries, Order order, bool forwards,
                                      const std::vector<size_t>* onlyEntries)
{
    // One slot per kind: the same text is camera text for one maker and
    // written for another ("hdr"). A scan's entries share the storage of
    // equal texts, so a text is looked up by its storage first, and trimmed,
    // hashed and compared whole only once per storage.
    using Slots = std::array<int, 3>;
    std::unordered_map<juce::String, Slots> groupOfText;
    // The pointers lead into groupOfText, whose elements stay put when an unordered_map grows.
    // They are kept per kind because groupTextOf may give a different text for another kind.
    std::unordered_map<const char*, std::array<Slots*, 3>> slotsOfStorage;

    const auto addEntry = [&] (size_t i)
    {
        const auto& entry = entries[i];
        auto [known, isNewStorage] = slotsOfStorage.try_emplace (entry.description.toRawUTF8(), std::array<Slots*, 3> {});
        auto& slots = known->second[(size_t) entry.kind];
        juce::ignoreUnused (isNewStorage);

        if (slots == nullptr)
        {
            auto [slot, isNewText] = groupOfText.try_emplace (groupTextOf (entry.description, entry.kind));

            // -1 marks a kind that has no group for this text yet; 0 would be a real index.
            if (isNewText)
                slot->second.fill (-1);

            slots = &slot->second;
        }

        auto& index = (*slots)[(size_t) entry.kind];

        if (index < 0)
        {
            index = (int) groups.size();
            groups.push_back ({ groupTextOf (entry.description, entry.kind), entry.kind, entry.kindSource, {}, 0 });
        }

        auto& group = groups[(size_t) index];
        group.entries.push_back (i);
        group.checked += entry.checked ? 1 : 0;
    };

    if (onlyEntries != nullptr)
    {
        // Indices past the end of entries are skipped without notice.
        for (auto i : *onlyEntries)
            if (i < entries.size())
                addEntry (i);
    }
    else
    {
        for (size_t i = 0; i < entries.size(); ++i)
            addEntry (i);
    }

    sort (order, forwards);
}

void DescriptionGroups::sort (Order order, bool forwards)
{
    const auto byCount = [] (const Group& a, const Group& b)
    {
        // Larger groups come first when sorting forwards.
        return a.files() > b.files();
    };

    const auto byText = [] (const Group& a, const Group& b)
    {
        return a.text.compareIgnoreCase (b.text) < 0;
    };

    const auto before = [&] (const Group& a, const Group& b)
    {
        // Neither lambda captures anything, so both convert to one function pointer type and the
        // conditional can choose between them.
        const auto& first = order == Order::byCount ? byCount : byText;
        const auto& second = order == Order::byCount ? byText : byCount;

        if (first (a, b)) return true;
        if (first (b, a)) return false;
        if (second (a, b)) return true;
        if (second (b, a)) return false;
        // Texts that differ only in case, such as "Beach" and "beach", tie above when their counts
        // match. Exact text and then kind settle the order, so it does not depend on the input.
        return a.text < b.text || (a.text == b.text && a.kind < b.kind);
    };

    if (forwards)
        std::sort (groups.begin(), groups.end(), before);
    else
        std::sort (groups.begin(), groups.end(), [&] (const Group& a, const Group& b) { return before (b, a); });
}

// Compares with sameTextAs and gives the first match, or -1 if there is none. Positions change
// with every sort, so a result holds only until the next one.
int DescriptionGroups::indexOf (const Group& group) const noexcept
{
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].sameTextAs (group))
            return (int) i;

    return -1;
}
