#pragma once

#include "ImageListModel.h"

#include <vector>

/** The list seen by text: each distinct description (with its kind) once,
    with how many files carry it and how many of those are checked.
    Descriptions are told apart as their kinds judge them: trimmed of spaces
    and NULs at both ends, so "SONY DSC" and "SONY DSC   " are one text; a
    blank one keeps its blanks, and so its count of them. Computed off the
    model's entries, which it does not copy; recomputed when they change. */
class DescriptionGroups
{
public:
    enum class CheckState { none, some, all };

    struct Group
    {
        juce::String text; ///< trimmed, unless blank
        DescriptionKind kind = DescriptionKind::written;
        KindSource source = KindSource::noRule; ///< the rule that gave its first file its kind
        std::vector<size_t> entries; ///< indices into the entries it was made from, in list order
        size_t checked = 0;

        size_t files() const noexcept { return entries.size(); }
        CheckState checkState() const noexcept;

        /** Tells a group apart from any other of the same list. */
        bool sameTextAs (const Group& other) const noexcept { return kind == other.kind && text == other.text; }
    };

    enum class Order
    {
        byCount, ///< most files first, then by text
        byText   ///< case-insensitive, then by count
    };

    DescriptionGroups() = default;

    /** Groups the entries (only those at the indices of onlyEntries, in
        ascending order, when given); the groups come in the given order. */
    explicit DescriptionGroups (const std::vector<ImageListModel::Entry>& entries,
                                Order order = Order::byCount, bool forwards = true,
                                const std::vector<size_t>* onlyEntries = nullptr);

    /** The text a group shows for a description: trimmed of spaces and
        NULs at both ends, unless it is blank. */
    static juce::String groupTextOf (const juce::String& description, DescriptionKind kind);

    /** Orders the groups again. */
    void sort (Order order, bool forwards);

    const std::vector<Group>& getGroups() const noexcept { return groups; }

    /** The index of the group with the same text and kind as the given one,
        or -1. */
    int indexOf (const Group& group) const noexcept;

private:
    std::vector<Group> groups;
};
