#include "MetadataComparison.h"

#include <algorithm>
#include <set>

namespace MetadataComparison
{
    Snapshot Snapshot::sorted() const
    {
        auto result = *this;

        for (auto* lines : { &result.exif, &result.iptc, &result.xmp })
            std::sort (lines->begin(), lines->end());

        return result;
    }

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

            // Where a directory's strips or tiles start, in any directory.
            const auto& tag = datum.tagName();
            return datum.typeId() == Exiv2::tiffIfd || keys.count (datum.key()) != 0
                || tag == "StripOffsets" || tag == "TileOffsets";
        }

        bool holdsXmpOrIptc (const Exiv2::Exifdatum& datum)
        {
            static const std::set<std::string> keys { "Exif.Image.XMLPacket", "Exif.Image.IPTCNAA", "Exif.Image.ImageResources" };
            return keys.count (datum.key()) != 0;
        }

        /** A value as comparable bytes, in one byte order whatever the
            file's: formatting maker notes and other long arrays as text
            would cost more than the rest of the removal. */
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

        /** A datum as a comparable line: key, type, count and, when asked,
            its value. */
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

        void addDifferences (std::string& text, const std::vector<std::string>& expected, const std::vector<std::string>& found)
        {
            for (const auto& line : expected)
                if (std::find (found.begin(), found.end(), line) == found.end())
                    text += "  expected: " + line.substr (0, 200) + "\n";

            for (const auto& line : found)
                if (std::find (expected.begin(), expected.end(), line) == expected.end())
                    text += "  found:    " + line.substr (0, 200) + "\n";
        }
    }

    void eraseFirstDescription (Exiv2::ExifData& exifData)
    {
        const auto datum = exifData.findKey (Exiv2::ExifKey ("Exif.Image.ImageDescription"));

        if (datum != exifData.end())
            exifData.erase (datum);
    }

    Snapshot snapshotOf (const Exiv2::Image& image, const Options& options)
    {
        Snapshot snapshot { {}, linesOf (image.iptcData()), linesOf (image.xmpData()) };
        auto descriptionToLeaveOut = options.withoutFirstDescription;

        // The Exif data is not copied: a maker note's can be large.
        for (const auto& datum : image.exifData())
        {
            if (descriptionToLeaveOut && datum.key() == "Exif.Image.ImageDescription")
            {
                descriptionToLeaveOut = false;
                continue;
            }

            if (! options.valuesOfEmbeddedXmpAndIptc && holdsXmpOrIptc (datum))
                continue;

            const bool withValue = (options.valuesOfPositions || ! isPosition (datum))
                                && datum.key() != options.keyWithoutValue
                                && (options.valuesOfEmbeddedXmpAndIptc || ! holdsXmpOrIptc (datum));
            snapshot.exif.push_back (lineOf (datum, withValue));
        }

        return snapshot;
    }

    std::string differences (const Snapshot& expected, const Snapshot& found)
    {
        std::string text;
        addDifferences (text, expected.exif, found.exif);
        addDifferences (text, expected.iptc, found.iptc);
        addDifferences (text, expected.xmp, found.xmp);

        if (text.empty() && expected != found)
            text = "  the same lines in another order or number\n";

        return text;
    }
}
