/*
 * Shows one file at a time: the picture on top, then the path, the places and the description.
 * show() sets the texts at once and passes a new path to the loader, whose answer comes back
 * through pictureLoaded(). The state set by these two decides whether paint() draws the picture or
 * the note from getPictureNote().
 */
#include "PreviewPane.h"

namespace
{
    constexpr int margin = 8;
    constexpr int pathHeight = 20;
}

// The loader is the last member declared, so it is destroyed first, while the members its callback
// uses still exist.
PreviewPane::PreviewPane()
    : loader ([this] (const juce::String& loadedPath, const juce::Image& loaded) { pictureLoaded (loadedPath, loaded); })
{
    pathLabel.setFont (juce::Font (13.0f));
    pathLabel.setColour (juce::Label::textColourId, juce::Colours::dimgrey);
    // Keeps the label from squeezing its text, which heightOfWrapped() measures unsqueezed.
    pathLabel.setMinimumHorizontalScale (1.0f);
    pathLabel.setJustificationType (juce::Justification::topLeft);
    addAndMakeVisible (pathLabel);

    placesLabel.setFont (juce::Font (12.0f));
    placesLabel.setColour (juce::Label::textColourId, juce::Colours::grey);
    placesLabel.setJustificationType (juce::Justification::topLeft);
    placesLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (placesLabel);

    descriptionBox.setMultiLine (true, true);
    descriptionBox.setReadOnly (true);
    descriptionBox.setScrollbarsShown (true);
    descriptionBox.setCaretVisible (false);
    descriptionBox.setFont (juce::Font (14.0f));
    descriptionBox.setTitle ("Description");
    addAndMakeVisible (descriptionBox);
}

PreviewPane::~PreviewPane() = default;

void PreviewPane::show (const juce::String& newPath, const juce::String& description, const juce::String& places)
{
    descriptionBox.setText (description, false);
    placesLabel.setText (places, juce::dontSendNotification);
    placesLabel.setTooltip (places);
    pathLabel.setText (newPath, juce::dontSendNotification);
    pathLabel.setTooltip (newPath);
    // The labels' heights depend on their texts, so the layout is redone although the pane's own
    // size is unchanged.
    resized();

    // For the same file only the texts change: its picture, or the load in progress, is kept, and
    // a file that could not be shown is not tried again.
    if (newPath == path && state != State::empty)
        return;

    path = newPath;
    picture = {};
    state = path.isEmpty() ? State::empty : State::loading;
    // Comes after path and state are set, so that the answer finds its path and its state is not
    // overwritten with loading.
    loader.load (path);
    repaint();
}

void PreviewPane::pictureLoaded (const juce::String& loadedPath, const juce::Image& loaded)
{
    // A late answer for an earlier file: if A is shown and then B, A's picture may arrive while
    // path is already B.
    if (loadedPath != path)
        return;

    picture = loaded;
    state = loaded.isValid() ? State::shown : State::cannotShow;
    repaint();

    if (onPictureChanged != nullptr)
        onPictureChanged();
}

juce::String PreviewPane::getPictureNote() const
{
    switch (state)
    {
        case State::empty:      return juce::translate ("Select a file to see it here");
        case State::loading:    return juce::translate ("Loading") + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
        case State::cannotShow: return juce::translate ("This file cannot be shown");
        case State::shown:      break;
    }

    return {};
}

juce::Rectangle<int> PreviewPane::pictureArea() const
{
    auto area = getLocalBounds().reduced (margin);
    // Three fifths of the height within the margins: a pane 516 high leaves 500, of which the
    // picture gets 300.
    return area.removeFromTop (juce::jmax (0, area.getHeight() * 3 / 5));
}

void PreviewPane::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
    g.setColour (juce::Colours::lightgrey);
    g.fillRect (0, 0, 1, getHeight());

    const auto area = pictureArea();

    if (state == State::shown && picture.isValid())
    {
        g.drawImageWithin (picture, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                           juce::RectanglePlacement::centred);
        return;
    }

    g.setColour (juce::Colours::grey);
    g.setFont (juce::Font (14.0f, juce::Font::italic));
    g.drawFittedText (getPictureNote(), area, juce::Justification::centred, 2);
}

int PreviewPane::heightOfWrapped (const juce::Label& label, int width)
{
    // An empty places label thus takes no room, while resized() gives the path label at least
    // pathHeight.
    if (label.getText().isEmpty() || width <= 0)
        return 0;

    // As the label draws it: wrapped at its width, within its border.
    juce::AttributedString text;
    text.append (label.getText(), label.getFont());
    juce::TextLayout layout;
    layout.createLayout (text, (float) (width - label.getBorderSize().getLeftAndRight()));
    // Rounded up so that the last line is not cut: a layout 29.3 high, with a border of 1 above
    // and below, gives 30 + 2 + 2 = 34.
    return (int) std::ceil (layout.getHeight()) + label.getBorderSize().getTopAndBottom() + 2;
}

void PreviewPane::resized()
{
    auto area = getLocalBounds().reduced (margin);
    // Starts from the same margins as pictureArea(), so the texts begin 4 pixels below the
    // picture.
    area.removeFromTop (pictureArea().getHeight() + margin / 2);

    // The path and the places whole, on as many lines as they take; the
    // description box, which scrolls, has the rest.
    pathLabel.setBounds (area.removeFromTop (juce::jmax (pathHeight, heightOfWrapped (pathLabel, area.getWidth()))));
    placesLabel.setBounds (area.removeFromTop (heightOfWrapped (placesLabel, area.getWidth())));
    descriptionBox.setBounds (area);
}
