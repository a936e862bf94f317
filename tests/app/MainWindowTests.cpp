/*
 * Opens the application's main window and checks its size and position on a first start, on a
 * later start and on a desktop without displays, then checks the calculation that turns saved text
 * into bounds. The window tests work through the process-wide settings: the fixture empties the
 * saved bounds, an open window writes its own there, and the next window starts from them.
 */
#include "support/TestSupport.h"

#include "app/MainComponent.h"
#include "app/NewProjectApplication.h"
#include "app/WindowPlacement.h"
#include "imagelist/ImageListModel.h"
#include "settings/AppProperties.h"

#include <gtest/gtest.h>

namespace
{
    /** The application's main window as a start makes it, with the
        settings of a fresh user. */
    class MainWindowTest : public testing::Test
    {
    protected:
        // The settings outlive a test, so bounds saved by an earlier one would otherwise decide
        // where this window opens.
        MainWindowTest() { AppProperties::getInstance()->setWindowBounds ({}); }

        ~MainWindowTest() override
        {
            ImageListModel::deleteInstance();
        }

        // The desktop hands out its displays as const; the cast lets a test empty the list. The
        // desktop is shared by the process, so such a test has to call refresh() before it ends.
        static juce::Displays& displays()
        {
            return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        }

        std::unique_ptr<NewProjectApplication::MainWindow> open()
        {
            return std::make_unique<NewProjectApplication::MainWindow> ("Lintwick");
        }

        NewProjectApplication application;
    };
}

TEST_F (MainWindowTest, FirstStartsCentredAt600By400AndReopensAsTheUserLeftIt)
{
    const auto screen = WindowPlacement::screenArea();

    {
        // The block destroys this window before the next one opens, so the second can know the
        // bounds only from the settings.
        auto window = open();
        ASSERT_NE (window->getContentComponent(), nullptr);
        EXPECT_EQ (window->getContentComponent()->getBounds().getWidth(), 600);
        EXPECT_EQ (window->getContentComponent()->getBounds().getHeight(), 400);
        EXPECT_EQ (window->getBounds().getCentre(), screen.getCentre());

        window->setBounds (30, 40, 700, 500);
        EXPECT_EQ (AppProperties::getInstance()->getWindowBounds(), "30 40 700 500");
    }

    auto window = open();
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (30, 40, 700, 500));
}

TEST_F (MainWindowTest, StartsWithoutAnyDisplayInformation)
{
    // What a display server can answer while it changes its screens: no
    // primary screen, no screen at all.
    displays().displays.clear();
    ASSERT_EQ (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr);

    auto window = open();
    // (1280 - 600) / 2 = 340 and (800 - 400) / 2 = 200.
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (340, 200, 600, 400)) << "centred in a default 1280 x 800 area";
    window = nullptr;

    displays().refresh();
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr);
}

TEST (WindowPlacement, SavedBoundsAreKeptWithinLimitsAndOnTheScreen)
{
    const auto screen = WindowPlacement::screenArea();
    const juce::Point<int> first { 600, 400 }, least { 400, 400 }, most { 2000, 2000 };

    struct Case { const char* saved; juce::Rectangle<int> expected; };

    // Text without four numbers gives the first size, centred. A size below the least is raised
    // with the top left corner kept, and bounds off the screen are moved to its nearest corner.
    // The last two cases need a screen of at least 700 x 500.
    const Case cases[] = {
        { "", screen.withSizeKeepingCentre (600, 400) },
        { "garbage", screen.withSizeKeepingCentre (600, 400) },
        { "1 2 3", screen.withSizeKeepingCentre (600, 400) },
        { "10 20 700 500", juce::Rectangle<int> (10, 20, 700, 500).constrainedWithin (screen) },
        { "10 20 100 100", juce::Rectangle<int> (10, 20, 400, 400).constrainedWithin (screen) },
        { "-5000 -5000 700 500", juce::Rectangle<int> (screen.getX(), screen.getY(), 700, 500) },
        { "99999 99999 700 500", juce::Rectangle<int> (screen.getRight() - 700, screen.getBottom() - 500, 700, 500) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (WindowPlacement::restored (c.saved, first, least, most), c.expected) << c.saved;

    EXPECT_EQ (WindowPlacement::toString ({ -3, 4, 500, 600 }), "-3 4 500 600");
}
