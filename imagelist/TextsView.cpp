/*
 * Shows the image list's descriptions as table rows and turns row selection into a set of files
 * for a listener. Model changes, a new filter and a new sort order all lead to regroup(), which
 * rebuilds the groups, restores the selection and reports it when needed. The nested Rows model
 * paints from those groups and passes clicks back to the view. Checks and taught texts are written
 * to the shared ImageListModel, not to the groups, so row numbers and group pointers hold only
 * until the next regroup().
 */
#include "TextsView.h"

#include "EntryView.h"
#include "ImageListBox.h"

#include <algorithm>

namespace
{
    constexpr juce::uint32 greyText = 0xff808080;
    constexpr int checkColumnWidth = 28;
    constexpr int countColumnWidth = 64;
}

TextsView::TextsView()
    : juce::TableListBox ({}, nullptr)
{
    auto& columns = getHeader();
    const auto sortableFlags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::sortable;
    // Minimum and maximum equal the width, so this column cannot be resized; without the sortable
    // flag, a click on its header does not sort.
    columns.addColumn ({}, checkColumnId, checkColumnWidth, checkColumnWidth, checkColumnWidth, juce::TableHeaderComponent::visible);
    columns.addColumn (juce::translate ("Files"), countColumnId, countColumnWidth, 40, -1, sortableFlags);
    columns.addColumn (juce::translate ("Text"), textColumnId, 200, 60, -1, sortableFlags);

    // Most files first. JUCE's arrow points up for "forwards", so the count
    // column is sorted backwards: its arrow then points down, as the rows run.
    columns.setSortColumnId (countColumnId, false);

    setHeaderHeight (30);
    setRowHeight (26);
    setMultipleSelectionEnabled (true);
    setModel (&rowsModel);

    modelListenerToken = ImageListModel::getInstance()->addListener ([this] (const ImageListModel*) { regroup(); });
    // Fills the rows from what the model holds already. The defaults of order and forwards match
    // the header's sort set above.
    regroup();
}

TextsView::~TextsView()
{
    // Cleared first, so that nothing during teardown calls back into the owner.
    onSelectionChanged = nullptr;

    // The model may be gone already at shutdown; asking this way does not create a new one just to
    // leave it.
    if (auto* imageList = ImageListModel::getInstanceWithoutCreating())
        imageList->removeListener (modelListenerToken);

    // rowsModel is a member and is destroyed before the base class, which must not keep a pointer
    // to it.
    setModel (nullptr);
}

juce::String TextsView::withThousands (size_t number)
{
    auto digits = juce::String ((juce::uint64) number);

    // Works from the right, so the commas put in do not shift the places still to come: 1234567
    // becomes 1234,567 at i = 4, then 1,234,567 at i = 1. With three digits i starts at 0, so no
    // comma is added.
    for (auto i = digits.length() - 3; i > 0; i -= 3)
        digits = digits.substring (0, i) + "," + digits.substring (i);

    return digits;
}

void TextsView::resized()
{
    // The base class lays out the viewport first, since the visible row width read below depends
    // on it. At 500 pixels the text gets 500 - 28 - 64 = 408; below 152 it stays at its minimum of
    // 60.
    juce::TableListBox::resized();

    // The text takes what the check and the count leave of the visible width.
    getHeader().setColumnWidth (textColumnId, juce::jmax (60, getVisibleRowWidth() - checkColumnWidth - countColumnWidth));
}

// Rebuilds the groups from the model's entries, then finds the earlier selection again among the
// new rows. The chosen texts are copied out before groups is replaced, because the old row numbers
// mean nothing afterwards.
void TextsView::regroup()
{
    // The selected texts stay selected by their text, wherever they move.
    std::vector<DescriptionGroups::Group> chosen;
    const auto rows = getSelectedRows();

    for (int i = 0; i < rows.size(); ++i)
        if (juce::isPositiveAndBelow (rows[i], (int) groups.getGroups().size()))
            chosen.push_back ({ groups.getGroups()[(size_t) rows[i]].text, groups.getGroups()[(size_t) rows[i]].kind, {}, {}, 0 });

    const auto& entries = ImageListModel::getInstance()->getEntries();
    EntryView filtered;

    if (filterText.isNotEmpty())
    {
        filtered.setFilterText (filterText);
        filtered.update (entries); // unsorted: the rows come in list order
    }

    // A null pointer means no filter; a pointer to an empty list means a filter that kept no file,
    // which is a different case.
    groups = DescriptionGroups (entries, order, forwards, filterText.isNotEmpty() ? &filtered.getRows() : nullptr);

    // Both updateContent() and the reselection can change the selected rows. While this flag is
    // set selectedRowsChanged() stays silent, so listeners hear one final result instead of steps
    // in between.
    const juce::ScopedValueSetter<bool> quiet (regrouping, true);
    updateContent();

    juce::SparseSet<int> rowsToSelect;

    // A text that no longer has a row drops out of the selection. If all of them do, chosen is
    // still not empty, so the callback below runs with nullopt and the table returns to showing
    // every file.
    for (const auto& group : chosen)
        if (const auto row = groups.indexOf (group); row >= 0)
            rowsToSelect.addRange ({ row, row + 1 });

    setSelectedRows (rowsToSelect, juce::dontSendNotification);
    repaint();

    // With no text chosen before or now, the table shows every file already
    // and has been told of the change itself: telling it again would make it
    // filter and sort a large list twice.
    if (onSelectionChanged != nullptr && (! chosen.empty() || ! rowsToSelect.isEmpty()))
        onSelectionChanged (entriesOfSelectedTexts());
}

