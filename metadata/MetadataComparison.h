#pragma once

#include <exiv2/exiv2.hpp>

#include <string>
#include <vector>

/** What exiv2 reads from a file, as lines that can be compared: the check
    that a removal or a restore changed nothing but the description. */
namespace MetadataComparison
{
    struct Snapshot
    {
        std::vector<std::string> exif, iptc, xmp;

        bool operator== (const Snapshot& other) const { return exif == other.exif && iptc == other.iptc && xmp == other.xmp; }
        bool operator!= (const Snapshot& other) const { return ! operator== (other); }

        /** The same lines, each list sorted: for comparing with a file whose
            tags exiv2's writer may have put in another order. */
        Snapshot sorted() const;
    };

    struct Options
    {
        /** Leave out the first Exif.Image.ImageDescription, as the file
            must read after the removal. */
        bool withoutFirstDescription = false;

        /** Compare the values of data that are positions in the file
            (offsets of sub-directories, the maker note's raw bytes); exiv2's
            writer moves them, the in-place erasure does not. */
        bool valuesOfPositions = true;

        /** A datum whose value holds the patched bytes themselves and so
            changes with them; its key, type and count are still compared,
            and what exiv2 decodes from it line by line. */
        std::string keyWithoutValue;

        /** The Exif tags that hold a TIFF's XMP packet and IPTC block
            (XMLPacket, IPTCNAA, ImageResources) are left out when false: for
            a removal that changes XMP or IPTC, whose data are compared
            themselves, and which the writer may drop once they are empty. */
        bool valuesOfEmbeddedXmpAndIptc = true;
    };

    /** Only the first datum with the key goes, as everywhere else. */
    void eraseFirstDescription (Exiv2::ExifData& exifData);

    /** The image's metadata, which must have been read already. */
    Snapshot snapshotOf (const Exiv2::Image& image, const Options& options);

    /** The lines of one that are not in the other, for a readable message. */
    std::string differences (const Snapshot& expected, const Snapshot& found);
}
