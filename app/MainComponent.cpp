#include "MainComponent.h"

#include "imagelist/ImageListBox.h"
#include "imagelist/ImageListModel.h"
#include "metadata/DescriptionRemoval.h"

juce::String aboutMenuItemTitle()
{
    return "About " + juce::JUCEApplication::getInstance()->getApplicationName() + "...";
}

MainComponent::MainComponent()
{
    // The default look-and-feel: the light scheme applies to everything drawn
    // from here on, the About window included.
    dynamic_cast<juce::LookAndFeel_V4&> (getLookAndFeel())
        .setColourScheme (juce::LookAndFeel_V4::getLightColourScheme());

    dropComponent = std::make_unique<qv::PathListDropComponent> (new ImageListBox(),
                                                                 juce::translate ("Drop files and folders here"));
    addAndMakeVisible (*dropComponent);

    removeButton = std::make_unique<juce::TextButton> (juce::translate ("Remove descriptions"));
    removeButton->setEnabled (false);
    addAndMakeVisible (*removeButton);

    setSize (600, 400);

    modelListenerToken = ImageListModel::getInstance()->addListener ([this] (const ImageListModel* model)
    {
        removeButton->setEnabled (! model->getEntries().empty());
    });

    removeButton->onClick = [] { DescriptionRemoval::removeListedDescriptions (*ImageListModel::getInstance()); };
}

MainComponent::~MainComponent()
{
    if (auto* model = ImageListModel::getInstanceWithoutCreating())
        model->removeListener (modelListenerToken);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::dodgerblue);
}

void MainComponent::resized()
{
    auto area = getLocalBounds();

    removeButton->setBounds (getWidth() - 189, 12, 180, 32);

    area.removeFromTop (24); // the menu bar's band
    area.removeFromTop (32);
    dropComponent->setBounds (area);
}
