#pragma once

#include <exiv2/exiv2.hpp>

#include <vector>

/** Photoshop's IPTC digest: image resource 0x0425, the MD5 of the IPTC
    resource (0x0404) as it was last written. Readers that find a digest that
    no longer fits the IPTC data take the IPTC data as stale and prefer the
    XMP, so a change to the IPTC block must write the digest of the new one.

    The resources sit in JPEG APP13 "Photoshop 3.0" segments, and in TIFF's
    ImageResources tag (Exif.Image.ImageResources).
*/
namespace PhotoshopIptcDigest
{
    inline constexpr std::uint16_t digestResource = 0x0425;

    using Bytes = std::vector<char>;

    /** The MD5 of an IPTC block, as the digest holds it (16 bytes). */
    Bytes digestOf (const char* iptcBlock, size_t size);

    /** The image's Photoshop image resources, the JPEG segments' joined as
        exiv2 joins them; empty when it has none. The image's metadata must
        have been read. May throw what exiv2 throws. */
    Bytes imageResourcesOf (Exiv2::Image& image);

    /** Whether the resources hold a digest. */
    bool holdsDigest (const Bytes& resources);

    /** Whether the image holds a digest. May throw what exiv2 throws. */
    bool isPresentIn (Exiv2::Image& image);

    /** The digest in the resources, and the MD5 of their IPTC resource
        (empty when there is none): equal when the digest is current. */
    struct State
    {
        Bytes digest, ofIptc;
    };

    State stateOf (const Bytes& resources);

    /** Sets the digest of a JPEG's resources to the MD5 of the IPTC resource
        beside it, in the bytes themselves (the same 16 bytes, so nothing
        moves). True when it now fits, or when there is no digest or no IPTC
        resource any more; false when the resources are split over several
        segments or damaged, which is left to the caller to refuse. */
    bool updateInJpeg (Bytes& jpeg);

    /** The same for a TIFF's image resources, given as the tag's value and
        the IPTC data they are about to hold: the resources as exiv2 will
        write them (it puts the IPTC block in), with their digest set to it. */
    Bytes updatedResources (const Bytes& resources, const Exiv2::IptcData& iptcData);
}
