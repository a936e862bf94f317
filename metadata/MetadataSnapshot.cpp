/*
 * Wraps the line-by-line metadata comparison for code that works on an image in memory, and moves
 * bytes into and out of exiv2's buffers.
 */
#include "MetadataSnapshot.h"

#include "MetadataComparison.h"

#include <algorithm>

MetadataSnapshot MetadataSnapshot::of (Exiv2::Image& image, bool valuesOfPositions, bool withoutDescription)
{
    // The options not set here keep their defaults, so embedded XMP and IPTC tags are compared by
    // value too.
    MetadataComparison::Options options;
    options.valuesOfPositions = valuesOfPositions;
    options.withoutFirstDescription = withoutDescription;

    auto lines = MetadataComparison::snapshotOf (image, options);
    return { std::move (lines.exif), std::move (lines.iptc), std::move (lines.xmp) };
}

MetadataSnapshot MetadataSnapshot::sorted() const
{
    auto result = *this;

    for (auto* lines : { &result.exif, &result.iptc, &result.xmp })
        std::sort (lines->begin(), lines->end());

    return result;
}

// Opening reads no metadata yet. exiv2 reads straight from the caller's buffer until something
// writes to the image, so bytes must outlive it unchanged.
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

    // An empty source skips the read and gives an empty result; a short read throws instead of
    // returning a partly filled buffer.
    if (size > 0 && io.read (reinterpret_cast<Exiv2::byte*> (bytes.data()), (long) size) != (long) size)
        throw Exiv2::Error (Exiv2::kerInputDataReadFailed);

    io.close();
    return bytes;
}

void MetadataSnapshot::eraseFirstDescription (Exiv2::ExifData& exifData)
{
    MetadataComparison::eraseFirstDescription (exifData);
}
