#pragma once

#include "CaptionCopyRemoval.h"

#include <functional>
#include <optional>
#include <vector>

/** A PNG's description, and the XMP copies that go with it, taken out of
    the chunks that hold them (PngMetadataEdit), every other chunk kept byte
    for byte in its place. exiv2's writer would write each metadata chunk
    anew, recompressed, and move an ICC profile after them. */
namespace PngChunkRemoval
{
    using Bytes = std::vector<char>;

    /** Says what is wrong with a new file, or nothing when it reads back as
        it must. */
    using Check = std::function<juce::String (const Bytes&)>;

    struct Edited
    {
        std::optional<Bytes> bytes; ///< the new file; none when exiv2's writer is to write it
        juce::String damage;        ///< why no writer should touch the file (a chunk to edit has a wrong CRC, say); empty when none
    };

    /** The new file of a PNG whose image has been read and lost the copies
        erased. No bytes when the chunks cannot be edited (an IPTC copy goes,
        the metadata is held in a form not edited), when the new file would
        be larger than the original, or when the check finds fault with it;
        damage where the file is damaged where it would be edited. */
    Edited edited (const Bytes& original, Exiv2::Image& image, const CaptionCopyRemoval::Erased& erased, const Check& problemWith);
}
