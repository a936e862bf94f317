/*
 * Drives the review panel of a real main component and reads back what its table, texts view,
 * filter field and preview show. The fixture puts five made-up entries into the shared list model,
 * so most expectations follow from that one list. A test then changes a selection, a header, the
 * filter or the model, and compares rows, checks, counts or bounds. Header, filter field and
 * button report their changes through the message loop, so the loop has to run before the result
 * is read. The PreviewLoader tests use no window and decode real files or refuse them.
 */
#include "support/TestSupport.h"

#include "MainComponentFixture.h"
#include "app/CommandIDs.h"
#include "app/ReviewPanel.h"
#include "app/WindowPlacement.h"
#include "settings/AppProperties.h"
#include "imagelist/ImageListBox.h"
#include "imagelist/PreviewLoader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using Entry = ImageListModel::Entry;

    /** The main component with a list of its own, wide enough to show the
        texts view and the preview. */
    class ReviewPanelTest : public MainComponentFixture
    {
    protected:
        // The entries' order matters to later expectations: index 0 is b.jpg, 1 a.jpg, 2 c.jpg, 3
        // e.jpg and 4 f.jpg, with only c.jpg unchecked. Neither names nor descriptions are in
        // sorted order, so a sort is visible as a change. The word "lake" matches index 1 by its
        // text and 3 and 4 by their folder.
        ReviewPanelTest()
        {
            component->setSize (1200, 700);
            panel().setPanesShown (true, true);
            // Scans are held before the path is added, since a scan begun by it could bring its
            // own result over the entries set below.
            ImageListModel::getInstance()->holdScans();                // no scan of...
            component->getDropComponent().addPaths ({ "/nowhere" }); // ...the path that shows the panel

            std::vector<Entry> entries;
            const auto add = [&] (const juce::String& path, const char* text, DescriptionKind kind, bool checked)
            {
                entries.emplace_back (path, text, MakerTags(), kind);
                // The constructor call takes no check state, so it is set on the entry just
                // appended.
                entries.back().checked = checked;
            };

            add ("/p/2021/b.jpg", "OLYMPUS DIGITAL CAMERA", DescriptionKind::cameraText, true);
            add ("/p/2021/a.jpg", "Grandma at the lake", DescriptionKind::written, true);
            add ("/p/2022/c.jpg", "OLYMPUS DIGITAL CAMERA", DescriptionKind::cameraText, false);
            add ("/p/lake/e.jpg", "OLYMPUS DIGITAL CAMERA", DescriptionKind::cameraText, true);
            add ("/p/lake/f.jpg", "   ", DescriptionKind::blank, true);
            // Each time these tests replace the list they notify the listeners themselves, before
            // any view is read.
            model().setEntries (std::move (entries));
            model().notifyListeners();
        }

        ReviewPanel& panel() { return component->getReviewPanel(); }
        ImageListBox& table() { return component->getImageListBox(); }
        TextsView& texts() { return panel().getTextsView(); }

        // The check marks in the model's order, whatever the table's sort or filter. That is how a
        // test can see that files outside the rows shown were left untouched.
        std::vector<bool> checks()
        {
            std::vector<bool> result;

            for (const auto& entry : model().getEntries())
                result.push_back (entry.checked);

            return result;
        }

        /** The file names in the table's rows, top to bottom. */
        std::vector<juce::String> namesShown()
        {
            std::vector<juce::String> names;

            // A row is a position in the sorted and filtered table, so it has to go through
            // entryAtRow to find its entry. With the filter "lake", row 1 is entry 3, e.jpg.
            for (int row = 0; row < table().getNumRows(); ++row)
                names.push_back (EntryView::fileNameOf (model().getEntries()[(size_t) table().entryAtRow (row)].path));

            return names;
        }

        // The index of a group, which the tests use as its row in the texts view, or -1 if no
        // group has this text. The comparison is exact, so three blanks and four blanks are
        // different texts. The order of the groups can change with a sort, so the row is looked up
        // anew rather than kept.
        int rowOfText (const juce::String& text)
        {
            const auto& groups = texts().getGroups().getGroups();

            for (size_t i = 0; i < groups.size(); ++i)
                if (groups[i].text == text)
                    return (int) i;

            return -1;
        }

        // Passing false makes the command run before this returns, so a test can read its effect
        // without running the message loop.
        bool invoke (juce::CommandID id) { return component->getCommandManager().invokeDirectly (id, false); }
    };

    /** How much a region of an image varies: 0 for one flat colour. */
    double varianceOf (const juce::Image& image)
    {
        // Computed as the mean of the squares less the square of the mean. Half the pixels at 0
        // and half at 1 give 0.5 - 0.25 = 0.25.
        double sum = 0, squares = 0;
        const auto n = (double) image.getWidth() * image.getHeight();

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto brightness = (double) image.getPixelAt (x, y).getBrightness();
                sum += brightness;
                squares += brightness * brightness;
            }

        // An image without pixels has n = 0 and counts as flat, which also avoids a division by
        // zero.
        return n > 0 ? squares / n - (sum / n) * (sum / n) : 0.0;
    }
}

