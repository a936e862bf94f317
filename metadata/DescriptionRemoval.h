#pragma once

#include <juce_core/juce_core.h>

#include <vector>

class ImageListModel;
class PendingFolderSyncs;
class RemovalJournal;

/** Erases Exif.Image.ImageDescription from files, and nothing else.

    Where the Exif data is a plain TIFF block (JPEG, TIFF and TIFF-based raw
    files, PNG's eXIf, WebP's EXIF) the entry is taken out of IFD0 in a copy
    of the file's bytes and its text zeroed; nothing else moves. Other
    writable formats are rewritten by exiv2 in memory. Either way exiv2 reads
    the result back, which must hold all the file's other metadata, and
    SafeFileReplacer puts it on disk. exiv2 never writes to a photo.
*/
namespace DescriptionRemoval
{
    enum class Outcome
    {
        removed,  ///< the file was rewritten without its description
        skipped,  ///< the file has no description (any more): not written
        failed    ///< the file could not be changed and is as it was
    };

    struct Result
    {
        Outcome outcome;
        juce::String reason; ///< why it failed; empty otherwise
    };

    struct Options
    {
        /** When given, the file's record is appended to it and synced before
            the file is replaced; a file whose record cannot be written is
            not changed. */
        RemovalJournal* journal = nullptr;

        /** The changed file keeps its access and modification times. */
        bool keepModificationTime = false;
    };

    /** Removes the description from one file. Never throws. A run over many
        files passes pendingSyncs and flushes the folders once at its end. */
    Result removeFrom (const juce::String& path, PendingFolderSyncs* pendingSyncs = nullptr, const Options& options = {});

    /** The "Remove descriptions" action: every listed file in list order,
        going on after a failure. Afterwards the list holds exactly the
        entries whose file could not be changed, and the listeners have been
        told once. Returns one result per entry. Message thread. */
    std::vector<Result> removeListedDescriptions (ImageListModel& model);
}
