#include "QuickDescriptionReader.h"

#include "metadata/TiffStructure.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace QuickDescriptionReader
{
    namespace
    {
        using Byte = unsigned char;

        // JPEG markers as exiv2's JPEG reader names them.
        constexpr int sos = 0xda, eoi = 0xd9, app1 = 0xe1, app2 = 0xe2, app13 = 0xed, com = 0xfe;

        // exiv2 counts down from six (Exif, ICC, XMP, comment, IPTC, frame
        // size) and stops walking when all were found.
        constexpr int segmentsSought = 6;

        constexpr std::uint16_t descriptionTag = 0x010e;
        constexpr std::uint16_t makeTag = 0x010f;
        constexpr std::uint16_t exifPointerTag = 0x8769;
        constexpr std::uint16_t makerNoteTag = 0x927c;
        constexpr std::uint16_t asciiType = 2;

        /** IFD0 tags whose exiv2 decoders parse more than the value: embedded
            XMP and IPTC, Photoshop resources, DNG private data (a maker
            note), sub-images, a maker note out of place. */
        constexpr std::uint16_t tagsWithOwnDecoders[] = { 0x014a, 0x02bc, 0x83bb, 0x8649, 0x927c, 0xc634 };

        Verdict askExiv2 (const char* reason)
        {
            Verdict verdict;
            verdict.reason = reason;
            return verdict;
        }

        Verdict noDescription()
        {
            Verdict verdict;
            verdict.outcome = Outcome::noDescription;
            return verdict;
        }

        bool isFrameHeader (int marker) noexcept
        {
            // exiv2's range: SOF0-SOF3 and SOF5-SOF15.
            return (marker >= 0xc0 && marker <= 0xc3) || (marker >= 0xc5 && marker <= 0xcf);
        }

        /** The file's leading bytes, fetched as far as they are needed. */
        class HeadBytes
        {
        public:
            explicit HeadBytes (LeadingBytes& source) : file (source), size (source.totalSize()) {}

            std::uint64_t fileSize() const noexcept { return size; }

            /** Makes [0, end) readable; false beyond the file, beyond the
                reader's limit, or on a read error. */
            bool reach (std::uint64_t end)
            {
                if (end <= available)
                    return true;

                if (end > size || end > maximumLength)
                    return false;

                data = file.first ((size_t) end);

                if (data == nullptr)
                    return false;

                available = end;
                return true;
            }

            Byte at (std::uint64_t position) const noexcept { return data[position]; }
            const Byte* pointer (std::uint64_t position) const noexcept { return data + position; }

            std::uint32_t bigEndian16 (std::uint64_t position) const noexcept
            {
                return ((std::uint32_t) data[position] << 8) | data[position + 1];
            }

        private:
            LeadingBytes& file;
            const std::uint64_t size;
            const Byte* data = nullptr;
            std::uint64_t available = 0;
        };

        /** The state of exiv2's walk through the segments, and what it
            found on the way. */
        struct SegmentWalk
        {
            std::uint64_t position = 2;
            int marker = -1;
            int search = segmentsSought;
            bool exifFound = false, xmpFound = false, iccFound = false;
            bool iccProfileKept = false, commentKept = false, frameSizeFound = false;

            /** A decoder that can throw has run (XMP, an ICC profile made of
                pieces): exiv2 may then list nothing at all. */
            bool mayThrow = false;

            std::uint64_t exifStart = 0, exifSize = 0;
        };

        enum class WalkResult
        {
            exifFound,
            ended,
            unusual
        };

        /** exiv2's marker search: skips any bytes up to a 0xff, then every
            0xff. Returns the marker, or -1 where exiv2 hits the end of the
            file (and ends its walk, or throws before the first marker). */
        int advanceToMarker (HeadBytes& bytes, std::uint64_t& position)
        {
            for (;;)
            {
                if (position >= bytes.fileSize() || ! bytes.reach (position + 1))
                    return -1;

                if (bytes.at (position++) == 0xff)
                    break;
            }

            for (;;)
            {
                if (position >= bytes.fileSize() || ! bytes.reach (position + 1))
                    return -1;

                const auto c = bytes.at (position++);

                if (c != 0xff)
                    return c;
            }
        }

        /** The markers exiv2 reads a length for; it reads nothing for the
            others and searches for the next marker right after them. */
        bool markerHasLength (int marker) noexcept
        {
            return (marker >= 0xc0 && marker <= 0xcf) || (marker >= 0xe0 && marker <= 0xef)
                || marker == 0xdb || marker == 0xdd || marker == com || marker == sos;
        }

        std::uint32_t bigEndian32 (const Byte* p) noexcept
        {
            return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | (std::uint32_t) p[3];
        }

        /** Walks on as exiv2's JPEG reader does (reading every segment whole),
            until it finds the Exif block (when stopAtExif) or ends where
            exiv2 ends: at the image data, at the end of the image, or once it
            has found all it looks for. Where exiv2 would throw, stop early at
            a malformed segment, or hit the end of the file, the walk is
            unusual; the file then goes to exiv2 itself. */
        WalkResult walkSegments (HeadBytes& bytes, SegmentWalk& walk, bool stopAtExif)
        {
            const auto fileSize = bytes.fileSize();

            while (walk.marker != sos && walk.marker != eoi && walk.search > 0)
            {
                const auto start = walk.position;
                const auto marker = walk.marker;
                std::uint64_t size = 0;

                if (markerHasLength (marker))
                {
                    // exiv2 reads the whole segment and throws if it is cut off.
                    if (start + 2 > fileSize || ! bytes.reach (start + 2))
                        return WalkResult::unusual;

                    size = bytes.bigEndian16 (start);

                    if (size < 2 || start + size > fileSize)
                        return WalkResult::unusual;
                }

                const auto end = start + size;

                const auto segmentStartsWith = [&] (std::uint64_t offset, const char* text, size_t length)
                {
                    return offset + length <= size && bytes.reach (start + offset + length)
                        && std::memcmp (bytes.pointer (start + offset), text, length) == 0;
                };

                if (! walk.exifFound && marker == app1 && size >= 8 && segmentStartsWith (2, "Exif\0\0", 6))
                {
                    walk.exifFound = true;
                    --walk.search;
                    walk.exifStart = start + 8;
                    walk.exifSize = size - 8;
                }
                else if (! walk.xmpFound && marker == app1 && size >= 31 && segmentStartsWith (2, "http://ns.adobe.com/xap/1.0/\0", 29))
                {
                    walk.xmpFound = true;
                    --walk.search;
                    walk.mayThrow = true; // exiv2's XMP decoder throws on some packets
                }
                else if (marker == app13 && size >= 16 && segmentStartsWith (2, "Photoshop 3.0\0", 14))
                {
                    // Whether exiv2 counts it depends on the resources inside,
                    // and the count decides where the walk stops.
                    return WalkResult::unusual;
                }
                else if (marker == com && ! walk.commentKept)
                {
                    if (! bytes.reach (end))
                        return WalkResult::unusual;

                    // exiv2 keeps the comment without its trailing NULs, and
                    // takes the next one too while what it kept is empty.
                    auto last = end;

                    while (last > start + 2 && bytes.at (last - 1) == 0)
                        --last;

                    walk.commentKept = last > start + 2;
                    --walk.search;
                }
                else if (marker == app2 && size >= 13 && segmentStartsWith (2, "ICC_PROFILE", 11))
                {
                    // Too short for a profile: exiv2 stops walking.
                    if (size < 20 || ! bytes.reach (start + 20))
                        return WalkResult::unusual;

                    if (! walk.iccFound)
                    {
                        walk.iccFound = true;
                        --walk.search;
                    }

                    const auto chunk = bytes.at (start + 14), chunks = bytes.at (start + 15);
                    const auto declaredSize = (std::uint64_t) bigEndian32 (bytes.pointer (start + 16));

                    if (chunk == 1 && chunks == 1 && ! walk.iccProfileKept)
                    {
                        // A complete profile is cut to the size in its header
                        // (it may be padded); exiv2 throws when that is more than
                        // the segment holds or less than its own size check.
                        if (declaredSize > size - 16 || declaredSize < 8)
                            return WalkResult::unusual;

                        walk.iccProfileKept = true;
                    }
                    else
                    {
                        // Pieces are joined and the whole checked at the last one.
                        walk.mayThrow = true;
                        walk.iccProfileKept = true;
                    }
                }
                else if (! walk.frameSizeFound && isFrameHeader (marker))
                {
                    // Too short for a frame header: exiv2 stops walking.
                    if (size < 8 || ! bytes.reach (start + 7))
                        return WalkResult::unusual;

                    if (bytes.bigEndian16 (start + 3) != 0)
                    {
                        walk.frameSizeFound = true;
                        --walk.search;
                    }
                }

                walk.position = end;
                walk.marker = advanceToMarker (bytes, walk.position);

                if (walk.marker < 0)
                    return WalkResult::unusual; // exiv2 stops at the end of the file

                if (stopAtExif && walk.exifFound && walk.exifStart == start + 8)
                    return WalkResult::exifFound;
            }

            return WalkResult::ended;
        }

        /** The file's leading bytes as a ByteSource, for the TIFF structure
            reader shared with the eraser: reads come from the same buffer. */
        class LeadingByteSource final : public ByteSource
        {
        public:
            explicit LeadingByteSource (HeadBytes& b) : bytes (b) {}

            std::uint64_t size() const override { return bytes.fileSize(); }

        private:
            bool readInto (std::uint64_t offset, char* destination, std::size_t length) const override
            {
                if (! bytes.reach (offset + length))
                    return false;

                std::memcpy (destination, bytes.pointer (offset), length);
                return true;
            }

            HeadBytes& bytes;
        };

        /** A directory exiv2 reads whole (every entry and the next pointer
            inside the block) and that does not overlap the TIFF header. */
        std::optional<TiffStructure::Directory> wholeDirectory (const ByteSource& source, const ByteRange& block,
                                                                const TiffStructure::Header& header, std::uint64_t offset)
        {
            if (offset < 8)
                return {};

            auto directory = TiffStructure::readDirectory (source, block, header, offset);

            if (! directory || ! directory->complete)
                return {};

            return directory;
        }

        /** True when the Exif sub-directory that IFD0 points to is read
            plainly by exiv2 and holds no maker note, whose exiv2 decoders
            are the ones that can throw on a damaged file. */
        bool exifDirectoryIsPlain (const ByteSource& source, const ByteRange& block,
                                   const TiffStructure::Header& header, const TiffStructure::Entry& pointer)
        {
            if ((pointer.type != 4 && pointer.type != 13) || pointer.count != 1)
                return false;

            const auto directory = wholeDirectory (source, block, header, pointer.valueField);

            return directory && std::none_of (directory->entries.begin(), directory->entries.end(),
                                              [] (const auto& entry) { return entry.tag == makerNoteTag; });
        }

        /** An ASCII entry's text up to its first NUL, as exiv2 prints it;
            none when exiv2 might read it otherwise (another type, a value it
            cuts to nothing, one that overlaps the header or the block's end). */
        std::optional<std::string> plainAsciiText (const ByteSource& source, const ByteRange& block,
                                                   const TiffStructure::Header& header, const TiffStructure::Entry& entry)
        {
            if (entry.type != asciiType || ! TiffStructure::isRead (entry))
                return {};

            if (entry.count > 4 && (entry.valueField < 8 || ! TiffStructure::valueRange (entry, block, header)))
                return {};

            const auto value = TiffStructure::valueBytes (source, entry, block, header);

            if (value.size() != entry.count)
                return {};

            return TiffStructure::asciiText (value);
        }
    }

    Verdict read (LeadingBytes& file)
    {
        HeadBytes bytes (file);

        // exiv2 takes any file starting with a JPEG start-of-image for a JPEG.
        if (bytes.fileSize() < 4 || ! bytes.reach (2) || bytes.at (0) != 0xff || bytes.at (1) != 0xd8)
            return askExiv2 ("not a JPEG");

        SegmentWalk walk;
        walk.marker = advanceToMarker (bytes, walk.position);

        if (walk.marker < 0)
            return askExiv2 ("no marker");

        const auto toExif = walkSegments (bytes, walk, true);

        if (toExif == WalkResult::unusual)
            return askExiv2 ("segments before the Exif block");

        if (toExif == WalkResult::ended)
            return noDescription(); // exiv2 stops before any Exif block

        LeadingByteSource source (bytes);
        const ByteRange block { walk.exifStart, walk.exifSize };
        const auto header = TiffStructure::readHeader (source, block);

        if (! header)
            return askExiv2 ("Exif header");

        const auto ifd0 = wholeDirectory (source, block, *header, header->ifd0);

        if (! ifd0)
            return askExiv2 ("IFD0 out of range");

        const auto& entries = ifd0->entries;
        const auto found = std::find_if (entries.begin(), entries.end(), [] (const auto& e) { return e.tag == descriptionTag; });

        if (found == entries.end())
            return noDescription();

        // exiv2 lists the first entry it reads a value of; as long as that is
        // this one, later duplicates cannot matter to an empty text.
        const auto description = plainAsciiText (source, block, *header, *found);

        if (! description)
            return askExiv2 ("description not plain ASCII");

        Verdict verdict;
        verdict.text = *description;

        if (verdict.text.empty())
            return noDescription();

        // The text is only listed if nothing else in the file makes exiv2 throw.
        const auto sorted = std::adjacent_find (entries.begin(), entries.end(),
                                                [] (const auto& x, const auto& y) { return x.tag >= y.tag; }) == entries.end();

        if (! sorted)
            return askExiv2 ("IFD0 not sorted");

        // The Make decides the description's kind, so it is read as exiv2 reads
        // it too; sorted entries hold at most one.
        const auto make = std::find_if (entries.begin(), entries.end(), [] (const auto& e) { return e.tag == makeTag; });

        if (make != entries.end())
        {
            const auto makeText = plainAsciiText (source, block, *header, *make);

            if (! makeText)
                return askExiv2 ("make not plain ASCII");

            verdict.make = *makeText;
        }

        for (const auto& other : entries)
        {
            if (std::find (std::begin (tagsWithOwnDecoders), std::end (tagsWithOwnDecoders), other.tag) != std::end (tagsWithOwnDecoders))
                return askExiv2 ("IFD0 entry with its own decoder");

            if (other.tag == exifPointerTag && ! exifDirectoryIsPlain (source, block, *header, other))
                return askExiv2 ("maker note or odd Exif directory");
        }

        if (walkSegments (bytes, walk, false) != WalkResult::ended)
            return askExiv2 ("segments after the Exif block");

        if (walk.mayThrow)
            return askExiv2 ("XMP or ICC decoder");

        verdict.outcome = Outcome::description;
        return verdict;
    }
}
