#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** File > Open Image Folder...: asks for a folder, starting at the one chosen
    last (or Pictures), and remembers the choice in the settings. Message
    thread only. */
class ImageFolderChooser
{
public:
    ImageFolderChooser();

    /** Shows a folder dialog starting at initialFolder and later calls back
        with the chosen folder, or with juce::File() when cancelled. */
    using FolderDialog = std::function<void (const juce::File& initialFolder,
                                             std::function<void (const juce::File& chosen)> onResult)>;

    /** Replaces the platform's folder dialog, e.g. to answer for a user. */
    void setFolderDialog (FolderDialog dialog) { folderDialog = std::move (dialog); }

    /** Asks for a folder and, unless cancelled, remembers it and calls
        onChosen with its path, on the message thread. Either is dropped when
        the chooser has gone meanwhile. */
    void choose (std::function<void (const juce::String& path)> onChosen);

private:
    static juce::File initialFolder();
    void showNativeDialog (const juce::File& initial, std::function<void (const juce::File&)> onResult);

    FolderDialog folderDialog;
    std::unique_ptr<juce::FileChooser> nativeChooser;
    std::shared_ptr<ImageFolderChooser*> liveToken { std::make_shared<ImageFolderChooser*> (this) };
};
