#pragma once

#include "CaptionCopies.h"
#include "safefile/PatchedFileCopy.h"

namespace Exiv2 { class Image; }

/** The XMP and IPTC copies of a caption taken out in place, as a patch
    beside the Exif description's, so that nothing else in the file moves and
    no encoder rewrites the Exif block, the packet or the IPTC block:
    - the XMP packet's text is edited (XmpPacketEdit) where the file holds it;
    - the IPTC block in a JPEG's or Photoshop file's image resources loses
      the caption datasets, the others move up and zeros fill the end
      (IptcBlockEdit), and the Photoshop digest beside it is set to the new
      block's. */
namespace CaptionCopyPatch
{
    using Spans = PatchedFileCopy::Patch;

    struct Plan
    {
        Spans spans;                             ///< the changed bytes, in file order; empty when none can be patched
        std::vector<CaptionCopies::Copy> copies; ///< what the spans take out
        juce::String leftAlone;                  ///< why the XMP copies stay: the packet is in a form not edited
        bool erasedButNotPlaced = false;         ///< the image's data lost the copies, but the file cannot be patched to match
    };

    /** Erases the XMP and IPTC copies that repeat the Exif description from
        the image's data (its metadata must have been read) and plans the
        patch that takes them out of the file, open as fileDescriptor. */
    Plan planFor (Exiv2::Image& image, int fileDescriptor);

    /** Adds the spans to a patch, keeping file order; false when one
        overlaps a span already there. */
    bool addTo (PatchedFileCopy::Patch& patch, const Spans& spans);
}
