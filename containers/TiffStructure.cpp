/*
 * Walks the directories of a TIFF block read through a ByteSource and works out which bytes they
 * use. readHeader() gives the byte order and the place of IFD0, readDirectory() turns an offset
 * into entries, and valueRange() and valueBytes() find an entry's value. referencedRanges() starts
 * from an IFD0 already read, follows pointers, next links and image data, and gathers ranges and
 * maker notes; makerNoteMayReach() tests one such note against target ranges. Offsets stored in
 * the file count from the block's start, whereas the positions of entries and directories and the
 * ranges handed out count from the start of the source.
 */
#include "TiffStructure.h"

#include "ByteOrder.h"
#include "ExifTags.h"

#include <algorithm>
#include <functional>
#include <set>

namespace TiffStructure
{
    namespace
    {
        using ByteOrder::unsignedAt;

        // A directory that declares more entries than this is refused as a whole by
        // readDirectory(), not cut down to the limit; exactly 256 still passes.
        constexpr std::uint64_t maxEntries = 256;

        /** exiv2 0.27's sizes of the TIFF types it knows. It does not know
            the 8-byte integers of BigTIFF (16 to 18) and reads them byte by
            byte. */
        std::uint64_t typeSize (std::uint16_t type)
        {
            // Unknown types fall to one byte per value, together with BYTE, ASCII and UNDEFINED.
            // Three values of type 16 therefore count as 3 bytes and are taken to sit inside the
            // entry itself.
            switch (type)
            {
                case 3: case 8:                   return 2;
                case 4: case 9: case 11: case 13: return 4;
                case 5: case 10: case 12:         return 8;
                default:                          return 1;
            }
        }

        /** Offsets in a directory that lead to other directories. */
        bool isDirectoryPointer (std::uint16_t tag)
        {
            return tag == ExifTags::exifPointer
                || tag == ExifTags::gpsPointer
                || tag == ExifTags::interopPointer
                || tag == ExifTags::subIfds;
        }

        /** Tags whose values are offsets of image data, with the tags that
            give the data's lengths. */
        constexpr std::uint16_t dataAreaTags[][2] = {
            { 0x0111, 0x0117 },  // strips
            { 0x0144, 0x0145 },  // tiles
            { 0x0201, 0x0202 }   // JPEG thumbnail
        };

        /** At most this many values of an array are read to follow them. */
        constexpr std::uint32_t maxArrayValues = 1 << 16;

        /** The numbers of a SHORT, LONG or IFD array; none when it is too
            long to follow. */
        std::optional<std::vector<std::uint32_t>> numbersOf (const ByteSource& source, const Entry& entry,
                                                             const ByteRange& block, const Header& header)
        {
            // An empty list means there is nothing to follow, while an empty optional means the
            // array could not be followed. The caller must keep the two apart, since only the
            // second makes it mark the whole block as used.
            if (entry.type != 3 && entry.type != 4 && entry.type != 13)
                return std::vector<std::uint32_t>();

            if (entry.count > maxArrayValues)
                return {};

            const auto bytes = valueBytes (source, entry, block, header);
            const auto width = entry.type == 3 ? 2 : 4;
            std::vector<std::uint32_t> numbers;

            // Works on the raw bytes and not on entry.valueField, because a single big-endian
            // SHORT fills only the first two bytes of that field: 00 01 00 00 gives 1 here, but
            // 65536 as a 32-bit number.
            for (std::size_t at = 0; at + (std::size_t) width <= bytes.size(); at += (std::size_t) width)
                numbers.push_back (unsignedAt (bytes, at, width, header.littleEndian));

            return numbers;
        }

        // Turns an offset in the block into a range in the source, cut at the block's end: in a
        // block of 100 bytes, offset 90 with size 20 gives 10 bytes. The offset is tested first,
        // so the subtraction cannot wrap.
        void addClipped (std::vector<ByteRange>& ranges, const ByteRange& block, std::uint64_t offsetInBlock, std::uint64_t size)
        {
            if (offsetInBlock >= block.size || size == 0)
                return;

            ranges.push_back ({ block.start + offsetInBlock, std::min (size, block.size - offsetInBlock) });
        }
    }

