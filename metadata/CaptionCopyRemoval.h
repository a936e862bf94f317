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

        /** The XMP packet to write when xmpChanged: the one read, with the
            copies overwritten by spaces (XmpPacketEdit), as long as before. */
        std::string xmpPacket;

        /** Why matching XMP copies stay: the packet is written in a form the
            editor does not take apart. Empty when none had to stay. */
        juce::String xmpLeftAlone;
    };

    /** Erases the matching copies from the image's XMP and IPTC data (its
        metadata must have been read); an XMP property left without an
        alternative goes as a whole. The XMP copies also go from the text of
        the packet read, which is what gets written: exiv2's encoder names
        namespaces by the packets the process read before, so its bytes
        would depend on other files. An XMP sidecar's description is its
        XMP: exiv2 reads the Exif description from dc:description, else from
        tiff:ImageDescription. So a sidecar loses its tiff:ImageDescription
        and the matching dc:description alternatives whatever
        removeMatchingCopies says. */
    Erased erase (Exiv2::Image& image, const juce::String& exifDescription, bool removeMatchingCopies);

    /** The XMP packet exiv2 read from the image, as the decoder was given
        it: some of exiv2's readers (a PSD's) keep an encoded one as the
        image's packet instead, and a TIFF's keeps none there. */
    const std::string& packetOf (Exiv2::Image& image);

    /** Sets the digest of an image's Photoshop resources kept in its Exif
        data (TIFF's ImageResources tag) to the IPTC data it will hold. */
    void updateDigestInExifData (Exiv2::Image& image);
}
