/*
 * Checks the two ways of arranging a list of entries for review: DescriptionGroups gathers files
 * by text and kind, and EntryView filters and sorts rows. Both refer to entries by their index in
 * the vector they were given, so a result is read together with that same vector. A view's
 * settings are made first and take effect through update(). Most tests share the small library
 * below, whose positions and checks the expected values rely on.
 */
#include "imagelist/DescriptionGroups.h"
#include "imagelist/EntryView.h"
#include "imagelist/NaturalOrder.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace
{
    using Entry = ImageListModel::Entry;

    Entry entry (const char* path, const char* text, DescriptionKind kind = DescriptionKind::written, bool checked = true)
    {
        Entry e (path, text, {}, kind);
        e.checked = checked;
        return e;
    }

    /** A small library: one boilerplate text on most files, a text that is
        camera text for one maker and written for another, and notes. */
    std::vector<Entry> library()
    {
        // The order matters: tests name entries by position, such as 0, 2 and 5 for the OLYMPUS
        // text, and unsorted views show them in this order. Adding or moving an entry changes many
        // expected values.
        return {
            entry ("/p/2021/b.jpg", "OLYMPUS DIGITAL CAMERA", DescriptionKind::cameraText),
            entry ("/p/2021/a.jpg", "Grandma at the lake"),
            entry ("/p/2022/c.jpg", "OLYMPUS DIGITAL CAMERA", DescriptionKind::cameraText, false),
            entry ("/p/2022/d10.jpg", "hdr", DescriptionKind::cameraText),
            entry ("/p/2022/d9.jpg", "hdr", DescriptionKind::written),
            entry ("/p/lake/e.jpg", "OLYMPUS DIGITAL CAMERA", DescriptionKind::cameraText),
            entry ("/p/lake/f.jpg", "   ", DescriptionKind::blank, false),
        };
    }

    /** The list as a scan publishes it: equal texts share one string. */
    std::vector<Entry> withSharedTexts (std::vector<Entry> entries)
    {
        std::unordered_set<juce::String> texts;

        // insert returns the string already in the set when an equal one is there, so later
        // entries take over the first one's text. juce::String counts references, so the shared
        // characters outlive the set.
        for (auto& e : entries)
            e.description = *texts.insert (e.description).first;

        return entries;
    }

    std::vector<juce::String> textsOf (const DescriptionGroups& groups)
    {
        std::vector<juce::String> texts;

        for (const auto& group : groups.getGroups())
            texts.push_back (group.text);

        return texts;
    }

    // Goes through the rows, not the entries, so the result reflects both what is hidden and how
    // the rows are sorted.
    std::vector<juce::String> namesShown (const EntryView& view, const std::vector<Entry>& entries)
    {
        std::vector<juce::String> names;

        for (auto index : view.getRows())
            names.push_back (EntryView::fileNameOf (entries[index].path));

        return names;
    }
}

TEST (DescriptionGroups, CountsFilesAndChecksOfEachTextAndKind)
{
    // Texts in strings of their own, and as a scan lists them, sharing one.
    for (const auto& entries : { library(), withSharedTexts (library()) })
    {
        const DescriptionGroups groups (entries);
        const auto& list = groups.getGroups();

        // There are four different texts, and "hdr" occurs as camera text and as written text,
        // which makes five groups.
        ASSERT_EQ (list.size(), 5u) << "the same text of two kinds is two groups";

        // Most files first; equal counts by text, then kind.
        EXPECT_EQ (list[0].text, "OLYMPUS DIGITAL CAMERA");
        EXPECT_EQ (list[0].files(), 3u);
        // Of the files at 0, 2 and 5, the one at 2 is unchecked; two of three gives the state
        // "some".
        EXPECT_EQ (list[0].checked, 2u);
        EXPECT_EQ (list[0].checkState(), DescriptionGroups::CheckState::some);
        EXPECT_EQ (list[0].entries, (std::vector<size_t> { 0, 2, 5 }));

        // These groups have one file each, so their places are decided by text and, for the two
        // "hdr" groups, by kind: camera text comes before written.
        struct Case { size_t group; const char* text; DescriptionKind kind; size_t files; DescriptionGroups::CheckState state; };
        const Case cases[] = {
            { 1, "   ", DescriptionKind::blank, 1, DescriptionGroups::CheckState::none },
            { 2, "Grandma at the lake", DescriptionKind::written, 1, DescriptionGroups::CheckState::all },
            { 3, "hdr", DescriptionKind::cameraText, 1, DescriptionGroups::CheckState::all },
            { 4, "hdr", DescriptionKind::written, 1, DescriptionGroups::CheckState::all },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.group);
            EXPECT_EQ (list[c.group].text, c.text);
            EXPECT_EQ (list[c.group].kind, c.kind);
            EXPECT_EQ (list[c.group].files(), c.files);
            EXPECT_EQ (list[c.group].checkState(), c.state);
        }

        // A group is looked up by text and kind together. "hdr" exists, but not as a blank text,
        // so the second lookup finds nothing and returns -1.
        EXPECT_EQ (groups.indexOf (list[4]), 4);
        EXPECT_EQ (groups.indexOf ({ "hdr", DescriptionKind::blank, {}, {}, 0 }), -1);
    }
}

