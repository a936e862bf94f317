#pragma once

/** The containers whose Exif blocks can be found, one per kind of image
    file exiv2 tells apart (the reader that opens a file names its kind). */
enum class ContainerKind
{
    unknown,
    jpeg,
    exv,      ///< exiv2's own metadata file: JPEG segments after its own header
    tiff,     ///< TIFF and the raw formats that are TIFF files (CR2, DNG, NEF...)
    orf,      ///< Olympus raw: TIFF with its own magic number
    png,
    webp,
    psd,
    raf,
    mrw,
    rw2,
    bmff,     ///< HEIF, AVIF, CR3, JPEG XL
    jp2
};
