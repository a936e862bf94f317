/*
 * Finds the MD5 digest that Photoshop resources keep of their IPTC block, and brings it in line
 * after the IPTC data changed. The resources come from a JPEG's segments or, for other images,
 * from an Exif tag, and are handled as one run of bytes. Resources are looked up by ID in that
 * run, and a new digest overwrites the old one at the same place, so no length or offset changes.
 * The IPTC data must have its final bytes before the digest is computed.
 */
#include "PhotoshopIptcDigest.h"

#include "containers/PhotoshopResources.h"

#include <openssl/evp.h>

#include <cstring>

namespace PhotoshopIptcDigest
{
    namespace
    {
        // An MD5 is 16 bytes long; setDigest() overwrites only a stored digest of exactly this
        // size.
        constexpr size_t digestSize = 16;

        /** An open exiv2 source read where asked: the scan asks this of
            many files, and mapping each whole costs more than the few
            segment headers read. */
        class ExivIoByteSource final : public ByteSource
        {
        public:
            // The size is taken once, here. The source is held by reference and must stay open as
            // long as this object reads from it.
            explicit ExivIoByteSource (Exiv2::BasicIo& source) : io (source), length ((std::uint64_t) source.size()) {}

            std::uint64_t size() const override { return length; }

        private:
            // Moves the position of the shared source. A failed seek or a short read both count as
            // failure.
            bool readInto (std::uint64_t offset, char* destination, std::size_t count) const override
            {
                return io.seek ((long) offset, Exiv2::BasicIo::beg) == 0
                    && io.read (reinterpret_cast<Exiv2::byte*> (destination), (long) count) == (long) count;
            }

            Exiv2::BasicIo& io;
            const std::uint64_t length;
        };

        /** Where a resource's data sits in the resources, or -1. */
        long locate (const Bytes& resources, std::uint16_t id, std::uint32_t& size)
        {
            const Exiv2::byte* record = nullptr;
            std::uint32_t headerSize = 0;
            const auto* data = reinterpret_cast<const Exiv2::byte*> (resources.data());

            // exiv2 returns 0 when it finds the resource and sets record to the start of its
            // header, not of its data. Empty resources are turned away first, as their data
            // pointer may be null.
            if (resources.empty() || Exiv2::Photoshop::locateIrb (data, (long) resources.size(), id, &record, &headerSize, &size) != 0)
                return -1;

            // A record at byte 40 with a 12-byte header has its data at 52.
            return (long) (record - data) + (long) headerSize;
        }

        // Takes locate()'s -1 for a missing resource and gives no bytes for it.
        Bytes bytesAt (const Bytes& resources, long offset, std::uint32_t size)
        {
            return offset < 0 ? Bytes() : Bytes (resources.begin() + offset, resources.begin() + offset + (long) size);
        }

        /** Writes the MD5 of the IPTC resource into the digest; false when
            there is a digest of another size. */
        bool setDigest (Bytes& resources)
        {
            std::uint32_t digestLength = 0, iptcLength = 0;
            const auto digestAt = locate (resources, digestResource, digestLength);
            const auto iptcAt = locate (resources, Exiv2::Photoshop::iptc_, iptcLength);

            // Without a digest there is nothing to bring up to date, and without IPTC data nothing
            // to compute it from; neither is a failure.
            if (digestAt < 0 || iptcAt < 0)
                return true;

            if (digestLength != digestSize)
                return false;

            const auto digest = digestOf (resources.data() + iptcAt, iptcLength);
            // Overwrites in place: the resource keeps its length, so its header and all that
            // follows stay valid.
            std::memcpy (resources.data() + digestAt, digest.data(), digestSize);
            return true;
        }
    }

    // OpenSSL writes into a buffer big enough for its longest digest, which is then cut to the
    // length it reports, 16 for MD5. Empty if the computation fails.
    Bytes digestOf (const char* iptcBlock, size_t size)
    {
        Bytes digest (EVP_MAX_MD_SIZE);
        unsigned int length = 0;

        if (EVP_Digest (iptcBlock, size, reinterpret_cast<unsigned char*> (digest.data()), &length, EVP_md5(), nullptr) != 1)
            return {};

        digest.resize (length);
        return digest;
    }

