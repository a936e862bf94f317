#pragma once

#include "PropsFile.h"

/** The application's settings: one PropsFile, created on first use and
    deleted in the application's shut-down, which writes any unsaved change.

    Keys: "lastOpenedFolder", the folder chosen last in the folder dialog;
    "keepModificationTimes", whether changed files keep their times (off
    unless set); "removeMatchingCopies", whether the XMP and IPTC copies that
    repeat a removed description go with it (on unless turned off);
    "windowBounds", the main window's place and size as the user left it;
    "showTextsView" and "showPreview", the View menu's panes (off unless
    set); "checkOnlyCameraTextAtStart", whether a new list starts with its
    written captions unchecked (off unless set); "showFolderColumn", the
    table's Folder column (off unless shown). Read and write them through
    the accessors below.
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

    /** Message thread. The main window's bounds, as "x y width height";
        empty until it was placed once. */
    juce::String getWindowBounds() const;
    void setWindowBounds (const juce::String& bounds);

    /** Message thread. View > Texts and View > Preview. */
    bool showsTextsView() const;
    void setShowsTextsView (bool shouldShow);
    bool showsPreview() const;
    void setShowsPreview (bool shouldShow);

    /** Message thread. Edit > Check Only Camera Text and Blanks at Start. */
    bool checksOnlyCameraTextAtStart() const;
    void setChecksOnlyCameraTextAtStart (bool shouldCheckOnly);

    /** Message thread. The table's Folder column, shown from its header's menu. */
    bool showsFolderColumn() const;
    void setShowsFolderColumn (bool shouldShow);

    std::unique_ptr<PropsFile> props;

    JUCE_DECLARE_SINGLETON (AppProperties, true)

private:
    JUCE_DECLARE_NON_COPYABLE (AppProperties)
};
