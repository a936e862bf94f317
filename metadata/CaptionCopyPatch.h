#pragma once

#include "CaptionCopies.h"
#include "safefile/PatchedFileCopy.h"

namespace Exiv2 { class Image; }

/** The XMP copies of a caption taken out in place: the packet's text is
    edited (XmpPacketEdit) and written where the file holds it, as a patch
    beside the Exif description's, so nothing else in the file moves and no
    encoder rewrites the Exif block or the packet. */
namespace XmpCopyPatch
{
    using Spans = PatchedFileCopy::Patch;

    struct Plan
    {
        Spans spans;                             ///< the packet's changed bytes, in file order; empty when none can be patched
        std::vector<CaptionCopies::Copy> copies; ///< what the spans take out
        juce::String leftAlone;                  ///< why the XMP copies stay: the packet is in a form not edited
        bool erasedButNotPlaced = false;         ///< the image's XMP data lost the copies, but the file holds the packet nowhere it can be patched
    };

    /** Erases the XMP copies that repeat the Exif description from the
        image's XMP data (its metadata must have been read) and plans the
        patch that takes them out of the file, open as fileDescriptor. */
    Plan planFor (Exiv2::Image& image, int fileDescriptor);

    /** Adds the spans to a patch, keeping file order; false when one
        overlaps a span already there. */
    bool addTo (PatchedFileCopy::Patch& patch, const Spans& spans);
}