TEST (DescriptionGroups, SortsByTextOrCountEitherWay)
{
    const auto entries = library();
    DescriptionGroups groups (entries, DescriptionGroups::Order::byText);
    // By character codes the capital O would come before the small h, and OLYMPUS would precede
    // hdr.
    EXPECT_EQ (textsOf (groups), (std::vector<juce::String> { "   ", "Grandma at the lake", "hdr", "hdr", "OLYMPUS DIGITAL CAMERA" }))
        << "case does not decide the order of texts";

    groups.sort (DescriptionGroups::Order::byText, false);
    EXPECT_EQ (textsOf (groups).front(), "OLYMPUS DIGITAL CAMERA");

    groups.sort (DescriptionGroups::Order::byCount, false);
    // Only the last place is checked, because the other four groups have equal counts.
    EXPECT_EQ (textsOf (groups).back(), "OLYMPUS DIGITAL CAMERA") << "fewest files first";

    // An empty list gives no groups, not one empty group.
    EXPECT_TRUE (DescriptionGroups (std::vector<Entry>()).getGroups().empty());
}

TEST (EntryView, FiltersByNameFolderOrTextIgnoringCase)
{
    const auto entries = library();

    struct Case { const char* filter; std::vector<juce::String> shown; };
    const Case cases[] = {
        { "", { "b.jpg", "a.jpg", "c.jpg", "d10.jpg", "d9.jpg", "e.jpg", "f.jpg" } },
        { "LAKE", { "a.jpg", "e.jpg", "f.jpg" } },           // a text, and a folder
        { "d1", { "d10.jpg" } },                             // a file name
        { "2022/", { "c.jpg", "d10.jpg", "d9.jpg" } },       // a folder
        { "olympus digital", { "b.jpg", "c.jpg", "e.jpg" } },
        { "nothing like it", {} },
    };

    // One view serves all cases in turn, so each update must also bring back rows that the filter
    // before it had hidden.
    EntryView view;

    for (const auto& c : cases)
    {
        view.setFilterText (c.filter);
        view.update (entries);
        EXPECT_EQ (namesShown (view, entries), c.shown) << c.filter;

        // Rows and entries map both ways; a hidden entry has no row.
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto row = view.rowOf (i);
            // For a hidden entry rowOf is negative and the comparison passes trivially; for a
            // shown one, going to its row and back has to lead to the same index.
            EXPECT_EQ (row >= 0 ? view.entryAt (row) : (int) i, (int) i);
        }
    }

    // The last filter matched nothing, so even row 0 is out of range here.
    EXPECT_EQ (view.entryAt (0), -1);
    EXPECT_EQ (view.entryAt (-1), -1);
}

