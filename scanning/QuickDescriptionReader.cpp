#include "QuickDescriptionReader.h"

#include "containers/ByteOrder.h"
#include "containers/ExifTags.h"
#include "containers/JpegSegments.h"
#include "containers/TiffStructure.h"
#include "containers/XmpCaptionReader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace QuickDescriptionReader
{
    namespace
    {
        using Byte = unsigned char;
        using JpegSegments::Kind;

        /** IFD0 tags whose exiv2 decoders parse more than the value: embedded
            XMP and IPTC, Photoshop resources, DNG private data (a maker
            note), sub-images, a maker note out of place. */
        constexpr std::uint16_t tagsWithOwnDecoders[] = { ExifTags::subIfds, ExifTags::xmpPacket, ExifTags::iptc,
                                                          ExifTags::photoshop, ExifTags::makerNote, ExifTags::dngPrivateData };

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

        /** The file's leading bytes, fetched as far as they are needed. */
        class HeadBytes
        {
        public:
            explicit HeadBytes (ByteSource& source) : file (source), size (source.size()) {}

            std::uint64_t fileSize() const noexcept { return size; }

            /** Makes [0, end) readable; false beyond the file, beyond the
                reader's limit, or on a read error. */
            bool reach (std::uint64_t end)
            {
                if (end <= available)
                    return true;

                if (end > size || end > maximumLength)
                    return false;

                data = file.leading ((size_t) end);

                if (data == nullptr)
                    return false;

                available = end;
                return true;
            }

            Byte at (std::uint64_t position) const noexcept { return data[position]; }
            const Byte* pointer (std::uint64_t position) const noexcept { return data + position; }

            std::uint32_t bigEndian16 (std::uint64_t position) const noexcept { return ByteOrder::bigEndian16 (data + position); }

            /** The byte at position, fetched if need be; -1 where it cannot be read. */
            int byteAt (std::uint64_t position)
            {
                return position < size && reach (position + 1) ? data[position] : -1;
            }

        private:
            ByteSource& file;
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
            JpegSegments::Search search;
            bool iccProfileKept = false;

            /** A decoder that can throw has run (an ICC profile made of
                pieces): exiv2 may then list nothing at all. */
            bool mayThrow = false;

            std::uint64_t exifStart = 0, exifSize = 0;

            /** The XMP packet exiv2 decodes; its decoder can throw too, unless
                the caption reader vouches for the packet. */
            std::uint64_t xmpStart = 0, xmpSize = 0;

            /** Whether a Photoshop segment is walked past as if exiv2 counted
                it (it does once its resources are whole), rather than ending
                the walk as unusual. The count then never comes out above
                exiv2's own, so a walk that still ends at the image data
                ends there in exiv2 too. */
            bool photoshopTakenAsCounted = false;
        };

        enum class WalkResult
        {
            exifFound,
            ended,
            unusual
        };

        int advanceToMarker (HeadBytes& bytes, std::uint64_t& position)
        {
            return JpegSegments::advanceToMarker ([&bytes] (std::uint64_t at) { return bytes.byteAt (at); }, position);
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

            while (! JpegSegments::endsWalk (walk.marker) && ! walk.search.isOver())
            {
                const auto start = walk.position;
                const auto marker = walk.marker;
                std::uint64_t size = 0;

                if (JpegSegments::hasLength (marker))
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

                const auto kind = walk.search.kindOf (marker, size, segmentStartsWith);

                if (kind == Kind::exif)
                {
                    walk.search.found (kind);
                    walk.exifStart = start + JpegSegments::exifHeaderSize;
                    walk.exifSize = size - JpegSegments::exifHeaderSize;
                }
                else if (kind == Kind::xmp)
                {
                    walk.search.found (kind);
                    walk.xmpStart = start + JpegSegments::xmpHeaderSize;
                    walk.xmpSize = size - JpegSegments::xmpHeaderSize;
                }
                else if (kind == Kind::photoshop)
                {
                    // Whether exiv2 counts it depends on the resources inside,
                    // and the count decides where the walk stops.
                    if (! walk.photoshopTakenAsCounted)
                        return WalkResult::unusual;

                    walk.search.found (kind);
                }
                else if (kind == Kind::comment)
                {
                    if (! bytes.reach (end))
                        return WalkResult::unusual;

                    auto last = end;

                    while (last > start + 2 && bytes.at (last - 1) == 0)
                        --last;

                    walk.search.foundComment (last > start + 2);
                }
                else if (kind == Kind::iccProfile)
                {
                    // Too short for a profile: exiv2 stops walking.
                    if (size < JpegSegments::smallestIccSegment || ! bytes.reach (start + JpegSegments::smallestIccSegment))
                        return WalkResult::unusual;

                    walk.search.found (kind);

                    const auto chunk = bytes.at (start + 14), chunks = bytes.at (start + 15);
                    const auto declaredSize = (std::uint64_t) ByteOrder::bigEndian32 (bytes.pointer (start + JpegSegments::iccHeaderSize));

                    if (chunk == 1 && chunks == 1 && ! walk.iccProfileKept)
                    {
                        // A complete profile is cut to the size in its header
                        // (it may be padded); exiv2 throws when that is more than
                        // the segment holds or less than its own size check.
                        if (declaredSize > size - JpegSegments::iccHeaderSize || declaredSize < 8)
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
                else if (kind == Kind::frameHeader)
                {
                    // Too short for a frame header: exiv2 stops walking.
                    if (size < JpegSegments::smallestFrameHeader || ! bytes.reach (start + 7))
                        return WalkResult::unusual;

                    walk.search.foundFrameHeader (bytes.bigEndian16 (start + 3));
                }

                walk.position = end;
                walk.marker = advanceToMarker (bytes, walk.position);

                if (walk.marker < 0)
                    return WalkResult::unusual; // exiv2 stops at the end of the file

                if (stopAtExif && kind == Kind::exif)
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

        enum class ExifDirectory
        {
            plain,        ///< read plainly by exiv2
            withMakerNote, ///< read plainly but for its maker note, whose decoders can throw on a damaged file
            odd            ///< anything else
        };

        /** How exiv2 reads the Exif sub-directory that IFD0 points to. */
        ExifDirectory exifDirectoryOf (const ByteSource& source, const ByteRange& block,
                                       const TiffStructure::Header& header, const TiffStructure::Entry& pointer)
        {
            if ((pointer.type != 4 && pointer.type != 13) || pointer.count != 1)
                return ExifDirectory::odd;

            const auto directory = wholeDirectory (source, block, header, pointer.valueField);

            if (! directory)
                return ExifDirectory::odd;

            return std::none_of (directory->entries.begin(), directory->entries.end(),
                                 [] (const auto& entry) { return entry.tag == ExifTags::makerNote; })
                       ? ExifDirectory::plain
                       : ExifDirectory::withMakerNote;
        }

        /** An ASCII entry's text up to its first NUL, as exiv2 prints it;
            none when exiv2 might read it otherwise (another type, a value it
            cuts to nothing, one that overlaps the header or the block's end). */
        std::optional<std::string> plainAsciiText (const ByteSource& source, const ByteRange& block,
                                                   const TiffStructure::Header& header, const TiffStructure::Entry& entry)
        {
            if (entry.type != ExifTags::asciiType || ! TiffStructure::isRead (entry))
                return {};

            if (entry.count > 4 && (entry.valueField < 8 || ! TiffStructure::valueRange (entry, block, header)))
                return {};

            const auto value = TiffStructure::valueBytes (source, entry, block, header);

            if (value.size() != entry.count)
                return {};

            return TiffStructure::asciiText (value);
        }
    }

    Verdict read (ByteSource& file)
    {
        HeadBytes bytes (file);

        // exiv2 takes any file starting with a JPEG start-of-image for a JPEG.
        if (bytes.fileSize() < 4 || ! bytes.reach (2) || ! JpegSegments::startsImage (bytes.at (0), bytes.at (1)))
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
        const auto found = std::find_if (entries.begin(), entries.end(), [] (const auto& e) { return e.tag == ExifTags::imageDescription; });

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

        // The Make, Model and Software decide the description's kind, so they
        // are read as exiv2 reads them too; sorted entries hold at most one
        // of each.
        const std::pair<std::uint16_t, std::string*> kindTags[] = {
            { ExifTags::make, &verdict.make }, { ExifTags::model, &verdict.model }, { ExifTags::software, &verdict.software }
        };

        for (const auto& [tag, text] : kindTags)
        {
            const auto entry = std::find_if (entries.begin(), entries.end(), [tag = tag] (const auto& e) { return e.tag == tag; });

            if (entry == entries.end())
                continue;

            const auto value = plainAsciiText (source, block, *header, *entry);

            if (! value)
                return askExiv2 ("make, model or software not plain ASCII");

            *text = *value;
        }

        auto makerNote = false;

        for (const auto& other : entries)
        {
            if (std::find (std::begin (tagsWithOwnDecoders), std::end (tagsWithOwnDecoders), other.tag) != std::end (tagsWithOwnDecoders))
                return askExiv2 ("IFD0 entry with its own decoder");

            if (other.tag == ExifTags::exifPointer)
            {
                const auto exifDirectory = exifDirectoryOf (source, block, *header, other);

                if (exifDirectory == ExifDirectory::odd)
                    return askExiv2 ("odd Exif directory");

                makerNote = exifDirectory == ExifDirectory::withMakerNote;
            }
        }

        if (walkSegments (bytes, walk, false) != WalkResult::ended)
            return askExiv2 ("segments after the Exif block");

        if (walk.mayThrow)
            return askExiv2 ("ICC decoder");

        // exiv2 decodes an empty packet not at all.
        if (walk.xmpSize != 0)
        {
            if (! bytes.reach (walk.xmpStart + walk.xmpSize))
                return askExiv2 ("XMP packet beyond the leading bytes");

            auto xmp = XmpCaptionReader::read ({ reinterpret_cast<const char*> (bytes.pointer (walk.xmpStart)), (size_t) walk.xmpSize });

            if (! xmp.vouched())
                return askExiv2 ("XMP packet");

            verdict.xmpCaptions = std::move (xmp.values);
        }

        if (makerNote)
        {
            // Whether its decoders throw is exiv2's to say, from the block alone.
            Verdict decodeBlock;
            decodeBlock.outcome = Outcome::exifBlockDecides;
            decodeBlock.exifStart = walk.exifStart;
            decodeBlock.exifSize = walk.exifSize;
            decodeBlock.xmpCaptions = std::move (verdict.xmpCaptions);
            decodeBlock.reason = "maker note";
            return decodeBlock;
        }

        verdict.outcome = Outcome::description;
        return verdict;
    }

    SparedXmp xmpExiv2CanBeSpared (ByteSource& file)
    {
        HeadBytes bytes (file);

        if (bytes.fileSize() < 4 || ! bytes.reach (2) || ! JpegSegments::startsImage (bytes.at (0), bytes.at (1)))
            return {};

        SegmentWalk walk;
        walk.photoshopTakenAsCounted = true;
        walk.marker = advanceToMarker (bytes, walk.position);

        // Only a walk that ends at the image data or the end of the image
        // visits the same segments once the packet's segment is blank: one
        // that ends once it found all it looks for would walk on.
        if (walk.marker < 0 || walkSegments (bytes, walk, false) != WalkResult::ended || ! JpegSegments::endsWalk (walk.marker))
            return {};

        // exiv2 decodes an empty packet not at all: nothing to spare.
        if (walk.xmpSize == 0 || ! bytes.reach (walk.xmpStart + walk.xmpSize))
            return {};

        auto xmp = XmpCaptionReader::read ({ reinterpret_cast<const char*> (bytes.pointer (walk.xmpStart)), (size_t) walk.xmpSize });

        if (! xmp.vouched())
            return {};

        SparedXmp spared;
        spared.spared = true;
        spared.blankFrom = walk.xmpStart - JpegSegments::xmpHeaderSize + 2;
        spared.blankTo = walk.xmpStart + walk.xmpSize;
        spared.captions = std::move (xmp.values);
        return spared;
    }
}
