#pragma once

#include <juce_core/juce_core.h>

#include <vector>

class PendingFolderSyncs;

/** Erases Exif.Image.ImageDescription from files, and nothing else.

    Wherever the Exif TIFF block can be found as exiv2 finds it (JPEG, TIFF
    and TIFF-based raw files, PNG, WebP, Photoshop, RAF, MRW, RW2, HEIF/AVIF,
    CR3, JPEG XL, JPEG 2000, .exv) the entry is taken out of IFD0 in a copy
    of the file's bytes and its text zeroed; nothing else moves. Otherwise a
    format exiv2 can write is rewritten by exiv2 in memory, and one it cannot
    write fails with the reason. Either way exiv2 reads the result back,
    which must hold all the file's other metadata, and SafeFileReplacer puts
    it on disk. exiv2 never writes to a photo.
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

    /** Removes the description from one file. Never throws. A run over many
        files passes pendingSyncs and flushes the folders once at its end. */
    Result removeFrom (const juce::String& path, PendingFolderSyncs* pendingSyncs = nullptr);
}
