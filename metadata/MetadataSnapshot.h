#pragma once

#include <exiv2/exiv2.hpp>

#include <string>
#include <vector>

/** Everything exiv2 reads from an image, as comparable lines, and the few
    steps of working on an image in memory that the removal and the restore
    share. */
struct MetadataSnapshot
{
    std::vector<std::string> exif, iptc, xmp;

    /** What the image reads as, without its first description datum when
        asked. Values that are positions in the file (exiv2's writer moves
        them) are left out unless valuesOfPositions; their keys, types and
        counts always count. */
    static MetadataSnapshot of (Exiv2::Image& image, bool valuesOfPositions, bool withoutDescription);

    /** The same lines, each list sorted: for comparing with a file whose
        tags exiv2's writer may have put in another order. */
    MetadataSnapshot sorted() const;

    bool operator== (const MetadataSnapshot& other) const
    {
        return exif == other.exif && iptc == other.iptc && xmp == other.xmp;
    }

    bool operator!= (const MetadataSnapshot& other) const { return ! operator== (other); }

    //==========================================================================
    using Bytes = std::vector<char>;

    /** An exiv2 image on a copy of the bytes; null if exiv2 knows no such
        image. May throw what exiv2 throws. */
    static Exiv2::Image::AutoPtr openInMemory (const Bytes& bytes);

    /** exiv2's rewrite of an image, read out of its memory buffer. */
    static Bytes bytesOf (Exiv2::BasicIo& io);

    /** Only the first datum with the key goes, as everywhere else. */
    static void eraseFirstDescription (Exiv2::ExifData& exifData);
};
