/*
 * Turns the removal of one directory entry into a patch of a few byte spans. planErasure locates
 * the blocks, picks the target entry, gathers the ranges that must keep their bytes, and only then
 * builds the changes: the lowered count, the directory's tail moved up, the zeroed text and, for a
 * PNG chunk, a new CRC. A step that fails ends the planning with a problem and no changes.
 * withoutDescriptionEntry plans on its input and applies the result to a copy.
 */
#include "DescriptionEntryEraser.h"

#include "ByteOrder.h"
#include "ExifBlockLocator.h"
#include "ExifTags.h"
#include "PngCrc.h"
#include "TiffStructure.h"

#include <algorithm>

namespace DescriptionEntryEraser
{
    namespace
    {
        // Starts from a fresh plan, so changes gathered before a late failure are dropped and
        // cannot be applied by half.
        Plan failure (std::string problem)
        {
            Plan plan;
            plan.problem = std::move (problem);
            return plan;
        }

        /** The first entry with the tag that exiv2 makes a datum of. */
        std::optional<std::size_t> firstEntry (const TiffStructure::Directory& directory, std::uint16_t tag)
        {
            for (std::size_t i = 0; i < directory.entries.size(); ++i)
                if (directory.entries[i].tag == tag && TiffStructure::isRead (directory.entries[i]))
                    return i;

            return {};
        }

        // The block is an index into location.blocks and the entry an index into ifd0.entries, so
        // a Target is only meaningful next to the Location it was found in.
        struct Target
        {
            std::size_t block = 0;
            TiffStructure::Header header;
            TiffStructure::Directory ifd0;
            std::size_t entry = 0;
        };

        /** The block and entry of the first Exif.Image.ImageDescription
            exiv2 reads, following its blocks in order as it decodes them. */
        std::optional<Target> findFirstDescription (const ByteSource& source, const ExifBlockLocator::Location& location,
                                                    std::string& problem)
        {
            // exiv2 reads a block as Fujifilm raw data, not as IFD0, once the
            // first Exif.Image.Make it has read says "FUJIFILM".
            std::optional<std::string> make;

            for (std::size_t i = 0; i < location.blocks.size(); ++i)
            {
                const auto& block = location.blocks[i];

                // The search ends here even if a later block has a description: the hidden text
                // might hold an earlier one, and erasing the later entry would then take out the
                // wrong datum.
                if (block.opaque)
                {
                    problem = "exiv2 first reads Exif from encoded text in the file, which cannot be changed in place";
                    return {};
                }

                // An empty make never equals the string, so no block is skipped on this ground
                // until an earlier one has supplied a Make.
                if (! block.rootIsIfd0 || (block.rootFollowsMake && make == std::string ("FUJIFILM")))
                    continue;

                // A block whose header or directory cannot be read is passed over, not reported,
                // so that a later block can still supply the entry.
                const auto header = TiffStructure::readHeader (source, block.range, block.headerKind);

                if (! header)
                    continue;

                const auto ifd0 = TiffStructure::readDirectory (source, block.range, *header, header->ifd0);

                if (! ifd0)
                    continue;

                // Looked for before this directory's own Make is recorded, because that Make only
                // affects how the blocks after this one are read.
                if (const auto entry = firstEntry (*ifd0, ExifTags::imageDescription))
                    return Target { i, *header, *ifd0, *entry };

                if (const auto makeEntry = firstEntry (*ifd0, ExifTags::make); makeEntry && ! make)
                {
                    // Only an ASCII value prints as text; any other never reads "FUJIFILM".
                    const auto& entry = ifd0->entries[*makeEntry];
                    // The placeholder fills make as well, so a Make in a later block cannot take
                    // the place of the first.
                    make = entry.type == 2 ? TiffStructure::asciiText (TiffStructure::valueBytes (source, entry, block.range, *header))
                                           : std::string ("(not text)");
                }
            }

            problem = location.compressedExifSkipped
                        ? "the file's Exif is Brotli-compressed (a JPEG XL brob box), which exiv2 0.27 does not read"
                        : "exiv2 reads no description entry from this file's Exif data";
            return {};
        }

