/*
 * Finds the byte ranges of an image file that exiv2 would decode as Exif TIFF data, by repeating
 * its walk through each container format. locate() picks the walker for the image type; it returns
 * a Location with the blocks found and the structure, the bytes read on the way, or with a problem
 * when exiv2 would give up or its path cannot be followed. Reader does the reading and notes
 * structure as it goes. The walkers keep to exiv2's order, limits and quirks and not to the format
 * standards, because a block exiv2 does not read is of no use here.
 */
#include "ExifBlockLocator.h"

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

namespace ExifBlockLocator
{
    namespace
    {
        using Bytes = ByteSource::Bytes;

        // Builds the number from its most significant byte down, so little-endian data is indexed
        // from its end: for 2a 00 the first step takes 00, the second 2a, giving 42. There is no
        // bounds check; the caller must have read at + width bytes, and width may be 4 at most.
        std::uint32_t numberAt (const Bytes& bytes, std::size_t at, int width, bool littleEndian)
        {
            std::uint32_t value = 0;

            for (int i = 0; i < width; ++i)
            {
                const auto index = at + (std::size_t) (littleEndian ? width - 1 - i : i);
                value = (value << 8) | (std::uint32_t) (unsigned char) bytes[index];
            }

            return value;
        }

        std::uint32_t bigEndian32 (const Bytes& bytes, std::size_t at)    { return numberAt (bytes, at, 4, false); }
        std::uint32_t bigEndian16 (const Bytes& bytes, std::size_t at)    { return numberAt (bytes, at, 2, false); }
        std::uint32_t littleEndian32 (const Bytes& bytes, std::size_t at) { return numberAt (bytes, at, 4, true); }

        bool matches (const Bytes& bytes, std::size_t at, const char* text, std::size_t length)
        {
            // The start is compared first so that the subtraction cannot wrap. The length is
            // passed in because several patterns contain zero bytes. Data too short for the
            // pattern simply does not match.
            return at <= bytes.size() && bytes.size() - at >= length && std::memcmp (bytes.data() + at, text, length) == 0;
        }

        /** Reads through a source and notes every range it reads as
            structure, the bytes exiv2 parses to find its way. */
        class Reader
        {
        public:
            // Holds references only, so the source and the location have to outlive the reader.
            Reader (const ByteSource& s, Location& l) : source (s), location (l) {}

            std::uint64_t size() const { return source.size(); }

            /** length bytes at offset, or none when they are not all there. */
            std::optional<Bytes> read (std::uint64_t offset, std::size_t length)
            {
                auto bytes = source.read (offset, length);

                // A short read counts as no read, and nothing is noted for it. Callers can then
                // index the result up to length without further tests.
                if (bytes.size() != length)
                    return {};

                if (length > 0)
                    location.structure.push_back ({ offset, length });

                return bytes;
            }

            /** As read(), but for bytes that belong to a block, not to the
                structure around it. */
            /** Notes a range as structure without reading it. */
            void note (ByteRange range) { location.structure.push_back (range); }

            // Reads without noting anything, for callers that still have to decide which part is
            // structure and which is a block.
            std::optional<Bytes> peek (std::uint64_t offset, std::size_t length) const
            {
                auto bytes = source.read (offset, length);

                if (bytes.size() != length)
                    return {};

                return bytes;
            }

            const ByteSource& source;
            Location& location;
        };

        // Starts from a fresh location, so blocks and structure found before the problem are
        // dropped with it.
        Location failure (std::string problem)
        {
            Location location;
            location.problem = std::move (problem);
            return location;
        }

        /** exiv2 discards what it decoded so far: the blocks before stay
            bytes it read, nothing more. */
        void discardBlocks (Location& location)
        {
            for (const auto& block : location.blocks)
                location.structure.push_back (block.range);

            location.blocks.clear();
        }

        TiffBlock blockOf (ByteRange range, bool rootFollowsMake)
        {
            TiffBlock block;
            block.range = range;
            // A block starts out writable over its whole range; the RAF walker and the CMT boxes
            // narrow this afterwards.
            block.writable = range;
            block.rootFollowsMake = rootFollowsMake;
            return block;
        }

        /** A window onto part of another source, optionally with its first
            byte read as another value (exiv2 does so with RW2 previews). */
        class WindowSource final : public ByteSource
        {
        public:
            // The window keeps a reference to the other source, which must live as long as the
            // window is read.
            WindowSource (const ByteSource& s, ByteRange r, std::optional<char> first)
                : source (s), range (r), firstByte (first) {}

            std::uint64_t size() const override { return range.size; }

        private:
            bool readInto (std::uint64_t offset, char* destination, std::size_t length) const override
            {
                // Offsets count from the window's start. With a window at 5000, offset 12 reads
                // byte 5012 of the source below.
                const auto bytes = source.read (range.start + offset, length);

                if (bytes.size() != length)
                    return false;

                std::copy (bytes.begin(), bytes.end(), destination);

                // Only a read that begins at offset 0 contains the window's first byte, so only
                // there is it replaced.
                if (offset == 0 && length > 0 && firstByte)
                    destination[0] = *firstByte;

                return true;
            }

            const ByteSource& source;
            ByteRange range;
            std::optional<char> firstByte;
        };

        /** Moves a location found in a window to the window's place. */
        void shift (Location& location, std::uint64_t by)
        {
            // Structure, block ranges, writable ranges and chunk positions all have to move
            // together, or a block would point at the window's offsets in the whole file.
            for (auto& range : location.structure)
                range.start += by;

            for (auto& block : location.blocks)
            {
                block.range.start += by;
                block.writable.start += by;

                if (block.pngChunk)
                    *block.pngChunk += by;
            }
        }

