/*
 * Walks the nested boxes of an ISO BMFF file and collects its Exif blocks, together with the other
 * ranges exiv2 reads to reach them. locateInBmff hands BmffWalk an empty Location to fill; the
 * walk goes through the top-level boxes in file order, and box calls itself for children. Item
 * names and item places come from different boxes, so they wait in fields until the end of the
 * enclosing meta box, where they are joined. A failure at any depth is passed up and turns the
 * whole result into a problem text.
 */
#include "ExifBlocks_int.h"

namespace ExifBlockLocator::Internal
{
    namespace
    {
        /** ISO BMFF (HEIF, AVIF, CR3, JPEG XL): a walk over the boxes as
            BmffImage::boxHandler makes it. Exif comes from the item named
            Exif in a meta box (through iloc), from Exif boxes, and from
            CR3's CMT boxes in Canon's uuid box. */
        class BmffWalk
        {
        public:
            // The visit limit grows with the file: 1600 bytes give 100, and as the test is made
            // before inserting, the 102nd box within one top-level box is refused.
            BmffWalk (const ByteSource& s, Location& l)
                : in (s, l), location (l), visitsMax (s.size() / 16) {}

            /** False when exiv2 would give up on the file. */
            bool walk()
            {
                const auto end = in.size();

                // The file's end serves as the parent's end, so one to seven stray bytes after the
                // last box fail the walk: they cannot hold a box header.
                for (std::uint64_t address = 0; address < end;)
                {
                    const auto next = box (address, end, 0);

                    if (! next)
                        return false;

                    address = *next;
                }

                return true;
            }

        private:
            // Packs a name in the order bigEndian32 reads a box type, so "meta" is 0x6d657461. It
            // is constexpr to serve as a case label, and the unsigned casts keep bytes above 0x7f
            // from spreading their sign.
            static constexpr std::uint32_t fourcc (const char* name)
            {
                return ((std::uint32_t) (unsigned char) name[0] << 24) | ((std::uint32_t) (unsigned char) name[1] << 16)
                     | ((std::uint32_t) (unsigned char) name[2] << 8) | (std::uint32_t) (unsigned char) name[3];
            }

