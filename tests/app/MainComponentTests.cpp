/*
 * Checks the main window's content as a user meets it: where the button and the drop target lie at
 * several sizes, what is painted, and when the button can be clicked. Layout and painting are read
 * straight from the component. The other tests fill the shared image list model, by scanning a
 * temporary folder or by hand, and run the message loop until the component has reacted, since
 * scans and clicks take effect only while that loop runs.
 */
#include "support/TestSupport.h"

#include "MainComponentFixture.h"
#include "app/ReviewPanel.h"

#include <gtest/gtest.h>

namespace
{
    class MainComponentTest : public MainComponentFixture
    {
    protected:
        juce::Component* dropTarget() { return &component->getDropComponent(); }
        juce::Button& button() { return component->getRemoveButton(); }

        // The listener is added before the paths, so the scan's notification cannot be missed. It
        // captures a local by reference and therefore has to go before this returns.
        void scanAndWait (const juce::File& folder)
        {
            int notifications = 0;
            const auto token = model().addListener ([&] (const ImageListModel*) { ++notifications; });
            component->getDropComponent().addPaths (juce::StringArray (folder.getFullPathName()));
            ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return notifications > 0; }));
            model().removeListener (token);
        }

    };
}

TEST_F (MainComponentTest, LaysOutTheButtonAndTheDropTarget)
{
    struct LayoutCase { int width, height; juce::Rectangle<int> buttonBounds, dropBounds; };

    // The button keeps its size and ends 9 pixels from the right edge: at width 600 it starts at
    // 411, and 411 + 180 = 591. The drop target gets what is left below 56 pixels, so 400 gives
    // 344; a height of 40 leaves it empty at the bottom edge instead of negative.
    const LayoutCase cases[] = {
        { 600, 400, { 411, 12, 180, 32 }, { 0, 56, 600, 344 } },
        { 400, 400, { 211, 12, 180, 32 }, { 0, 56, 400, 344 } },
        { 2000, 2000, { 1811, 12, 180, 32 }, { 0, 56, 2000, 1944 } },
        { 400, 40, { 211, 12, 180, 32 }, { 0, 40, 400, 0 } },
    };

    EXPECT_EQ (component->getBounds(), juce::Rectangle<int> (0, 0, 600, 400)) << "starts at 600 x 400";
    EXPECT_FALSE (component->getReviewPanel().showsTextsView()) << "the table has the whole drop target at first";
    EXPECT_FALSE (component->getReviewPanel().showsPreview());

    for (const auto& c : cases)
    {
        component->setSize (c.width, c.height);
        EXPECT_EQ (button().getBounds(), c.buttonBounds) << c.width << " x " << c.height;
        EXPECT_EQ (dropTarget()->getBounds(), c.dropBounds) << c.width << " x " << c.height;
    }
}

TEST_F (MainComponentTest, PaintsTheBlueBandAndUsesTheLightScheme)
{
    const auto snapshot = component->createComponentSnapshot (component->getLocalBounds());

    // The top 24 pixels hold the menu bar where there is no global one.
    EXPECT_EQ (snapshot.getPixelAt (5, 30), juce::Colour (0xff1e90ffu));
    // Row 50 is still above the drop target, which starts at row 56; row 100 lies inside it.
    EXPECT_EQ (snapshot.getPixelAt (5, 50), juce::Colour (0xff1e90ffu));
    EXPECT_EQ (snapshot.getPixelAt (300, 100), juce::Colours::white) << "the drop target's own background";

    auto& lookAndFeel = dynamic_cast<juce::LookAndFeel_V4&> (juce::LookAndFeel::getDefaultLookAndFeel());
    EXPECT_EQ (lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xffefefefu));

    EXPECT_EQ (button().getButtonText(), "Remove descriptions");
    EXPECT_EQ (aboutMenuItemTitle(), "About Lintwick...");
}

TEST_F (MainComponentTest, TheButtonIsEnabledExactlyWhileEntriesExist)
{
    TestSupport::TemporaryFolder temp;
    const auto described = temp / "with";
    const auto plain = temp / "without";
    ASSERT_TRUE (described.createDirectory() && plain.createDirectory());
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/long_description.jpg").copyFileTo (described.getChildFile ("a.jpg")));
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Canon_40D.jpg").copyFileTo (plain.getChildFile ("b.jpg")));

    EXPECT_FALSE (button().isEnabled());

    scanAndWait (plain);
    EXPECT_FALSE (button().isEnabled()) << "a scan that finds nothing";

    scanAndWait (described);
    EXPECT_TRUE (button().isEnabled());
    EXPECT_EQ (model().getEntries().size(), 1u);

    // triggerClick() only posts the click, so isRemoving() is still false right after it. Waiting
    // for the empty list as well keeps the wait from ending before the removal has begun.
    button().triggerClick();
    TestSupport::runMessageLoopUntil ([&] { return model().getEntries().empty() && ! component->isRemoving(); }, 10000);

    EXPECT_FALSE (button().isEnabled());
    EXPECT_TRUE (model().getEntries().empty());
    EXPECT_TRUE (TestSupport::exiv2CliDescription (described.getChildFile ("a.jpg")).isEmpty());
}

TEST_F (MainComponentTest, FailedFilesKeepTheButtonEnabled)
{
    // The path does not exist, so the removal must fail and the entry must stay.
    model().setEntries ({ { "/nonexistent/gone.jpg", "OLYMPUS DIGITAL CAMERA" } });
    model().notifyListeners();
    ASSERT_TRUE (button().isEnabled());

    button().triggerClick();
    TestSupport::runMessageLoopUntil ([&] { return component->getRemovalJob().getResults().size() == 1 && ! component->isRemoving(); }, 10000);

    EXPECT_EQ (model().getEntries().size(), 1u);
    EXPECT_TRUE (button().isEnabled());
}
