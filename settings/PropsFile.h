#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** A property set bound to one file, read once when constructed and written
    back whole a fixed delay after the last change, and once more on
    destruction while a change is still unwritten. Every write goes to a
    temporary file beside the target, which then replaces it.

    File layout (little-endian, no header): a signed 32-bit record count N,
    then N records of key and value, each as UTF-8 followed by one zero byte;
    see PropsFileFormat. Whatever options.storageFormat asks for, this is the
    layout that is written, as it is the only one that is read.

    A save that fails (the disk is full, the target is a directory, the
    temporary file cannot be made or replace the target) leaves the target as
    it was and keeps the change pending: the next change or the destructor
    tries again.
*/
class PropsFile : public juce::PropertySet,
                  public juce::ChangeBroadcaster,
                  private juce::Timer
{
public:
    explicit PropsFile (const juce::PropertiesFile::Options& options);
    ~PropsFile() override;

    /** Writes the whole set now. Success shows only as needsToBeSaved()
        turning false. */
    void save();

    /** True while a change has not yet replaced the file on disk. */
    bool needsToBeSaved() const;

    const juce::File& getFile() const noexcept { return file; }

protected:
    void propertyChanged() override;

private:
    void timerCallback() override;
    void load();

    juce::File file;
    juce::PropertiesFile::Options options;
    bool unsavedChanges = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropsFile)
};