            // Handles one box and its children, and returns the address just past it, where its
            // next sibling starts. None means the whole walk fails, and callers pass it up
            // unchanged.
            std::optional<std::uint64_t> box (std::uint64_t address, std::uint64_t parentEnd, int depth)
            {
                // exiv2 nests without limit; deeper than this is no image.
                if (depth > 64)
                    return {};

                // Visits are counted for each top-level box on its own.
                if (depth == 0)
                    visits.clear();

                if (visits.count (address) != 0 || visits.size() > visitsMax)
                    return {};

                visits.insert (address);

                // The first test keeps the unsigned subtraction from wrapping.
                if (parentEnd < address || parentEnd - address < 8)
                    return {};

                const auto header = in.read (address, 8);

                // An unreadable header is not a failure here: returning the parent's end stops the
                // caller's loop over siblings.
                if (! header)
                    return parentEnd;

                std::uint64_t length = bigEndian32 (*header, 0);
                const auto type = bigEndian32 (*header, 4);
                std::uint64_t headerSize = 8;

                // A length of 1 means that the real length follows the type as a 64-bit number,
                // which makes the header 16 bytes.
                if (length == 1)
                {
                    headerSize = 16;

                    if (parentEnd - address < 16)
                        return {};

                    const auto large = in.read (address + 8, 8);

                    if (! large)
                        return {};

                    length = ((std::uint64_t) bigEndian32 (*large, 0) << 32) | bigEndian32 (*large, 4);
                }

                const auto payload = address + headerSize;

                // The length counts the header, so a length of 0 is refused as well. Comparing
                // sizes rather than end addresses avoids overflow from a huge length: at address
                // 100 in a parent ending at 200, a length of 100 leaves 92 bytes of payload for 92
                // bytes of room and just fits.
                if (length < headerSize || length - headerSize > parentEnd - payload)
                    return {};

                const auto payloadSize = length - headerSize;
                const auto end = payload + payloadSize;

                // Media data is stepped over, leaving only its header noted as structure.
                if (type == fourcc ("mdat"))
                    return end;

                // These types start with a version byte and three bytes of flags. An infe box does
                // too, but it is left out because its case reads them along with its other data.
                const bool fullBox = type == fourcc ("meta") || type == fourcc ("iinf") || type == fourcc ("iloc")
                                  || type == fourcc ("THMB") || type == fourcc ("PRVW");
                std::uint8_t version = 0;
                std::uint64_t skip = 0;

                if (fullBox)
                {
                    const auto flags = payloadSize >= 4 ? in.read (payload, 4) : std::nullopt;

                    if (! flags)
                        return {};

                    version = (std::uint8_t) (*flags)[0];
                    skip = 4;
                }

                switch (type)
                {
                    // The value is not used; the read notes the four bytes as structure and fails
                    // a box too short for them.
                    case fourcc ("ftyp"):
                        if (payloadSize < 4 || ! in.read (payload, 4))
                            return {};
                        break;

                    case fourcc ("iinf"):
                    {
                        const auto count = payloadSize - skip >= 2 ? in.read (payload + skip, 2) : std::nullopt;

                        if (! count)
                            return {};

                        auto at = payload + skip + 2;

                        // The count decides, not the box's end: a count larger than the number of
                        // children runs into the end and fails the walk, while bytes after the
                        // last counted child are ignored.
                        for (auto n = bigEndian16 (*count, 0); n > 0; --n)
                        {
                            const auto next = box (at, end, depth + 1);

                            if (! next)
                                return {};

                            at = *next;
                        }

                        break;
                    }

                    case fourcc ("infe"):
                    {
                        // Four bytes of version and flags come first, then the id at 4, two more
                        // bytes, and text from 8 on.
                        const auto data = payloadSize >= 8 ? in.read (payload, (std::size_t) payloadSize) : std::nullopt;

                        if (! data)
                            return {};

                        const auto id = (std::uint16_t) bigEndian16 (*data, 4);
                        const auto nameEnd = std::find (data->begin() + 8, data->end(), '\0');

                        if (nameEnd == data->end())
                            return {};

                        const std::string name (data->begin() + 8, nameEnd);

                        // In version 2 entries the four-letter item type lies at 8, right before
                        // the name, so this search finds "Exif" there even when the name is empty.
                        // A later match replaces an earlier one.
                        if (name.find ("Exif") != std::string::npos)
                            exifId = id;
                        else if (name.find ("mime") != std::string::npos)
                            xmpId = id;

                        break;
                    }

                    case fourcc ("moov"):
                    case fourcc ("iprp"):
                    case fourcc ("ipco"):
                    case fourcc ("meta"):
                    {
                        for (auto at = payload + skip; at < end;)
                        {
                            const auto next = box (at, end, depth + 1);

                            if (! next)
                                return {};

                            at = *next;
                        }

                        // This must follow the children, since iinf supplies the ids and iloc the
                        // places, in either order.
                        if (type == fourcc ("meta") && ! items())
                            return {};

                        break;
                    }

                    case fourcc ("iloc"):
                        if (! itemLocations (payload, payloadSize, length, version))
                            return {};
                        break;

                    case fourcc ("ispe"):
                        if (payloadSize < 12 || ! in.read (payload, 12))
                            return {};
                        break;

                    // Only their first bytes matter to exiv2, but it reads them whole.
                    case fourcc ("colr"):
                    case fourcc ("THMB"):
                    case fourcc ("PRVW"):
                        in.note ({ payload, payloadSize });
                        break;

                    case fourcc ("uuid"):
                    {
                        static const char canon[] = "\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48";
                        static const char xmp[] = "\xbe\x7a\xcf\xcb\x97\xa9\x42\xe8\x9c\x71\x99\x94\x91\xe3\xaf\xac";
                        static const char canonPreview[] = "\xea\xf4\x2b\x5e\x1c\x98\x4b\x88\xb9\xfb\xb7\xdc\x40\x6e\x4d\x16";

                        // exiv2 reads the 16 bytes even past the box's end.
                        const auto uuid = in.read (payload, 16);

                        // A uuid that cannot be read only skips this box.
                        if (! uuid)
                            break;

                        const bool isCanon = matches (*uuid, 0, canon, 16), isCanonPreview = matches (*uuid, 0, canonPreview, 16);

                        if (isCanon || isCanonPreview)
                        {
                            for (auto at = payload + 16 + (isCanonPreview ? 8 : 0); at < end;)
                            {
                                const auto next = box (at, end, depth + 1);

                                if (! next)
                                    return {};

                                at = *next;
                            }
                        }
                        else if (matches (*uuid, 0, xmp, 16) && ! readXmp (payload + 16, length))
                        {
                            // The range starts after the uuid but has the whole box's length, so
                            // with an 8-byte header it ends 24 bytes past the box. A file that
                            // ends before that fails the walk.
                            return {};
                        }

                        break;
                    }

                    case fourcc ("CMT1"):
                    case fourcc ("CMT2"):
                    case fourcc ("CMT3"):
                    case fourcc ("CMT4"):
                    {
                        if (length <= 8)
                            break;

                        // exiv2 reads the box's length less 8 bytes from the payload on.
                        if (length - 8 > in.size() - payload)
                            return {};

                        // With a 16-byte header the range runs 8 bytes past the box: a length of
                        // 116 gives a range of 108 bytes but a payload of 100. Only those 100 are
                        // writable, so a patch cannot reach the next box.
                        auto block = blockOf ({ payload, length - 8 }, false);
                        block.writable = { payload, std::min (length - 8, payloadSize) };
                        block.rootIsIfd0 = type == fourcc ("CMT1");
                        location.blocks.push_back (block);
                        break;
                    }

                    case fourcc ("Exif"):
                        if (! hunted ({ payload, payloadSize }))
                            return {};
                        break;

                    case fourcc ("xml "):
                        // The payload, unlike the XMP uuid box's length from its uuid on.
                        if (! readXmp (payload, payloadSize))
                            return {};
                        break;

                    case fourcc ("brob"):
                        // The payload starts with the type of the box that was compressed. Peeking
                        // leaves these bytes out of the structure.
                        if (const auto inner = payloadSize >= 4 ? in.peek (payload, 4) : std::nullopt; inner && matches (*inner, 0, "Exif", 4))
                            location.compressedExifSkipped = true;
                        break;

                    default:
                        break;
                }

                // The end comes from the header alone, so siblings are found however little of the
                // payload was looked at.
                return end;
            }

