#pragma once

#include "containers/ByteSource.h"
#include "containers/XmpPacketEdit.h"

#include <string>
#include <vector>

/** Settles a JPEG's Exif description from its leading bytes, without exiv2,
    whenever the file leaves no doubt about what exiv2 0.27 would read, and
    says "ask exiv2" otherwise.

    It walks the JPEG segments exactly as exiv2's JPEG reader does (the same
    marker search, the same segment kinds, the same counter that ends the
    walk early), finds the Exif block exiv2 decodes, and looks into IFD0:

    - No ImageDescription entry in IFD0, an empty one, or no Exif block at
      all: no description. Nothing else in the file can give exiv2 one, and
      whatever else exiv2 might stumble over also ends in no description.
    - A non-empty text, and IFD0's Make, Model and Software read the same
      way (plain ASCII entries or none): exiv2 lists it only if nothing else in the file makes
      it throw. The reader vouches for that only where no decoder that can
      throw runs at all: no maker note, no XMP or IPTC inside the Exif
      block, no Photoshop segment, at most one complete ICC profile, every
      segment whole, the walk ending at the image data, and an XMP segment
      only where XmpCaptionReader vouches for its packet (which also gives
      the caption's copies there).

    A maker note beside a non-empty text is where exiv2's decoders can throw
    on a damaged file. When it is the only doubt, the reader says so and
    points at the Exif block: exiv2 decoding that block alone answers as its
    read of the whole file would, since the rest of the file is then one it
    reads without a decoder that can throw (exifBlockDecides).

    Anything unusual (damaged or truncated segments, offsets out of range,
    unsorted or duplicate entries, a non-ASCII value, other containers)
    goes to exiv2. Thread safe: it keeps no state between calls.
*/
namespace QuickDescriptionReader
{
    enum class Outcome
    {
        noDescription,
        description,

        /** Every part of the file but the Exif block is read plainly: exiv2's
            decoding of the block (exifStart, exifSize) alone gives exactly
            what its read of the whole file gives. */
        exifBlockDecides,

        askExiv2
    };

    struct Verdict
    {
        Outcome outcome = Outcome::askExiv2;

        /** For a description: the tag's bytes up to its first NUL. */
        std::string text;

        /** For a description: Exif.Image.Make's, Model's and Software's bytes
            up to their first NUL, empty when IFD0 has no such tag. */
        std::string make, model, software;

        /** For exifBlockDecides: where the Exif TIFF block lies in the file. */
        std::uint64_t exifStart = 0, exifSize = 0;

        /** For a description or exifBlockDecides: the caption values of the
            file's XMP packet, as exiv2 decodes them; none without one. */
        std::vector<XmpPacketEdit::Value> xmpCaptions;

        /** For askExiv2: what made the reader unsure (for tests and
            statistics). */
        const char* reason = "";
    };

    /** How far into a file the reader looks before it leaves it to exiv2. */
    inline constexpr size_t maximumLength = 512 * 1024;

    Verdict read (ByteSource& file);

    /** A JPEG's XMP packet that exiv2 need not decode: the caption reader
        vouches for it, and exiv2's walk over the segments ends at the image
        data both with the packet's segment and with that segment blank (its
        bytes after the length zeroed, which exiv2 skips as an unknown APP1
        segment). exiv2 then reads everything else from the blanked bytes as
        it reads the file, without its XMP toolkit, which decodes one packet
        at a time in a process; the XMP copies of the caption come from
        captions, what exiv2's decoding of the packet gives. */
    struct SparedXmp
    {
        bool spared = false;

        /** The file's bytes to blank: the XMP segment after its length. */
        std::uint64_t blankFrom = 0, blankTo = 0;

        std::vector<XmpPacketEdit::Value> captions;
    };

    /** Where the file is a JPEG whose walk and XMP packet allow it, the
        segment to blank and the packet's captions; not spared otherwise. */
    SparedXmp xmpExiv2CanBeSpared (ByteSource& file);
}