// Both commands are toggles, so the test keeps track of what is shown: both panes at first, then
// neither, the texts view, both again, and at last the preview alone.
TEST_F (ReviewPanelTest, TheViewMenuShowsThePanesAndWidensTheWindowForThem)
{
    EXPECT_TRUE (texts().isVisible());
    EXPECT_TRUE (panel().getPreviewPane().isVisible());
    EXPECT_TRUE (panel().getFilterField().isVisible());
    // On whole pixels, less than x + 1 means at most x: neighbours may touch but not overlap.
    EXPECT_LT (texts().getRight(), table().getX() + 1);
    EXPECT_LT (table().getRight(), panel().getPreviewPane().getX() + 1);

    // Hidden, the table has the whole panel, whatever the width.
    EXPECT_TRUE (invoke (CommandIDs::showTextsView));
    EXPECT_TRUE (invoke (CommandIDs::showPreview));
    EXPECT_FALSE (texts().isVisible());
    EXPECT_FALSE (panel().getPreviewPane().isVisible());
    EXPECT_FALSE (panel().getFilterField().isVisible());
    EXPECT_EQ (table().getBounds(), panel().getLocalBounds());
    EXPECT_FALSE (AppProperties::getInstance()->showsTextsView()) << "remembered";

    // Shown again in a 600-px window: the window grows by the pane, the table keeps its width.
    component->setSize (600, 400);
    // Measured with both panes hidden, so this is the full width of the panel and the width that
    // showing a pane has to preserve.
    const auto tableWidth = table().getWidth();
    EXPECT_TRUE (invoke (CommandIDs::showTextsView));
    EXPECT_TRUE (texts().isVisible());
    // The pane's width depends on the window's width, so it is asked for at the width after
    // growing. The equation holds only if the window grew by exactly the pane it then lays out.
    EXPECT_EQ (component->getWidth(), 600 + ReviewPanel::textsViewWidthFor (component->getWidth()));
    EXPECT_EQ (table().getWidth(), tableWidth);
    EXPECT_TRUE (AppProperties::getInstance()->showsTextsView());

    EXPECT_TRUE (invoke (CommandIDs::showPreview));
    EXPECT_TRUE (panel().getPreviewPane().isVisible());
    const auto screenWidth = WindowPlacement::screenArea().getWidth();
    // With both panes the wanted width may be more than the screen has, so the expected width is
    // the smaller of the two.
    EXPECT_EQ (component->getWidth(), juce::jmin (screenWidth, ReviewPanel::widthForTable (tableWidth, true, true))) << "within the screen";
    // If the screen capped the growth, the table cannot keep its earlier width. It gets what the
    // two panes leave, which holds in either case.
    EXPECT_EQ (table().getWidth(), component->getWidth() - ReviewPanel::textsViewWidthFor (component->getWidth())
                                                        - ReviewPanel::previewWidthFor (component->getWidth()));

    // Without the texts view, Ctrl+F brings the filter field above the table.
    EXPECT_TRUE (invoke (CommandIDs::showTextsView));
    // The texts view has just been hidden by the toggle above, so the field has to appear in a
    // place of its own, with the table starting at or below its lower edge.
    EXPECT_TRUE (invoke (CommandIDs::findText));
    EXPECT_TRUE (panel().getFilterField().isVisible());
    EXPECT_GE (table().getY(), panel().getFilterField().getBottom());

    // Typed text keeps it there; emptied and left, it goes.
    panel().getFilterField().setText ("lake", true);
    // The callbacks are called directly, so the result does not depend on whether the test's
    // window can get the keyboard focus.
    panel().getFilterField().onFocusLost();
    EXPECT_TRUE (panel().getFilterField().isVisible());
    panel().getFilterField().onEscapeKey();
    EXPECT_FALSE (panel().getFilterField().isVisible());
    // Only the table's corner is compared here: the preview is still shown on the right, so the
    // table does not fill the panel.
    EXPECT_EQ (table().getBounds().getX(), 0);
    EXPECT_EQ (table().getY(), 0);
}