            /** exiv2 looks for the TIFF header from the start of the data:
                the first two equal bytes that are "I" or "M". */
            bool hunted (ByteRange data)
            {
                // Places from iloc are unchecked numbers from the file, so they are tested here,
                // in a form that cannot wrap.
                if (data.start > in.size() || data.size > in.size() - data.start)
                    return false;

                if (data.size <= 8)
                    return true;

                // Peeked rather than read, because read would note the whole data as structure,
                // including the block that may be patched.
                const auto bytes = in.peek (data.start, (std::size_t) data.size);

                if (! bytes)
                    return false;

                // A match needs more than 8 bytes from its first letter to the end of the data.
                for (std::size_t i = 0; i + 8 < bytes->size(); ++i)
                {
                    if ((*bytes)[i] == (*bytes)[i + 1] && ((*bytes)[i] == 'I' || (*bytes)[i] == 'M'))
                    {
                        // Only the bytes before the header are structure. With data at 1000, 200
                        // bytes long, and "MM" at 10, the structure is 10 bytes from 1000 and the
                        // block 190 bytes from 1010.
                        location.structure.push_back ({ data.start, i });
                        location.blocks.push_back (blockOf ({ data.start + i, data.size - i }, false));
                        return true;
                    }
                }

                location.structure.push_back (data);
                return true;
            }

            // Reads nothing: it notes the range as bytes that must stay as they are, and fails if
            // they run past the file's end. Up to 8 bytes count as no XMP, wherever they are said
            // to lie.
            bool readXmp (std::uint64_t start, std::uint64_t length)
            {
                if (length <= 8)
                    return true;

                if (start > in.size() || length > in.size() - start)
                    return false;

                location.structure.push_back ({ start, length });
                return true;
            }