    Bytes imageResourcesOf (Exiv2::Image& image)
    {
        // A JPEG is read from its segments directly, so its metadata need not have been read by
        // exiv2. Other images need their Exif data read beforehand, or the tag below is not found.
        if (image.imageType() == Exiv2::ImageType::jpeg)
        {
            auto& io = image.io();

            if (io.open() != 0)
                return {};

            Bytes resources;
            const ExivIoByteSource file (io);

            // Resources may be split over several segments, so the pieces are joined in order
            // before anything is looked up in them.
            for (const auto& block : PhotoshopResources::blocksInJpeg (file))
            {
                const auto bytes = file.read (block.start, (size_t) block.size);
                resources.insert (resources.end(), bytes.begin(), bytes.end());
            }

            io.close();
            return resources;
        }

        const auto& exifData = image.exifData();
        const auto datum = exifData.findKey (Exiv2::ExifKey ("Exif.Image.ImageResources"));

        if (datum == exifData.end() || datum->size() <= 0)
            return {};

        Bytes resources ((size_t) datum->size());
        datum->copy (reinterpret_cast<Exiv2::byte*> (resources.data()), Exiv2::bigEndian);
        return resources;
    }

    bool holdsDigest (const Bytes& resources)
    {
        std::uint32_t size = 0;
        return locate (resources, digestResource, size) >= 0;
    }

    bool isPresentIn (Exiv2::Image& image)
    {
        return holdsDigest (imageResourcesOf (image));
    }

    // Returns the stored digest beside the one computed from the present IPTC data, for the caller
    // to compare. Either is empty when its resource is missing.
    State stateOf (const Bytes& resources)
    {
        std::uint32_t digestLength = 0, iptcLength = 0;
        const auto digestAt = locate (resources, digestResource, digestLength);
        const auto iptcAt = locate (resources, Exiv2::Photoshop::iptc_, iptcLength);
        return { bytesAt (resources, digestAt, digestLength),
                 iptcAt < 0 ? Bytes() : digestOf (resources.data() + iptcAt, iptcLength) };
    }

    // True when the digest was updated or there was nothing to update; false, with the JPEG
    // untouched, when the digest cannot be rewritten in place.
    bool updateInJpeg (Bytes& jpeg)
    {
        const auto segments = PhotoshopResources::blocksInJpeg (MemoryByteSource (jpeg));

        if (segments.empty())
            return true;

        Bytes joined;

        // The joined copy serves only to tell whether there is a digest at all, even one that lies
        // in a later segment or across two.
        for (const auto& segment : segments)
            joined.insert (joined.end(), jpeg.begin() + (long) segment.start, jpeg.begin() + (long) segment.end());

        if (! holdsDigest (joined))
            return true;

        // Works on a copy of the segment, so the JPEG changes only once setDigest() has succeeded.
        Bytes resources (jpeg.begin() + (long) segments[0].start, jpeg.begin() + (long) segments[0].end());

        // A block split over several segments would need them joined.
        if (segments.size() != 1 || ! setDigest (resources))
            return false;

        // The copy still has the segment's length, so it fits exactly and no segment header needs
        // changing.
        std::memcpy (jpeg.data() + segments[0].start, resources.data(), resources.size());
        return true;
    }

    Bytes updatedResources (const Bytes& resources, const Exiv2::IptcData& iptcData)
    {
        const auto withIptc = Exiv2::Photoshop::setIptcIrb (reinterpret_cast<const Exiv2::byte*> (resources.data()),
                                                            (long) resources.size(), iptcData);
        Bytes result (withIptc.pData_, withIptc.pData_ + withIptc.size_);
        // Must follow the IPTC replacement: the digest covers the new block, and resources may
        // have moved, so both are located afresh in the result.
        setDigest (result);
        return result;
    }
}