    namespace
    {
        bool startsWith (const std::string& text, const char* prefix)
        {
            return text.rfind (prefix, 0) == 0;
        }

        // The length is passed separately because some signatures contain a NUL, where a C string
        // would end. A note shorter than the signature does not match.
        bool startsWith (const ByteSource::Bytes& bytes, const char* prefix, std::size_t length)
        {
            return bytes.size() >= length && std::equal (prefix, prefix + length, bytes.begin());
        }

        /** exiv2 0.27's choice of maker note by the camera make (a prefix of
            it) and the note's header: where the directory starts and what
            its offsets count from. None when exiv2 does not parse the note.
            Where the choice is not certain, each layout it might be. */
        std::vector<MakerNote::Layout> makerNoteLayouts (const std::string& make, const ByteSource::Bytes& head, std::uint64_t note)
        {
            using Layouts = std::vector<MakerNote::Layout>;

            // Both numbers of a layout are offsets in the block: where the directory starts, and
            // what is added to the offsets stored in it. A base of 0 means they count from the
            // block's start as in IFD0; a base of note means they count from the note's first
            // byte.
            const auto after = [note] (std::uint64_t header, std::uint64_t base) { return MakerNote::Layout { note + header, base }; };

            if (startsWith (make, "Canon") || startsWith (make, "KONICA MINOLTA") || startsWith (make, "Minolta"))
                return Layouts { after (0, 0) };

            if (startsWith (make, "FOVEON") || startsWith (make, "SIGMA"))
                return Layouts { after (10, 0) };

            if (startsWith (make, "FUJI"))
            {
                // "FUJIFILM", then where the directory starts, little-endian.
                if (! startsWith (head, "FUJIFILM", 8) || head.size() < 12)
                    return {};

                // The start counts from the note's first byte, so a stored 12 puts the directory
                // right after these twelve bytes.
                const auto start = unsignedAt (head, 8, 4, true);
                return Layouts { after (start, note) };
            }

            if (startsWith (make, "NIKON"))
            {
                // Without "Nikon\0" the first format; with it, the third where
                // a TIFF header of its own follows at byte 10 (whatever the
                // version byte says), else the second.
                if (! startsWith (head, "Nikon\0", 6))
                    return Layouts { after (0, 0) };

                // The inner TIFF header takes bytes 10 to 17, so 18 bytes must be there before its
                // magic at 12 and its directory offset at 14 can be read.
                const auto littleEndian = head.size() >= 18 && head[10] == 'I' && head[11] == 'I';
                const auto bigEndian = head.size() >= 18 && head[10] == 'M' && head[11] == 'M';

                if ((littleEndian || bigEndian) && unsignedAt (head, 12, 2, littleEndian) == 0x2a)
                {
                    // This offset counts from the inner header and not from the note: a stored 8
                    // puts the directory at note + 18, and the values' offsets count from note +
                    // 10.
                    const auto start = unsignedAt (head, 14, 4, littleEndian);
                    return Layouts { after (10 + (std::uint64_t) start, note + 10) };
                }

                return Layouts { after (8, 0) };
            }

            if (startsWith (make, "OLYMPUS") || startsWith (make, "OM Digital"))
            {
                if (startsWith (head, "OLYMPUS\0", 8))
                    return Layouts { after (12, note) };

                if (startsWith (head, "OM SYSTEM\0", 10))
                    return Layouts { after (16, note) };

                return Layouts { after (8, 0) };
            }

            if (startsWith (make, "Panasonic"))
                return Layouts { after (12, 0) };

            // The head is not examined for these makes, so both possible layouts are handed back.
            if (startsWith (make, "PENTAX") || startsWith (make, "RICOH"))
                return Layouts { after (6, 0), after (10, note) };

            if (startsWith (make, "SAMSUNG"))
                return Layouts { after (0, 0), after (0, note) };

            if (startsWith (make, "SONY"))
                return Layouts { after (startsWith (head, "SONY", 4) ? 12 : 0, 0) };

            if (startsWith (make, "CASIO"))
                return Layouts { after (startsWith (head, "QVC\0", 4) ? 6 : 0, 0) };

            // With no layout the note is left out of References::makerNotes, though
            // referencedRanges() still lists the bytes of the note itself.
            return {};
        }
    }

