#include "PropsFile.h"

#include "PropsFileFormat.h"

namespace
{
    constexpr int readBufferSize = 2048;
    constexpr int writeBufferSize = 32768;

    /** Holds the options' inter-process lock, when there is one, waiting for
        it without a time limit. */
    class ProcessLockHolder
    {
    public:
        explicit ProcessLockHolder (juce::InterProcessLock* lock)
        {
            if (lock != nullptr)
                scoped = std::make_unique<juce::InterProcessLock::ScopedLockType> (*lock);
        }

        bool failed() const noexcept { return scoped != nullptr && ! scoped->isLocked(); }

    private:
        std::unique_ptr<juce::InterProcessLock::ScopedLockType> scoped;
    };
}

PropsFile::PropsFile (const juce::PropertiesFile::Options& opts)
    : juce::PropertySet (opts.ignoreCaseOfKeyNames),
      file (opts.getDefaultFile()),
      options (opts)
{
    load();
}

PropsFile::~PropsFile()
{
    stopTimer();

    const juce::ScopedLock sl (getLock());

    if (unsavedChanges)
        save();
}

bool PropsFile::needsToBeSaved() const
{
    const juce::ScopedLock sl (getLock());
    return unsavedChanges;
}

void PropsFile::propertyChanged()
{
    sendChangeMessage();

    const juce::ScopedLock sl (getLock());
    unsavedChanges = true;

    if (options.millisecondsBeforeSaving > 0)
        startTimer (options.millisecondsBeforeSaving);
    else if (options.millisecondsBeforeSaving == 0)
        save();

    // A negative delay leaves the writing to save() and the destructor.
}

void PropsFile::timerCallback()
{
    const juce::ScopedLock sl (getLock());

    if (unsavedChanges)
        save();
}

void PropsFile::load()
{
    const juce::ScopedLock sl (getLock());
    const ProcessLockHolder processLock (options.processLock);

    if (processLock.failed())
        return;

    if (file.getFullPathName().isEmpty())
        return;

    removeStaleTemporaryFiles();

    if (! file.existsAsFile())
        return;

    juce::FileInputStream fileStream (file);

    if (! fileStream.openedOk())
        return;

    // Pairs go straight into the table: loading is not a change.
    juce::BufferedInputStream in (fileStream, readBufferSize);
    PropsFileFormat::parse (in, getAllProperties());
}

bool PropsFile::isTemporaryFileName (const juce::String& name, const juce::File& target)
{
    // juce::TemporaryFile: the target's name without extension, "_temp", a
    // random number in hexadecimal, then a counter (after "_" when the number
    // ends in a digit) if that name was taken, and the target's extension.
    const auto prefix = target.getFileNameWithoutExtension() + "_temp";
    const auto suffix = target.getFileExtension();

    if (! name.startsWith (prefix) || ! name.endsWith (suffix))
        return false;

    const auto number = name.substring (prefix.length(), name.length() - suffix.length());
    const juce::String hexDigits ("0123456789abcdef");

    return number.isNotEmpty()
        && hexDigits.containsChar (number[0])
        && number.containsOnly (hexDigits + "_");
}

void PropsFile::removeStaleTemporaryFiles() const
{
    const auto folder = file.getParentDirectory();
    const auto now = juce::Time::getCurrentTime();

    for (const auto& candidate : folder.findChildFiles (juce::File::findFiles, false,
                                                        file.getFileNameWithoutExtension() + "_temp*"))
    {
        // Links are left alone: whatever they point to is not ours to judge.
        if (! isTemporaryFileName (candidate.getFileName(), file) || candidate.isSymbolicLink())
            continue;

        // A clock set back makes the file look new: it stays, which is safe.
        if (now - candidate.getLastModificationTime() > staleTemporaryFileAge)
            candidate.deleteFile();
    }
}

void PropsFile::save()
{
    const juce::ScopedLock sl (getLock());
    stopTimer();

    if (options.doNotSave
         || file.getFullPathName().isEmpty()
         || file.isDirectory()
         || file.getParentDirectory().createDirectory().failed())
        return;

    const ProcessLockHolder processLock (options.processLock);

    if (processLock.failed())
        return;

    // Every storage format is written in the binary layout: the loader reads
    // nothing else, and the application asks for nothing else.
    const auto bytes = PropsFileFormat::serialise (getAllProperties());

    const juce::TemporaryFile temp (file);

    {
        auto out = temp.getFile().createOutputStream (writeBufferSize);

        if (out == nullptr)
            return;

        // flush() also syncs the data to the disk, so the target is never
        // replaced by a file whose bytes are not all there yet.
        const auto written = out->write (bytes.getData(), bytes.getSize());
        out->flush();

        if (! written || out->getStatus().failed())
            return;
    }

    // A full disk or a size limit can also cut a buffered write short without
    // any error in the stream's status: the size on disk tells.
    if (temp.getFile().getSize() != (juce::int64) bytes.getSize())
        return;

    // The TemporaryFile deletes whatever is left of the temporary file when
    // it goes, so a failed write or replacement leaves the target untouched.
    if (temp.overwriteTargetFileWithTemporary())
        unsavedChanges = false;
}
