#pragma once

#include "DocumentWindow.h"
#include "imagelist/PathListDropComponent.h"

/** The main window's content: the "Remove descriptions" button in a blue
    band at the top and, below it, the drop target that wraps the image table.
    The button is enabled exactly while the image list holds entries.

    Message thread only.
*/
class MainComponent : public juce::Component
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    qv::PathListDropComponent& getDropComponent() noexcept { return *dropComponent; }
    juce::TextButton& getRemoveButton() noexcept { return *removeButton; }

private:
    std::unique_ptr<qv::DocumentWindow> aboutWindow;
    std::unique_ptr<qv::PathListDropComponent> dropComponent;
    std::unique_ptr<juce::TextButton> removeButton;
    int modelListenerToken = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

/** "About " + the application's name + "...". */
juce::String aboutMenuItemTitle();
