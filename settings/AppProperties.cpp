#include "AppProperties.h"

JUCE_IMPLEMENT_SINGLETON (AppProperties)

namespace
{
    constexpr auto lastOpenedFolderKey = "lastOpenedFolder";
    constexpr auto keepModificationTimesKey = "keepModificationTimes";
    constexpr auto removeMatchingCopiesKey = "removeMatchingCopies";
}

juce::PropertiesFile::Options AppProperties::makeOptions()
{
    juce::PropertiesFile::Options options;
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
    return props->getBoolValue (removeMatchingCopiesKey, true);
}

void AppProperties::setRemovesMatchingCopies (bool shouldRemove)
{
    props->setValue (removeMatchingCopiesKey, shouldRemove);
}
