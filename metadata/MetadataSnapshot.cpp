#include "MetadataSnapshot.h"

#include "ExivLibrary.h"

#include <algorithm>
#include <set>

namespace
{
    /** Values that are positions in the file: exiv2's writer moves them,
        and the maker note's raw bytes hold some. Their keys, types and
        counts are still compared, and the maker note's tags one by one. */
    bool isPosition (const Exiv2::Exifdatum& datum)
    {
        static const std::set<std::string> keys {
            "Exif.Image.ExifTag", "Exif.Image.GPSTag", "Exif.Photo.InteroperabilityTag",
            "Exif.Image.SubIFDs", "Exif.Image.JPEGInterchangeFormat", "Exif.Thumbnail.JPEGInterchangeFormat",
            "Exif.MakerNote.Offset", "Exif.Photo.MakerNote"
        };

        return datum.typeId() == Exiv2::tiffIfd || keys.count (datum.key()) != 0;
    }

    /** A value as comparable bytes, in one byte order whatever the file's:
        formatting maker notes and other long arrays as text would cost more
        than the rest of the removal. */
    template <typename Datum>
    std::string valueOf (const Datum& datum)
    {
        std::string bytes ((size_t) datum.size(), '\0');

        if (! bytes.empty())
            datum.copy (reinterpret_cast<Exiv2::byte*> (&bytes[0]), Exiv2::littleEndian);

        return bytes;
    }

    /** exiv2 cannot copy an XMP value; it is text anyway. */
    std::string valueOf (const Exiv2::Xmpdatum& datum)
    {
        return datum.toString();
    }

    /** A datum as a comparable line: key, type, count and, when asked, its
        value. */
    template <typename Datum>
    std::string lineOf (const Datum& datum, bool withValue)
    {
        return datum.key() + " " + std::to_string (datum.typeId()) + " " + std::to_string (datum.count())
             + (withValue ? " " + valueOf (datum) : std::string());
    }

    template <typename Data>
    std::vector<std::string> linesOf (const Data& data)
    {
        std::vector<std::string> lines;

        for (const auto& datum : data)
            lines.push_back (lineOf (datum, true));

        return lines;
    }
}

MetadataSnapshot MetadataSnapshot::of (Exiv2::Image& image, bool valuesOfPositions, bool withoutDescription)
{
    MetadataSnapshot snapshot { {}, linesOf (image.iptcData()), linesOf (image.xmpData()) };
    auto descriptionToLeaveOut = withoutDescription;

    // The Exif data is not copied: a maker note's can be large.
    for (const auto& datum : image.exifData())
    {
        if (descriptionToLeaveOut && datum.key() == ExivLibrary::descriptionKey)
        {
            descriptionToLeaveOut = false;
            continue;
        }

        snapshot.exif.push_back (lineOf (datum, valuesOfPositions || ! isPosition (datum)));
    }

    return snapshot;
}

MetadataSnapshot MetadataSnapshot::sorted() const
{
    auto result = *this;

    for (auto* lines : { &result.exif, &result.iptc, &result.xmp })
        std::sort (lines->begin(), lines->end());

    return result;
}

Exiv2::Image::AutoPtr MetadataSnapshot::openInMemory (const Bytes& bytes)
{
    return Exiv2::ImageFactory::open (reinterpret_cast<const Exiv2::byte*> (bytes.data()), (long) bytes.size());
}

MetadataSnapshot::Bytes MetadataSnapshot::bytesOf (Exiv2::BasicIo& io)
{
    if (io.open() != 0)
        throw Exiv2::Error (Exiv2::kerDataSourceOpenFailed, io.path(), "");

    const auto size = io.size();
    Bytes bytes ((size_t) size);

    if (size > 0 && io.read (reinterpret_cast<Exiv2::byte*> (bytes.data()), (long) size) != (long) size)
        throw Exiv2::Error (Exiv2::kerInputDataReadFailed);

    io.close();
    return bytes;
}

void MetadataSnapshot::eraseFirstDescription (Exiv2::ExifData& exifData)
{
    const auto datum = exifData.findKey (Exiv2::ExifKey (ExivLibrary::descriptionKey));

    if (datum != exifData.end())
        exifData.erase (datum);
}
