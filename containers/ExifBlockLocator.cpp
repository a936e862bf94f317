/*
 * Hands the source to the locator for its kind and returns that result as it is; a kind without a
 * locator gets a Location with a problem and no blocks.
 */
#include "ExifBlocks_int.h"

namespace ExifBlockLocator
{
    Location locate (const ByteSource& source, ContainerKind kind)
    {
        using namespace Internal;

        switch (kind)
        {
            // The number is where the search for markers starts: 2 is just past a JPEG's start
            // marker, 7 past exv's longer header.
            case ContainerKind::jpeg: return locateInJpeg (source, 2);
            case ContainerKind::exv:  return locateInJpeg (source, 7);
            case ContainerKind::tiff: return locateInTiffFile (source, HeaderKind::standard);
            case ContainerKind::orf:  return locateInTiffFile (source, HeaderKind::olympus);
            case ContainerKind::png:  return locateInPng (source);
            case ContainerKind::webp: return locateInWebp (source);
            case ContainerKind::psd:  return locateInPsd (source);
            case ContainerKind::raf:  return locateInRaf (source);
            case ContainerKind::mrw:  return locateInMrw (source);
            case ContainerKind::rw2:  return locateInRw2 (source);
            case ContainerKind::bmff: return locateInBmff (source);
            case ContainerKind::jp2:  return locateInJp2 (source);
            // Without a default label, compilers that check enum switches can report a kind that
            // has no case.
            case ContainerKind::unknown: break;
        }

        return failure ("the Exif data of this file format is not a TIFF block that can be found");
    }
}