        //======================================================================
        /** JPEG and exiv2's own .exv: the first APP1 segment that starts
            with "Exif\0\0", among the segments exiv2 reads before the image
            data, as JpegBase::readMetadata walks them. With wholeWalk, the
            walk goes on to where exiv2's stops, and fails where exiv2 would
            give up on the JPEG: for a preview, which exiv2 drops then. */
        Location locateInJpeg (const ByteSource& source, std::uint64_t firstMarkerSearch, bool wholeWalk = false)
        {
            Location location;
            // The location is filled by the reader and also directly below, where a segment is
            // noted in one piece.
            Reader in (source, location);

            // Skips bytes up to a 0xff, then any run of 0xff; the marker follows.
            const auto advanceToMarker = [&in, &location] (std::uint64_t& pos) -> std::optional<unsigned char>
            {
                // Kept so that skipped bytes, 0xff run and marker can be noted as one range once
                // the marker is found.
                const auto start = pos;
                bool sawFf = false;

                while (pos < in.size())
                {
                    // Peeks in steps of 4096 bytes, because read() would note each step as
                    // structure even past the marker.
                    const auto chunk = in.peek (pos, (std::size_t) std::min<std::uint64_t> (4096, in.size() - pos));

                    if (! chunk)
                        return {};

                    for (const auto c : *chunk)
                    {
                        // pos moves on before the test, so it ends just after the marker: for 00
                        // ff ff e1 the result is 0xe1 and pos has advanced by 4.
                        ++pos;

                        if ((unsigned char) c == 0xff)
                        {
                            sawFf = true;
                        }
                        else if (sawFf)
                        {
                            location.structure.push_back ({ start, pos - start });
                            return (unsigned char) c;
                        }
                    }
                }

                // The data ended without a marker. At the start that is a failure; later it just
                // ends the walk.
                return {};
            };

            const auto hasLength = [] (unsigned char marker)
            {
                // Markers outside this list, such as the restart markers 0xd0 to 0xd7, carry no
                // length, and the next marker is searched for right behind them.
                return (marker >= 0xc0 && marker <= 0xcf) || (marker >= 0xe0 && marker <= 0xef)
                    || marker == 0xdb || marker == 0xdd || marker == 0xfe || marker == 0xda;
            };

            auto pos = firstMarkerSearch;
            auto marker = advanceToMarker (pos);

            if (! marker)
                return failure ("exiv2 finds no JPEG segment");

            // exiv2 stops after six kinds of segment (Exif, XMP, Photoshop
            // data, comment, ICC profile, frame size). A Photoshop segment is
            // counted at once, which can only stop the walk earlier than
            // exiv2 does.
            int search = 6;
            // The flags keep a kind from being counted twice. Comments differ: an empty one is
            // counted too, and commentEmpty stays true until one has text.
            bool foundExif = false, foundXmp = false, foundPhotoshop = false, foundIcc = false, commentEmpty = true, haveHeight = false;

            // The ICC profile's chunks so far: their length and first bytes.
            std::uint64_t iccLength = 0;
            Bytes iccStart;

            // 0xda starts the image data and 0xd9 ends the image, and neither is looked into.
            while (*marker != 0xda && *marker != 0xd9 && search > 0)
            {
                // Both stay empty for a marker without a length, so the content tests below fail
                // and the walk moves on by 0 bytes.
                std::uint16_t size = 0;
                Bytes segment;

                if (hasLength (*marker))
                {
                    const auto sizeBytes = in.read (pos, 2);

                    if (! sizeBytes)
                        return failure ("a JPEG segment runs past the end of the file");

                    size = (std::uint16_t) bigEndian16 (*sizeBytes, 0);

                    // The length counts its own two bytes, so anything under 2 is impossible. For
                    // the same reason a segment's content starts at index 2.
                    if (size < 2)
                        return failure ("a JPEG segment has an impossible length");

                    // Only the start of a segment is structure; an Exif
                    // segment's TIFF data is the block.
                    const auto head = in.peek (pos, size);

                    if (! head)
                        return failure ("a JPEG segment runs past the end of the file");

                    segment = *head;
                }

                const auto segmentStart = pos;

                // 8 is the two length bytes and the six of the signature. The TIFF data follows: a
                // segment of size 108 gives a block of 100 bytes.
                if (! foundExif && *marker == 0xe1 && size >= 8 && matches (segment, 2, "Exif\0\0", 6))
                {
                    // Called for its side effect: it notes the 8 bytes before the block as
                    // structure.
                    in.read (segmentStart, 8);
                    location.blocks.push_back (blockOf ({ segmentStart + 8, (std::uint64_t) size - 8 }, true));

                    // Without wholeWalk the first Exif segment settles the matter, and damage
                    // later in the file does not count.
                    if (! wholeWalk)
                        return location;

                    foundExif = true;
                    --search;
                    pos = segmentStart + size;
                    marker = advanceToMarker (pos);

                    if (! marker)
                        break;

                    continue;
                }

                // Everything else is structure as a whole, including a second Exif segment, since
                // foundExif keeps it out of the branch above.
                location.structure.push_back ({ segmentStart, size });

                // 31 is the two length bytes plus the 29 of the signature with its final zero.
                if (! foundXmp && *marker == 0xe1 && size >= 31 && matches (segment, 2, "http://ns.adobe.com/xap/1.0/\0", 29))
                {
                    foundXmp = true;
                    --search;
                }
                else if (*marker == 0xed && size >= 16 && matches (segment, 2, "Photoshop 3.0\0", 14))
                {
                    // When exiv2 takes the Photoshop data for complete is not
                    // followed here.
                    if (wholeWalk)
                        return failure ("the JPEG holds Photoshop data");

                    // Photoshop data may be spread over several segments, which together lower the
                    // count once.
                    if (! foundPhotoshop)
                    {
                        foundPhotoshop = true;
                        --search;
                    }
                }
                else if (*marker == 0xfe && commentEmpty)
                {
                    // Trailing zero bytes do not make a comment. When end falls back to 2, only
                    // the length field is left and the comment counts as empty.
                    auto end = segment.size();

                    while (end > 2 && segment[end - 1] == '\0')
                        --end;

                    commentEmpty = end <= 2;
                    --search;
                }
                else if (*marker == 0xe2 && size >= 13 && matches (segment, 2, "ICC_PROFILE\0", 11))
                {
                    // Room for the length, the 12-byte name, two chunk numbers and 4 bytes of
                    // profile, 20 in all. Less ends the walk, but the blocks found so far stay.
                    if (size < 2 + 14 + 4)
                        break;

                    if (! foundIcc)
                    {
                        foundIcc = true;
                        --search;
                    }

                    // exiv2 gives up on a profile whose chunks do not add up
                    // to the length its first bytes give.
                    const auto chunk = (unsigned char) segment[2 + 12], chunks = (unsigned char) segment[2 + 13];
                    // What remains for the profile itself: a segment of size 3160 holds 3144 bytes
                    // of it.
                    std::uint64_t chunkLength = (std::uint64_t) size - 2 - 14;

                    // A profile in a single chunk may be followed by padding, so its own length
                    // field counts and not the segment's.
                    if (chunk == 1 && chunks == 1)
                    {
                        const auto declared = bigEndian32 (segment, 2 + 14);

                        if (declared > chunkLength)
                            return failure ("the JPEG's ICC profile is shorter than it says");

                        chunkLength = declared;
                    }

                    // The first four bytes of an ICC profile give its total length. They are kept
                    // for the test made at the last chunk.
                    for (std::size_t i = 0; i < chunkLength && iccStart.size() < 4; ++i)
                        iccStart.push_back (segment[2 + 14 + i]);

                    iccLength += chunkLength;

                    // The last chunk is the one whose number equals the count. By then the
                    // collected length has to agree with the one the profile declares.
                    if (chunk == chunks && (iccLength < 8 || iccStart.size() < 4 || bigEndian32 (iccStart, 0) != iccLength))
                        return failure ("the JPEG's ICC profile is not valid");
                }
                else if (! haveHeight && ((*marker >= 0xc0 && *marker <= 0xc3) || (*marker >= 0xc5 && *marker <= 0xcf)))
                {
                    // The length, one byte of precision, height, width and the number of
                    // components need 8 bytes; the height sits at index 3. 0xc4 is missing from
                    // the condition because it holds Huffman tables and no frame size.
                    if (size < 8)
                        break;

                    // A height of 0 is allowed in a frame header but does not count as found, so a
                    // later frame header is still looked at.
                    if (bigEndian16 (segment, 3) != 0)
                    {
                        haveHeight = true;
                        --search;
                    }
                }

                // Goes by the segment's start and size, whatever was read of it in between.
                pos = segmentStart + size;
                marker = advanceToMarker (pos);

                if (! marker)
                    break;
            }

            return location;
        }

