#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include "containers/XmpPacketEdit.h"

namespace Exiv2 { class Image; class IptcData; class XmpData; }

/** The other places of a file that hold a caption beside its Exif
    description: each language alternative of XMP dc:description, XMP
    tiff:ImageDescription and IPTC Caption-Abstract (2:120). Editors write the
    same text to all of them, and galleries read whichever they prefer, so a
    copy that repeats the Exif description goes with it; a copy with another
    text is someone's caption and stays. */
struct CaptionCopies
{
    enum class Place
    {
        xmpDescription,      ///< Xmp.dc.description, one entry per language alternative
        xmpImageDescription, ///< Xmp.tiff.ImageDescription, one entry per language alternative
        iptcCaption          ///< Iptc.Application2.Caption
    };

    struct Copy
    {
        Place place = Place::xmpDescription;
        juce::String language; ///< the alternative's xml:lang ("x-default"); empty for IPTC
        juce::String text;
        bool sameAsExif = false; ///< holds the Exif description's text: removed with it

        bool operator== (const Copy& other) const
        {
            return place == other.place && language == other.language && text == other.text && sameAsExif == other.sameAsExif;
        }
    };

    std::vector<Copy> copies;

    /** A Photoshop IPTC digest (image resource 0x0425) sits beside the IPTC
        data; it must follow any change to the IPTC block. */
    bool hasIptcDigest = false;

    bool hasMatchingCopies() const;
    bool hasDifferingCopies() const;

    /** "XMP" or "IPTC": the family a place belongs to, as people name it. */
    static const char* familyOf (Place place);

    /** The exiv2 key of the place, e.g. "Xmp.dc.description". */
    static const char* keyOf (Place place);

    /** "XMP dc:description", "IPTC Caption-Abstract": the place in words. */
    static juce::String nameOf (const Copy& copy);

    /** The quiet note a row shows, e.g. "also in XMP, IPTC"; empty when
        no copy repeats the description. */
    juce::String alsoInNote() const;

    /** Where the caption sits, for the preview: "In Exif ImageDescription,
        XMP dc:description (x-default), IPTC Caption-Abstract", then the
        differing note's lines, if any. */
    juce::String placesNote() const;

    /** One line per copy with a different text, which a removal keeps,
        e.g. "XMP dc:description (de) holds another text, which stays: Anders". */
    juce::String differingNote() const;

    /** Equal once spaces and NULs are trimmed from both ends. */
    static bool sameText (const juce::String& a, const juce::String& b);

    /** The copies exiv2 has read from the image (its metadata must have been
        read), each compared with the Exif description. An XMP sidecar's Exif
        and IPTC data are exiv2's translation of its XMP, so only its
        dc:description counts there: its tiff:ImageDescription is the
        description itself. May throw what exiv2 throws. */
    static CaptionCopies of (Exiv2::Image& image, const juce::String& exifDescription);

    /** The same, with xmpData standing for what exiv2's decoding of the
        image's packet gives (the image itself read without it). */
    static CaptionCopies of (Exiv2::Image& image, const Exiv2::XmpData& xmpData, const juce::String& exifDescription);

    /** The XMP data exiv2's decoding makes of the caption values that
        XmpCaptionReader vouched for. */
    static Exiv2::XmpData xmpDataOf (const std::vector<XmpPacketEdit::Value>& values);

    /** The copies in a photo's XMP data, for a photo without IPTC data. */
    static CaptionCopies ofPhotoXmp (const Exiv2::XmpData& xmpData, const juce::String& exifDescription);

    /** The copies of the caption values XmpCaptionReader vouched for: what
        exiv2's decoding of the same packet gives. */
    static CaptionCopies ofPlainXmp (const std::vector<XmpPacketEdit::Value>& values, const juce::String& exifDescription);

    /** IPTC text by its coded character set (1:90): "ESC % G" says UTF-8,
        any other declaration Latin-1. Without one, bytes that are valid
        UTF-8 are read as UTF-8 (what most programs write today, and plain
        ASCII either way), others as Latin-1. */
    static juce::String decodeIptcText (const std::string& bytes, const std::string& characterSet, bool characterSetDeclared);

    /** The coded character set (1:90) IPTC data declare, if any, for
        decoding their text. */
    struct IptcCharacterSet
    {
        std::string bytes;
        bool declared = false;

        juce::String decode (const std::string& text) const { return decodeIptcText (text, bytes, declared); }
    };

    static IptcCharacterSet iptcCharacterSetOf (const Exiv2::IptcData& iptcData);

private:
    /** Marks the copies that hold the Exif description's text. */
    void compareWith (const juce::String& exifDescription);
};
