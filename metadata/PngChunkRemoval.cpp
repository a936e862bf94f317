#include "PngChunkRemoval.h"

#include "containers/PngMetadataEdit.h"

namespace PngChunkRemoval
{
    Edited edited (const Bytes& original, Exiv2::Image& image, const CaptionCopyRemoval::Erased& erased, const Check& problemWith)
    {
        // A PNG's IPTC sits in a raw profile of Photoshop resources, which
        // the chunk edit does not take apart.
        if (erased.iptcChanged)
            return {};

        std::optional<PngMetadataEdit::XmpChange> xmp;

        if (erased.xmpChanged)
            xmp = PngMetadataEdit::XmpChange { CaptionCopyRemoval::packetOf (image), erased.xmpPacket };

        auto result = PngMetadataEdit::withoutDescription (MemoryByteSource (original), xmp);

        // exiv2's writer would write the damaged chunk's contents anew as if
        // they were sound.
        if (result.damaged)
            return { {}, juce::String (result.problem) };

        if (! result.succeeded() || result.bytes.size() > original.size())
            return {};

        try
        {
            if (problemWith (result.bytes).isNotEmpty())
                return {};
        }
        catch (const Exiv2::AnyError&)
        {
            return {};
        }

        return { std::move (result.bytes), {} };
    }
}
