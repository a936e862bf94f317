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

    A process killed in the middle of a save leaves its temporary file
    behind. Loading removes such files: in the target's folder, plain files
    named the way the temporary copy of this target is named
    (<name>_temp<hex><extension>, as juce::TemporaryFile names it) that have
    not been touched for staleTemporaryFileAge. A save writes and renames its
    file within milliseconds, so a file that old belongs to no save still
    running; and should a stalled save of another instance lose its file
    after all, that save fails, keeps its change pending and tries again.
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

    /** How long a temporary file must have been left untouched before
        loading removes it. */
    static inline const juce::RelativeTime staleTemporaryFileAge = juce::RelativeTime::minutes (10);

    /** True for the names the temporary copies of target get. */
    static bool isTemporaryFileName (const juce::String& name, const juce::File& target);

protected:
    void propertyChanged() override;

private:
    void timerCallback() override;
    void load();
    void removeStaleTemporaryFiles() const;

    juce::File file;
    juce::PropertiesFile::Options options;
    bool unsavedChanges = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropsFile)
};
