#pragma once

#include "PathCollection.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qv
{
    /** Turns a list view into a drop target for files and folders.

        Every path it receives, by a drop or through addPaths(), is collected
        once by the file or folder it names (see PathCollection: two names of
        one folder, or a folder and one inside it, reach each file once);
        each time the collection changes, the whole list is handed to the
        wrapped view. Until the first
        path arrives it shows a hint text instead of the view.

        Message thread only.
    */
    class PathListDropComponent : public juce::Component,
                                  public juce::FileDragAndDropTarget
    {
    public:
        /** The view that the drop target wraps and owns. */
        class ListBoxBridge
        {
        public:
            virtual ~ListBoxBridge() = default;

            /** The component that shows the list; always the same one. */
            virtual juce::Component* getComponent() = 0;

            /** Receives the complete path list each time it grows. */
            virtual void updateList (const juce::StringArray& paths) = 0;
        };

        enum ColourIds
        {
            backgroundColourId      = 0x2000000,
            hintTextColourId        = 0x2000002,
            outlineColourId         = 0x2000003,
            dragOverOutlineColourId = 0x200004
        };

        /** Takes ownership of the bridge. */
        PathListDropComponent (ListBoxBridge* bridge, const juce::String& hintText);
        ~PathListDropComponent() override;

        /** Merges the paths into the collection; hands the whole list to the
            view only if it changed. */
        void addPaths (const juce::StringArray& newPaths);

        const juce::StringArray& getPathList() const noexcept { return pathList.getPaths(); }
        bool isDragOver() const noexcept { return dragOver; }

        void paint (juce::Graphics& g) override;
        void resized() override;

        bool isInterestedInFileDrag (const juce::StringArray& files) override;
        void fileDragEnter (const juce::StringArray& files, int x, int y) override;
        void fileDragExit (const juce::StringArray& files) override;
        void filesDropped (const juce::StringArray& files, int x, int y) override;

        /** The hint's font: italic, height 48, default sans-serif. */
        static juce::Font hintFont();

    private:
        /** A colour set on this very component, else the built-in default;
            neither parents nor the look-and-feel are asked. */
        juce::Colour ownColour (int colourId, juce::Colour fallback) const;

        bool dragOver = false;
        std::unique_ptr<ListBoxBridge> bridge;
        PathCollection pathList;
        juce::String hintText;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PathListDropComponent)
    };
}
