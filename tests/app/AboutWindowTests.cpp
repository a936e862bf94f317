/*
 * Opens the About window through the menu handler, as a user would, then checks what it shows and
 * how it closes. The fixture's component is asked for the window each time, and a null answer
 * means that it has closed. Both tests run on real JUCE components, down to the pixels of a
 * rendered snapshot.
 */
#include "support/TestSupport.h"

#include "app/AboutComponent.h"
#include "app/CommandIDs.h"
#include "MainComponentFixture.h"
#include "ProductInfo.h"

#include <gtest/gtest.h>

namespace
{
    class AboutWindowTest : public MainComponentFixture
    {
    protected:
        qv::DocumentWindow* openFromMenu()
        {
            component->getCommands().menuItemSelected (CommandIDs::about, 0);
            return component->getAboutWindow();
        }

        // Looks at direct children only. A label that is absent gives a text such as "<missing
        // versionLabel>", so the failed comparison names it.
        juce::String labelText (juce::Component& content, const char* name)
        {
            for (auto* child : content.getChildren())
                if (child->getName() == name)
                    if (auto* label = dynamic_cast<juce::Label*> (child))
                        return label->getText();

            return "<missing " + juce::String (name) + ">";
        }

    };
}

TEST_F (AboutWindowTest, ShowsNameVersionCopyrightAndPicture)
{
    auto* window = openFromMenu();
    ASSERT_NE (window, nullptr);

    EXPECT_EQ (window->getName(), "About Lintwick");
    EXPECT_TRUE (window->isVisible());
    EXPECT_FALSE (window->isResizable());
    EXPECT_TRUE (window->escapeKeyTriggersCloseButton);
    EXPECT_EQ (window->getBackgroundColour(), juce::Colour (0xffefefefu));

    auto* content = window->getContentComponent();
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), 400);
    EXPECT_EQ (content->getHeight(), 350);

    EXPECT_EQ (labelText (*content, "appNameLabel"), "Lintwick");
    EXPECT_EQ (labelText (*content, "versionLabel"), "v" + juce::String (ProductInfo::version));
    EXPECT_TRUE (labelText (*content, "copyrightLabel").contains ("2026"));
    EXPECT_TRUE (labelText (*content, "copyrightLabel").contains ("the Lintwick developers"));

    const auto snapshot = content->createComponentSnapshot (content->getLocalBounds());
    // A point 5 pixels from the right and bottom edges shows the content's own background, which
    // differs from the window's colour checked above.
    EXPECT_EQ (snapshot.getPixelAt (395, 345), juce::Colour (0xfff3f3f8u));

    // The picture's black lines are drawn inside its rectangle, and nowhere else.
    int blackInside = 0, blackOutside = 0;
    const auto pictureArea = AboutComponent::pictureArea().toNearestInt();

    // Every second pixel in both directions is sampled, 120 rows of 200 points. Rows above 110 are
    // left out, so dark pixels there do not count as outside the picture.
    for (int y = 110; y < 350; y += 2)
        for (int x = 0; x < 400; x += 2)
            if (snapshot.getPixelAt (x, y).getBrightness() < 0.2f)
                ++(pictureArea.contains (x, y) ? blackInside : blackOutside);

    EXPECT_GT (blackInside, 200);
    EXPECT_EQ (blackOutside, 0);
}

TEST_F (AboutWindowTest, OpensOnceAndClosesByButtonOrPlainEscape)
{
    auto* first = openFromMenu();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (openFromMenu(), first) << "a second request brings the same window forward";

    // Moved off centre, so that the centring check below cannot pass on a remembered position.
    first->setTopLeftPosition (3, 3);

    // Escape with a modifier is not the close button.
    EXPECT_FALSE (first->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (component->getAboutWindow(), first);

    // The window is gone by the time the call returns: no message loop runs before the next check.
    EXPECT_TRUE (first->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (component->getAboutWindow(), nullptr);

    auto* second = openFromMenu();
    ASSERT_NE (second, nullptr);
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (second->getBounds().getCentreX(), screen.getCentreX(), 2) << "a new window is centred again";

    second->closeButtonPressed();
    EXPECT_EQ (component->getAboutWindow(), nullptr);

    // Quitting with the window open simply closes it.
    ASSERT_NE (openFromMenu(), nullptr);
    // Nothing is checked afterwards; the destruction itself, with the window still open, is the
    // test.
    component = nullptr;
}