        //======================================================================
        /** TIFF and the raw formats built on it: the file is the block. */
        Location locateInTiffFile (const ByteSource& source, HeaderKind kind)
        {
            // Nothing is read here. The kind travels with the block so that its header can later
            // be read in the right variant.
            Location location;
            auto block = blockOf ({ 0, source.size() }, true);
            block.headerKind = kind;
            location.blocks.push_back (block);
            return location;
        }

        //======================================================================
        /** PNG: every eXIf chunk, in chunk order, up to IEND. A raw profile
            text chunk holding Exif is decoded too, but from hex text. */
        Location locateInPng (const ByteSource& source)
        {
            Location location;
            Reader in (source, location);

            // The 8-byte signature is noted as structure but not compared, as the image type was
            // settled before locate() was called.
            if (! in.read (0, 8))
                return failure ("not a PNG file");

            // pos stands at the start of a chunk: 4 bytes of length, 4 of type, the data and a
            // 4-byte CRC.
            for (std::uint64_t pos = 8;;)
            {
                const auto header = in.read (pos, 8);

                if (! header)
                    return failure ("the PNG file ends without an IEND chunk");

                const std::uint64_t length = bigEndian32 (*header, 0);
                const auto data = pos + 8;

                // The header was read in full, so data is not past the end and the subtraction
                // cannot wrap. A PNG chunk length may use 31 bits at most.
                if (length > 0x7fffffff || length > in.size() - data)
                    return failure ("a PNG chunk runs past the end of the file");

                // The only way out with a result, so a file cut off before IEND fails even when
                // its eXIf chunk was found.
                if (matches (*header, 4, "IEND", 4))
                    return location;

                if (matches (*header, 4, "eXIf", 4))
                {
                    auto block = blockOf ({ data, length }, true);
                    // The chunk's start is kept besides the data range. A PNG chunk's CRC covers
                    // type and data, so a change in the block also concerns the bytes around it.
                    block.pngChunk = pos;
                    location.blocks.push_back (block);
                }
                else if (matches (*header, 4, "tEXt", 4) || matches (*header, 4, "zTXt", 4) || matches (*header, 4, "iTXt", 4))
                {
                    // Both keywords are 21 characters long. A shorter chunk gives fewer bytes,
                    // which then match neither.
                    const auto keyword = in.read (data, (std::size_t) std::min<std::uint64_t> (length, 21));

                    if (keyword && (matches (*keyword, 0, "Raw profile type exif", 21) || matches (*keyword, 0, "Raw profile type APP1", 21)))
                    {
                        auto block = blockOf ({ data, length }, true);
                        // Marks a range that holds text, possibly compressed, and not TIFF data
                        // that can be read in place.
                        block.opaque = true;
                        location.blocks.push_back (block);
                    }
                }

                // The 4 is the CRC. For a chunk at 33 with 100 bytes of data, the next one starts
                // at 33 + 8 + 100 + 4 = 145.
                pos = data + length + 4;

                if (pos > in.size())
                    return failure ("a PNG chunk runs past the end of the file");
            }
        }

        //======================================================================
        /** Searches exiv2's way: the first match that starts before the last
            possible position. */
        std::optional<std::size_t> find (const Bytes& data, const char* pattern, std::size_t length)
        {
            if (data.size() < length)
                return {};

            // The last possible position is left out, as exiv2 does. In 10 bytes a pattern of 4 is
            // looked for at 0 to 5, and a match at 6 is not found.
            for (std::size_t i = 0; i < data.size() - length; ++i)
                if (std::memcmp (data.data() + i, pattern, length) == 0)
                    return i;

            return {};
        }

        /** WebP: every EXIF chunk (any case). exiv2 looks for the TIFF
            header anywhere in the chunk, and forgets everything decoded so
            far when it finds none. */
        Location locateInWebp (const ByteSource& source)
        {
            Location location;
            Reader in (source, location);

            const auto header = in.read (0, 12);

            if (! header)
                return failure ("not a WebP file");

            // The RIFF size counts from byte 8 on, so a field of 1000 means an end at 1008. It is
            // widened first, so adding 8 cannot overflow.
            const auto end = (std::uint64_t) littleEndian32 (*header, 4) + 8;

            if (end > in.size())
                return failure ("the WebP file is shorter than its header says");

            // Only the file's letters are raised to upper case, so the name passed in has to be
            // upper case already.
            const auto isChunk = [] (const Bytes& id, const char* name)
            {
                for (int i = 0; i < 4; ++i)
                    if (std::toupper ((unsigned char) id[(std::size_t) i]) != name[i])
                        return false;

                return true;
            };

            // The walk ends where the RIFF header says, and bytes after that are ignored.
            for (std::uint64_t pos = 12; pos < end;)
            {
                const auto chunk = in.read (pos, 8);

                if (! chunk)
                    return failure ("a WebP chunk runs past the end of the file");

                const std::uint64_t size = littleEndian32 (*chunk, 4);
                const auto payload = pos + 8;

                // The first test keeps end - payload from wrapping when a chunk header reaches
                // past the end.
                if (payload > end || size > end - payload)
                    return failure ("a WebP chunk runs past the end of the file");

                if (isChunk (*chunk, "EXIF"))
                {
                    // Peeked and not read, because the payload is divided between structure and
                    // block only once the header's place is known.
                    const auto data = in.peek (payload, (std::size_t) size);

                    if (! data)
                        return failure ("a WebP chunk runs past the end of the file");

                    auto at = find (*data, "\xff\x01\xff\xe1", 4);

                    if (! at)
                        at = find (*data, "\xff\x01\xff\xe1\0\0", 6);

                    // The patterns are tried one after another over the whole chunk, so "II*" wins
                    // over an "MM" header even when the latter stands earlier.
                    if (! at)
                        at = find (*data, "II*", 3);

                    if (! at)
                        at = find (*data, "MM\0*", 4);

                    if (at)
                    {
                        // Whatever precedes the match is structure. In a payload of 100 bytes that
                        // starts with "Exif\0\0" and then "II*", 6 bytes are structure and the
                        // block has 94.
                        location.structure.push_back ({ payload, *at });
                        location.blocks.push_back (blockOf ({ payload + *at, size - *at }, true));
                    }
                    else
                    {
                        location.structure.push_back ({ payload, size });
                        discardBlocks (location);
                    }
                }

                pos = payload + size;

                // RIFF chunks start at even offsets; a chunk of odd size is followed by one
                // padding byte that its size does not count.
                if (pos % 2 != 0)
                    ++pos;
            }

            return location;
        }

