/*
 * Builds the About panel once, in its constructor: three labels at fixed places, a picture decoded
 * from embedded data and a fixed size. The labels start with fixed text, and the name and version
 * are replaced from the application object where there is one. Painting covers only the background
 * and the picture, as the labels are child components that draw themselves.
 */
#include "AboutComponent.h"

#include <BinaryData.h>

namespace
{
    // The parent only refers to the label; the returned pointer owns it, so the caller keeps it
    // for as long as it should show.
    std::unique_ptr<juce::Label> makeLabel (juce::Component& parent, const juce::String& name, const juce::String& text,
                                            float fontHeight, juce::Colour textColour, juce::Rectangle<int> bounds)
    {
        auto label = std::make_unique<juce::Label> (name, text);
        parent.addAndMakeVisible (*label);
        label->setFont (juce::Font (fontHeight, juce::Font::plain).withTypefaceStyle ("Regular"));
        label->setJustificationType (juce::Justification::centredLeft);
        label->setEditable (false, false, false);
        label->setColour (juce::Label::textColourId, textColour);
        label->setColour (juce::TextEditor::textColourId, juce::Colours::black);
        label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
        label->setBounds (bounds);
        return label;
    }
}

AboutComponent::AboutComponent()
{
    appNameLabel = makeLabel (*this, "appNameLabel", "Name", 32.0f, juce::Colour (0xff080808), { 7, 24, 160, 32 });
    copyrightLabel = makeLabel (*this, "copyrightLabel", juce::translate (juce::CharPointer_UTF8 ("\xc2\xa9 2026 the Lintwick developers")),
                                20.0f, juce::Colour (0xff0c0b0b), { 7, 80, 208, 21 });
    versionLabel = makeLabel (*this, "versionLabel", "v", 18.0f, juce::Colour (0xff0c0b0b), { 168, 32, 64, 19 });

    // Null when the data cannot be decoded, which is why paint() checks before drawing.
    drawable = juce::Drawable::createFromImageData (BinaryData::about_png, (size_t) BinaryData::about_pngSize);

    setSize (400, 350);

    if (auto* app = juce::JUCEApplication::getInstance())
    {
        appNameLabel->setText (app->getApplicationName(), juce::dontSendNotification);
        versionLabel->setText ("v" + app->getApplicationVersion(), juce::dontSendNotification);
    }
}

AboutComponent::~AboutComponent()
{
    // Each label leaves its parent as it is deleted, while this component is still whole.
    drawable = nullptr;
    versionLabel = nullptr;
    copyrightLabel = nullptr;
    appNameLabel = nullptr;
}

void AboutComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xfff3f3f8));
    g.setColour (juce::Colours::black);

    if (drawable != nullptr)
        drawable->drawWithin (g, pictureArea(), juce::RectanglePlacement::centred, 1.0f);
}
