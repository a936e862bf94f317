#include "ImageFolderChooser.h"

#include "settings/AppProperties.h"

ImageFolderChooser::ImageFolderChooser()
{
    folderDialog = [this] (const juce::File& initial, std::function<void (const juce::File&)> onResult)
    {
        showNativeDialog (initial, std::move (onResult));
    };
}

juce::File ImageFolderChooser::initialFolder()
{
    const auto remembered = AppProperties::getInstance()->getLastOpenedFolder();

    // A stale, empty or relative value is not an error: start in Pictures.
    auto folder = juce::File::isAbsolutePath (remembered) ? juce::File (remembered) : juce::File();

    if (! folder.exists())
        folder = juce::File::getSpecialLocation (juce::File::userPicturesDirectory);

    // Desktops without a Pictures folder: a dialog started at a missing
    // folder opens its parent with nothing chosen.
    if (! folder.isDirectory())
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    return folder;
}

void ImageFolderChooser::choose (std::function<void (const juce::String& path)> onChosen)
{
    folderDialog (initialFolder(), [token = std::weak_ptr<ImageFolderChooser*> (liveToken),
                                    onChosen = std::move (onChosen)] (const juce::File& chosen)
    {
        if (token.expired() || chosen == juce::File())
            return;

        const auto path = chosen.getFullPathName();
        AppProperties::getInstance()->setLastOpenedFolder (path);
        onChosen (path);
    });
}

void ImageFolderChooser::showNativeDialog (const juce::File& initial, std::function<void (const juce::File&)> onResult)
{
    nativeChooser = std::make_unique<juce::FileChooser> (juce::translate ("Choose an image folder"), initial,
                                                         juce::String(), true, false, nullptr);

    // Called on the message thread when the dialog closes.
    nativeChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [callback = std::move (onResult)] (const juce::FileChooser& chooser)
                                {
                                    callback (chooser.getResult());
                                });
}