void TextsView::setFilterText (const juce::String& text)
{
    if (text == filterText)
        return;

    filterText = text;
    regroup();
}

std::optional<std::vector<size_t>> TextsView::entriesOfSelectedTexts() const
{
    const auto rows = getSelectedRows();

    if (rows.isEmpty())
        return std::nullopt;

    std::vector<size_t> entries;

    // Stale row numbers are skipped, so the result can be an empty vector, which unlike nullopt
    // means no files.
    for (int i = 0; i < rows.size(); ++i)
        if (juce::isPositiveAndBelow (rows[i], (int) groups.getGroups().size()))
        {
            const auto& files = groups.getGroups()[(size_t) rows[i]].entries;
            entries.insert (entries.end(), files.begin(), files.end());
        }

    // Files were appended group by group: groups holding 2, 5 and 3 give 2, 5, 3, which becomes 2,
    // 3, 5 in list order.
    std::sort (entries.begin(), entries.end());
    return entries;
}

// Treats the rows as one set: only when every group is fully checked are their files unchecked,
// otherwise all become checked. With one group fully and one partly checked, the first call checks
// both and the next unchecks both.
void TextsView::setChecksOfGroups (const std::vector<int>& rows)
{
    auto& imageList = *ImageListModel::getInstance();
    // One flag for each entry lets the callback below answer by index without searching the
    // groups.
    std::vector<char> inGroups (imageList.getEntries().size());
    auto allChecked = true;

    for (auto row : rows)
        if (juce::isPositiveAndBelow (row, (int) groups.getGroups().size()))
        {
            const auto& group = groups.getGroups()[(size_t) row];
            allChecked = allChecked && group.checkState() == DescriptionGroups::CheckState::all;

            // The index is tested because the groups may have been built from a longer list than
            // the model holds now.
            for (auto index : group.entries)
                if (index < inGroups.size())
                    inGroups[index] = 1;
        }

    // Files outside the rows get their own check back and so stay as they are; with no valid row,
    // nothing changes. The callback reads only the flags and allChecked, not groups, which a model
    // notification may replace.
    imageList.setChecks ([&] (size_t index, const ImageListModel::Entry& entry)
    {
        return inGroups[index] != 0 ? ! allChecked : entry.checked;
    });
}

void TextsView::toggleChecksOfRow (int row)
{
    setChecksOfGroups ({ row });
}

void TextsView::toggleChecksOfSelectedRows()
{
    std::vector<int> rows;
    const auto chosen = getSelectedRows();

    for (int i = 0; i < chosen.size(); ++i)
        rows.push_back (chosen[i]);

    setChecksOfGroups (rows);
}

bool TextsView::keyPressed (const juce::KeyPress& key)
{
    // Space is consumed even with no text selected, when it changes no check.
    if (key == juce::KeyPress::spaceKey)
    {
        toggleChecksOfSelectedRows();
        return true;
    }

    return juce::TableListBox::keyPressed (key);
}

// Returns null for a row outside the groups. The pointer leads into groups, so it must not be kept
// across a regroup().
const DescriptionGroups::Group* TextsView::groupAt (int row) const noexcept
{
    return juce::isPositiveAndBelow (row, (int) groups.getGroups().size()) ? &groups.getGroups()[(size_t) row] : nullptr;
}

