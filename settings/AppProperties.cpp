/*
 * Keeps the settings as string pairs in one PropsFile and fixes where that file and its two
 * companions lie. Getters and setters pass straight through to props under the keys below, and the
 * default for a key not yet stored stands in its getter alone. A setter that changes a value makes
 * PropsFile mark itself unsaved and start its save delay; setting an equal value again starts
 * nothing.
 */
#include "AppProperties.h"

JUCE_IMPLEMENT_SINGLETON (AppProperties)

namespace
{
    // These strings are what the file on disk holds. Rename one and the value saved under the old
    // name is no longer found, so its getter returns the default.
    constexpr auto lastOpenedFolderKey = "lastOpenedFolder";
    constexpr auto keepModificationTimesKey = "keepModificationTimes";
    constexpr auto removeMatchingCopiesKey = "removeMatchingCopies";
    constexpr auto windowBoundsKey = "windowBounds";
    constexpr auto showTextsViewKey = "showTextsView";
    constexpr auto showPreviewKey = "showPreview";
    constexpr auto checkOnlyCameraTextAtStartKey = "checkOnlyCameraTextAtStart";
    constexpr auto showFolderColumnKey = "showFolderColumn";
}

juce::PropertiesFile::Options AppProperties::makeOptions()
{
    juce::PropertiesFile::Options options;
    // Name and suffix together give Lintwick.settings. Changing either leaves settings already
    // saved behind under the old name.
    options.applicationName = "Lintwick";
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Preferences";
    options.commonToAllUsers = false;
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    return options;
}

juce::File AppProperties::getJournalFile()
{
    return makeOptions().getDefaultFile().getSiblingFile ("Lintwick.journal");
}

juce::File AppProperties::getCameraTextsFile()
{
    return makeOptions().getDefaultFile().getSiblingFile ("Lintwick.camera-texts");
}

AppProperties::AppProperties()
    : props (std::make_unique<PropsFile> (makeOptions()))
{
}

AppProperties::~AppProperties()
{
    // Destroying the PropsFile writes a change whose save delay has not run out yet, before the
    // singleton pointer is cleared.
    props = nullptr;
    clearSingletonInstance();
}

juce::String AppProperties::getLastOpenedFolder() const
{
    return props->getValue (lastOpenedFolderKey, {});
}

void AppProperties::setLastOpenedFolder (const juce::String& path)
{
    props->setValue (lastOpenedFolderKey, path);
}

bool AppProperties::keepsModificationTimes() const
{
    return props->getBoolValue (keepModificationTimesKey, false);
}

void AppProperties::setKeepsModificationTimes (bool shouldKeep)
{
    props->setValue (keepModificationTimesKey, shouldKeep);
}

bool AppProperties::removesMatchingCopies() const
{
    // A stored bool is "1" or "0" and is read back as an integer: no entry gives true here, "0"
    // gives false, and so does text without a number.
    return props->getBoolValue (removeMatchingCopiesKey, true);
}

void AppProperties::setRemovesMatchingCopies (bool shouldRemove)
{
    props->setValue (removeMatchingCopiesKey, shouldRemove);
}

juce::String AppProperties::getWindowBounds() const                { return props->getValue (windowBoundsKey, {}); }
void AppProperties::setWindowBounds (const juce::String& bounds)   { props->setValue (windowBoundsKey, bounds); }

bool AppProperties::showsTextsView() const                         { return props->getBoolValue (showTextsViewKey, false); }
void AppProperties::setShowsTextsView (bool shouldShow)            { props->setValue (showTextsViewKey, shouldShow); }
bool AppProperties::showsPreview() const                           { return props->getBoolValue (showPreviewKey, false); }
void AppProperties::setShowsPreview (bool shouldShow)              { props->setValue (showPreviewKey, shouldShow); }

bool AppProperties::checksOnlyCameraTextAtStart() const            { return props->getBoolValue (checkOnlyCameraTextAtStartKey, false); }
void AppProperties::setChecksOnlyCameraTextAtStart (bool only)     { props->setValue (checkOnlyCameraTextAtStartKey, only); }

bool AppProperties::showsFolderColumn() const                      { return props->getBoolValue (showFolderColumnKey, false); }
void AppProperties::setShowsFolderColumn (bool shouldShow)         { props->setValue (showFolderColumnKey, shouldShow); }