// Two things can narrow the table, a chosen text and the filter. Either one has to be announced by
// narrowingText, and a choice must not outlive the view it was made in.
TEST_F (ReviewPanelTest, EveryNarrowingIsSaidAndOneNoLongerShownIsDropped)
{
    EXPECT_TRUE (panel().narrowingText().isEmpty());
    EXPECT_FALSE (panel().getShowAllButton().isVisible());

    // A chosen text: said above the table, with the way back.
    texts().selectRow (rowOfText ("OLYMPUS DIGITAL CAMERA"));
    // The three files are b.jpg, c.jpg and e.jpg, which share this text. The total is the whole
    // list, not the rows shown.
    EXPECT_EQ (panel().narrowingText(), "3 of 5 shown");
    EXPECT_TRUE (panel().getShowAllButton().isVisible());
    EXPECT_GE (table().getY(), ReviewPanel::narrowingHeight);

    // triggerClick only posts the click, so the loop has to run before the button's effect can be
    // seen.
    panel().getShowAllButton().triggerClick();
    TestSupport::runMessageLoopFor (50);
    EXPECT_EQ (table().getNumRows(), 5);
    EXPECT_EQ (texts().getNumSelectedRows(), 0);
    EXPECT_TRUE (panel().narrowingText().isEmpty());

    // Hiding the texts view lets go of its choice.
    texts().selectRow (rowOfText ("Grandma at the lake"));
    // Selecting a row replaces the earlier choice, and this text belongs to a.jpg alone.
    EXPECT_EQ (table().getNumRows(), 1);
    EXPECT_TRUE (invoke (CommandIDs::showTextsView));
    EXPECT_EQ (table().getNumRows(), 5) << "a narrowing the window no longer shows";
    EXPECT_TRUE (panel().narrowingText().isEmpty());
    // Toggled back on, since the rest of the test reads the groups of the texts view under a
    // filter.
    EXPECT_TRUE (invoke (CommandIDs::showTextsView));

    // The filter narrows the texts view too, and is said the same way.
    panel().getFilterField().setText ("lake", true); // a.jpg by its text, e and f by their folder
    TestSupport::runMessageLoopFor (50);
    EXPECT_EQ (panel().narrowingText(), "3 of 5 shown");
    const auto& groups = texts().getGroups().getGroups();
    // The filter leaves a.jpg, e.jpg and f.jpg, whose texts all differ, so there are three groups
    // of one file each. Without the filter the camera text would count three files.
    ASSERT_EQ (groups.size(), 3u);

    for (const auto& group : groups)
        EXPECT_EQ (group.files(), 1u) << group.text;
}

// Camera texts that differ only in the blanks around them form one group, while texts made of
// blanks are kept apart by their length.
TEST_F (ReviewPanelTest, TextsAreGroupedAsTheirKindsJudgeThem)
{
    std::vector<Entry> entries;
    entries.emplace_back ("/p/1.jpg", "SONY DSC", MakerTags(), DescriptionKind::cameraText);
    entries.emplace_back ("/p/2.jpg", juce::String ("SONY DSC   ") + juce::String::charToString (0), MakerTags(), DescriptionKind::cameraText);
    entries.emplace_back ("/p/3.jpg", "  SONY DSC", MakerTags(), DescriptionKind::cameraText);
    entries.emplace_back ("/p/4.jpg", "   ", MakerTags(), DescriptionKind::blank);
    entries.emplace_back ("/p/5.jpg", "    ", MakerTags(), DescriptionKind::blank);
    model().setEntries (std::move (entries));
    model().notifyListeners();

    const auto& groups = texts().getGroups().getGroups();
    ASSERT_EQ (groups.size(), 3u) << "one SONY DSC, and each count of blanks";
    // The group goes by the text without its surrounding blanks, even though two of its three
    // files carry some.
    EXPECT_EQ (groups[0].text, "SONY DSC");
    EXPECT_EQ (groups[0].files(), 3u);
    // The two groups of blanks have one file each, so their order is left open and only their
    // presence is checked.
    EXPECT_EQ (rowOfText ("   ") >= 0 && rowOfText ("    ") >= 0, true);

    texts().selectRow (0);
    EXPECT_EQ (table().getNumRows(), 3);
}