        //======================================================================
        bool isPhotoshopResource (const Bytes& bytes)
        {
            return matches (bytes, 0, "8BIM", 4) || matches (bytes, 0, "AgHg", 4)
                || matches (bytes, 0, "DCSR", 4) || matches (bytes, 0, "PHUT", 4);
        }

        /** Photoshop: every ExifInfo image resource (0x0422). One that exiv2
            cannot parse as TIFF makes it forget the ones before. */
        Location locateInPsd (const ByteSource& source)
        {
            Location location;
            Reader in (source, location);

            // 26 bytes of header and the 4-byte length of the colour mode data behind it.
            const auto header = in.read (0, 30);

            if (! header)
                return failure ("not a Photoshop file");

            const auto colourData = (std::uint64_t) bigEndian32 (*header, 26);
            // The colour data is skipped without being read, and the length of the resource
            // section follows it.
            const auto lengthAt = 30 + colourData;
            const auto lengthBytes = in.read (lengthAt, 4);

            if (! lengthBytes)
                return failure ("the Photoshop file ends before its image resources");

            std::uint64_t remaining = bigEndian32 (*lengthBytes, 0);

            if (remaining >= in.size())
                return failure ("the Photoshop image resources are longer than the file");

            // pos moves through the file while remaining counts the section down. Each amount is
            // compared with remaining before it is subtracted, so the count cannot wrap.
            for (auto pos = lengthAt + 4; remaining > 0;)
            {
                if (remaining < 8)
                    return failure ("a Photoshop image resource runs past its section");

                // These 8 bytes are the signature, the ID, the name's length byte and its first
                // byte, or the padding when the name is empty.
                remaining -= 8;
                const auto resource = in.read (pos, 8);

                if (! resource)
                    return failure ("a Photoshop image resource runs past the end of the file");

                // An unknown signature ends the walk without a failure, and the blocks found so
                // far are kept.
                if (! isPhotoshopResource (*resource))
                    break;

                const auto id = bigEndian16 (*resource, 4);
                // The name with its length byte is padded to an even size, and two of those bytes
                // were already read. Lengths 0 and 1 therefore leave 0 bytes, 2 and 3 leave 2.
                const std::uint64_t nameLength = (unsigned char) (*resource)[6] & ~1u;

                if (nameLength > remaining)
                    return failure ("a Photoshop image resource runs past its section");

                remaining -= nameLength;

                if (remaining < 4)
                    return failure ("a Photoshop image resource runs past its section");

                remaining -= 4;
                const auto sizeBytes = in.read (pos + 8 + nameLength, 4);

                if (! sizeBytes)
                    return failure ("a Photoshop image resource runs past the end of the file");

                const std::uint64_t size = bigEndian32 (*sizeBytes, 0);
                const auto data = pos + 8 + nameLength + 4;

                // data may lie past the end of the file. Taking the smaller value makes the
                // difference 0 in that case, so any size above 0 fails.
                if (size > remaining || size > in.size() - std::min (data, in.size()))
                    return failure ("a Photoshop image resource runs past its section");

                if (id == 0x0422)
                {
                    const ByteRange range { data, size };

                    // An empty resource is still listed as a block; one with data needs a readable
                    // TIFF header.
                    if (size > 0 && ! TiffStructure::readHeader (source, range))
                    {
                        location.structure.push_back (range);
                        discardBlocks (location);
                    }
                    else
                    {
                        location.blocks.push_back (blockOf (range, true));
                    }
                }
                else if (size > 0)
                {
                    location.structure.push_back ({ data, size });
                }

                // Resource data is padded to an even size, 5 bytes taking up 6. The padding also
                // has to fit into the section.
                const auto padded = (size + 1) & ~std::uint64_t (1);

                if (padded > remaining)
                    return failure ("a Photoshop image resource runs past its section");

                remaining -= padded;
                pos = data + padded;
            }

            return location;
        }

        //======================================================================
        /** Fujifilm RAF: exiv2 parses the embedded JPEG from its 12th byte
            on as TIFF, taking SOI, the APP1 marker and length and "Exif\0\0"
            as read, then the raw data's TIFF block at the offset in bytes
            100 to 107. */
        Location locateInRaf (const ByteSource& source)
        {
            Location location;
            Reader in (source, location);

            // Each place is a pair of big-endian numbers, offset and then length, counted from the
            // start of the file.
            const auto jpegPlace = in.read (84, 8);
            const auto tiffPlace = in.read (100, 8);

            if (! jpegPlace || ! tiffPlace)
                return failure ("the RAF header is incomplete");

            const std::uint64_t jpegOffset = bigEndian32 (*jpegPlace, 0), jpegLength = bigEndian32 (*jpegPlace, 4);

            // The sums are made in 64 bits, so two large 32-bit fields cannot wrap around to a
            // small value. At least 12 bytes are needed because the block starts behind them.
            if (jpegOffset + jpegLength > in.size() || jpegLength < 12)
                return failure ("the RAF's embedded JPEG lies outside the file");

            auto jpeg = blockOf ({ jpegOffset + 12, jpegLength - 12 }, true);
            // Nothing is writable until the bytes before the block prove to be an Exif segment.
            // The block is listed either way, since exiv2 reads it.
            jpeg.writable = {};

            // Patches stay inside the JPEG's Exif segment, if that is what
            // exiv2's twelve bytes are.
            if (const auto start = in.read (jpegOffset, 12))
            {
                if (matches (*start, 0, "\xff\xd8\xff\xe1", 4) && matches (*start, 6, "Exif\0\0", 6))
                {
                    // The segment's length counts from behind SOI and marker, 4 bytes in. With the
                    // JPEG at 160 and a length of 1000 the segment ends at 1164; the block starts
                    // at 172, which leaves 992 writable bytes.
                    const auto segmentEnd = jpegOffset + 4 + bigEndian16 (*start, 4);

                    // A segment that ends before the block would make the size wrap, so nothing is
                    // writable then. One that claims more than the JPEG is cut at its end.
                    if (segmentEnd > jpeg.range.start)
                        jpeg.writable = { jpeg.range.start, std::min (segmentEnd, jpeg.range.end()) - jpeg.range.start };
                }
            }

            location.blocks.push_back (jpeg);

            const std::uint64_t tiffOffset = bigEndian32 (*tiffPlace, 0), tiffLength = bigEndian32 (*tiffPlace, 4);

            if (tiffOffset + tiffLength > in.size())
                return failure ("the RAF's raw data lies outside the file");

            // A length of 0 means no second block, and the JPEG's block stands alone.
            if (tiffLength > 0)
                location.blocks.push_back (blockOf ({ tiffOffset, tiffLength }, true));

            return location;
        }

