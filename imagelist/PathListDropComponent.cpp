/*
 * Sends each path, dropped or passed in, through addPaths(), which updates the wrapped view only
 * when the collection changed. The view becomes a child at the first change, and from then on
 * paint() leaves out the hint. The drag callbacks keep the flag that picks the outline colour and
 * ask for a repaint.
 */
#include "PathListDropComponent.h"

namespace qv
{
    // The bridge must not be null: addPaths() and resized() use it unchecked.
    PathListDropComponent::PathListDropComponent (ListBoxBridge* bridgeToOwn, const juce::String& hint)
        : bridge (bridgeToOwn),
          hintText (hint)
    {
    }

    PathListDropComponent::~PathListDropComponent()
    {
        hintText = {};
        bridge = nullptr;
    }

    void PathListDropComponent::addPaths (const juce::StringArray& newPaths)
    {
        if (! pathList.add (newPaths))
            return;

        bridge->updateList (pathList.getPaths());

        // The view joins on the first change, with its list already in place; later changes find
        // it with a parent and skip this.
        if (auto* view = bridge->getComponent(); view->getParentComponent() == nullptr)
            addAndMakeVisible (view);

        repaint();
    }

    juce::Font PathListDropComponent::hintFont()
    {
        juce::Font font (48.0f, juce::Font::italic);

        // Some sans-serif families (DejaVu) call their slanted face "Oblique"
        // and would otherwise be drawn upright.
        if (! font.getAvailableStyles().contains ("Italic") && font.getAvailableStyles().contains ("Oblique"))
            font = font.withTypefaceStyle ("Oblique");

        return font;
    }

    juce::Colour PathListDropComponent::ownColour (int colourId, juce::Colour fallback) const
    {
        return isColourSpecified (colourId) ? findColour (colourId) : fallback;
    }

    void PathListDropComponent::paint (juce::Graphics& g)
    {
        const auto area = getLocalBounds().toFloat();

        g.fillAll (ownColour (backgroundColourId, juce::Colours::white));

        g.setColour (dragOver ? ownColour (dragOverOutlineColourId, juce::Colours::green)
                              : ownColour (outlineColourId, juce::Colours::lightgrey));
        g.drawRect (area, 2.0f);

        if (! pathList.isEmpty())
            return;

        g.setColour (ownColour (hintTextColourId, juce::Colours::lightblue));
        g.setFont (hintFont());
        g.drawText (hintText, area, juce::Justification::centred, true);
    }

    void PathListDropComponent::resized()
    {
        // The view is sized even before it is a child, so it already fills the area when
        // addPaths() adds it.
        bridge->getComponent()->setBounds (getLocalBounds());
    }

    bool PathListDropComponent::isInterestedInFileDrag (const juce::StringArray&)
    {
        return isEnabled();
    }

    void PathListDropComponent::fileDragEnter (const juce::StringArray&, int, int)
    {
        dragOver = true;
        repaint();
    }

    void PathListDropComponent::fileDragExit (const juce::StringArray&)
    {
        dragOver = false;
        repaint();
    }

    void PathListDropComponent::filesDropped (const juce::StringArray& files, int, int)
    {
        // A drop ends the drag too, so the flag is cleared here as well as in fileDragExit().
        dragOver = false;
        repaint();
        addPaths (files);
    }
}
