#pragma once

#include "metadata/CaptionCopies.h"
#include "safefile/HeldPath.h"
#include "metadata/DescriptionKind.h"
#include "safefile/FileTimes.h"
#include "threads/WorkerPool.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

/** A file whose Exif description is not empty, that description, and what
    kind of text it is. */
struct DescribedImage
{
    DescribedImage() = default;
    DescribedImage (juce::String pathOfFile, juce::String itsDescription = {}, MakerTags tagsOfFile = {},
                    DescriptionKind kindOfText = DescriptionKind::written)
        : path (std::move (pathOfFile)), description (std::move (itsDescription)), tags (std::move (tagsOfFile)), kind (kindOfText) {}

    juce::String path;
    juce::String description;
    MakerTags tags;  ///< Make, Model and Software, by which many camera texts are told
    DescriptionKind kind = DescriptionKind::written;
    KindSource kindSource = KindSource::noRule; ///< the rule that gave the kind

    Classification classification() const noexcept { return { kind, kindSource }; }

    void setClassification (Classification classification) noexcept
    {
        kind = classification.kind;
        kindSource = classification.source;
    }
    CaptionCopies copies; ///< where else the caption sits, for a listed file

    /** Why the file could not be read, when it could not (it could not be
        opened, or it is not an image exiv2 reads); empty otherwise. */
    juce::String unread;

    /** True when unread says the file is not an image (rather than that it
        could not be opened): a folder holds many such files, so only a file
        named to the scan is reported for it. */
    bool notAnImage = false;

    /** A JPEG the quick reader could not settle alone, left to whoever
        reads it next with exiv2 (Settling::leaveUnsureJpegs): its
        description, tags and kind are not known, and it may have none. */
    bool unconfirmed = false;

    /** The file's times before the scan read it (a read moves the access
        time), for a removal to record and keep; not known (inode 0) when
        the scan could not open it. */
    FileTimes timesBeforeScan;
};

/** A path the scan could not read, and why. */
struct UnreadPath
{
    juce::String path;
    juce::String reason;
};

/** Finds the image files that carry a description: the scan behind both the
    window's list and lintwick-cli. GUI-free and safe on any thread. */
namespace DescriptionScan
{

    /** What the scan does with a JPEG its quick reader cannot settle alone. */
    enum class Settling
    {
        everyFile,       ///< exiv2 reads it: every entry is exact
        leaveUnsureJpegs ///< listed unconfirmed, for a caller that reads it with exiv2 anyway (the removal)
    };

    /** The file's description, empty when it has none or cannot be read:
        exactly what exiv2 reads. The scan's own reader settles most JPEGs
        from their first few KiB; every other file is read by exiv2.
        Never throws. */
    juce::String readDescription (const juce::String& path);

    /** The file with its description, tags and the kind of the description;
        an empty description when it has none or cannot be read. The quick
        reader settles the files it can give all of that for exactly as exiv2
        reads it; every other file is read by exiv2. Never throws. */
    DescribedImage readImage (const juce::String& path, Settling settling = Settling::everyFile);

    /** The same for a file the folder walk found: it is opened in the
        folder that was walked (path is how it is reported). */
    DescribedImage readImage (const juce::String& path, const HeldPath::FileInFolder& file, Settling settling);

    /** The times the scan saw before it read each entry's file, by path,
        for the removal to record (DescriptionRemoval::timesBeforeScanOf). */
    template <typename Entries>
    std::map<juce::String, FileTimes> timesBeforeScanOf (const Entries& entries)
    {
        std::map<juce::String, FileTimes> times;

        for (const DescribedImage& entry : entries)
            if (entry.timesBeforeScan.inode != 0)
                times.emplace (entry.path, entry.timesBeforeScan);

        return times;
    }

    /** The same, always read by exiv2 (the reference the quick reader is
        tested against). Never throws. */
    DescribedImage readImageWithExiv2 (const juce::String& path);

    /** Scans the paths (folders recursively) while keepGoing() holds: the
        calling thread walks the folders, and reads files together with
        helperJobs jobs handed to readers, each of which helps until the scan
        ends. The entries come in path order,
        then walk order, whatever thread read them. onProgress, when given,
        hears the number of files read so far now and then. Every path that
        could not be read (a folder that cannot be opened, a file that cannot
        be opened, a named file that is not an image) goes to unread, when
        given, in the same order. Returns false if it was stopped. */
    bool scanPaths (const juce::StringArray& paths,
                    std::vector<DescribedImage>& scanResult,
                    const std::function<bool()>& keepGoing,
                    const JobStarter& readers = nullptr,
                    int helperJobs = 0,
                    const std::function<void (size_t filesRead)>& onProgress = nullptr,
                    Settling settling = Settling::everyFile,
                    std::vector<UnreadPath>* unread = nullptr);
}