TEST (EntryView, SortsByAColumnAndKeepsTheListOrderOnTies)
{
    const auto entries = library();
    EntryView view;

    struct Case { EntryView::SortColumn column; bool forwards; std::vector<juce::String> shown; };
    const Case cases[] = {
        { EntryView::SortColumn::none, true, { "b.jpg", "a.jpg", "c.jpg", "d10.jpg", "d9.jpg", "e.jpg", "f.jpg" } },
        // Natural order: d9 before d10.
        { EntryView::SortColumn::fileName, true, { "a.jpg", "b.jpg", "c.jpg", "d9.jpg", "d10.jpg", "e.jpg", "f.jpg" } },
        { EntryView::SortColumn::fileName, false, { "f.jpg", "e.jpg", "d10.jpg", "d9.jpg", "c.jpg", "b.jpg", "a.jpg" } },
        // Equal texts keep the list's order, both ways.
        { EntryView::SortColumn::description, true, { "f.jpg", "a.jpg", "d10.jpg", "d9.jpg", "b.jpg", "c.jpg", "e.jpg" } },
        { EntryView::SortColumn::description, false, { "b.jpg", "c.jpg", "e.jpg", "d10.jpg", "d9.jpg", "a.jpg", "f.jpg" } },
    };

    // A scanned list comes numbered by file name; it sorts the same.
    auto numbered = entries;
    NaturalOrder::numberByFileName (numbered);
    ASSERT_TRUE (NaturalOrder::isNumberedByFileName (numbered));
    // The plain list must lack numbers, or both rounds below would test the same path.
    ASSERT_FALSE (NaturalOrder::isNumberedByFileName (entries));

    // The view is used for both lists in turn, so nothing kept from sorting the first may
    // influence the second.
    for (const auto* list : std::initializer_list<const std::vector<Entry>*> { &entries, &numbered })
        for (const auto& c : cases)
        {
            view.setSort (c.column, c.forwards);
            view.update (*list);
            EXPECT_EQ (namesShown (view, *list), c.shown) << (int) c.column << " " << c.forwards << " numbered " << (list == &numbered);
        }

    // Texts that differ only in case, and numbers, sort as people read them.
    const std::vector<Entry> texts {
        entry ("/q/1.jpg", "lake 10"), entry ("/q/2.jpg", "Lake 9"), entry ("/q/3.jpg", "Alps"),
        entry ("/q/4.jpg", "lake 9"), entry ("/q/5.jpg", "alps"),
    };
    // "Alps" and "alps" are equal when sorted, as are "Lake 9" and "lake 9", so each pair stays in
    // list order. 9 comes before 10 because the digits are compared as a number.
    view.setSort (EntryView::SortColumn::description, true);
    view.update (texts);
    EXPECT_EQ (namesShown (view, texts), (std::vector<juce::String> { "3.jpg", "5.jpg", "2.jpg", "4.jpg", "1.jpg" }));
    view.setSort (EntryView::SortColumn::description, false);
    view.update (texts);
    // Not the forward result reversed, which would be 1, 4, 2, 5, 3: the direction turns the texts
    // round, while ties keep the order of the list.
    EXPECT_EQ (namesShown (view, texts), (std::vector<juce::String> { "1.jpg", "2.jpg", "4.jpg", "3.jpg", "5.jpg" }));
}

TEST (EntryView, ChosenEntriesNarrowTheRowsTogetherWithTheFilter)
{
    const auto entries = library();
    const DescriptionGroups groups (entries);
    EntryView view;

    // Hands over the indices 0, 2 and 5, which fit because the groups were built from the same
    // vector the view is updated with.
    view.setOnlyEntries (groups.getGroups()[0].entries); // OLYMPUS DIGITAL CAMERA
    view.update (entries);
    EXPECT_EQ (namesShown (view, entries), (std::vector<juce::String> { "b.jpg", "c.jpg", "e.jpg" }));

    view.setFilterText ("lake");
    view.update (entries);
    // The filter alone would also match a.jpg by its text and f.jpg by its folder, but neither is
    // among the chosen entries.
    EXPECT_EQ (namesShown (view, entries), (std::vector<juce::String> { "e.jpg" }));

    // Indices of a list that shrank since are left out, not read.
    view.setFilterText ({});
    // The list has seven entries, so 40 lies past its end, and only index 1 gives a row.
    view.setOnlyEntries (std::vector<size_t> { 1, 40 });
    view.update (entries);
    EXPECT_EQ (namesShown (view, entries), (std::vector<juce::String> { "a.jpg" }));

    // nullopt lifts the restriction, so with the filter cleared above all entries are shown again.
    view.setOnlyEntries (std::nullopt);
    view.update (entries);
    EXPECT_EQ (view.getNumRows(), (int) entries.size());
}
