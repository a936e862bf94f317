#pragma once

#include <juce_core/juce_core.h>

#include <vector>

class ImageListModel;

/** Erases Exif.Image.ImageDescription from files, and nothing else.

    exiv2 never writes to a photo here: it rewrites the file's bytes in
    memory, the result is checked, and SafeFileReplacer puts it on disk.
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

    /** Removes the description from one file. Never throws. */
    Result removeFrom (const juce::String& path);

    /** The "Remove descriptions" action: every listed file in list order,
        going on after a failure. Afterwards the list holds exactly the
        entries whose file could not be changed, and the listeners have been
        told once. Returns one result per entry. Message thread. */
    std::vector<Result> removeListedDescriptions (ImageListModel& model);
}
