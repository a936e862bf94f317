/*
 * Calls the component's drag and drop callbacks directly, with no window or real drag, and checks
 * which lists reach its view and what gets painted. A fixture builds the component around a view
 * that logs each list it is given, so tests compare that log with the drops they made. Painting is
 * judged by single pixels of a snapshot, at points chosen for a component of 600 by 344.
 */
#include "imagelist/PathListDropComponent.h"

#include <gtest/gtest.h>

namespace
{
    juce::StringArray strings (std::initializer_list<const char*> items)
    {
        juce::StringArray result;

        for (const auto* item : items)
            result.add (item);

        return result;
    }

    /** A view that records every list it is handed. */
    class RecordingView : public juce::Component,
                          public qv::PathListDropComponent::ListBoxBridge
    {
    public:
        explicit RecordingView (std::vector<juce::StringArray>& log) : received (log) {}

        juce::Component* getComponent() override { return this; }
        void updateList (const juce::StringArray& paths) override { received.push_back (paths); }

    private:
        // A reference to the fixture's log, which must therefore outlive the view.
        std::vector<juce::StringArray>& received;
    };

    struct DropTarget
    {
        DropTarget()
        {
            view = new RecordingView (received);
            target = std::make_unique<qv::PathListDropComponent> (view, "Drop files and folders here");
            // With this size the last column is x = 599 and the last row y = 343; the frame checks
            // below depend on both numbers.
            target->setBounds (0, 0, 600, 344);
        }

        juce::Colour pixel (int x, int y) const
        {
            // Each call paints the component afresh into an image, so a pixel read after a state
            // change shows the new state. Coordinates are local to the component.
            return target->createComponentSnapshot (target->getLocalBounds()).getPixelAt (x, y);
        }

        // Declared before the target, so it is destroyed after it: members go in reverse order,
        // and the view refers to this log.
        std::vector<juce::StringArray> received;
        RecordingView* view = nullptr;
        std::unique_ptr<qv::PathListDropComponent> target;
    };
}

TEST (PathListDropComponent, HandsTheWholeListOnlyWhenItGrows)
{
    DropTarget drop;

    drop.target->filesDropped (strings ({ "/photos/A" }), 10, 10);
    drop.target->filesDropped (strings ({ "/photos/B" }), 10, 10);
    drop.target->filesDropped (strings ({ "/photos/A" }), 10, 10);          // known: nothing
    drop.target->addPaths (strings ({ "/photos/a", "/photos/C", "/photos/C" })); // case counts; twice in one drop adds once
    // An empty list adds nothing, so it must leave no entry in the log.
    drop.target->addPaths ({});

    // Five calls leave three entries, each the full list at that moment and not just the added
    // paths. The log holds copies, so later growth does not alter earlier entries.
    const std::vector<juce::StringArray> expected {
        strings ({ "/photos/A" }),
        strings ({ "/photos/A", "/photos/B" }),
        strings ({ "/photos/A", "/photos/B", "/photos/a", "/photos/C" }),
    };

    EXPECT_EQ (drop.received, expected);
    EXPECT_EQ (drop.target->getPathList(), expected.back());
}

TEST (PathListDropComponent, ShowsTheViewFromTheFirstPathOnAndKeepsItCovering)
{
    DropTarget drop;

    EXPECT_EQ (drop.view->getParentComponent(), nullptr);
    EXPECT_EQ (drop.view->getBounds(), juce::Rectangle<int> (0, 0, 600, 344)) << "sized even before it is shown";

    drop.target->addPaths (strings ({ "/x" }));
    EXPECT_EQ (drop.view->getParentComponent(), drop.target.get());
    EXPECT_TRUE (drop.view->isVisible());

    drop.target->setSize (321, 123);
    EXPECT_EQ (drop.view->getBounds(), juce::Rectangle<int> (0, 0, 321, 123));
}