// Follows the counts and check states of the groups through toggles in the texts view, the space
// key and a change made in the model. The steps build on each other, so each expected list of
// checks starts from the one before.
TEST_F (ReviewPanelTest, TextsComeWithTheirCountsAndTheirChecks)
{
    const auto& groups = texts().getGroups().getGroups();
    ASSERT_EQ (groups.size(), 3u);
    EXPECT_EQ (groups[0].text, "OLYMPUS DIGITAL CAMERA");
    EXPECT_EQ (groups[0].files(), 3u);
    // Of the three files with this text, b.jpg and e.jpg are checked and c.jpg is not.
    EXPECT_EQ (groups[0].checkState(), DescriptionGroups::CheckState::some);
    EXPECT_EQ (texts().getNumRows(), 3);
    // The samples cover one separator, two separators, and the largest number that needs none.
    EXPECT_EQ (TextsView::withThousands (5422), "5,422");
    EXPECT_EQ (TextsView::withThousands (1234567), "1,234,567");
    EXPECT_EQ (TextsView::withThousands (999), "999");

    // A partly checked text is checked whole, a whole one unchecked whole;
    // no other file changes.
    const auto olympus = rowOfText ("OLYMPUS DIGITAL CAMERA");
    texts().toggleChecksOfRow (olympus);
    // Only index 2 changes: 0 and 3 were checked already, and 1 and 4 have other texts.
    EXPECT_EQ (checks(), (std::vector<bool> { true, true, true, true, true }));
    EXPECT_EQ (texts().getGroups().getGroups()[(size_t) rowOfText ("OLYMPUS DIGITAL CAMERA")].checkState(), DescriptionGroups::CheckState::all);

    texts().toggleChecksOfRow (rowOfText ("OLYMPUS DIGITAL CAMERA"));
    // The group was checked as a whole, so its files 0, 2 and 3 are unchecked, while 1 and 4 keep
    // their checks.
    EXPECT_EQ (checks(), (std::vector<bool> { false, true, false, false, true }));

    // Space on the selected texts does the same.
    texts().selectRow (rowOfText ("Grandma at the lake"));
    // The only file with this text is a.jpg, which is checked at this point, so the key unchecks
    // index 1. Calling keyPressed directly needs no keyboard focus.
    EXPECT_TRUE (texts().keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (checks(), (std::vector<bool> { false, false, false, false, true }));

    // A click on a check box in the table shows in the texts view at once.
    texts().deselectAllRows();
    // setChecks asks the function for each entry's new check state, so the function has to return
    // the present one for an entry that is to stay as it is.
    model().setChecks ([] (size_t index, const Entry& e) { return index == 2 ? true : e.checked; });
    // Earlier steps unchecked the whole group, so c.jpg is now its single checked file. The count
    // is read without running the message loop, so the groups have to be up to date when setChecks
    // returns.
    EXPECT_EQ (texts().getGroups().getGroups()[(size_t) rowOfText ("OLYMPUS DIGITAL CAMERA")].checked, 1u);
}

TEST_F (ReviewPanelTest, TheTextsHeadersArrowSaysHowTheTextsRun)
{
    auto& header = texts().getHeader();
    // Reads the groups afresh on each call, since a new sort column or direction changes their
    // order.
    const auto counts = [&]
    {
        std::vector<size_t> files;

        for (const auto& group : texts().getGroups().getGroups())
            files.push_back (group.files());

        return files;
    };

    // Most files first, and JUCE's arrow for that is the backwards one.
    EXPECT_EQ (header.getSortColumnId(), TextsView::countColumnId);
    EXPECT_FALSE (header.isSortedForwards());
    const auto atFirst = counts();
    // Read backwards, the counts must not decrease, which means largest first: 3, 1, 1 passes.
    EXPECT_TRUE (std::is_sorted (atFirst.rbegin(), atFirst.rend())) << "largest first";
    // Equal counts would pass as sorted in both directions. The first and last have to differ for
    // the check above to prove anything.
    EXPECT_GT (atFirst.front(), atFirst.back());

    header.setSortColumnId (TextsView::countColumnId, true);
    TestSupport::runMessageLoopFor (50);
    const auto afterAClick = counts();
    EXPECT_TRUE (std::is_sorted (afterAClick.begin(), afterAClick.end())) << "the upward arrow: fewest first";
    EXPECT_LT (afterAClick.front(), afterAClick.back());

    header.setSortColumnId (TextsView::textColumnId, true);
    TestSupport::runMessageLoopFor (50);
    // A blank sorts before any letter, so the text made of blanks leads in ascending order.
    EXPECT_EQ (texts().getGroups().getGroups().front().text, "   ");
}

// The table shows the union of the files of all chosen texts, in the list's order and not grouped
// by text.
TEST_F (ReviewPanelTest, SelectingTextsNarrowsTheTableToTheirFiles)
{
    EXPECT_EQ (table().getNumRows(), 5);

    texts().selectRow (rowOfText ("OLYMPUS DIGITAL CAMERA"));
    EXPECT_EQ (namesShown(), (std::vector<juce::String> { "b.jpg", "c.jpg", "e.jpg" }));

    // The last argument keeps the earlier selection, so this row is added to it and f.jpg joins
    // the three files already shown.
    texts().selectRow (rowOfText ("   "), false, false);
    EXPECT_EQ (namesShown(), (std::vector<juce::String> { "b.jpg", "c.jpg", "e.jpg", "f.jpg" }));

    // A check change keeps the choice and its rows.
    texts().toggleChecksOfRow (rowOfText ("   "));
    // Toggling changes a group's check state. If the refresh that follows dropped the selection,
    // the table would fall back to all five files.
    EXPECT_EQ (texts().getNumSelectedRows(), 2);
    EXPECT_EQ (table().getNumRows(), 4);

    texts().deselectAllRows();
    EXPECT_EQ (table().getNumRows(), 5) << "no text chosen: every file";
}

// A row number means another file after each sort, so the table has to carry its selection over by
// file.
TEST_F (ReviewPanelTest, HeaderSortsTheTableAndTheSelectionFollowsItsFile)
{
    // Before any sort the rows follow the list, so row 0 is entry 0.
    table().selectRow (0); // b.jpg
    auto& header = table().getHeader();

    // The header tells the table of a new order asynchronously, as after a click.
    const auto sortBy = [&] (int column, bool forwards)
    {
        header.setSortColumnId (column, forwards);
        TestSupport::runMessageLoopFor (50);
    };

    sortBy (ImageListBox::filenameColumnId, true);
    EXPECT_EQ (namesShown(), (std::vector<juce::String> { "a.jpg", "b.jpg", "c.jpg", "e.jpg", "f.jpg" }));
    EXPECT_EQ (table().getSelectedRow(), 1) << "b.jpg is still the one selected";

    sortBy (ImageListBox::filenameColumnId, false);
    EXPECT_EQ (namesShown(), (std::vector<juce::String> { "f.jpg", "e.jpg", "c.jpg", "b.jpg", "a.jpg" }));

    sortBy (ImageListBox::descriptionColumnId, true);
    // The blanks of f.jpg come first, then "Grandma at the lake". The other three files share one
    // text, so their order among themselves is not checked.
    EXPECT_EQ (namesShown().front(), "f.jpg");
    EXPECT_EQ (namesShown()[1], "a.jpg");

    // The order stays when the list changes under it.
    model().setChecks ([] (size_t, const Entry&) { return true; });
    EXPECT_EQ (namesShown()[1], "a.jpg");
}

// What the filter hides must keep its checks, so each step compares the checks of all five files
// and not just of the rows shown.
TEST_F (ReviewPanelTest, CheckAllUncheckAllAndSpaceActOnTheRowsShown)
{
    panel().getFilterField().setText ("lake", true); // a.jpg by its text, e and f by their folder
    TestSupport::runMessageLoopFor (50);             // the field tells of its change asynchronously
    EXPECT_EQ (namesShown(), (std::vector<juce::String> { "a.jpg", "e.jpg", "f.jpg" }));

    EXPECT_TRUE (invoke (CommandIDs::uncheckAll));
    // The rows shown are entries 1, 3 and 4. Entry 0 is hidden and stays checked, and entry 2 was
    // unchecked from the start.
    EXPECT_EQ (checks(), (std::vector<bool> { true, false, false, false, false }));

    table().selectRow (1); // e.jpg
    EXPECT_TRUE (table().keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    // Row 1 of the filtered table is entry 3. Acting on the row number as if it were an index
    // would have changed entry 1 instead.
    EXPECT_EQ (checks(), (std::vector<bool> { true, false, false, true, false }));

    // With the filter emptied, all files are rows again, so the next command reaches each of them.
    panel().getFilterField().setText ("", true);
    TestSupport::runMessageLoopFor (50);
    EXPECT_EQ (table().getNumRows(), 5);
    EXPECT_TRUE (invoke (CommandIDs::checkAll));
    EXPECT_EQ (checks(), (std::vector<bool> (5, true)));
}

// Covers the two halves of a description cell: the text cut to one line, and the kind's tag, which
// has to stay clear of the scroll bar.
TEST_F (ReviewPanelTest, ARowShowsItsDescriptionOnOneLineAndItsTagInSight)
{
    const juce::Font font (15.0f);
    const juce::String twoLines ("The first line of a caption\nand a second line that is long enough to be cut");

    const auto shown = ImageListBox::oneLineTextFor (twoLines, font, 150.0f);
    EXPECT_FALSE (shown.containsAnyOf ("\r\n"));
    EXPECT_TRUE (shown.endsWith (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6")))) << shown;
    // The width is measured with the cut mark included, so the mark has to fit within the limit as
    // well.
    EXPECT_LE (font.getStringWidthFloat (shown), 150.0f);
    EXPECT_TRUE (shown.startsWith ("The first line"));
    // A text that fits comes back unchanged, without a cut mark.
    EXPECT_EQ (ImageListBox::oneLineTextFor ("short", font, 150.0f), "short");

    // Enough camera texts for a scroll bar: the tag at the description's
    // right end is drawn left of it, where it can be seen.
    std::vector<Entry> many;

    for (int i = 0; i < 60; ++i)
        many.emplace_back ("/p/" + juce::String (i) + ".jpg", "OLYMPUS DIGITAL CAMERA", MakerTags(), DescriptionKind::cameraText);

    model().setEntries (std::move (many));
    model().notifyListeners();
    // The bounds are set on the table directly, so its size does not depend on how the panel lays
    // it out. Sixty rows have to be higher than 400 px for a scroll bar to appear.
    table().setBounds (0, 0, 600, 400);
    table().updateContent();

    auto* cell = table().getCellComponent (ImageListBox::descriptionColumnId, 0);
    ASSERT_NE (cell, nullptr);
    // Turns the right edge of the visible row into the cell's own coordinates. If rows are visible
    // up to x = 590 and the cell starts at 250, its pixels from 340 on are covered.
    const auto visibleRight = table().getVisibleRowWidth() - table().getLocalPoint (cell, juce::Point<int>()).x;
    // Without an overlap the check for hidden pixels would have nothing to find, so the test stops
    // here if there is none.
    ASSERT_LT (visibleRight, cell->getWidth()) << "the scroll bar covers the cell's right end";

    juce::Image image (juce::Image::ARGB, cell->getWidth(), cell->getHeight(), true);
    {
        juce::Graphics g (image);
        // The cell is painted alone into an image of its full size, so the part that the scroll
        // bar covers on screen can be examined too.
        cell->paintEntireComponent (g, false);
    }

    // Tag pixels are recognised by colour: mostly opaque, red equal to green, and between 64 and
    // 200. A grey of 120 counts, while near-black and near-white pixels do not.
    int tagPixels = 0, hiddenTagPixels = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getAlpha() > 128 && p.getRed() == p.getGreen() && p.getRed() > 64 && p.getRed() < 200)
            {
                ++tagPixels;
                hiddenTagPixels += x >= visibleRight ? 1 : 0;
            }

    // Finding no hidden pixel proves something only if the tag was drawn and recognised at all.
    EXPECT_GT (tagPixels, 20);
    EXPECT_EQ (hiddenTagPixels, 0);
}

// Takes the preview through a photo, a file that is no picture, and no selection. The path and the
// description are there at once, while the picture arrives later and is announced by
// onPictureChanged.
TEST_F (ReviewPanelTest, SelectingARowShowsItsPhotoAndItsWholeDescription)
{
    const auto photo = TestSupport::corpusFolder().getChildFile ("jpg/Canon_PowerShot_S40.jpg");
    ASSERT_TRUE (photo.existsAsFile());
    TestSupport::TemporaryFolder temp;
    // The name ends in .jpg although the content is text, so the failure has to come from decoding
    // and not from the file's extension.
    const auto notAPicture = temp / "notes.jpg";
    ASSERT_TRUE (notAPicture.replaceWithText ("not a picture at all"));

    std::vector<Entry> entries;
    entries.emplace_back (photo.getFullPathName(), "line one\nline two\nline three");
    entries.emplace_back (notAPicture.getFullPathName(), "OLYMPUS DIGITAL CAMERA");
    // One copy has the entry's own text and the other a different one, so the label has to name
    // both a place that goes with the description and one that stays.
    entries.back().copies.copies = { { CaptionCopies::Place::xmpDescription, "x-default", "OLYMPUS DIGITAL CAMERA", true },
                                     { CaptionCopies::Place::iptcCaption, {}, "Our trip", false } };
    model().setEntries (std::move (entries));
    model().notifyListeners();

    auto& preview = panel().getPreviewPane();
    int pictures = 0;
    // Counts announcements rather than testing for a valid picture, because a file that cannot be
    // shown has to be announced as well.
    preview.onPictureChanged = [&] { ++pictures; };

    table().selectRow (0);
    EXPECT_EQ (preview.getPath(), photo.getFullPathName());
    EXPECT_EQ (preview.getDescriptionBox().getText(), "line one\nline two\nline three");
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return pictures == 1; }));
    ASSERT_TRUE (preview.getPicture().isValid());
    EXPECT_GT (varianceOf (preview.getPicture()), 0.001) << "a photo, not a flat area";
    EXPECT_TRUE (preview.getPictureNote().isEmpty());

    // Drawn where the pane shows its picture.
    preview.setSize (400, 500);
    // The region keeps 8 px clear on both sides of the 400 px pane: 8 + 384 = 392.
    const auto shot = preview.createComponentSnapshot ({ 8, 8, 384, 280 });
    EXPECT_GT (varianceOf (shot), 0.001);

    table().selectRow (1);
    // The count reaches 2 although there is no second picture: a failed load replaces the photo
    // with a note and is reported in the same way.
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return pictures == 2; }));
    EXPECT_FALSE (preview.getPicture().isValid());
    EXPECT_EQ (preview.getPictureNote(), "This file cannot be shown");

    // Where its caption sits: what goes with it, and what stays.
    const auto places = preview.getPlacesLabel().getText();
    EXPECT_TRUE (places.startsWith ("In Exif ImageDescription, XMP dc:description (x-default)")) << places;
    EXPECT_TRUE (places.contains ("IPTC Caption-Abstract")) << places;
    EXPECT_TRUE (places.contains ("Our trip")) << places;
    EXPECT_GT (preview.getPlacesLabel().getHeight(), 16) << "two lines, both in sight";

    // In a narrow pane the lines wrap, and every one of them stays in sight.
    preview.setSize (240, 500);
    const auto& label = preview.getPlacesLabel();
    juce::GlyphArrangement wrapped;
    // Lays the same text out again at the width inside the label's borders, which gives the height
    // that the wrapped lines really need.
    wrapped.addJustifiedText (label.getFont(), places, 0.0f, 0.0f, (float) (label.getWidth() - label.getBorderSize().getLeftAndRight()),
                              juce::Justification::topLeft);
    // The range 0 to -1 takes in all glyphs, so this compares the full wrapped height with the
    // room between the label's borders.
    EXPECT_GE ((float) (label.getHeight() - label.getBorderSize().getTopAndBottom()), wrapped.getBoundingBox (0, -1, true).getHeight());
    // The label may grow with its lines, but only as far as the top of the description box below
    // it.
    EXPECT_LE (label.getBottom(), preview.getDescriptionBox().getY());

    table().deselectAllRows();
    EXPECT_TRUE (preview.getPath().isEmpty());
}

