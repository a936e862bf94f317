/*
 * Drives the image table as JUCE would, through its header, its table model and updateList, and
 * checks what a user would see in it. The rows come from a process-wide model, so a test either
 * fills that model and notifies, or hands over paths and runs the message loop until a scan's
 * listener call arrives. Each test declares its ModelScope before the table, so the table is
 * destroyed first and the model after it.
 */
#include "support/TestSupport.h"

#include "imagelist/ImageListBox.h"
#include "imagelist/ImageListModel.h"

#include <gtest/gtest.h>

namespace
{
    /** The table reads the process-wide model; each test starts and ends without one. */
    struct ModelScope
    {
        ~ModelScope() { ImageListModel::deleteInstance(); }

        ImageListModel& model() { return *ImageListModel::getInstance(); }
    };

    // A null or a component of another class gives the marker text, so a wrong cell fails the
    // comparison instead of crashing the test.
    juce::String textOf (juce::Component* component)
    {
        auto* label = dynamic_cast<juce::Label*> (component);
        return label != nullptr ? label->getText() : juce::String ("<not a label>");
    }
}

TEST (ImageListBox, ColumnsHeaderAndRowsHaveTheirFixedShape)
{
    ModelScope scope;
    ImageListBox table;

    auto& header = table.getHeader();
    ASSERT_EQ (header.getNumColumns (true), 2);
    EXPECT_EQ (header.getColumnName (1), "Filename");
    EXPECT_EQ (header.getColumnName (2), "ImageDescription");
    EXPECT_EQ (table.getHeaderHeight(), 30);
    EXPECT_EQ (table.getRowHeight(), 50);
    EXPECT_EQ (table.getName(), "");

    struct WidthCase { int tableWidth; int columnWidth; };

    // Each column gets half the table's width in whole pixels, so 601 gives 300, but not less than
    // 30: a width of 50 would give 25 and ends at 30.
    for (const auto& c : { WidthCase { 600, 300 }, WidthCase { 601, 300 }, WidthCase { 400, 200 }, WidthCase { 50, 30 } })
    {
        table.setSize (c.tableWidth, 300);
        EXPECT_EQ (header.getColumnWidth (1), c.columnWidth) << c.tableWidth;
        EXPECT_EQ (header.getColumnWidth (2), c.columnWidth) << c.tableWidth;
    }

    // A column the user dragged wider is halved again on the next resize.
    header.setColumnWidth (1, 500);
    // The loop left the table 50 wide, so this is a real change of size; JUCE does not call
    // resized() when the size stays the same.
    table.setSize (600, 300);
    EXPECT_EQ (header.getColumnWidth (1), 300);
}

TEST (ImageListBox, RowsFollowTheModelAfterEachNotification)
{
    ModelScope scope;
    ImageListBox table;
    table.setSize (600, 400);
    auto* cells = table.getModel();

    EXPECT_EQ (cells->getNumRows(), 0);

    // The second description is three spaces, which must reach the cell untrimmed.
    scope.model().setEntries ({ { "/a/b/c/My Photo.JPG", "OLYMPUS DIGITAL CAMERA" },
                                { "/x.tif", "   " } });
    scope.model().notifyListeners();

    EXPECT_EQ (cells->getNumRows(), 2);
    EXPECT_EQ (table.getNumRows(), 2);

    // Passing no existing component asks for a new one, which the caller owns. Column ids start at
    // 1, rows at 0.
    std::unique_ptr<juce::Component> name (cells->refreshComponentForCell (0, 1, false, nullptr));
    std::unique_ptr<juce::Component> text (cells->refreshComponentForCell (0, 2, false, nullptr));
    EXPECT_EQ (textOf (name.get()), "My Photo.JPG");
    EXPECT_EQ (textOf (text.get()), "OLYMPUS DIGITAL CAMERA");
    EXPECT_EQ (name->findColour (juce::Label::textColourId), juce::Colours::black);

    // A label handed back is updated in place, not replaced.
    auto* recycled = cells->refreshComponentForCell (1, 2, false, text.get());
    // The label stays owned by text, so the returned pointer is only compared and read. It showed
    // row 0 and must now show row 1.
    EXPECT_EQ (recycled, text.get());
    EXPECT_EQ (textOf (recycled), "   ");

    scope.model().clearEntries();
    scope.model().notifyListeners();
    EXPECT_EQ (table.getNumRows(), 0);
}

