#pragma once

#include "PngChunkEdit.h"

#include <optional>
#include <string_view>

/** A PNG's description taken out of the chunks that hold its metadata, and
    nothing else changed (PngChunkEdit).

    exiv2 0.27 reads a PNG's Exif from an eXIf chunk, whose data is the TIFF
    block, or from a text chunk keyed "Raw profile type exif" (or "APP1"),
    whose text is a raw profile (PngRawProfile) of the "Exif\0\0" header and
    the TIFF block, often compressed. Either way the block is taken out of
    its chunk and the first description entry erased in it as in a TIFF
    file (DescriptionEntryEraser: the entry out of the directory, its text
    zeroed, no offset moved), and the chunk gets it back. The XMP packet is
    read from a text chunk keyed "XML:com.adobe.xmp"; an edited packet takes
    its place. */
namespace PngMetadataEdit
{
    /** The packet exiv2 read, and the one to write in its place. */
    struct XmpChange
    {
        std::string_view packetRead, newPacket;
    };

    /** The file without the first description entry of its Exif, and with
        the new XMP packet when one is given. Refused (with the reason) where
        the file holds its Exif in more than one chunk or its XMP in more
        than one, where the chunk's text is not the packet read, or where the
        chunk editor or the eraser refuses. */
    PngChunkEdit::Result withoutDescription (const ByteSource& png, const std::optional<XmpChange>& xmp);
}