juce::StringArray TextsView::textsForMenuAt (int row) const
{
    juce::StringArray texts;

    // A row outside the selection stands for itself alone, and the selection is ignored. Blank
    // descriptions are left out on both paths, so a menu on a blank row can end up with no texts.
    if (! isRowSelected (row))
    {
        if (const auto* group = groupAt (row); group != nullptr && group->kind != DescriptionKind::blank)
            texts.add (group->text);

        return texts;
    }

    const auto rows = getSelectedRows();

    for (int i = 0; i < rows.size(); ++i)
        if (const auto* group = groupAt (rows[i]); group != nullptr && group->kind != DescriptionKind::blank)
            texts.addIfNotAlreadyThere (group->text);

    return texts;
}

juce::PopupMenu TextsView::contextMenuForRow (int row)
{
    const auto& imageList = *ImageListModel::getInstance();
    const auto texts = textsForMenuAt (row);
    const auto usable = ! texts.isEmpty() && imageList.getCameraTextsProblem().isEmpty();

    // A tick where every text is taught that way already.
    const auto allTaught = [&] (std::optional<DescriptionKind> kind)
    {
        // all_of is true for an empty list, so the empty case is ruled out first or the items
        // would show ticks with no text to act on. If one text is taught as camera text and
        // another as written, neither item is ticked and the rules item stays enabled.
        return ! texts.isEmpty() && std::all_of (texts.begin(), texts.end(), [&] (const juce::String& text)
        {
            return imageList.getTaughtTexts().kindOf (text) == kind;
        });
    };

    juce::PopupMenu menu;
    menu.addItem (treatAsCameraTextItem, juce::translate ("Treat as Camera Text"), usable, allTaught (DescriptionKind::cameraText));
    menu.addItem (treatAsWrittenItem, juce::translate ("Treat as Written"), usable, allTaught (DescriptionKind::written));
    menu.addItem (useTheRulesItem, juce::translate ("Use the Rules Again"), usable && ! allTaught (std::nullopt));

    // A disabled line that only tells why the items above cannot be used.
    if (imageList.getCameraTextsProblem().isNotEmpty())
        menu.addItem (-1, juce::translate ("Your list of texts cannot be used:") + " " + imageList.getCameraTextsProblem(), false);

    return menu;
}

void TextsView::chooseMenuItem (int row, int itemId)
{
    // Looks the texts up at the time of the call, while the menu opened by a click uses those
    // captured when it opened.
    applyMenuItem (textsForMenuAt (row), itemId);
}

void TextsView::applyMenuItem (const juce::StringArray& texts, int itemId)
{
    const auto kind = itemId == treatAsCameraTextItem ? std::optional<DescriptionKind> (DescriptionKind::cameraText)
                    : itemId == treatAsWrittenItem    ? std::optional<DescriptionKind> (DescriptionKind::written)
                                                      : std::nullopt;

    // Any other ID also yields nullopt above, which would forget the taught choice, so unknown IDs
    // must stop here.
    if (itemId != treatAsCameraTextItem && itemId != treatAsWrittenItem && itemId != useTheRulesItem)
        return;

    ImageListModel::getInstance()->treatAs (texts, kind);
}

//==============================================================================
int TextsView::Rows::getNumRows()
{
    return (int) view.groups.getGroups().size();
}

void TextsView::Rows::paintRowBackground (juce::Graphics& g, int, int width, int height, bool rowIsSelected)
{
    // Mixes the list's background with four fifths light blue. Other rows get no fill, only the
    // line along the bottom.
    if (rowIsSelected)
        g.fillAll (view.findColour (juce::ListBox::backgroundColourId).interpolatedWith (juce::Colours::lightblue, 0.8f));

    g.setColour (juce::Colours::lightgrey);
    g.fillRect (0, height - 1, width, 1);
}