        //======================================================================
        /** Minolta MRW: the TTW block among the blocks after the header. */
        Location locateInMrw (const ByteSource& source)
        {
            Location location;
            Reader in (source, location);

            const auto header = in.read (0, 8);

            if (! header)
                return failure ("not an MRW file");

            const std::uint64_t end = bigEndian32 (*header, 4);
            // From here on pos is the start of a block's data, with its 8-byte header just before.
            // The first block header lies at 8, so its data starts at 16.
            std::uint64_t pos = 16;

            if (pos > end)
                return failure ("the MRW header is too short");

            auto block = in.read (8, 8);

            // The comparison starts at the second byte of the header, as the name takes up bytes 1
            // to 3. A failed read also ends the loop and is told apart below.
            while (block && ! matches (*block, 1, "TTW", 3))
            {
                const std::uint64_t size = bigEndian32 (*block, 4);

                // pos is at most end throughout the loop, which keeps this subtraction and the one
                // below from wrapping.
                if (size > end - pos)
                    return failure ("an MRW block runs past the header");

                pos += size;

                if (8 > end - pos)
                    return failure ("the MRW header has no TTW block");

                pos += 8;
                // pos has already passed the new header, so the header is read 8 bytes back.
                block = in.read (pos - 8, 8);
            }

            if (! block)
                return failure ("the MRW header has no TTW block");

            const std::uint64_t size = bigEndian32 (*block, 4);

            // The TTW block is measured against the file and not against the header's end, unlike
            // the blocks skipped before it.
            if (size > in.size() - pos)
                return failure ("the MRW's TTW block runs past the end of the file");

            location.blocks.push_back (blockOf ({ pos, size }, true));
            return location;
        }

        //======================================================================
        /** Panasonic RW2: exiv2 reads the RW2's own TIFF variant (its tags
            are Exif.PanasonicRaw.*) and then the Exif of the one preview it
            finds, the JPEG in tag 0x002e: Exif.Image.* come from there. */
        Location locateInRw2 (const ByteSource& source)
        {
            Location location;
            const ByteRange file { 0, source.size() };
            // The header is read in its Panasonic variant, which the standard reading of TIFF
            // would not accept.
            const auto header = TiffStructure::readHeader (source, file, HeaderKind::panasonic);

            if (! header)
                return failure ("not an RW2 file");

            const auto ifd0 = TiffStructure::readDirectory (source, file, *header, header->ifd0);

            if (! ifd0 || ! ifd0->complete)
                return failure ("the RW2's first directory is incomplete");

            location.structure.push_back (ifd0->range());
            location.structure.push_back ({ 0, 8 });

            // The entry's index, not its range: referencedRanges() gets it below to treat this
            // entry apart. Were the preview among the other ranges, the overlap test would always
            // fail.
            std::optional<std::size_t> preview;

            for (std::size_t i = 0; i < ifd0->entries.size(); ++i)
            {
                const auto& entry = ifd0->entries[i];

                // Only the first readable entry with this tag is taken as the preview.
                if (entry.tag == 0x002e && TiffStructure::isRead (entry) && ! preview)
                    preview = i;

                // Other previews make exiv2 use none of them.
                if (entry.tag == 0x014a)
                    return failure ("the RW2 holds more than one preview");
            }

            // A further directory could describe another picture, so the file is refused as soon
            // as one is linked.
            if (ifd0->next != 0)
                return failure ("the RW2 holds more than one preview");

            if (! preview)
                return failure ("the RW2 has no preview, where exiv2 finds its Exif");

            const auto& entry = ifd0->entries[*preview];
            const auto range = TiffStructure::valueRange (entry, file, *header);

            // The preview must be of type 7, undefined bytes. A value of 4 bytes or fewer would
            // sit in the directory entry itself and cannot be a picture.
            if (entry.type != 7 || ! range || range->size <= 4)
                return failure ("exiv2 does not read the RW2's preview");

            const auto references = TiffStructure::referencedRanges (source, file, *header, *ifd0, preview);
            location.structure.insert (location.structure.end(), references.ranges.begin(), references.ranges.end());

            // Exif inside the preview can be treated as a block of its own only when none of the
            // outer metadata uses the same bytes.
            for (const auto& other : location.structure)
                if (other.overlaps (*range))
                    return failure ("the RW2's preview shares bytes with its other metadata");

            // The layout of a maker note is not known for certain, so the question here is whether
            // it could reach the preview, not whether it does.
            for (const auto& note : references.makerNotes)
                if (TiffStructure::makerNoteMayReach (source, file, note, { *range }))
                    return failure ("the RW2's preview shares bytes with its other metadata");

            // A maker note in the RW2's own Exif directory may hold previews.
            for (const auto& pointer : ifd0->entries)
            {
                if (pointer.tag != 0x8769 || pointer.count != 1)
                    continue;

                // 0x8769 points to the Exif directory and 0x927c is the maker note tag in it. Its
                // mere presence is enough to refuse the file.
                if (const auto exif = TiffStructure::readDirectory (source, file, *header, pointer.valueField))
                    for (const auto& exifEntry : exif->entries)
                        if (exifEntry.tag == 0x927c)
                            return failure ("the RW2 holds more than one preview");
            }

            // With the first byte replaced by 0xff, the signatures below match even where the file
            // holds another value there.
            const WindowSource previewBytes (source, *range, (char) 0xff);
            const auto first = previewBytes.read (0, 7);

            Location inPreview;

            // The walk starts behind the signature, at 2 for a JPEG and at 7 for the .exv form. It
            // has to be complete, since a fault anywhere in the walk makes exiv2 drop the preview
            // and its Exif.
            if (matches (first, 0, "\xff\xd8", 2))
                inPreview = locateInJpeg (previewBytes, 2, true);
            else if (matches (first, 0, "\xff\x01" "Exiv2", 7))
                inPreview = locateInJpeg (previewBytes, 7, true);
            else
                return failure ("the RW2's preview is not a JPEG");

            if (! inPreview.problem.empty())
                return failure ("in the RW2's preview: " + inPreview.problem);

            // Shifted before the single byte below is added, because that range is already in
            // positions of the file.
            shift (inPreview, range->start);

            // The preview's first byte, as exiv2 reads it, is not the file's.
            inPreview.structure.push_back ({ range->start, 1 });

            // The blocks are marked as coming from inside the preview before they join the outer
            // result.
            for (auto& block : inPreview.blocks)
            {
                block.containerKey = "Exif.PanasonicRaw.PreviewImage";
                block.rootFollowsMake = false;
                location.blocks.push_back (block);
            }

            location.structure.insert (location.structure.end(), inPreview.structure.begin(), inPreview.structure.end());
            return location;
        }

