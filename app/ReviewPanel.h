#pragma once

#include "PreviewPane.h"
#include "imagelist/ImageListBox.h"
#include "imagelist/TextsView.h"

/** What the drop target shows once paths arrive: the table of files and,
    in a window wide enough, the texts view with a filter field on its left
    and the preview of the selected file on its right. In a narrow window
    the table has the whole area; the filter field shows above it while it
    is in use.

    Selecting texts narrows the table to their files, the filter to the
    files whose name, folder or description hold its text. Message thread
    only.
*/
class ReviewPanel : public juce::Component,
                    public qv::PathListDropComponent::ListBoxBridge
{
public:
    ReviewPanel();
    ~ReviewPanel() override;

    /** From this width on, the texts view and the preview are shown. */
    static constexpr int wideLayoutWidth = 900;

    bool isWide() const noexcept { return getWidth() >= wideLayoutWidth; }

    /** Shows the filter field and gives it the keyboard focus. */
    void focusFilter();

    ImageListBox& getImageListBox() noexcept { return *imageListBox; }
    TextsView& getTextsView() noexcept { return textsView; }
    PreviewPane& getPreviewPane() noexcept { return previewPane; }
    juce::TextEditor& getFilterField() noexcept { return filterField; }

    // qv::PathListDropComponent::ListBoxBridge
    juce::Component* getComponent() override { return this; }
    void updateList (const juce::StringArray& paths) override;

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    void showSelectedEntry (int entryIndex);
    bool filterInUse() const;

    juce::TextEditor filterField;
    TextsView textsView;
    std::unique_ptr<ImageListBox> imageListBox;
    PreviewPane previewPane;
    bool filterAskedFor = false; // Ctrl+F shows the field in a narrow window until it loses the focus
    int modelListenerToken = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReviewPanel)
};