        bool overlapsAny (const ByteRange& range, const std::vector<ByteRange>& others)
        {
            return std::any_of (others.begin(), others.end(), [&range] (const ByteRange& other) { return other.overlaps (range); });
        }

        // Adds nothing when the source cannot supply as many old bytes as there are new ones, so
        // both sides of a Change have the same length.
        bool addChange (Plan& plan, const ByteSource& source, std::uint64_t offset, Bytes newBytes)
        {
            auto oldBytes = source.read (offset, newBytes.size());

            if (oldBytes.size() != newBytes.size())
                return false;

            plan.changes.push_back ({ offset, std::move (newBytes), std::move (oldBytes) });
            return true;
        }
    }

    Plan planErasure (const ByteSource& source, ContainerKind kind)
    {
        const auto location = ExifBlockLocator::locate (source, kind);

        if (! location.problem.empty())
            return failure (location.problem);

        std::string problem;
        const auto target = findFirstDescription (source, location, problem);

        if (! target)
            return failure (problem);

        const auto& block = location.blocks[target->block];
        const auto& ifd0 = target->ifd0;
        const auto littleEndian = target->header.littleEndian;

        if (! ifd0.complete)
            return failure ("the Exif data's first directory runs past its end");

        const auto directory = ifd0.range();

        // The range exiv2 parses can reach past the container's payload, so a directory that was
        // readable may still be out of bounds for a patch.
        if (! block.writable.contains (directory))
            return failure ("the Exif data's first directory lies outside the container's Exif data");

        // Everything else exiv2 reads, in the block and around it, must keep its bytes.
        auto protectedRanges = location.structure;

        // The other blocks are protected whole, including those the search skipped, so a block
        // that shares bytes with the patch makes the plan fail.
        for (std::size_t i = 0; i < location.blocks.size(); ++i)
            if (i != target->block)
                protectedRanges.push_back (location.blocks[i].range);

        const auto references = TiffStructure::referencedRanges (source, block.range, target->header, ifd0, target->entry);
        protectedRanges.insert (protectedRanges.end(), references.ranges.begin(), references.ranges.end());

        // Maker notes are kept apart from protectedRanges because they are not tested by plain
        // overlap: each is asked whether it might point into the given ranges.
        const auto makerNoteMayReach = [&] (const std::vector<ByteRange>& ranges)
        {
            return std::any_of (references.makerNotes.begin(), references.makerNotes.end(), [&] (const TiffStructure::MakerNote& note)
            {
                return TiffStructure::makerNoteMayReach (source, block.range, note, ranges);
            });
        };

        const auto& entry = ifd0.entries[target->entry];
        const ByteRange countField { ifd0.position, 2 };
        // From the erased entry to the directory's end. With 5 entries in a directory at 100, the
        // entry at index 2 starts at 126 and the directory ends at 166, so 40 bytes are rewritten:
        // 28 moved up from 138, then 12 zeros. Entries before it keep their bytes and need no
        // check.
        const ByteRange moved { entry.position, directory.end() - entry.position };

        if (overlapsAny (countField, protectedRanges) || overlapsAny (moved, protectedRanges))
            return failure ("other metadata shares the bytes of the Exif data's first directory");

        if (makerNoteMayReach ({ countField, moved }))
            return failure ("the maker note may point into the Exif data's first directory");

        Plan plan;
        plan.containerKey = block.containerKey;

        Bytes count (2);
        // Written in the block's own byte order: a count of 5 becomes 04 00 in little-endian data
        // and 00 04 in big-endian.
        ByteOrder::writeUnsigned (count, 0, 2, littleEndian, (std::uint32_t) ifd0.declaredCount - 1);

        // The later entries and the next-IFD offset move up by one slot; the
        // freed slot at the end is zeroed.
        auto shifted = source.read (entry.position + 12, (std::size_t) (moved.size - 12));

        if (shifted.size() != moved.size - 12)
            return failure ("the file could not be read");

        shifted.resize ((std::size_t) moved.size, '\0');

        if (! addChange (plan, source, countField.start, count) || ! addChange (plan, source, moved.start, shifted))
            return failure ("the file could not be read");

        // The text goes too, unless anything else might read its bytes.
        const auto value = TiffStructure::valueRange (entry, block.range, target->header);

        // A value of up to 4 bytes sits inside the entry and went with the shift. When another
        // test fails, the text stays in the file but the plan still succeeds, since the entry that
        // pointed to it is gone.
        if (value && TiffStructure::valueSize (entry) > 4 && block.writable.contains (*value)
            && ! value->overlaps (directory) && ! overlapsAny (*value, protectedRanges) && ! makerNoteMayReach ({ *value }))
        {
            if (! addChange (plan, source, value->start, Bytes ((std::size_t) value->size, '\0')))
                return failure ("the file could not be read");
        }

        // The text can lie before the directory, so the order of adding is not file order. The CRC
        // change added below starts at the block's end, behind all of these, and needs no second
        // sort.
        std::sort (plan.changes.begin(), plan.changes.end(),
                   [] (const Change& a, const Change& b) { return a.offset < b.offset; });

        // A PNG chunk's CRC covers its type and data.
        if (block.pngChunk)
        {
            // The chunk starts with a 4-byte length that the CRC leaves out. For a chunk at 33
            // with 100 data bytes, 104 bytes are read from 37, and the stored CRC is at 141.
            const auto typeAndData = *block.pngChunk + 4;
            auto chunk = source.read (typeAndData, (std::size_t) (block.range.size + 4));
            const auto oldCrc = source.read (block.range.end(), 4);

            if (chunk.size() != block.range.size + 4 || oldCrc.size() != 4)
                return failure ("the file could not be read");

            // A chunk whose bytes are not what its writer meant is not given
            // a CRC that vouches for them.
            if (ByteOrder::bigEndian32 (oldCrc, 0) != PngCrc::update (0, chunk.data(), chunk.size()))
                return failure ("the PNG chunk that holds the Exif data has a wrong CRC");

            // Each change so far lies within the block's writable part, so its offset falls inside
            // this buffer. The CRC must be computed after this copy, over the patched bytes.
            for (const auto& change : plan.changes)
                std::copy (change.newBytes.begin(), change.newBytes.end(), chunk.begin() + (std::ptrdiff_t) (change.offset - typeAndData));

            Bytes crc (4);
            ByteOrder::writeUnsigned (crc, 0, 4, false, PngCrc::update (0, chunk.data(), chunk.size()));

            if (! addChange (plan, source, block.range.end(), crc))
                return failure ("the PNG chunk has no checksum");
        }

        return plan;
    }

    void apply (const Plan& plan, Bytes& bytes)
    {
        // The offset is compared first so that the subtraction cannot wrap. A change that does not
        // fit is passed over without notice, so the buffer has to be the one the plan was made
        // for.
        for (const auto& change : plan.changes)
            if (change.offset <= bytes.size() && change.newBytes.size() <= bytes.size() - change.offset)
                std::copy (change.newBytes.begin(), change.newBytes.end(), bytes.begin() + (std::ptrdiff_t) change.offset);
    }

    std::optional<Bytes> withoutDescriptionEntry (const Bytes& original, ContainerKind kind)
    {
        // The temporary source only has to last for this call, as the plan owns copies of the
        // bytes it needs.
        const auto plan = planErasure (MemoryByteSource (original), kind);

        if (! plan.succeeded())
            return {};

        auto bytes = original;
        apply (plan, bytes);
        return bytes;
    }
}