            /** After a meta box: its Exif item, then its XMP item. */
            bool items()
            {
                bool ok = true;

                // An id still at 0xffff finds nothing, as itemLocations does not store that id.
                if (const auto item = itemPlaces.find (exifId); item != itemPlaces.end())
                    ok = hunted (item->second);

                if (const auto item = itemPlaces.find (xmpId); ok && item != itemPlaces.end())
                    ok = readXmp (item->second.start, item->second.size);

                // Places belong to one meta box and must not leak into the next; the two ids are
                // kept.
                itemPlaces.clear();
                return ok;
            }

            /** exiv2 reads only iloc boxes whose offsets and lengths are 4
                bytes wide and whose items are all as long, and takes the
                offset from where it lies for 14, 16 or 18 bytes an item. */
            bool itemLocations (std::uint64_t payload, std::uint64_t payloadSize, std::uint64_t length, std::uint8_t version)
            {
                const auto data = in.read (payload, (std::size_t) payloadSize);

                if (! data || data->size() < 6)
                    return false;

                // The high four bits give the width of offsets, the low four that of lengths.
                const auto sizes = (unsigned char) (*data)[4];
                std::size_t skip = 6;

                if (data->size() - skip < (version < 2 ? 2u : 4u))
                    return false;

                const std::uint32_t itemCount = version < 2 ? bigEndian16 (*data, skip) : bigEndian32 (*data, skip);
                skip += version < 2 ? 2 : 4;

                // An unsupported layout is no failure; its items just stay unknown. The first two
                // tests also guard the arithmetic: the count is not zero when divided by, and the
                // length is at least 28, so taking 16 off cannot wrap.
                if (itemCount == 0 || itemCount >= length / 14 || (sizes >> 4) != 4 || (sizes & 15) != 4
                    || (length - 16) % itemCount != 0)
                    return true;

                // The 16 bytes are the box header (8), version and flags (4), widths (2) and a
                // 16-bit count (2). A length of 48 with 2 items gives 16 bytes an item.
                const auto step = (length - 16) / itemCount;

                for (std::uint32_t i = 0; i < itemCount; ++i)
                {
                    const auto at = skip + (std::size_t) (i * step);

                    if (at > data->size() || data->size() - at < (version > 2 ? 4u : 2u) || data->size() - at < step)
                        return false;

                    const auto id = version > 2 ? bigEndian32 (*data, at) : bigEndian16 (*data, at);
                    // The item's length fills its last 4 bytes. The offset lies right before it
                    // for 14 bytes (at 6) and 16 bytes (at 8), but at 4 for 18 bytes. Another size
                    // gives 0, which drops the item below.
                    const std::uint32_t offset = (step == 14 || step == 16) ? bigEndian32 (*data, at + (std::size_t) step - 8)
                                               : step == 18 ? bigEndian32 (*data, at + 4)
                                               : 0;
                    const auto itemLength = bigEndian32 (*data, at + (std::size_t) step - 4);

                    // If an id occurs twice, its later place wins.
                    if (offset != 0 && itemLength != 0 && id != 0xffff)
                        itemPlaces[id] = ByteRange { offset, itemLength };
                }

                return true;
            }

            Reader in;
            // Owned by locateInBmff and shared with the reader, which adds the ranges it reads.
            Location& location;
            std::set<std::uint64_t> visits;
            std::uint64_t visitsMax;
            // 0xffff stands for no such item seen yet.
            std::uint16_t exifId = 0xffff, xmpId = 0xffff;
            std::map<std::uint32_t, ByteRange> itemPlaces;
        };
    }

    Location locateInBmff (const ByteSource& source)
    {
        Location location;
        BmffWalk walk (source, location);

        // What was collected before the failure is dropped: the caller gets a new Location holding
        // only the problem.
        if (! walk.walk())
            return failure ("exiv2 cannot read the file's boxes");

        return location;
    }
}
