#pragma once

#include <exiv2/exiv2.hpp>

#include <optional>
#include <vector>

/** Takes Exif.Image.ImageDescription out of a file's own bytes.

    exiv2's writer re-encodes the whole Exif block: it moves every offset,
    drops IFD0 tags it thinks JPEGs should not carry, and loses maker notes it
    cannot re-encode. Removing the one entry from IFD0's directory, moving the
    entries after it up and zeroing the text changes nothing else: no offset
    anywhere moves and the file keeps its size.
*/
namespace DescriptionEntryEraser
{
    using Bytes = std::vector<char>;

    /** The bytes with the first ImageDescription entry taken out of IFD0 of
        the Exif TIFF block (JPEG APP1, TIFF and TIFF-based raw files, PNG
        eXIf with its checksum renewed, WebP EXIF). None when the file's
        structure is not one of these or not as expected. */
    std::optional<Bytes> withoutDescriptionEntry (const Bytes& original, int imageType);
}
