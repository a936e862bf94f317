#include "QuickDescriptionReader.h"

#include "containers/ByteOrder.h"
#include "containers/ExifTags.h"
#include "containers/JpegSegmentWalk.h"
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

        using JpegSegmentWalk::HeadBytes;
        using JpegSegmentWalk::Result;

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
        HeadBytes bytes (file, maximumLength);
        JpegSegmentWalk::Walk walk;

        if (! JpegSegmentWalk::start (bytes, walk))
            return askExiv2 ("not a JPEG");

        const auto toExif = JpegSegmentWalk::walkSegments (bytes, walk, true);

        if (toExif == Result::unusual)
            return askExiv2 ("segments before the Exif block");

        if (toExif == Result::ended)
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

        if (JpegSegmentWalk::walkSegments (bytes, walk, false) != Result::ended)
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
        const auto segment = JpegSegmentWalk::xmpSegmentApart (file, maximumLength);

        // exiv2 decodes an empty packet not at all: nothing to spare.
        if (! segment || segment->packetSize == 0)
            return {};

        const auto* bytes = file.leading ((size_t) segment->blankTo());

        if (bytes == nullptr)
            return {};

        auto xmp = XmpCaptionReader::read ({ reinterpret_cast<const char*> (bytes + segment->packetStart), (size_t) segment->packetSize });

        if (! xmp.vouched())
            return {};

        SparedXmp spared;
        spared.spared = true;
        spared.blankFrom = segment->blankFrom();
        spared.blankTo = segment->blankTo();
        spared.captions = std::move (xmp.values);
        return spared;
    }
}