TEST (ImageListBox, RowsAreSeparatedByASilverLineAndTheSelectedOnesHighlighted)
{
    ModelScope scope;
    ImageListBox table;
    const auto highlight = dynamic_cast<juce::LookAndFeel_V4&> (table.getLookAndFeel()).getCurrentColourScheme()
                               .getUIColour (juce::LookAndFeel_V4::ColourScheme::highlightedFill);

    for (const bool selected : { false, true })
    {
        juce::Image row (juce::Image::RGB, 200, 50, true);
        juce::Graphics g (row);
        // A white ground tells pixels the row painter leaves alone from those it fills.
        g.fillAll (juce::Colours::white);
        table.getModel()->paintRowBackground (g, 0, 200, 50, selected);

        EXPECT_EQ (row.getPixelAt (100, 49), juce::Colours::silver) << selected;

        // The top, the middle and the last pixel row above the line, which lies at 49 in a row 50
        // high.
        for (const auto y : { 0, 25, 48 })
        {
            const auto pixel = row.getPixelAt (100, y);

            if (! selected)
            {
                EXPECT_EQ (pixel, juce::Colours::white) << y;
                continue;
            }

            // The highlight's hue, light enough for black text and the grey tag.
            EXPECT_NE (pixel, juce::Colours::white) << y;
            EXPECT_NEAR (pixel.getHue(), highlight.getHue(), 0.02f) << y;
            EXPECT_GT (pixel.getPerceivedBrightness(), 0.7f) << y;
        }
    }
}

TEST (ImageListBox, PathsHandedToTheTableStartAScan)
{
    ModelScope scope;
    ImageListBox table;
    bool notified = false;
    scope.model().addListener ([&] (const ImageListModel*) { notified = true; });

    const juce::File sample (juce::File (LINTWICK_CORPUS_DIR).getChildFile ("jpg/long_description.jpg"));
    table.updateList (juce::StringArray (sample.getFullPathName()));

    // The message loop has not run since updateList, so no result delivered through it can have
    // arrived.
    EXPECT_EQ (table.getNumRows(), 0) << "nothing changes before the scan ends";

    const auto end = juce::Time::getMillisecondCounter() + 10000;

    // Short slices let the loop end soon after the notification; the deadline turns a scan that
    // never reports into a failure below, not a hang.
    while (! notified && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    ASSERT_TRUE (notified);
    EXPECT_EQ (table.getNumRows(), 1);
}

TEST (ImageListBox, ADamagedDescriptionShowsEveryLetterAroundTheDamage)
{
    ModelScope scope;
    ImageListBox table;
    table.setSize (600, 400);

    // Latin-1 where UTF-8 belongs: read as UTF-8 it swallowed the " au" after it.
    TestSupport::TemporaryFolder temp;
    const auto file = temp / "caption.tif";
    // The byte e9 opens a three-byte UTF-8 sequence, but a space follows; e2 82 is such a sequence
    // cut off by the end of the text.
    const auto bytes = TestSupport::tiffWithDescription ("caf\xe9 au lait, \xe2\x82");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    int notifications = 0;
    scope.model().addListener ([&] (const ImageListModel*) { ++notifications; });
    table.updateList (juce::StringArray (file.getFullPathName()));
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return notifications == 1; }));
    ASSERT_EQ (table.getNumRows(), 1);

    std::unique_ptr<juce::Component> text (table.getModel()->refreshComponentForCell (0, 2, false, nullptr));
    // Each damaged spot becomes one U+FFFD, written here as ef bf bd: the lone e9 gives one, and
    // e2 82 together give one, not two.
    EXPECT_EQ (textOf (text.get()), juce::String (juce::CharPointer_UTF8 ("caf\xef\xbf\xbd au lait, \xef\xbf\xbd")));
}
