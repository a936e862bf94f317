#include "AppProperties.h"

JUCE_IMPLEMENT_SINGLETON (AppProperties)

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

AppProperties::AppProperties()
    : props (std::make_unique<PropsFile> (makeOptions()))
{
}

AppProperties::~AppProperties()
{
    props = nullptr;
    clearSingletonInstance();
}