TEST (PreviewLoader, PicksAPictureForEveryCorpusPhotoOrSaysItCannot)
{
    // Every JPEG sample decodes, through its preview or whole; none takes
    // more than the asked size.
    int shown = 0;

    for (const auto& file : TestSupport::corpusFiles())
    {
        if (! file.hasFileExtension ("jpg;jpeg"))
            continue;

        // The second argument limits the longer side. A photo that cannot be decoded gives an
        // invalid image and is passed over here, so the count after the loop guards against all of
        // them failing.
        const auto picture = PreviewLoader::pictureOf (file.getFullPathName(), 300);

        if (picture.isValid())
        {
            ++shown;
            EXPECT_LE (juce::jmax (picture.getWidth(), picture.getHeight()), 300) << file.getFullPathName();
        }
    }

    EXPECT_GT (shown, 20);
    EXPECT_FALSE (PreviewLoader::pictureOf ("/nonexistent/photo.jpg").isValid());
}

TEST (PreviewLoader, AFifoInAPhotosPlaceShowsNothingAndDoesNotWait)
{
    // Another program can put a FIFO where a listed photo was; opening it
    // to decode would wait for a writer that never comes.
    TestSupport::TemporaryFolder folder;
    const auto fifo = (folder / "photo.jpg").getFullPathName();
    ASSERT_EQ (::mkfifo (fifo.toRawUTF8(), 0600), 0);

    // The decoding needs a thread of its own, or a blocked open would hang the test before it
    // could measure anything. The future's destructor waits for that thread, so a reader still
    // blocked after the ten seconds has to be released. Opening the write end and closing it does
    // so, and O_NONBLOCK keeps that open from waiting itself.
    auto picture = std::async (std::launch::async, [fifo] { return PreviewLoader::pictureOf (fifo); });
    const auto answered = picture.wait_for (std::chrono::seconds (10)) == std::future_status::ready;

    // Lets a blocked reader go, so that the test ends either way.
    if (! answered)
        ::close (::open (fifo.toRawUTF8(), O_WRONLY | O_NONBLOCK));

    EXPECT_TRUE (answered);
    EXPECT_FALSE (picture.get().isValid());
}