        //======================================================================
        /** ISO BMFF (HEIF, AVIF, CR3, JPEG XL): a walk over the boxes as
            BmffImage::boxHandler makes it. Exif comes from the item named
            Exif in a meta box (through iloc), from Exif boxes, and from
            CR3's CMT boxes in Canon's uuid box. */
        class BmffWalk
        {
        public:
            // The reader and the walk fill the same location. The limit on boxes grows with the
            // file: 1,048,576 bytes allow 65,536.
            BmffWalk (const ByteSource& s, Location& l)
                : source (s), in (s, l), location (l), visitsMax (s.size() / 16) {}

            /** False when exiv2 would give up on the file. */
            bool walk()
            {
                const auto end = in.size();

                for (std::uint64_t address = 0; address < end;)
                {
                    // Each box tells where the next one starts. A box is at least 8 bytes long, so
                    // the walk moves forward until it reaches the end.
                    const auto next = box (address, end, 0);

                    if (! next)
                        return false;

                    address = *next;
                }

                return true;
            }

        private:
            static constexpr std::uint32_t fourcc (const char* name)
            {
                // Puts the first letter in the highest byte, the order bigEndian32() gives, so
                // names compare directly with types from the file. Being constexpr, it can be used
                // in case labels.
                return ((std::uint32_t) (unsigned char) name[0] << 24) | ((std::uint32_t) (unsigned char) name[1] << 16)
                     | ((std::uint32_t) (unsigned char) name[2] << 8) | (std::uint32_t) (unsigned char) name[3];
            }

            // Returns the address behind the box, or none when the whole file is to be given up.
            // Containers call it again for their children with their own end as the limit.
            std::optional<std::uint64_t> box (std::uint64_t address, std::uint64_t parentEnd, int depth)
            {
                // exiv2 nests without limit; deeper than this is no image.
                if (depth > 64)
                    return {};

                // Cleared for each top-level box, so the loop test and the limit apply to one tree
                // of boxes at a time.
                if (depth == 0)
                    visits.clear();

                // An address met twice would mean walking the same bytes again.
                if (visits.count (address) != 0 || visits.size() > visitsMax)
                    return {};

                visits.insert (address);

                // The end is compared first so that the difference cannot wrap.
                if (parentEnd < address || parentEnd - address < 8)
                    return {};

                const auto header = in.read (address, 8);

                // A header that cannot be read ends the parent's loop without failing it.
                if (! header)
                    return parentEnd;

                std::uint64_t length = bigEndian32 (*header, 0);
                const auto type = bigEndian32 (*header, 4);
                std::uint64_t headerSize = 8;

                // A length of 1 announces a 64-bit length in the next 8 bytes, which makes the
                // header 16 bytes long.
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

                // Also refuses a length of 0, which is below any header size. The room for the
                // header was tested above, so neither subtraction wraps.
                if (length < headerSize || length - headerSize > parentEnd - payload)
                    return {};

                const auto payloadSize = length - headerSize;
                const auto end = payload + payloadSize;

                // Media data is skipped unread and not noted; Exif stored in it is reached through
                // the item locations instead.
                if (type == fourcc ("mdat"))
                    return end;

                // These boxes begin with a version byte and three bytes of flags, which have to be
                // skipped before their content.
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
                    case fourcc ("ftyp"):
                        if (payloadSize < 4 || ! in.read (payload, 4))
                            return {};
                        break;

                    case fourcc ("iinf"):
                    {
                        // The count is followed by that many boxes, and each has to be readable
                        // for the file to be accepted.
                        const auto count = payloadSize - skip >= 2 ? in.read (payload + skip, 2) : std::nullopt;

                        if (! count)
                            return {};

                        auto at = payload + skip + 2;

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
                        // The item ID is at byte 4, after version and flags, and the text from
                        // byte 8 on starts with the item's type. Without a closing zero byte the
                        // box counts as damaged.
                        const auto data = payloadSize >= 8 ? in.read (payload, (std::size_t) payloadSize) : std::nullopt;

                        if (! data)
                            return {};

                        const auto id = (std::uint16_t) bigEndian16 (*data, 4);
                        const auto nameEnd = std::find (data->begin() + 8, data->end(), '\0');

                        if (nameEnd == data->end())
                            return {};

                        const std::string name (data->begin() + 8, nameEnd);

                        // Only the IDs are remembered here; where the items lie comes from iloc.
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
                        // skip is 4 for meta, for its version and flags, and 0 for the other
                        // three.
                        for (auto at = payload + skip; at < end;)
                        {
                            const auto next = box (at, end, depth + 1);

                            if (! next)
                                return {};

                            at = *next;
                        }

                        // Done after all children, because the item names in iinf and the places
                        // in iloc may come in either order and both are needed.
                        if (type == fourcc ("meta") && ! items (end))
                            return {};

                        break;
                    }

                    case fourcc ("iloc"):
                        // Gets the length of the whole box as well as of its payload, since the
                        // size of an item is worked out from the former.
                        if (! itemLocations (payload, payloadSize, length, version))
                            return {};
                        break;

                    case fourcc ("ispe"):
                        // Version and flags, width and height make up the 12 bytes.
                        if (payloadSize < 12 || ! in.read (payload, 12))
                            return {};
                        break;

                    // Only their first bytes matter to exiv2, but it reads them whole.
                    case fourcc ("colr"):
                    case fourcc ("THMB"):
                    case fourcc ("PRVW"):
                        // Noted without being read, so a large preview is not loaded only to be
                        // ignored.
                        in.note ({ payload, payloadSize });
                        break;

                    case fourcc ("uuid"):
                    {
                        static const char canon[] = "\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48";
                        static const char xmp[] = "\xbe\x7a\xcf\xcb\x97\xa9\x42\xe8\x9c\x71\x99\x94\x91\xe3\xaf\xac";
                        static const char canonPreview[] = "\xea\xf4\x2b\x5e\x1c\x98\x4b\x88\xb9\xfb\xb7\xdc\x40\x6e\x4d\x16";

                        // exiv2 reads the 16 bytes even past the box's end.
                        const auto uuid = in.read (payload, 16);

                        // An unreadable ID leaves the box out but does not fail the file.
                        if (! uuid)
                            break;

                        const bool isCanon = matches (*uuid, 0, canon, 16), isCanonPreview = matches (*uuid, 0, canonPreview, 16);

                        if (isCanon || isCanonPreview)
                        {
                            // Both Canon boxes hold further boxes behind the ID; in the preview
                            // box they start 8 bytes later.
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
                            return {};
                        }

                        break;
                    }

                    case fourcc ("CMT1"):
                    case fourcc ("CMT2"):
                    case fourcc ("CMT3"):
                    case fourcc ("CMT4"):
                    {
                        // Nothing but a header, so there is no block to list.
                        if (length <= 8)
                            break;

                        // exiv2 reads the box's length less 8 bytes from the payload on.
                        if (length - 8 > in.size() - payload)
                            return {};

                        auto block = blockOf ({ payload, length - 8 }, false);
                        // Block and payload agree for an 8-byte header. With a 16-byte one and a
                        // length of 1016, the block has 1008 bytes but the payload only 1000, and
                        // only those belong to this box.
                        block.writable = { payload, std::min (length - 8, payloadSize) };
                        // Of the four boxes, CMT1 alone has IFD0 as its first directory.
                        block.rootIsIfd0 = type == fourcc ("CMT1");
                        location.blocks.push_back (block);
                        break;
                    }

                    case fourcc ("Exif"):
                        if (! hunted ({ payload, payloadSize }))
                            return {};
                        break;

                    case fourcc ("xml "):
                        if (! readXmp (payload, length))
                            return {};
                        break;

                    case fourcc ("brob"):
                        // The first 4 bytes name the type of the compressed box. Its Exif cannot
                        // be pointed to as a range of the file, so only a flag is left for the
                        // caller.
                        if (const auto inner = payloadSize >= 4 ? in.peek (payload, 4) : std::nullopt; inner && matches (*inner, 0, "Exif", 4))
                            location.compressedExifSkipped = true;
                        break;

                    default:
                        // Boxes of other types are skipped by their length.
                        break;
                }