TEST (PathListDropComponent, PaintsHintFrameAndDragHighlight)
{
    DropTarget drop;

    // A point inside the frame and well above the rows where the hint is looked for, so it shows
    // plain background.
    EXPECT_EQ (drop.pixel (300, 20), juce::Colours::white);
    EXPECT_EQ (drop.pixel (0, 100), juce::Colours::lightgrey);
    EXPECT_EQ (drop.pixel (599, 100), juce::Colours::lightgrey);
    EXPECT_EQ (drop.pixel (300, 343), juce::Colours::lightgrey);

    // The hint is drawn in light blue somewhere along the middle row.
    const auto snapshot = drop.target->createComponentSnapshot (drop.target->getLocalBounds());
    // Text edges are blended with the background, so the search needs just one pixel of the exact
    // colour. Both loops stop at the first hit.
    bool sawHint = false;

    for (int x = 0; x < 600 && ! sawHint; ++x)
        for (int y = 150; y < 200 && ! sawHint; ++y)
            sawHint = snapshot.getPixelAt (x, y) == juce::Colours::lightblue;

    EXPECT_TRUE (sawHint);

    // Slanted, whatever the family calls its slanted face.
    const auto style = qv::PathListDropComponent::hintFont().getTypefaceStyle();
    EXPECT_TRUE (style == "Italic" || style == "Oblique") << style;
    EXPECT_EQ (qv::PathListDropComponent::hintFont().getHeight(), 48.0f);

    drop.target->fileDragEnter (strings ({ "/x" }), 5, 5);
    EXPECT_TRUE (drop.target->isDragOver());
    EXPECT_EQ (drop.pixel (0, 100), juce::Colours::green);

    drop.target->fileDragExit (strings ({ "/x" }));
    EXPECT_EQ (drop.pixel (0, 100), juce::Colours::lightgrey);

    // A drop clears the highlight even when it adds nothing new.
    drop.target->addPaths (strings ({ "/x" }));
    drop.target->fileDragEnter (strings ({ "/x" }), 5, 5);
    drop.target->filesDropped (strings ({ "/x" }), 5, 5);
    EXPECT_FALSE (drop.target->isDragOver());
    // The one entry comes from addPaths; the drop of the same path reached the highlight but not
    // the view.
    EXPECT_EQ (drop.received.size(), 1u);
}

TEST (PathListDropComponent, ColoursSetOnTheComponentWinOverTheDefaults)
{
    DropTarget drop;
    juce::Component parent;
    parent.setColour (qv::PathListDropComponent::backgroundColourId, juce::Colours::red);
    parent.addChildComponent (*drop.target);

    EXPECT_EQ (drop.pixel (300, 20), juce::Colours::white) << "parents are not asked";

    drop.target->setColour (qv::PathListDropComponent::backgroundColourId, juce::Colours::black);
    drop.target->setColour (qv::PathListDropComponent::dragOverOutlineColourId, juce::Colours::orange);
    // Even a drag with an empty file list turns the highlight on, which the orange frame below
    // confirms.
    drop.target->fileDragEnter ({}, 0, 0);

    EXPECT_EQ (drop.pixel (300, 20), juce::Colours::black);
    EXPECT_EQ (drop.pixel (0, 100), juce::Colours::orange);
    EXPECT_EQ ((int) qv::PathListDropComponent::dragOverOutlineColourId, 0x200004);

    // The parent is declared after the fixture and so destroyed first; the child leaves it while
    // both still exist.
    parent.removeChildComponent (drop.target.get());
}

TEST (PathListDropComponent, RefusesDragsWhileItOrAParentIsDisabled)
{
    DropTarget drop;
    juce::Component parent;
    parent.addAndMakeVisible (*drop.target);

    EXPECT_TRUE (drop.target->isInterestedInFileDrag (strings ({ "/anything.txt" })));

    // Disabling the parent leaves the child's own flag set, so this refusal comes from the parent
    // alone.
    parent.setEnabled (false);
    EXPECT_FALSE (drop.target->isInterestedInFileDrag (strings ({ "/anything.txt" })));

    // With the parent enabled again, the next refusal can come only from the component's own flag.
    parent.setEnabled (true);
    drop.target->setEnabled (false);
    EXPECT_FALSE (drop.target->isInterestedInFileDrag (strings ({ "/anything.txt" })));

    parent.removeChildComponent (drop.target.get());
}