    // The eight bytes are two equal letters for the byte order, a 16-bit magic and the 32-bit
    // offset of IFD0. The magic has to fit the kind the caller expects, so a plain 42 is refused
    // for an Olympus or Panasonic header.
    std::optional<Header> readHeader (const ByteSource& source, const ByteRange& block, HeaderKind kind)
    {
        if (block.size < 8)
            return {};

        const auto bytes = source.read (block.start, 8);

        if (bytes.size() != 8 || bytes[0] != bytes[1] || (bytes[0] != 'I' && bytes[0] != 'M'))
            return {};

        Header header;
        header.littleEndian = bytes[0] == 'I';
        const auto magic = unsignedAt (bytes, 2, 2, header.littleEndian);

        switch (kind)
        {
            case HeaderKind::standard:  if (magic != 42) return {}; break;
            case HeaderKind::olympus:   if (magic != 0x4f52 && magic != 0x5352) return {}; break;
            case HeaderKind::panasonic: if (magic != 0x55) return {}; break;
        }

        header.ifd0 = unsignedAt (bytes, 4, 4, header.littleEndian);

        // Only the start of IFD0 is checked here; whether its count and entries fit is left to
        // readDirectory().
        if (header.ifd0 >= block.size)
            return {};

        return header;
    }

    // Nothing is returned when the count cannot be read, is too high, or the source gives fewer
    // bytes than asked for. A directory that merely runs past the block's end is returned with the
    // entries that fit and complete left false.
    std::optional<Directory> readDirectory (const ByteSource& source, const ByteRange& block,
                                            const Header& header, std::uint64_t offsetInBlock)
    {
        if (offsetInBlock >= block.size || block.size - offsetInBlock < 2)
            return {};

        Directory directory;
        directory.position = block.start + offsetInBlock;

        const auto countBytes = source.read (directory.position, 2);

        if (countBytes.size() != 2)
            return {};

        directory.declaredCount = (std::uint16_t) unsignedAt (countBytes, 0, 2, header.littleEndian);

        if (directory.declaredCount > maxEntries)
            return {};

        // Entries that run past the block's end are not read, nor any after them.
        const auto room = block.size - offsetInBlock - 2;
        const auto readable = std::min<std::uint64_t> (directory.declaredCount, room / 12);
        // Complete also needs room for the 4-byte link to the next directory. Ten entries need 124
        // bytes after the count: with 123 all ten are read but the link is not, and with 100 only
        // eight are read.
        directory.complete = readable == directory.declaredCount && room >= 12 * readable + 4;

        const auto bytes = source.read (directory.position + 2, (std::size_t) (12 * readable + (directory.complete ? 4 : 0)));

        if (bytes.size() < 12 * readable)
            return {};

        for (std::size_t i = 0; i < readable; ++i)
        {
            Entry entry;
            entry.tag = (std::uint16_t) unsignedAt (bytes, 12 * i, 2, header.littleEndian);
            entry.type = (std::uint16_t) unsignedAt (bytes, 12 * i + 2, 2, header.littleEndian);
            entry.count = unsignedAt (bytes, 12 * i + 4, 4, header.littleEndian);
            // Kept as a 32-bit number, which suits an offset. For a value stored in the entry
            // itself, valueBytes() goes back to the source for the bytes in their file order.
            entry.valueField = unsignedAt (bytes, 12 * i + 8, 4, header.littleEndian);
            entry.position = directory.position + 2 + 12 * i;
            directory.entries.push_back (entry);
        }

        if (directory.complete)
        {
            if (bytes.size() < 12 * readable + 4)
                return {};

            directory.next = unsignedAt (bytes, 12 * readable, 4, header.littleEndian);
        }

        return directory;
    }