                return end;
            }

            /** exiv2 looks for the TIFF header from the start of the data:
                the first two equal bytes that are "I" or "M". */
            bool hunted (ByteRange data)
            {
                // The range may come from iloc, which is free to name any position, so it is
                // checked against the file here.
                if (data.start > in.size() || data.size > in.size() - data.start)
                    return false;

                // Too short to hold more than a TIFF header, which is accepted but gives no block.
                if (data.size <= 8)
                    return true;

                const auto bytes = in.peek (data.start, (std::size_t) data.size);

                if (! bytes)
                    return false;

                for (std::size_t i = 0; i + 8 < bytes->size(); ++i)
                {
                    // For 00 00 00 06 "Exif" 00 00 "II*" the equal zero bytes do not count, and
                    // the match is at 10. The loop's limit leaves more than 8 bytes from the match
                    // on.
                    if ((*bytes)[i] == (*bytes)[i + 1] && ((*bytes)[i] == 'I' || (*bytes)[i] == 'M'))
                    {
                        location.structure.push_back ({ data.start, i });
                        location.blocks.push_back (blockOf ({ data.start + i, data.size - i }, false));
                        return true;
                    }
                }

                // Without a header the data is only structure. Blocks found earlier stay, unlike
                // in a WebP file.
                location.structure.push_back (data);
                return true;
            }

            bool readXmp (std::uint64_t start, std::uint64_t length)
            {
                if (length <= 8)
                    return true;

                // As in hunted(), the start is tested first to keep the subtraction from wrapping.
                if (start > in.size() || length > in.size() - start)
                    return false;

                // XMP holds no TIFF block, so its bytes are noted and not searched.
                location.structure.push_back ({ start, length });
                return true;
            }

            /** After a meta box: its Exif item, then its XMP item. */
            bool items (std::uint64_t)
            {
                bool ok = true;

                // An ID that was not set is still 0xffff, and itemLocations() stores no item under
                // that number, so the search then finds nothing.
                if (const auto item = itemPlaces.find (exifId); item != itemPlaces.end())
                    ok = hunted (item->second);

                if (const auto item = itemPlaces.find (xmpId); ok && item != itemPlaces.end())
                    ok = readXmp (item->second.start, item->second.size);

                // Cleared so that a later meta box does not use these places again. The two IDs
                // are kept.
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

                // One byte holds two widths, the offset's in the upper four bits and the length's
                // in the lower four: 0x44 means 4 bytes for both.
                const auto sizes = (unsigned char) (*data)[4];
                std::size_t skip = 6;

                // Up to version 1 the item count takes 2 bytes, from version 2 on 4.
                if (data->size() - skip < (version < 2 ? 2u : 4u))
                    return false;

                const std::uint32_t itemCount = version < 2 ? bigEndian16 (*data, skip) : bigEndian32 (*data, skip);
                skip += version < 2 ? 2 : 4;

                // A layout outside this pattern is no failure, the items just stay unknown. Zero
                // items are tested first because the count is a divisor further on. The length is
                // at least 16 here, as 8 payload bytes were found behind the header.
                if (itemCount == 0 || itemCount >= length / 14 || (sizes >> 4) != 4 || (sizes & 15) != 4
                    || (length - 16) % itemCount != 0)
                    return true;

                // 16 bytes come before the items: box header, version and flags, the two size
                // bytes and a 2-byte count. A box of 48 bytes with 2 items gives 16 bytes an item.
                const auto step = (length - 16) / itemCount;

                for (std::uint32_t i = 0; i < itemCount; ++i)
                {
                    const auto at = skip + (std::size_t) (i * step);

                    // The ID and the whole item have to lie within the data before any of its
                    // fields are read.
                    if (at > data->size() || data->size() - at < (version > 2 ? 4u : 2u) || data->size() - at < step)
                        return false;

                    const auto id = version > 2 ? bigEndian32 (*data, at) : bigEndian16 (*data, at);
                    // At 14 or 16 bytes the offset is the second last field, 8 bytes before the
                    // item's end; at 18 it is taken from byte 4. Other sizes give 0, and such an
                    // item is dropped below.
                    const std::uint32_t offset = (step == 14 || step == 16) ? bigEndian32 (*data, at + (std::size_t) step - 8)
                                               : step == 18 ? bigEndian32 (*data, at + 4)
                                               : 0;
                    const auto itemLength = bigEndian32 (*data, at + (std::size_t) step - 4);

                    // 0xffff stands for no item in exifId and xmpId, so an item with that number
                    // must not be stored.
                    if (offset != 0 && itemLength != 0 && id != 0xffff)
                        itemPlaces[id] = ByteRange { offset, itemLength };
                }

                return true;
            }

