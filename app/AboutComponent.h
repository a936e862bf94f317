#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The About window's content: name, version, copyright and the picture,
    400 x 350 with fixed bounds. Message thread only. */
class AboutComponent : public juce::Component
{
public:
    AboutComponent();
    ~AboutComponent() override;

    void paint (juce::Graphics& g) override;

    /** Where the picture is drawn, scaled to fit and centred. */
    static juce::Rectangle<float> pictureArea() { return { 57.0f, 28.0f, 324.0f, 294.0f }; }

private:
    std::unique_ptr<juce::Label> appNameLabel;
    std::unique_ptr<juce::Label> copyrightLabel;
    std::unique_ptr<juce::Label> versionLabel;
    std::unique_ptr<juce::Drawable> drawable;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutComponent)
};