// Requests are made faster than they can be answered, as when someone runs through the rows, and a
// superseded one must not reach the callback.
TEST (PreviewLoader, OnlyTheLatestRequestIsDelivered)
{
    const auto files = TestSupport::corpusFiles();
    std::vector<juce::String> delivered;
    PreviewLoader loader ([&] (const juce::String& path, const juce::Image&) { delivered.push_back (path); });

    juce::String last;

    for (const auto& file : files)
        if (file.hasFileExtension ("jpg"))
        {
            // The message loop does not run between the requests, so they follow one another
            // without a pause.
            loader.load (file.getFullPathName());
            last = file.getFullPathName();
        }

    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! delivered.empty(); }));
    // Waiting longer after the first delivery gives a late answer to an older request the chance
    // to show up and fail the test.
    TestSupport::runMessageLoopFor (300);
    EXPECT_EQ (delivered, std::vector<juce::String> { last });
}

TEST_F (ReviewPanelTest, SameNamedFilesAreToldApartByTheirFolders)
{
    std::vector<Entry> entries;

    // The folders are listed out of order, so that the sorted result below cannot come from the
    // list's own order.
    for (const auto* folder : { "/p/x", "/p/a", "/p/m" })
        entries.emplace_back (juce::String (folder) + "/33-type_error.jpg", "OLYMPUS DIGITAL CAMERA", MakerTags(), DescriptionKind::cameraText);

    model().setEntries (std::move (entries));
    model().notifyListeners();

    // Hidden at first: the two columns stay as they are.
    EXPECT_FALSE (table().isFolderColumnShown());
    EXPECT_EQ (table().getHeader().getNumColumns (true), 2);

    // A sort by name puts equal names in folder order.
    table().getHeader().setSortColumnId (ImageListBox::filenameColumnId, true);
    TestSupport::runMessageLoopFor (50);
    const auto folders = [&]
    {
        std::vector<juce::String> shown;

        for (int row = 0; row < table().getNumRows(); ++row)
            shown.push_back (EntryView::folderOf (model().getEntries()[(size_t) table().entryAtRow (row)].path));

        return shown;
    };
    EXPECT_EQ (folders(), (std::vector<juce::String> { "/p/a", "/p/m", "/p/x" }));

    // The name's tooltip has the whole path.
    auto* cells = table().getModel();
    // With no existing component passed in, the model makes a new one and the caller owns it,
    // hence the unique_ptr.
    std::unique_ptr<juce::Component> name (cells->refreshComponentForCell (0, ImageListBox::filenameColumnId, false, nullptr));
    // The cast to a reference throws if the cell is not a label, so a wrong type fails the test
    // instead of going unnoticed.
    EXPECT_EQ (dynamic_cast<juce::Label&> (*name).getTooltip(), "/p/a/33-type_error.jpg");

    // Shown as the header's menu shows it: remembered, and each row names its folder.
    table().getHeader().setColumnVisible (ImageListBox::folderColumnId, true);
    TestSupport::runMessageLoopFor (50); // the header tells of it asynchronously
    EXPECT_TRUE (table().isFolderColumnShown());
    EXPECT_TRUE (AppProperties::getInstance()->showsFolderColumn());
    // The argument true counts visible columns only, which is why the same call gave 2 before.
    EXPECT_EQ (table().getHeader().getNumColumns (true), 3);
    std::unique_ptr<juce::Component> folder (cells->refreshComponentForCell (0, ImageListBox::folderColumnId, false, nullptr));
    // The sort by name is still in force, so row 0 is the file in /p/a.
    EXPECT_EQ (dynamic_cast<juce::Label&> (*folder).getText(), "/p/a");

    table().getHeader().setSortColumnId (ImageListBox::folderColumnId, false);
    TestSupport::runMessageLoopFor (50);
    EXPECT_EQ (folders(), (std::vector<juce::String> { "/p/x", "/p/m", "/p/a" }));

    table().getHeader().setColumnVisible (ImageListBox::folderColumnId, false);
    TestSupport::runMessageLoopFor (50);
    EXPECT_FALSE (AppProperties::getInstance()->showsFolderColumn());
}

