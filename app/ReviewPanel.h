#pragma once

#include "PreviewPane.h"
#include "imagelist/ImageListBox.h"
#include "imagelist/TextsView.h"

/** What the drop target shows once paths arrive: the table of files and,
    as the View menu asks, the texts view (with the filter field above it)
    on its left and the preview of the selected file on its right. Without
    the texts view the filter field shows above the table while it is in
    use.

    Selecting texts narrows the table to their files, the filter both the
    table and the texts view to the files whose name, folder or description
    hold its text. Whenever the table shows fewer files than the list holds,
    a line above it says so ("9 of 610 shown") with a button that shows all;
    a narrowing the window stops showing (the texts view hidden) is dropped.
    Message thread only.
*/
class ReviewPanel : public juce::Component,
                    public qv::PathListDropComponent::ListBoxBridge
{
public:
    ReviewPanel();
    ~ReviewPanel() override;

    /** Shows or hides the texts view and the preview. Hiding the texts
        view lets go of the texts chosen in it. */
    void setPanesShown (bool textsView, bool preview);
    bool showsTextsView() const noexcept { return textsShown; }
    bool showsPreview() const noexcept { return previewShown; }

    /** The width each pane takes in a panel this wide. */
    static int textsViewWidthFor (int panelWidth) noexcept;
    static int previewWidthFor (int panelWidth) noexcept;

    /** How wide a panel with these panes must be for its table to be this wide. */
    static int widthForTable (int tableWidth, bool textsView, bool preview) noexcept;

    /** Shows the filter field and gives it the keyboard focus. */
    void focusFilter();

    /** Empties the filter and lets go of the chosen texts. */
    void showAllFiles();

    /** What the narrowing line says ("9 of 610 shown"); empty while every
        file is shown. */
    juce::String narrowingText() const;

    ImageListBox& getImageListBox() noexcept { return *imageListBox; }
    TextsView& getTextsView() noexcept { return textsView; }
    PreviewPane& getPreviewPane() noexcept { return previewPane; }
    juce::TextEditor& getFilterField() noexcept { return filterField; }
    juce::TextButton& getShowAllButton() noexcept { return showAllButton; }

    // qv::PathListDropComponent::ListBoxBridge
    juce::Component* getComponent() override { return this; }
    void updateList (const juce::StringArray& paths) override;

    void resized() override;
    void paint (juce::Graphics&) override;

    /** The narrowing line's height. */
    static constexpr int narrowingHeight = 26;

private:
    void showSelectedEntry (int entryIndex);
    bool filterInUse() const;
    void filterChanged (const juce::String& text);
    void updateNarrowing();

    juce::TextEditor filterField;
    TextsView textsView;
    std::unique_ptr<ImageListBox> imageListBox;
    PreviewPane previewPane;
    juce::Label narrowingLabel;
    juce::TextButton showAllButton { juce::translate ("Show All") };
    bool filterAskedFor = false; // Ctrl+F shows the field without the texts view until it loses the focus
    bool textsShown = false, previewShown = false;
    int modelListenerToken = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReviewPanel)
};
