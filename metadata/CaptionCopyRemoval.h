#pragma once

#include "CaptionCopies.h"

#include <exiv2/exiv2.hpp>

/** Takes the copies of a caption out of an image's metadata in memory, for
    exiv2's writer to write: each XMP language alternative and each IPTC
    caption that holds the Exif description's text. Copies with another text
    stay as they are. */
namespace CaptionCopyRemoval
{
    struct Erased
    {
        std::vector<CaptionCopies::Copy> copies; ///< what was taken out
        bool xmpChanged = false, iptcChanged = false;
    };

    /** Erases the matching copies from the image's XMP and IPTC data (its
        metadata must have been read); an XMP property left without an
        alternative goes as a whole. An XMP sidecar's description is its
        XMP: exiv2 reads the Exif description from dc:description, else from
        tiff:ImageDescription. So a sidecar loses its tiff:ImageDescription
        and the matching dc:description alternatives whatever
        removeMatchingCopies says. */
    Erased erase (Exiv2::Image& image, const juce::String& exifDescription, bool removeMatchingCopies);

    /** Sets the digest of an image's Photoshop resources kept in its Exif
        data (TIFF's ImageResources tag) to the IPTC data it will hold. */
    void updateDigestInExifData (Exiv2::Image& image);
}