// The tag has three forms: whole with the copies, the kind alone, and none. The cell's width
// decides which one is used.
TEST_F (ReviewPanelTest, AKindTagNeverTakesMoreThanAThirdOfItsCell)
{
    Entry entry ("/p/1.jpg", "OLYMPUS DIGITAL CAMERA", MakerTags(), DescriptionKind::cameraText);
    entry.copies.copies = { { CaptionCopies::Place::xmpDescription, "x-default", "OLYMPUS DIGITAL CAMERA", true },
                            { CaptionCopies::Place::iptcCaption, {}, "OLYMPUS DIGITAL CAMERA", true } };
    const auto whole = ImageListBox::kindTagFor (entry);
    ASSERT_TRUE (whole.contains ("also in")) << whole;

    for (const auto width : { 100, 200, 300, 400, 600, 900 })
    {
        const auto tag = ImageListBox::kindTagFitting (entry, width);
        if (tag.isNotEmpty())
        {
            // Multiplying the tag by three avoids rounding the cell's width down: a cell of 200 px
            // allows a tag of 66 px, since 198 fits and 201 does not.
            EXPECT_LE (ImageListBox::kindTagWidth (tag) * 3, width) << width;
        }

        EXPECT_TRUE (tag.isEmpty() || tag == whole || tag == "camera text") << width << ": " << tag;
    }

    // A third of the cell is 300 px here, 100 px in the next check and 33 px in the last, which is
    // too little even for the short form.
    EXPECT_EQ (ImageListBox::kindTagFitting (entry, 900), whole);
    EXPECT_EQ (ImageListBox::kindTagFitting (entry, 300), "camera text") << "the copies go to the tooltip";
    EXPECT_EQ (ImageListBox::kindTagFitting (entry, 100), "");

    // The tooltip names the copies whatever the tag shows.
    std::vector<Entry> entries { entry };
    model().setEntries (std::move (entries));
    model().notifyListeners();
    std::unique_ptr<juce::Component> description (table().getModel()->refreshComponentForCell (0, ImageListBox::descriptionColumnId, false, nullptr));
    EXPECT_TRUE (dynamic_cast<juce::Label&> (*description).getTooltip().contains ("also in XMP")) << dynamic_cast<juce::Label&> (*description).getTooltip();
}