void TextsView::Rows::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    const auto* found = view.groupAt (rowNumber);

    if (found == nullptr)
        return;

    const auto& group = *found;
    const juce::Rectangle<int> cell (0, 0, width, height);

    // The box is drawn from the group's state and is not a child component; clicks on it arrive
    // through cellClicked().
    if (columnId == checkColumnId)
    {
        // A tick when all its files are checked, a dash when some are.
        const auto box = cell.withSizeKeepingCentre (14, 14).toFloat();
        g.setColour (juce::Colours::white);
        g.fillRoundedRectangle (box, 2.0f);
        g.setColour (juce::Colours::darkgrey);
        g.drawRoundedRectangle (box.reduced (0.5f), 2.0f, 1.0f);

        const auto state = group.checkState();

        if (state == DescriptionGroups::CheckState::all)
        {
            juce::Path tick;
            tick.startNewSubPath (box.getX() + 3.0f, box.getCentreY());
            tick.lineTo (box.getX() + 6.0f, box.getBottom() - 3.5f);
            tick.lineTo (box.getRight() - 3.0f, box.getY() + 3.0f);
            g.strokePath (tick, juce::PathStrokeType (2.0f));
        }
        else if (state == DescriptionGroups::CheckState::some)
        {
            // Leaves a dash 7 pixels wide and 2 high in the middle of the 14 pixel box.
            g.fillRect (box.reduced (3.5f, 6.0f));
        }

        return;
    }

    g.setFont (juce::Font (14.0f));

    if (columnId == countColumnId)
    {
        g.setColour (juce::Colours::black);
        g.drawText (withThousands (group.files()), cell.withTrimmedRight (8), juce::Justification::centredRight, false);
        return;
    }

    // A stand-alone entry with just text and kind, so that ImageListBox's helpers can word this
    // row.
    ImageListModel::Entry sample;
    sample.description = group.text;
    sample.kind = group.kind;

    auto area = cell.withTrimmedLeft (6).withTrimmedRight (4);
    const auto tag = ImageListBox::kindTagFitting (sample, area.getWidth());

    if (tag.isNotEmpty())
    {
        const juce::Font tagFont (12.0f);
        // Taking the tag off the right also shrinks area, so the description cannot run under it.
        // A tag 40 pixels wide takes 50, leaving 5 on each side.
        const auto tagArea = area.removeFromRight (tagFont.getStringWidth (tag) + 10).withSizeKeepingCentre (tagFont.getStringWidth (tag) + 10, 16);
        g.setColour (juce::Colour (greyText));
        g.drawRoundedRectangle (tagArea.toFloat().reduced (0.5f), 3.0f, 1.0f);
        g.setFont (tagFont);
        g.drawText (tag, tagArea, juce::Justification::centred, false);
        // The description below is measured with the current font, so the tag's smaller one must
        // not stay set.
        g.setFont (juce::Font (14.0f));
    }

    g.setColour (group.kind == DescriptionKind::blank ? juce::Colour (greyText) : juce::Colours::black);
    g.drawText (ImageListBox::oneLineTextFor (ImageListBox::descriptionTextFor (sample), g.getCurrentFont(), (float) area.getWidth() - 4.0f),
                area, juce::Justification::centredLeft, false);
}

juce::String TextsView::Rows::getCellTooltip (int rowNumber, int)
{
    const auto* group = view.groupAt (rowNumber);

    if (group == nullptr)
        return {};

    ImageListModel::Entry sample;
    sample.description = group->text;
    sample.kind = group->kind;
    // The trim removes the line break left over when either part is empty.
    return juce::StringArray { ImageListBox::descriptionTextFor (sample), DescriptionClassifier::originNote ({ group->kind, group->source }) }
        .joinIntoString ("\n").trim();
}

void TextsView::Rows::cellClicked (int rowNumber, int columnId, const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
    {
        // The texts as the menu opens: a scan may move the rows meanwhile.
        juce::Component::SafePointer<TextsView> safeView (&view);
        // The menu is asynchronous, so the view may be gone when the answer comes; the safe
        // pointer is then null. A result of 0 means the menu was dismissed.
        view.contextMenuForRow (rowNumber).showMenuAsync (juce::PopupMenu::Options().withMousePosition(),
                                                          [safeView, texts = view.textsForMenuAt (rowNumber)] (int chosen)
        {
            if (safeView != nullptr && chosen != 0)
                safeView->applyMenuItem (texts, chosen);
        });
        // Leaves before the check column is tested, so a right click there opens the menu without
        // toggling.
        return;
    }

    if (columnId == checkColumnId)
        view.toggleChecksOfRow (rowNumber);
}

void TextsView::Rows::sortOrderChanged (int newSortColumnId, bool isForwards)
{
    // Any column other than the text one sorts by count. A count header showing forwards gives
    // forwards = false here, so the fewest files come first.
    const auto byText = newSortColumnId == textColumnId;
    view.order = byText ? DescriptionGroups::Order::byText : DescriptionGroups::Order::byCount;

    // The groups' "forwards" for counts is most files first, which the
    // header shows as backwards (a downward arrow).
    view.forwards = byText ? isForwards : ! isForwards;
    view.regroup();
}

void TextsView::Rows::selectedRowsChanged (int)
{
    // Changes made inside regroup() are skipped, as it reports the selection itself once the rows
    // are final.
    if (! view.regrouping && view.onSelectionChanged != nullptr)
        view.onSelectionChanged (view.entriesOfSelectedTexts());
}
