#include "ExivLibrary.h"

#include "containers/JpegSegments.h"
#include "safefile/HeldPath.h"
#include "safefile/NativePath.h"
#include "safefile/PlatformFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>

#ifdef EXV_ENABLE_VIDEO
 #include <exiv2/matroskavideo.hpp>
 #include <exiv2/quicktimevideo.hpp>
 #include <exiv2/riffvideo.hpp>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ExivLibrary
{
    void initialise()
    {
        static std::once_flag once;

        std::call_once (once, []
        {
            Exiv2::XmpParser::initialize();
            Exiv2::LogMsg::setLevel (Exiv2::LogMsg::mute);
            Exiv2::enableBMFF (true);
        });
    }

   #ifdef EXV_ENABLE_VIDEO
    // Exiv2::ImageType::asf; its header does not compile on its own.
    static constexpr int asfImageType = 24;
   #endif

    bool isVideoContainer (int imageType)
    {
       #ifdef EXV_ENABLE_VIDEO
        return imageType == Exiv2::ImageType::qtime
            || imageType == Exiv2::ImageType::mkv
            || imageType == asfImageType
            || imageType == Exiv2::ImageType::riff;
       #else
        juce::ignoreUnused (imageType);
        return false;
       #endif
    }

    bool canWriteExif (int imageType)
    {
        const auto mode = Exiv2::ImageFactory::checkMode (imageType, Exiv2::mdExif);
        return mode == Exiv2::amWrite || mode == Exiv2::amReadWrite;
    }

    namespace
    {
        /** exiv2's own file reader on a file this process holds open: it
            reads the very file that was checked, whatever its name now
            leads to, and keeps it open for as long as the image is. */
        class HeldFileIo final : public Exiv2::FileIo
        {
        public:
            explicit HeldFileIo (int fdToOwn) : Exiv2::FileIo (PlatformFiles::descriptorPath (fdToOwn)), fd (fdToOwn) {}
            ~HeldFileIo() override { ::close (fd); }

        private:
            const int fd;
        };

        void say (WhyNotOpened* whyNot, const juce::String& what, bool couldNotRead = false)
        {
            if (whyNot != nullptr)
                *whyNot = { what, couldNotRead };
        }
    }

    Exiv2::Image::AutoPtr openForReading (const juce::String& path, WhyNotOpened* whyNot)
    {
        const auto nativePath = NativePath::toBytes (path);

        struct stat info {};
        const auto fd = nativePath.empty() ? -1 : HeldPath::openFileForReading (nativePath, info);

        if (fd < 0)
        {
            if (nativePath.empty() || errno == EINVAL)
                return say (whyNot, "not a regular file"), Exiv2::Image::AutoPtr();

            return say (whyNot, juce::String ("cannot open the file: ") + juce::String (std::strerror (errno)), true), Exiv2::Image::AutoPtr();
        }

        return openHeldFile (fd, whyNot);
    }

    Exiv2::Image::AutoPtr openHeldFile (int fd, WhyNotOpened* whyNot)
    {
        Exiv2::BasicIo::AutoPtr io (new HeldFileIo (fd));
        struct stat info {};

        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
            return say (whyNot, "not a regular file"), Exiv2::Image::AutoPtr();

        const auto type = Exiv2::ImageFactory::getType (*io);

        if (type == Exiv2::ImageType::none || isVideoContainer (type))
            return say (whyNot, "not an image"), Exiv2::Image::AutoPtr();

        if (type == Exiv2::ImageType::xmp && (long long) info.st_size > largestSidecar)
            return say (whyNot, "an XMP sidecar larger than " + juce::String (largestSidecar >> 20) + " MiB, not read", true), Exiv2::Image::AutoPtr();

        return openFile (io);
    }

    Exiv2::Image::AutoPtr openFile (Exiv2::BasicIo::AutoPtr file)
    {
        return Exiv2::ImageFactory::open (file);
    }

    Exiv2::Image::AutoPtr openFile (const std::string& nativePath)
    {
        return openFile (Exiv2::BasicIo::AutoPtr (new Exiv2::FileIo (nativePath)));
    }

    Exiv2::Image::AutoPtr openInMemory (const std::vector<char>& bytes)
    {
        return Exiv2::ImageFactory::open (reinterpret_cast<const Exiv2::byte*> (bytes.data()), (long) bytes.size());
    }

    namespace
    {
        bool startsLikeTiff (const unsigned char* bytes)
        {
            return std::memcmp (bytes, "II*\0", 4) == 0 || std::memcmp (bytes, "MM\0*", 4) == 0;
        }

        /** Whether exiv2 takes the bytes for a plain TIFF (its readers of the
            camera formats built on TIFF are not vouched for here). */
        bool isTiff (const unsigned char* bytes, std::size_t size)
        {
            // Sniffing can throw on a damaged file.
            return guarded ([&] { return Exiv2::ImageFactory::getType (bytes, (long) size) == Exiv2::ImageType::tiff; },
                            [] (Thrown, const juce::String&) { return false; });
        }

        /** How many of the file's leading bytes exiv2's reader takes all it
            reads from; 0 where that cannot be told from them. */
        std::size_t bytesExiv2Reads (ByteSource& file)
        {
            const auto byteAt = [&file] (std::uint64_t at) -> int
            {
                const auto* bytes = at < largestFileReadWhole ? file.leading ((std::size_t) at + 1) : nullptr;
                return bytes != nullptr ? bytes[at] : -1;
            };

            // The reader looks at up to 36 bytes after each marker before it
            // knows the segment; past the start of the image data that is
            // never more than this.
            constexpr std::uint64_t lookAhead = 64;

            if (const auto end = JpegSegments::endOfWalk (byteAt); end > 0)
                return (std::size_t) std::min (file.size(), (std::uint64_t) end + lookAhead);

            const auto size = (std::size_t) file.size();

            if (size >= 8 && size <= largestFileReadWhole)
                if (const auto* head = file.leading (8); head != nullptr && startsLikeTiff (head))
                    if (const auto* bytes = file.leading (size); bytes != nullptr && isTiff (bytes, size))
                        return size;

            return 0;
        }
    }

    Exiv2::Image::AutoPtr openFromLeadingBytes (ByteSource& file, const unsigned char*& bytes, std::size_t& count)
    {
        bytes = nullptr;
        count = bytesExiv2Reads (file);

        if (count == 0 || (bytes = file.leading (count)) == nullptr)
            return Exiv2::Image::AutoPtr();

        return Exiv2::ImageFactory::open (bytes, (long) count);
    }

    Exiv2::Image::AutoPtr openFromLeadingBytesBlanked (ByteSource& file, std::uint64_t blankFrom, std::uint64_t blankTo,
                                                       std::vector<unsigned char>& copy,
                                                       const unsigned char*& bytes, std::size_t& count)
    {
        bytes = nullptr;
        count = bytesExiv2Reads (file);
        const auto* leading = count != 0 && blankFrom <= blankTo && blankTo <= count ? file.leading (count) : nullptr;

        if (leading == nullptr)
            return Exiv2::Image::AutoPtr();

        copy.assign (leading, leading + count);
        std::fill (copy.begin() + (std::ptrdiff_t) blankFrom, copy.begin() + (std::ptrdiff_t) blankTo, (unsigned char) 0);
        bytes = copy.data();
        return Exiv2::ImageFactory::open (bytes, (long) count);
    }

    std::vector<char> bytesOf (Exiv2::BasicIo& io)
    {
        if (io.open() != 0)
            throw Exiv2::Error (Exiv2::kerDataSourceOpenFailed, io.path(), "");

        const auto size = io.size();
        std::vector<char> bytes ((size_t) size);

        if (size > 0 && io.read (reinterpret_cast<Exiv2::byte*> (bytes.data()), (long) size) != (long) size)
            throw Exiv2::Error (Exiv2::kerInputDataReadFailed);

        io.close();
        return bytes;
    }

    namespace
    {
        // The packet's root element under any prefix (older packets use
        // "xapmeta"; some writers name it "xmp:xmpmeta"), the RDF namespace
        // every packet the parser can read declares (a packet may have no
        // root element), the signature of
        // JPEG's XMP segment, the keyword of PNG's text chunk, whose text may
        // be compressed, and the keywords of a PNG's raw profiles, whose hex
        // digits hide a packet (a profile of XMP, or of Exif with a packet
        // in its XMLPacket tag).
        constexpr std::string_view xmpMarkers[] { "xmpmeta", "xapmeta", "22-rdf-syntax-ns#", "ns.adobe.com/xap/1.0/", "com.adobe.xmp",
                                                  "Raw profile type" };

        /** Every marker holds an 'a': one pass of memchr finds each place a
            marker may stand around, where six passes of memmem, one a
            marker, took the scan of a camera JPEG's head four times as long. */
        constexpr char markerAnchor = 'a';

        static_assert ([]
        {
            for (const auto marker : xmpMarkers)
                if (marker.find (markerAnchor) == std::string_view::npos)
                    return false;

            return true;
        }());

        bool holdsXmpMarker (const char* data, size_t size)
        {
            const char* const end = data + size;

            for (auto* anchor = static_cast<const char*> (std::memchr (data, markerAnchor, size)); anchor != nullptr;
                 anchor = static_cast<const char*> (std::memchr (anchor + 1, markerAnchor, (size_t) (end - anchor - 1))))
            {
                for (const auto marker : xmpMarkers)
                {
                    const auto before = marker.find (markerAnchor);

                    if ((size_t) (anchor - data) >= before && (size_t) (end - (anchor - before)) >= marker.size()
                        && std::memcmp (anchor - before, marker.data(), marker.size()) == 0)
                        return true;
                }
            }

            return false;
        }
    }

    bool mayHoldXmp (const std::vector<char>& bytes)
    {
        return holdsXmpMarker (bytes.data(), bytes.size());
    }

    bool mayHoldXmp (const unsigned char* bytes, std::size_t count)
    {
        return holdsXmpMarker (reinterpret_cast<const char*> (bytes), count);
    }

    namespace
    {
        /** How far a file's XMP can be: exiv2 takes a JPEG's from segments
            before its image data (an APP1 packet, or the Exif block's
            XMLPacket tag), so the image data need not be searched. */
        std::uint64_t xmpSearchLimit (const ByteSource& file)
        {
            constexpr size_t window = 4096;
            ByteSource::Bytes chunk;
            std::uint64_t chunkStart = 0;

            const auto byteAt = [&] (std::uint64_t at) -> int
            {
                if (at < chunkStart || at - chunkStart >= chunk.size())
                {
                    chunk = file.read (at, window);

                    if (chunk.empty())
                        return -1;

                    chunkStart = at;
                }

                return (unsigned char) chunk[(size_t) (at - chunkStart)];
            };

            const auto end = JpegSegments::endOfWalk (byteAt);
            return end < 0 ? file.size() : std::min (file.size(), (std::uint64_t) end);
        }
    }

    bool mayHoldXmp (const ByteSource& file, size_t chunkSize)
    {
        if (file.size() > largestFileSearchedForXmp)
            return true;

        // Each chunk starts with the end of the one before, so that a marker
        // across their border is seen whole.
        size_t overlap = 0;

        for (const auto marker : xmpMarkers)
            overlap = std::max (overlap, marker.size() - 1);

        const auto limit = xmpSearchLimit (file);
        chunkSize = std::max ((size_t) 1, chunkSize);
        ByteSource::Bytes carried;

        for (std::uint64_t offset = 0; offset < limit;)
        {
            const auto wanted = (size_t) std::min<std::uint64_t> (chunkSize, limit - offset);
            auto chunk = file.read (offset, wanted);

            // An unreadable file may hold anything.
            if (chunk.size() != wanted)
                return true;

            carried.insert (carried.end(), chunk.begin(), chunk.end());

            if (holdsXmpMarker (carried.data(), carried.size()))
                return true;

            carried.erase (carried.begin(), carried.end() - (long) std::min (overlap, carried.size()));
            offset += wanted;
        }

        return false;
    }

    bool mayHoldXmp (int fd, size_t chunkSize)
    {
        const FileByteSource file (fd);
        return ! file.isValid() || mayHoldXmp (file, chunkSize);
    }

    void readMetadata (Exiv2::Image& image, bool holdsXmp)
    {
        if (! holdsXmp && image.imageType() != Exiv2::ImageType::xmp)
        {
            const XmpLock lock (XmpLock::Mode::shared);
            image.readMetadata();
            return;
        }

        const XmpLock lock (XmpLock::Mode::exclusive);

        // The prefixes exiv2 took from the packets it decoded before; those
        // of its own namespaces stay.
        Exiv2::XmpProperties::unregisterNs();
        image.readMetadata();
    }

    void decodeJpegPacket (Exiv2::Image& image, const std::string& packet)
    {
        // The image holds no XMP data, so asking for its packet encodes none.
        image.xmpPacket() = packet;

        if (packet.empty())
            return;

        const XmpLock lock (XmpLock::Mode::exclusive);
        Exiv2::XmpProperties::unregisterNs();
        (void) Exiv2::XmpParser::decode (image.xmpData(), packet);
    }

    namespace
    {
        /** The file's XMP packet and its segment, where exiv2 may read the
            rest of the file without them. */
        std::optional<PacketApart> packetToDecodeApart (ByteSource& file)
        {
            const auto segment = JpegSegmentWalk::xmpSegmentApart (file, largestFileReadWhole);
            const auto* bytes = segment ? file.leading ((size_t) segment->blankTo()) : nullptr;

            if (bytes == nullptr)
                return std::nullopt;

            PacketApart apart;
            apart.segment = *segment;
            apart.packet.assign (reinterpret_cast<const char*> (bytes + segment->packetStart), (size_t) segment->packetSize);
            return apart;
        }

        /** exiv2 reads the blanked bytes without taking the lock, then the
            packet is decoded (or its earlier decoding copied). False, with
            nothing read, where the blanked bytes may still hold XMP. */
        bool readWithPacketApart (LeadingBytesRead& read, ByteSource& file, PacketApart apart, const PacketApart* decodedBefore)
        {
            const unsigned char* bytes = nullptr;
            size_t count = 0;
            auto image = openFromLeadingBytesBlanked (file, apart.segment.blankFrom(), apart.segment.blankTo(), read.copy, bytes, count);

            if (image.get() == nullptr || mayHoldXmp (bytes, count))
            {
                read.copy.clear();
                return false;
            }

            readMetadata (*image, false);

            if (decodedBefore != nullptr && decodedBefore->segment == apart.segment && decodedBefore->packet == apart.packet)
            {
                image->xmpPacket() = apart.packet;
                image->xmpData() = decodedBefore->decoded;
                apart.decoded = decodedBefore->decoded;
            }
            else
            {
                decodeJpegPacket (*image, apart.packet);
                apart.decoded = image->xmpData();
            }

            // The file's own bytes hold the packet.
            read.mayHoldXmp = true;
            read.image = std::move (image);
            read.apart = std::move (apart);
            return true;
        }
    }

    LeadingBytesRead readFromLeadingBytes (ByteSource& file, const PacketApart* decodedBefore)
    {
        LeadingBytesRead read;

        if (auto apart = packetToDecodeApart (file))
            if (readWithPacketApart (read, file, std::move (*apart), decodedBefore))
                return read;

        const unsigned char* bytes = nullptr;
        size_t count = 0;
        read.image = openFromLeadingBytes (file, bytes, count);

        if (read.image.get() != nullptr)
        {
            read.mayHoldXmp = mayHoldXmp (bytes, count);
            readMetadata (*read.image, read.mayHoldXmp);
        }

        return read;
    }

    void readAgain (LeadingBytesRead& read)
    {
        if (! read.apart)
            return readMetadata (*read.image, read.mayHoldXmp);

        readMetadata (*read.image, false);
        read.image->xmpPacket() = read.apart->packet;
        read.image->xmpData() = read.apart->decoded;
    }

    /** What findKey (key) finds, told by the tag and IFD alone: a decoded
        datum's key is made of those two, and findKey would build the key
        text of every datum to compare it (hundreds with a maker note). */
    static Exiv2::ExifData::const_iterator findByTagAndIfd (const Exiv2::ExifData& exifData, const Exiv2::ExifKey& key)
    {
        const auto tag = key.tag();
        const auto ifd = key.ifdId();

        return std::find_if (exifData.begin(), exifData.end(),
                             [&] (const Exiv2::Exifdatum& datum) { return datum.tag() == tag && datum.ifdId() == ifd; });
    }

    static juce::String textOf (const Exiv2::ExifData& exifData, const Exiv2::ExifKey& key)
    {
        const auto datum = findByTagAndIfd (exifData, key);

        if (datum == exifData.end())
            return {};

        const auto text = datum->toString();
        return decodeText (text.data(), std::strlen (text.c_str()));
    }

    juce::String decodeText (const char* bytes, size_t numBytes)
    {
        const auto* in = reinterpret_cast<const unsigned char*> (bytes);
        std::string wellFormed;
        wellFormed.reserve (numBytes);

        for (size_t i = 0; i < numBytes;)
        {
            const auto lead = in[i];

            if (lead < 0x80)
            {
                wellFormed += (char) lead;
                ++i;
                continue;
            }

            // How many continuation bytes follow this lead byte, and the range
            // of the first one (which rules out overlong forms, surrogates and
            // code points beyond U+10FFFF).
            size_t continuations = 0;
            unsigned char firstLow = 0x80, firstHigh = 0xbf;

            if (lead >= 0xc2 && lead <= 0xdf)      { continuations = 1; }
            else if (lead == 0xe0)                 { continuations = 2; firstLow = 0xa0; }
            else if (lead == 0xed)                 { continuations = 2; firstHigh = 0x9f; }
            else if (lead >= 0xe1 && lead <= 0xef) { continuations = 2; }
            else if (lead == 0xf0)                 { continuations = 3; firstLow = 0x90; }
            else if (lead >= 0xf1 && lead <= 0xf3) { continuations = 3; }
            else if (lead == 0xf4)                 { continuations = 3; firstHigh = 0x8f; }

            auto end = i + 1;
            bool complete = continuations > 0;

            for (size_t k = 0; k < continuations; ++k, ++end)
            {
                const auto low = k == 0 ? firstLow : (unsigned char) 0x80;
                const auto high = k == 0 ? firstHigh : (unsigned char) 0xbf;

                if (end >= numBytes || in[end] < low || in[end] > high)
                {
                    complete = false;
                    break;
                }
            }

            if (complete)
                wellFormed.append (bytes + i, end - i);
            else
                wellFormed += "\xef\xbf\xbd"; // U+FFFD for the bytes up to the one that broke the sequence

            i = end;
        }

        return juce::String::fromUTF8 (wellFormed.data(), (int) wellFormed.size());
    }

    //==========================================================================
    static std::mutex& xmpToolkitMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    /** How many exclusive XmpLocks this thread holds: one inside another
        takes nothing more (the mutex is not recursive). */
    static thread_local int exclusiveXmpLocksHeld = 0;

    XmpLock::XmpLock (Mode modeToHold)
        : mode (modeToHold)
    {
        if (mode == Mode::exclusive && exclusiveXmpLocksHeld++ == 0)
            xmpToolkitMutex().lock();
    }

    XmpLock::~XmpLock()
    {
        if (mode == Mode::exclusive && --exclusiveXmpLocksHeld == 0)
            xmpToolkitMutex().unlock();
    }

    Exiv2::ExifData decodeJpegExifBlock (const unsigned char* block, size_t size)
    {
        Exiv2::ExifData exifData;
        const auto byteOrder = Exiv2::ExifParser::decode (exifData, block, (std::uint32_t) size);

        if (size > 0 && byteOrder == Exiv2::invalidByteOrder)
            exifData.clear();

        return exifData;
    }

    juce::String descriptionOf (const Exiv2::ExifData& exifData)
    {
        static const Exiv2::ExifKey description (descriptionKey);
        return textOf (exifData, description);
    }

    MakerTags makerTagsOf (const Exiv2::ExifData& exifData)
    {
        static const Exiv2::ExifKey make ("Exif.Image.Make"), model ("Exif.Image.Model"), software ("Exif.Image.Software");
        return { textOf (exifData, make), textOf (exifData, model), textOf (exifData, software) };
    }
}