    std::uint64_t valueSize (const Entry& entry)
    {
        // Widened before multiplying, since a count near the 32-bit limit times 8 would not fit in
        // 32 bits.
        return (std::uint64_t) entry.count * typeSize (entry.type);
    }

    bool isRead (const Entry& entry)
    {
        // Entries with a count from 0x10000000 up are passed over by both directory walks, and
        // valueBytes() gives nothing for them.
        return entry.count < 0x10000000;
    }

    std::optional<ByteRange> valueRange (const Entry& entry, const ByteRange& block, const Header&)
    {
        const auto size = valueSize (entry);

        // A value of up to 4 bytes sits in the entry's last field, 8 bytes in; a longer one lies
        // where that field points. Text of 4 bytes is thus found in the entry, text of 5 bytes
        // elsewhere in the block.
        if (size <= 4)
            return ByteRange { entry.position + 8, size };

        const std::uint64_t offset = entry.valueField;

        // The offset is compared with the block's size before the subtraction, which would
        // otherwise wrap. A value that starts in the block but runs past its end gives nothing
        // here; referencedRanges() handles that case itself.
        if (offset == 0 || offset >= block.size || size > block.size - offset)
            return {};

        return ByteRange { block.start + offset, size };
    }

    // All or nothing: the result is empty when the value lies outside the block, its count is too
    // high or the source returns fewer bytes. A caller cannot tell this from a value that has no
    // bytes.
    ByteSource::Bytes valueBytes (const ByteSource& source, const Entry& entry, const ByteRange& block, const Header& header)
    {
        const auto range = valueRange (entry, block, header);

        if (! range || ! isRead (entry))
            return {};

        auto bytes = source.read (range->start, (std::size_t) range->size);

        if (bytes.size() != range->size)
            return {};

        return bytes;
    }

    std::string asciiText (const ByteSource::Bytes& value)
    {
        const auto end = std::find (value.begin(), value.end(), '\0');
        return std::string (value.begin(), end);
    }

