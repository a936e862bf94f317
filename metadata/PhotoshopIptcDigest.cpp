#include "PhotoshopIptcDigest.h"

#include <openssl/evp.h>

#include <cstring>
#include <functional>

namespace PhotoshopIptcDigest
{
    namespace
    {
        constexpr char photoshopSignature[] = "Photoshop 3.0"; // followed by its NUL
        constexpr size_t signatureSize = sizeof (photoshopSignature);
        constexpr size_t digestSize = 16;

        /** Reads length bytes at offset; false past the end. */
        using Reader = std::function<bool (std::uint64_t offset, char* destination, size_t length)>;

        /** Each APP13 segment's payload after the Photoshop signature, as
            (offset in the file, size), up to the image data: the segments
            exiv2's JPEG reader takes the resources from. */
        std::vector<std::pair<std::uint64_t, size_t>> photoshopSegmentsOf (const Reader& read)
        {
            std::vector<std::pair<std::uint64_t, size_t>> segments;
            unsigned char header[4];

            if (! read (0, reinterpret_cast<char*> (header), 2) || header[0] != 0xff || header[1] != 0xd8)
                return segments;

            std::uint64_t position = 2;

            for (;;)
            {
                if (! read (position, reinterpret_cast<char*> (header), 2) || header[0] != 0xff)
                    return segments;

                const auto marker = header[1];

                if (marker == 0xff) // fill byte
                {
                    ++position;
                    continue;
                }

                if (marker == 0xd9 || marker == 0xda)
                    return segments;

                if ((marker >= 0xd0 && marker <= 0xd8) || marker == 0x01)
                {
                    position += 2;
                    continue;
                }

                if (! read (position + 2, reinterpret_cast<char*> (header + 2), 2))
                    return segments;

                const auto length = (size_t) ((header[2] << 8) | header[3]);

                if (length < 2)
                    return segments;

                if (marker == 0xed && length >= 2 + signatureSize)
                {
                    char signature[signatureSize];

                    if (read (position + 4, signature, signatureSize) && std::memcmp (signature, photoshopSignature, signatureSize) == 0)
                        segments.push_back ({ position + 4 + signatureSize, length - 2 - signatureSize });
                }

                position += 2 + length;
            }
        }

        /** Where a resource's data sits in the resources, or -1. */
        long locate (const Bytes& resources, std::uint16_t id, std::uint32_t& size)
        {
            const Exiv2::byte* record = nullptr;
            std::uint32_t headerSize = 0;
            const auto* data = reinterpret_cast<const Exiv2::byte*> (resources.data());

            if (resources.empty() || Exiv2::Photoshop::locateIrb (data, (long) resources.size(), id, &record, &headerSize, &size) != 0)
                return -1;

            return (long) (record - data) + (long) headerSize;
        }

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

            if (digestAt < 0 || iptcAt < 0)
                return true;

            if (digestLength != digestSize)
                return false;

            const auto digest = digestOf (resources.data() + iptcAt, iptcLength);
            std::memcpy (resources.data() + digestAt, digest.data(), digestSize);
            return true;
        }
    }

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
        if (image.imageType() == Exiv2::ImageType::jpeg)
        {
            auto& io = image.io();

            if (io.open() != 0)
                return {};

            const auto size = (std::uint64_t) io.size();
            const auto read = [&io, size] (std::uint64_t offset, char* destination, size_t length)
            {
                return offset + length <= size && io.seek ((long) offset, Exiv2::BasicIo::beg) == 0
                    && io.read (reinterpret_cast<Exiv2::byte*> (destination), (long) length) == (long) length;
            };

            Bytes resources;

            for (const auto& [offset, length] : photoshopSegmentsOf (read))
            {
                const auto start = resources.size();
                resources.resize (start + length);

                if (! read (offset, resources.data() + start, length))
                {
                    resources.resize (start);
                    break;
                }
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

    State stateOf (const Bytes& resources)
    {
        std::uint32_t digestLength = 0, iptcLength = 0;
        const auto digestAt = locate (resources, digestResource, digestLength);
        const auto iptcAt = locate (resources, Exiv2::Photoshop::iptc_, iptcLength);
        return { bytesAt (resources, digestAt, digestLength),
                 iptcAt < 0 ? Bytes() : digestOf (resources.data() + iptcAt, iptcLength) };
    }

    bool updateInJpeg (Bytes& jpeg)
    {
        const auto read = [&jpeg] (std::uint64_t offset, char* destination, size_t length)
        {
            if (offset + length > jpeg.size())
                return false;

            std::memcpy (destination, jpeg.data() + offset, length);
            return true;
        };

        const auto segments = photoshopSegmentsOf (read);

        if (segments.empty())
            return true;

        Bytes joined;

        for (const auto& [offset, length] : segments)
            joined.insert (joined.end(), jpeg.begin() + (long) offset, jpeg.begin() + (long) (offset + length));

        if (! holdsDigest (joined))
            return true;

        Bytes resources (jpeg.begin() + (long) segments[0].first, jpeg.begin() + (long) (segments[0].first + segments[0].second));

        // A block split over several segments would need them joined.
        if (segments.size() != 1 || ! setDigest (resources))
            return false;

        std::memcpy (jpeg.data() + segments[0].first, resources.data(), resources.size());
        return true;
    }

    Bytes updatedResources (const Bytes& resources, const Exiv2::IptcData& iptcData)
    {
        const auto withIptc = Exiv2::Photoshop::setIptcIrb (reinterpret_cast<const Exiv2::byte*> (resources.data()),
                                                            (long) resources.size(), iptcData);
        Bytes result (withIptc.pData_, withIptc.pData_ + withIptc.size_);
        setDigest (result);
        return result;
    }
}