            const ByteSource& source;
            Reader in;
            Location& location;
            // Addresses of the boxes entered since the last top-level one.
            std::set<std::uint64_t> visits;
            std::uint64_t visitsMax;
            // Set by infe boxes and looked up after each meta box; 0xffff means not seen.
            std::uint16_t exifId = 0xffff, xmpId = 0xffff;
            // Where each item lies, by ID; filled by iloc and emptied at the end of the meta box.
            std::map<std::uint32_t, ByteRange> itemPlaces;
        };

        Location locateInBmff (const ByteSource& source)
        {
            Location location;
            BmffWalk walk (source, location);

            // A walk that gives up loses the blocks it had already found, as failure() returns a
            // new location.
            if (! walk.walk())
                return failure ("exiv2 cannot read the file's boxes");

            return location;
        }

        //======================================================================
        /** JPEG 2000: every uuid box with the Exif id, whose TIFF data
            starts at once or after "Exif\0\0". A box with 8 bytes or fewer
            makes exiv2 forget what it decoded before. */
        Location locateInJp2 (const ByteSource& source)
        {
            Location location;
            Reader in (source, location);

            // The 12 bytes are the signature box, and the walk starts behind it.
            if (! in.read (0, 12))
                return failure ("not a JPEG 2000 file");

            int boxes = 0;

            // Counts boxes and sub-boxes together. The old value is compared, so 1001 calls pass
            // and the next one fails.
            const auto tooManyBoxes = [&boxes] { return boxes++ > 1000; };

            for (std::uint64_t start = 12;;)
            {
                const auto header = in.read (start, 8);

                // Running out of data is the normal end here, not an error.
                if (! header)
                    return location;

                if (tooManyBoxes())
                    return failure ("the JPEG 2000 file has too many boxes");

                const std::uint64_t length = bigEndian32 (*header, 0);
                const auto type = bigEndian32 (*header, 4);

                if (length > in.size() - start)
                    return failure ("a JPEG 2000 box runs past the end of the file");

                // A length of 0 marks the last box, which runs to the end of the file.
                if (length == 0)
                    return location;

                if (type == 0x6a703268) // jp2h: exiv2 reads sub-boxes until one has length 0
                {
                    // at moves on its own and is not held to the box's end. The outer walk still
                    // continues from start and length.
                    for (auto at = start + 8;;)
                    {
                        const auto sub = in.read (at, 8);

                        // Either condition ends the sub-boxes quietly, without failing the file.
                        if (! sub || bigEndian32 (*sub, 0) == 0)
                            break;

                        if (tooManyBoxes())
                            return failure ("the JPEG 2000 file has too many boxes");

                        const std::uint64_t subLength = bigEndian32 (*sub, 0);

                        if (subLength > in.size())
                            return failure ("a JPEG 2000 box is longer than the file");

                        // A colour box of 15 bytes has 8 of header, 3 of method fields and a
                        // 4-byte colour space number. Another length may mean an ICC profile,
                        // whose bytes count as read.
                        if (bigEndian32 (*sub, 4) == 0x636f6c72 && subLength != 15) // colr
                        {
                            if (subLength + 8 > in.size() - (at + 8))
                                return failure ("a JPEG 2000 colour box runs past the end of the file");

                            in.note ({ at + 8, subLength + 8 });
                        }
                        else if (bigEndian32 (*sub, 4) == 0x69686472) // ihdr
                        {
                            in.note ({ at + 8, 16 });
                        }

                        if (subLength > in.size() - at)
                            return failure ("a JPEG 2000 box runs past the end of the file");

                        at += subLength;
                    }
                }
                else if (type == 0x75756964) // uuid
                {
                    // A box too close to the end for the 16 bytes is passed over.
                    if (const auto uuid = in.read (start + 8, 16))
                    {
                        if (matches (*uuid, 0, "JpgTiffExif->JP2", 16))
                        {
                            // 8 bytes of header and 16 of ID have to fit, or the size of the data
                            // below would wrap.
                            if (length < 24)
                                return failure ("a JPEG 2000 Exif box is too short");

                            const ByteRange data { start + 24, length - 24 };
                            // Peeked, since which bytes are structure depends on where the TIFF
                            // data starts.
                            const auto bytes = in.peek (data.start, (std::size_t) data.size);

                            if (! bytes)
                                return failure ("a JPEG 2000 box runs past the end of the file");

                            if (data.size > 8)
                            {
                                std::optional<std::size_t> at;

                                // A byte order mark at the very start wins. Otherwise the data
                                // starts behind "Exif\0\0": found at 0, it gives 6.
                                if ((*bytes)[0] == (*bytes)[1] && ((*bytes)[0] == 'I' || (*bytes)[0] == 'M'))
                                    at = 0;
                                else if (const auto exifHeader = find (*bytes, "Exif\0\0", 6))
                                    at = *exifHeader + 6;

                                if (at)
                                {
                                    location.structure.push_back ({ data.start, *at });
                                    location.blocks.push_back (blockOf ({ data.start + *at, data.size - *at }, true));
                                }
                                else
                                {
                                    // No TIFF data was found, but the blocks from earlier boxes
                                    // stay.
                                    location.structure.push_back (data);
                                }
                            }
                            else
                            {
                                location.structure.push_back (data);
                                discardBlocks (location);
                            }
                        }
                        else if (length > 24)
                        {
                            // The content of a box with another ID is structure and is not
                            // searched for Exif.
                            location.structure.push_back ({ start + 24, length - 24 });
                        }
                    }
                }

                start += length;
            }
        }
    }

    Location locate (const ByteSource& source, int imageType)
    {
        // The walker is chosen by exiv2's type number, not by looking at the data, so the type
        // must come from the same file as the source.
        switch (imageType)
        {
            // The second argument is where the marker search begins: behind the 2 bytes of SOI
            // here, behind the 7-byte signature for .exv.
            case Exiv2::ImageType::jpeg: return locateInJpeg (source, 2);
            case Exiv2::ImageType::exv:  return locateInJpeg (source, 7);
            case Exiv2::ImageType::tiff:
            case Exiv2::ImageType::cr2:  return locateInTiffFile (source, HeaderKind::standard);
            case Exiv2::ImageType::orf:  return locateInTiffFile (source, HeaderKind::olympus);
            case Exiv2::ImageType::png:  return locateInPng (source);
            case Exiv2::ImageType::webp: return locateInWebp (source);
            case Exiv2::ImageType::psd:  return locateInPsd (source);
            case Exiv2::ImageType::raf:  return locateInRaf (source);
            case Exiv2::ImageType::mrw:  return locateInMrw (source);
            case Exiv2::ImageType::rw2:  return locateInRw2 (source);
            case Exiv2::ImageType::bmff: return locateInBmff (source);
            case Exiv2::ImageType::jp2:  return locateInJp2 (source);
            default:                     return failure ("the Exif data of this file format is not a TIFF block that can be found");
        }
    }
}