    // Works through a stack of directory offsets, starting with the IFD0 passed in. The ranges may
    // overlap and repeat. IFD0's own bytes are not listed unless another pointer leads back to it,
    // and skippedValue is the index of the IFD0 entry whose value is left out.
    References referencedRanges (const ByteSource& source, const ByteRange& block, const Header& header,
                                 const Directory& ifd0, std::optional<std::size_t> skippedValue)
    {
        constexpr std::size_t maxDirectories = 64, maxPending = 1024;

        References references;
        auto& ranges = references.ranges;

        // exiv2 picks a maker note's layout by IFD0's first Make.
        std::string make;

        for (const auto& entry : ifd0.entries)
        {
            if (entry.tag == ExifTags::make && isRead (entry))
            {
                if (entry.type == 2)
                    make = asciiText (valueBytes (source, entry, block, header));

                // The search ends at the first Make that is read, even if it is not ASCII; make
                // then stays empty and no maker note layout is found.
                break;
            }
        }
        // Holds offsets in the block, like those in pending. IFD0 is entered at the start, so a
        // link back to it is not followed again.
        std::set<std::uint64_t> visited { ifd0.position - block.start };
        std::vector<std::uint64_t> pending;
        std::size_t directoriesRead = 1;

        // What cannot be followed is taken to cover the whole block.
        bool followedAll = true;

        const auto numbers = [&] (const Entry& entry)
        {
            auto found = numbersOf (source, entry, block, header);

            // The failure is noted here because the callers get a plain empty list, which looks
            // the same as an entry with nothing to follow.
            if (! found)
                followedAll = false;

            return found ? *found : std::vector<std::uint32_t>();
        };

        const auto follow = [&] (const Directory& directory, std::optional<std::size_t> skipped)
        {
            for (std::size_t i = 0; i < directory.entries.size(); ++i)
            {
                const auto& entry = directory.entries[i];

                if (! isRead (entry))
                    continue;

                // An empty skipped differs from every index, so nothing is left out in directories
                // other than IFD0. Values of up to 4 bytes need no range of their own, as they lie
                // inside the directory.
                if (i != skipped && valueSize (entry) > 4)
                {
                    if (const auto range = valueRange (entry, block, header))
                    {
                        ranges.push_back (*range);

                        if (entry.tag == ExifTags::makerNote || entry.tag == ExifTags::dngPrivateData)
                        {
                            // Eighteen bytes are as many as makerNoteLayouts() looks at, the
                            // longest case being the Nikon header. The note's place is passed as
                            // an offset in the block, since layouts are expressed that way.
                            const auto layouts = makerNoteLayouts (make, source.read (range->start, 18), range->start - block.start);

                            if (! layouts.empty())
                                references.makerNotes.push_back ({ *range, layouts });
                        }
                    }
                    else if (entry.valueField != 0 && entry.valueField < block.size)
                    {
                        // exiv2 reads a value that runs past the block's end
                        // up to that end ("truncating the entry"); a maker
                        // note cut short is not followed here.
                        ranges.push_back ({ block.start + entry.valueField, block.size - entry.valueField });

                        if (entry.tag == ExifTags::makerNote || entry.tag == ExifTags::dngPrivateData)
                            followedAll = false;
                    }
                }

                if (isDirectoryPointer (entry.tag))
                {
                    for (const auto offset : numbers (entry))
                    {
                        if (pending.size() >= maxPending)
                        {
                            followedAll = false;
                            break;
                        }

                        pending.push_back (offset);
                    }
                }
            }

            // Done after the loop over the entries, because offsets and lengths are separate
            // entries that must both be known before the n-th offset can be joined with the n-th
            // length.
            for (const auto& pair : dataAreaTags)
            {
                std::vector<std::uint32_t> offsets, lengths;

                for (const auto& entry : directory.entries)
                {
                    if (entry.tag == pair[0] && offsets.empty())
                        offsets = numbers (entry);
                    else if (entry.tag == pair[1] && lengths.empty())
                        lengths = numbers (entry);
                }

                for (std::size_t i = 0; i < std::min (offsets.size(), lengths.size()); ++i)
                    addClipped (ranges, block, offsets[i], lengths[i]);
            }

            if (directory.complete && directory.next != 0)
                pending.push_back (directory.next);
        };

        follow (ifd0, skippedValue);

        while (! pending.empty() && directoriesRead < maxDirectories)
        {
            // The offset found last is taken first. Each one taken counts towards the limit of 64,
            // including those that turn out to be unreadable or already visited.
            const auto offset = pending.back();
            pending.pop_back();
            ++directoriesRead;

            const auto directory = readDirectory (source, block, header, offset);

            if (! directory)
            {
                // Even where no directory can be read, the two bytes of its count are what the
                // pointer leads to, so they are listed as used.
                addClipped (ranges, block, offset, 2);
                continue;
            }

            // A directory reached twice, even IFD0 itself, is read by exiv2
            // under another name: its bytes are someone else's too.
            addClipped (ranges, block, offset, directory->range().size);

            // The range is added each time a directory is reached, but its contents are followed
            // only the first time, which ends loops of pointers.
            if (visited.insert (offset).second)
                follow (*directory, {});
        }

        // Offsets are left in pending when the directory limit stopped the loop. Adding the whole
        // block makes the answer err towards too many bytes in use, not too few.
        if (! pending.empty() || ! followedAll)
            ranges.push_back (block);

        return references;
    }

