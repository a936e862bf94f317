#include "PropsFile.h"

// Loading and saving are being written; this keeps the set in memory only.

PropsFile::PropsFile (const juce::PropertiesFile::Options& opts)
    : juce::PropertySet (opts.ignoreCaseOfKeyNames),
      file (opts.getDefaultFile()),
      options (opts)
{
    load();
}

PropsFile::~PropsFile() = default;

void PropsFile::save() {}
bool PropsFile::needsToBeSaved() const { return unsavedChanges; }
void PropsFile::propertyChanged() { unsavedChanges = true; }
void PropsFile::timerCallback() {}
void PropsFile::load() {}
