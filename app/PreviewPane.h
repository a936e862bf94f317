#pragma once

#include "imagelist/PreviewLoader.h"

/** The photo behind a caption: the picture of the selected file (loaded off
    the message thread by a PreviewLoader), its path and its whole
    description, every line of it. A file that cannot be shown says so.
    Message thread only.
*/
class PreviewPane : public juce::Component
{
public:
    PreviewPane();
    ~PreviewPane() override;

    /** Shows this file; an empty path clears the pane. places: where the
        caption sits in the file, one or more lines. The path and the places
        are shown whole, wrapped as they need; the description scrolls. */
    void show (const juce::String& path, const juce::String& description, const juce::String& places = {});

    const juce::String& getPath() const noexcept { return path; }
    const juce::Image& getPicture() const noexcept { return picture; }

    /** What the picture area says instead of a picture; empty while a
        picture is shown. */
    juce::String getPictureNote() const;

    juce::TextEditor& getDescriptionBox() noexcept { return descriptionBox; }
    const juce::Label& getPlacesLabel() const noexcept { return placesLabel; }

    /** Called on the message thread each time a picture arrives or a file
        turns out not to be showable. */
    std::function<void()> onPictureChanged;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void pictureLoaded (const juce::String& loadedPath, const juce::Image& loaded);
    juce::Rectangle<int> pictureArea() const;

    /** The height a label needs to show its text whole at this width. */
    static int heightOfWrapped (const juce::Label& label, int width);

    juce::String path;
    juce::Image picture;
    enum class State { empty, loading, shown, cannotShow } state = State::empty;

    juce::Label pathLabel, placesLabel;
    juce::TextEditor descriptionBox;
    PreviewLoader loader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewPane)
};