    // Answers true as soon as a directory, value or data area reached from the note overlaps a
    // target, and also when the search grows too large to finish. The targets are ranges in the
    // source, while the search itself works with offsets in the block.
    bool makerNoteMayReach (const ByteSource& source, const ByteRange& block, const MakerNote& makerNote,
                            const std::vector<ByteRange>& targets)
    {
        // The note's own directory has depth 0. Directories at depth 2 are still read and tested,
        // but nothing below them is.
        constexpr int deepest = 2;

        const auto meetsTarget = [&] (std::uint64_t offsetInBlock, std::uint64_t size)
        {
            const ByteRange range { block.start + offsetInBlock, size };
            return std::any_of (targets.begin(), targets.end(), [&range] (const ByteRange& target) { return target.overlaps (range); });
        };

        // Where exiv2 reads a value: none unless it starts in the block, and
        // one that runs past the block's end is cut short there ("truncating
        // the entry"), not passed over.
        const auto valueAt = [&] (std::uint64_t base, std::uint64_t offset) -> std::optional<std::uint64_t>
        {
            const auto at = base + offset;

            if (at == 0 || at >= block.size)
                return {};

            return at;
        };

        const auto meetsValue = [&] (std::uint64_t at, std::uint64_t size)
        {
            // Relies on valueAt() having checked that the start lies in the block; otherwise the
            // subtraction would wrap.
            return meetsTarget (at, std::min (size, block.size - at));
        };

        // Past this many directories, the note is taken to reach anything.
        constexpr std::size_t mostDirectories = 256;
        std::set<std::pair<std::uint64_t, bool>> visited;

        std::function<bool (std::uint64_t, std::uint64_t, bool, int)> directoryMeets = [&] (std::uint64_t at, std::uint64_t base,
                                                                                            bool littleEndian, int depth)
        {
            // The count runs over the whole call, both byte orders included, and is not started
            // anew for each directory.
            if (visited.size() >= mostDirectories)
                return true;

            if (! visited.insert ({ at, littleEndian }).second)
                return false;

            // Only the byte order is filled in, as that is all readDirectory() uses of a header.
            Header header;
            header.littleEndian = littleEndian;
            const auto directory = readDirectory (source, block, header, at);

            // This is where a wrong guess of the byte order often ends: a count of 12 read the
            // other way round is 3072, above the limit of 256 entries.
            if (! directory)
                return false;

            // The note's own directory lies in the note, which is read anyway.
            if (depth > 0 && meetsTarget (at, 2 + 12 * (std::uint64_t) directory->entries.size() + 4))
                return true;

            for (const auto& entry : directory->entries)
            {
                if (! isRead (entry))
                    continue;

                const auto size = valueSize (entry);

                if (size > 4)
                    if (const auto value = valueAt (base, entry.valueField); value && meetsValue (*value, size))
                        return true;

                // Offset and length pairs: the data lies where the pair says.
                for (const auto& pair : dataAreaTags)
                {
                    if (entry.tag != pair[0] || size > 4)
                        continue;

                    // The length's entry is looked for in the whole directory, since it may stand
                    // before or after the offset. The pair counts only if the data it describes
                    // ends inside the block.
                    for (const auto& other : directory->entries)
                        if (other.tag == pair[1] && valueSize (other) <= 4)
                            if (const auto data = valueAt (base, entry.valueField);
                                data && other.valueField <= block.size - *data && meetsTarget (*data, other.valueField))
                                return true;
                }

                // Further directories, counted from the note as exiv2 does for
                // the makers whose notes have them.
                if (base == 0 || depth >= deepest)
                    continue;

                // The tag is not consulted, so any single LONG or IFD value is tried as the offset
                // of a directory. If no directory can be read there, the attempt adds nothing.
                if ((entry.type == 4 || entry.type == 13) && entry.count == 1)
                {
                    if (directoryMeets (base + entry.valueField, base, littleEndian, depth + 1))
                        return true;
                }
                else if (entry.type == 7 && size > 4)
                {
                    // Here the UNDEFINED value is itself tried as a directory, so reading starts
                    // at the value's first byte and not at an offset stored in it.
                    if (const auto value = valueAt (base, entry.valueField); value && directoryMeets (*value, base, littleEndian, depth + 1))
                        return true;
                }
            }

            return false;
        };

        // A layout does not say which byte order the note uses, and it may differ from the file's,
        // so both are tried.
        for (const bool littleEndian : { true, false })
            for (const auto& layout : makerNote.layouts)
                if (directoryMeets (layout.directory, layout.base, littleEndian, 0))
                    return true;

        return false;
    }
}
