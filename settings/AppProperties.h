#pragma once

#include "PropsFile.h"

/** The application's settings: one PropsFile, created on first use and
    deleted in the application's shut-down, which writes any unsaved change.

    Keys: "lastOpenedFolder", the folder chosen last in the folder dialog;
    "keepModificationTimes", whether changed files keep their times (off
    unless set); "removeMatchingCopies", whether the XMP and IPTC copies that
    repeat a removed description go with it (on unless turned off). Read and write them through the accessors below.
*/
class AppProperties
{
public:
    AppProperties();
    ~AppProperties();

    /** The options the settings file is built with; also fixes its location. */
    static juce::PropertiesFile::Options makeOptions();

    /** The undo journal of the removals, beside the settings file. */
    static juce::File getJournalFile();

    /** The texts the user taught to be camera text or written
        (TaughtTexts), beside the settings file. */
    static juce::File getCameraTextsFile();

    /** Message thread. The folder chosen last; empty when none was. */
    juce::String getLastOpenedFolder() const;
    void setLastOpenedFolder (const juce::String& path);

    /** Message thread. Edit > Keep File Modification Times. */
    bool keepsModificationTimes() const;
    void setKeepsModificationTimes (bool shouldKeep);

    /** Message thread. Edit > Remove Matching XMP and IPTC Copies. */
    bool removesMatchingCopies() const;
    void setRemovesMatchingCopies (bool shouldRemove);

    std::unique_ptr<PropsFile> props;

    JUCE_DECLARE_SINGLETON (AppProperties, true)

private:
    JUCE_DECLARE_NON_COPYABLE (AppProperties)
};
