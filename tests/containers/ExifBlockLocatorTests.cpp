/*
 * Checks that erasing an image's Exif description agrees with what exiv2 itself reads from the
 * same bytes. Helper functions build tiny files from the inside out: numbers make directory
 * entries, entries make a TIFF block, and the block is wrapped in a JPEG, HEIF, PSD, PNG or other
 * container. Each case is read by exiv2, planned by the eraser from the same bytes, applied to a
 * copy and read again, and the metadata before and after is compared; some cases expect a refusal
 * with a given reason instead. A separate test at the end compares reads from a file descriptor
 * with reads from memory.
 */
#include "containers/ByteSource.h"
#include "containers/DescriptionEntryEraser.h"
#include "metadata/ExivContainerKind.h"
#include "metadata/ExivLibrary.h"
#include "metadata/MetadataComparison.h"

#include "support/PngTestChunks.h"
#include "support/TestSupport.h"

#include <exiv2/webpimage.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    using Bytes = std::vector<char>;

    //==========================================================================
    // Small files built byte by byte, each with one of the habits of exiv2
    // 0.27's readers that the locators must share.

    void append (Bytes& bytes, const Bytes& more) { bytes.insert (bytes.end(), more.begin(), more.end()); }
    // Copies by the string's own length, so zero bytes survive. A literal with zeros inside has to
    // arrive as a std::string with an explicit length, as in std::string ("Exif\0\0", 6);
    // converted from a plain literal it would end at the first zero.
    void append (Bytes& bytes, const std::string& text) { bytes.insert (bytes.end(), text.begin(), text.end()); }

    // Writes the low width bytes of the value and silently drops higher ones. 42 in two bytes is
    // 2a 00 little-endian and 00 2a big-endian. The width may be at most 8, or the shift would
    // exceed the 64 bits of the value.
    Bytes number (std::uint64_t value, int width, bool littleEndian)
    {
        Bytes bytes ((size_t) width);

        for (int i = 0; i < width; ++i)
            bytes[(size_t) (littleEndian ? i : width - 1 - i)] = (char) ((value >> (8 * i)) & 0xff);

        return bytes;
    }

    // The default width of 4 suits most size and offset fields; 16-bit fields and 64-bit box sizes
    // must pass theirs.
    Bytes bigEndian (std::uint64_t value, int width = 4) { return number (value, width, false); }
    Bytes littleEndian (std::uint64_t value, int width = 4) { return number (value, width, true); }

    // One directory entry, before it is known where its value will lie. The count is in units of
    // the type and is written as given, not checked against the value, so a test can describe
    // entries that an ordinary writer would not produce.
    struct Entry
    {
        std::uint16_t tag, type;
        std::uint32_t count;
        // Already in the block's byte order: tiff() copies these bytes as they are.
        Bytes value; ///< placed after the directory when longer than 4 bytes
        // When set, it wins over the value, and no bytes are stored for the entry. This lets an
        // entry point at bytes that belong to something else.
        std::optional<std::uint32_t> offset = {}; ///< instead of a placed value
    };

    // An ASCII entry (type 2). The closing zero counts: "Acme" becomes 5 bytes, which no longer
    // fit in the entry and go after the directory. Offsets worked out by hand in the cases must
    // include that zero.
    Entry text (std::uint16_t tag, const std::string& value)
    {
        Bytes bytes (value.begin(), value.end());
        bytes.push_back ('\0');
        return { tag, 2, (std::uint32_t) bytes.size(), bytes };
    }

    // A single 32-bit number (type 4) held in the entry itself. The byte order must be the one
    // given to tiff(), which does not convert it.
    Entry pointer (std::uint16_t tag, std::uint32_t offset, bool le = true) { return { tag, 4, 1, number (offset, 4, le) }; }

    /** A TIFF block with IFD0 at 8 holding the entries, their values right
        after the directory, then whatever follows. */
    Bytes tiff (const std::vector<Entry>& entries, bool le = true, const Bytes& after = {})
    {
        Bytes bytes;
        append (bytes, le ? "II" : "MM");
        append (bytes, number (42, 2, le));
        append (bytes, number (8, 4, le));
        append (bytes, number (entries.size(), 2, le));

        // The first byte after the directory: 8 for the header, 2 for the entry count, 12 per
        // entry and 4 for the link to the next directory. With two entries that is 8 + 2 + 24 + 4
        // = 38.
        auto valueAt = 8 + 2 + 12 * entries.size() + 4;
        Bytes values;

        // Entries are written in the order given, without sorting. TIFF wants ascending tags, so
        // callers list them that way.
        for (const auto& entry : entries)
        {
            append (bytes, number (entry.tag, 2, le));
            append (bytes, number (entry.type, 2, le));
            append (bytes, number (entry.count, 4, le));

            if (entry.offset)
            {
                append (bytes, number (*entry.offset, 4, le));
            }
            else if (entry.value.size() > 4)
            {
                // Must come before the value is appended, while the size of values is still the
                // distance to this value's start.
                append (bytes, number (valueAt + values.size(), 4, le));
                append (values, entry.value);

                // Keeps the next value at an even offset, as TIFF asks. The padding is not in the
                // entry's count, but it moves everything behind it, including the bytes passed as
                // after.
                if (values.size() % 2 != 0)
                    values.push_back ('\0');
            }
            else
            {
                // Short values sit at the start of the four-byte field in both byte orders, with
                // zeros behind them.
                auto inline4 = entry.value;
                inline4.resize (4, '\0');
                append (bytes, inline4);
            }
        }

        // A zero link: there is no further directory after IFD0.
        append (bytes, number (0, 4, le));
        append (bytes, values);
        append (bytes, after);
        return bytes;
    }

    // The make stays beside the description, so there is other metadata that the erasure has to
    // leave unchanged.
    Bytes described (const std::string& description, const std::string& make = "Acme", bool le = true)
    {
        return tiff ({ text (0x010e, description), text (0x010f, make) }, le);
    }

    // Wraps the block in an APP1 segment between the start and end markers, with no picture data.
    Bytes jpegAround (const Bytes& tiffBlock, const Bytes& beforeSegment = {})
    {
        Bytes bytes { '\xff', '\xd8' };
        // Goes in raw, without a marker or length of its own, so a case can put stray bytes and
        // extra 0xff fill in front of the segment's marker.
        append (bytes, beforeSegment);
        append (bytes, Bytes { '\xff', '\xe1' });
        // The segment length counts itself (2) and the Exif header (6) but not the marker. Being
        // 16 bits wide, it limits the block to 65527 bytes.
        append (bytes, bigEndian (2 + 6 + tiffBlock.size(), 2));
        append (bytes, std::string ("Exif\0\0", 6));
        append (bytes, tiffBlock);
        append (bytes, Bytes { '\xff', '\xd9' });
        return bytes;
    }

    // The type must be four characters, as the header sizes below count on it.
    Bytes box (const std::string& type, const Bytes& payload, bool largeSize = false)
    {
        Bytes bytes;

        if (largeSize)
        {
            // A 32-bit size of 1 means that the true size follows the type in 8 bytes. The header
            // is then 16 bytes instead of 8, and the size includes it.
            append (bytes, bigEndian (1));
            append (bytes, type);
            append (bytes, bigEndian (16 + payload.size(), 8));
        }
        else
        {
            append (bytes, bigEndian (8 + payload.size()));
            append (bytes, type);
        }

        append (bytes, payload);
        return bytes;
    }

    Bytes fullBox (const std::string& type, int version, const Bytes& payload)
    {
        // The version is the top byte and the 24 flag bits below it stay zero: version 2 gives 02
        // 00 00 00.
        auto content = bigEndian ((std::uint32_t) version << 24);
        append (content, payload);
        return box (type, content);
    }

    // Signature box, file type, Exif box, then a codestream box. The Exif payload must include its
    // leading four-byte offset to the TIFF header; the callers put a zero there.
    Bytes jpegXl (const Bytes& exifBoxPayload, bool largeSize = false)
    {
        Bytes bytes { '\0', '\0', '\0', '\x0c', 'J', 'X', 'L', ' ', '\x0d', '\x0a', '\x87', '\x0a' };
        append (bytes, box ("ftyp", Bytes { 'j', 'x', 'l', ' ', 0, 0, 0, 0, 'j', 'x', 'l', ' ' }));
        append (bytes, box ("Exif", exifBoxPayload, largeSize));
        append (bytes, box ("jxlc", Bytes { '\xff', '\x0a', 0, 0, 0, 0 }));
        return bytes;
    }

    /** A HEIF whose item 1, "Exif", is the data in mdat (iloc version 0,
        14 bytes an item, as exiv2 reads it). */
    Bytes heif (const Bytes& exifItem)
    {
        // Builds everything before mdat. The item's offset takes four bytes whatever its value, so
        // the result has the same length for each offset, which the two passes below depend on.
        const auto build = [&exifItem] (std::uint32_t itemOffset)
        {
            // Item 1, protection index 0, the item type, then an empty name, which is the fifth
            // byte of the string.
            Bytes infe = bigEndian (1, 2);
            append (infe, bigEndian (0, 2));
            append (infe, std::string ("Exif\0", 5));

            Bytes iinf = bigEndian (1, 2);
            append (iinf, fullBox ("infe", 2, infe));

            // The two halves of 0x44 say that offsets and lengths take 4 bytes each; the zero says
            // that there is no base offset. The item then takes 2 + 2 + 2 + 4 + 4 = 14 bytes.
            Bytes iloc { '\x44', '\x00' };
            append (iloc, bigEndian (1, 2));
            append (iloc, bigEndian (1, 2));
            append (iloc, bigEndian (0, 2));
            append (iloc, bigEndian (1, 2));
            append (iloc, bigEndian (itemOffset));
            append (iloc, bigEndian (exifItem.size()));

            // The handler's 21 bytes are 4 + 4 + 12 for its fixed fields and 1 for an empty name.
            Bytes meta = fullBox ("hdlr", 0, Bytes (21, '\0'));
            append (meta, fullBox ("iinf", 0, iinf));
            append (meta, fullBox ("iloc", 0, iloc));

            Bytes bytes = box ("ftyp", Bytes { 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c' });
            append (bytes, fullBox ("meta", 0, meta));
            return bytes;
        };

        auto bytes = build (0);
        // The first pass only measures. ftyp is 24 bytes and meta 110, so the item starts at 134 +
        // 8 for mdat's header = 142. The HEIF case puts five bytes before its TIFF header, which
        // therefore lands at the odd offset 147.
        bytes = build ((std::uint32_t) bytes.size() + 8);
        append (bytes, box ("mdat", exifItem));
        return bytes;
    }

    Bytes photoshop (const std::vector<Bytes>& exifResources)
    {
        Bytes resources;

        for (const auto& data : exifResources)
        {
            append (resources, std::string ("8BIM"));
            append (resources, bigEndian (0x0422, 2));
            // An empty resource name: a zero length byte, padded to an even size.
            append (resources, Bytes (2, '\0'));
            // The size leaves out the padding byte added below for odd data, so a reader has to
            // round up to find the next resource.
            append (resources, bigEndian (data.size()));
            append (resources, data);

            if (data.size() % 2 != 0)
                resources.push_back ('\0');
        }

        // The header describes one pixel: three channels, height 1, width 1, 8 bits, RGB mode. An
        // empty colour mode section follows, then the resources.
        Bytes bytes { '8', 'B', 'P', 'S', 0, 1 };
        append (bytes, Bytes (6, '\0'));
        append (bytes, bigEndian (3, 2));
        append (bytes, bigEndian (1));
        append (bytes, bigEndian (1));
        append (bytes, bigEndian (8, 2));
        append (bytes, bigEndian (3, 2));
        append (bytes, bigEndian (0));
        append (bytes, bigEndian (resources.size()));
        append (bytes, resources);
        append (bytes, bigEndian (0));
        // Two bytes for the compression kind, zero for none, and one byte for each of the pixel's
        // three channels.
        append (bytes, Bytes (5, '\0'));
        return bytes;
    }

    Bytes jpeg2000 (const std::vector<Bytes>& exifBoxPayloads)
    {
        Bytes bytes { '\0', '\0', '\0', '\x0c', 'j', 'P', ' ', ' ', '\x0d', '\x0a', '\x87', '\x0a' };
        append (bytes, box ("ftyp", Bytes { 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' ' }));

        for (const auto& payload : exifBoxPayloads)
        {
            Bytes content;
            // This text is exactly 16 bytes long and takes the place of the box's UUID, so the
            // payload begins right behind it.
            append (content, std::string ("JpgTiffExif->JP2"));
            append (content, payload);
            append (bytes, box ("uuid", content));
        }

        return bytes;
    }

    // A header of 0x80 bytes, then the JPEG, then the raw TIFF without a gap. Big-endian offset
    // and length pairs at 84 and 100 point to the two parts.
    Bytes fujifilmRaw (const Bytes& jpeg, const Bytes& rawTiff)
    {
        Bytes bytes (0x80, '\0');
        const std::string magic ("FUJIFILMCCD-RAW 0201FF383501");
        std::copy (magic.begin(), magic.end(), bytes.begin());

        // Overwrites four bytes in place, so the header must already have its full size.
        const auto put = [&bytes] (size_t at, std::uint32_t value)
        {
            const auto big = bigEndian (value);
            std::copy (big.begin(), big.end(), bytes.begin() + (std::ptrdiff_t) at);
        };

        put (84, 0x80);
        put (88, (std::uint32_t) jpeg.size());
        put (100, (std::uint32_t) (0x80 + jpeg.size()));
        put (104, (std::uint32_t) rawTiff.size());
        append (bytes, jpeg);
        append (bytes, rawTiff);
        return bytes;
    }

    // Chunks lie in the order given. Their sizes leave out the padding byte that keeps the next
    // chunk at an even offset.
    Bytes webpFile (const std::vector<Bytes>& exifChunks)
    {
        Bytes chunks;

        for (const auto& exifChunk : exifChunks)
        {
            append (chunks, std::string ("EXIF"));
            append (chunks, littleEndian (exifChunk.size()));
            append (chunks, exifChunk);

            if (exifChunk.size() % 2 != 0)
                chunks.push_back ('\0');
        }

        Bytes bytes;
        append (bytes, std::string ("RIFF"));
        // Counts "WEBP" and the chunks with their padding, but not the eight bytes of "RIFF" and
        // this size.
        append (bytes, littleEndian (4 + chunks.size()));
        append (bytes, std::string ("WEBP"));
        append (bytes, chunks);
        return bytes;
    }

    Bytes png (const std::vector<std::pair<std::string, Bytes>>& chunks)
    {
        Bytes bytes { '\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n' };

        const auto chunk = [&bytes] (const std::string& type, const Bytes& data)
        {
            // exiv2 does not check the CRC, but the eraser refuses to vouch
            // for a chunk whose CRC was wrong before.
            append (bytes, PngTestChunks::chunk (type, data));
        };

        // Thirteen bytes: width 1, height 1, then 8 bits a sample, colour type 2 for RGB, and
        // zeros for compression, filter and interlace.
        Bytes header = bigEndian (1);
        append (header, bigEndian (1));
        append (header, Bytes { 8, 2, 0, 0, 0 });
        chunk ("IHDR", header);

        for (const auto& [type, data] : chunks)
            chunk (type, data);

        chunk ("IEND", {});
        return bytes;
    }

    //==========================================================================
    std::unique_ptr<Exiv2::Image> read (const Bytes& bytes)
    {
        auto image = Exiv2::ImageFactory::open (reinterpret_cast<const Exiv2::byte*> (bytes.data()), (long) bytes.size());
        image->readMetadata();
        // Hands the image over from the smart pointer type of exiv2's factory to a
        // std::unique_ptr.
        return std::unique_ptr<Exiv2::Image> (image.release());
    }

    std::string descriptionOf (const Exiv2::Image& image)
    {
        // Gives the first entry with this key. "(none)" sets a missing description apart from one
        // that is present but empty.
        const auto datum = image.exifData().findKey (Exiv2::ExifKey (ExivLibrary::descriptionKey));
        return datum == image.exifData().end() ? std::string ("(none)") : datum->toString();
    }

    // Searches the raw bytes rather than the metadata, so it also finds text that no entry refers
    // to any more.
    size_t occurrences (const std::string& text, const Bytes& bytes)
    {
        size_t count = 0;
        const std::string haystack (bytes.begin(), bytes.end());

        for (auto at = haystack.find (text); at != std::string::npos; at = haystack.find (text, at + 1))
            ++count;

        return count;
    }

    struct Case
    {
        const char* name;
        std::function<Bytes()> make;
        int imageType;

        /** The description exiv2 reads first, which must go; empty when the
            erasure must be refused. */
        std::string firstDescription;

        /** What the refusal says, or the description exiv2 reads after. */
        std::string expected;
    };

    // Makes gtest print a case by its name. It must stay in the same namespace as Case to be
    // found.
    std::ostream& operator<< (std::ostream& os, const Case& c) { return os << c.name; }
}

// Holds no state of its own; it exists so that each Case runs as a separate test.
class LocatedLikeExiv2 : public testing::TestWithParam<Case> {};

TEST_P (LocatedLikeExiv2, ErasesTheDescriptionExivReadsFirstOrSaysWhyNot)
{
    ExivLibrary::initialise();

    const auto& c = GetParam();
    const auto bytes = c.make();
    const auto image = read (bytes);
    // The plan below takes its container kind from the case, not from the image, so the two must
    // agree before its result means anything.
    ASSERT_EQ (image->imageType(), c.imageType) << "the fixture is not the kind of file it should be";

    const auto plan = DescriptionEntryEraser::planErasure (MemoryByteSource (bytes), ExivLibrary::containerKindOf (c.imageType));

    // A refusal passes when the plan fails and its problem contains the expected words. The test
    // ends here, so a refused plan is not applied.
    if (c.firstDescription.empty())
    {
        EXPECT_FALSE (plan.succeeded());
        EXPECT_NE (plan.problem.find (c.expected), std::string::npos) << plan.problem;
        return;
    }

    // Proves that the fixture shows the intended habit. Where the file also holds "Forgotten", for
    // example, exiv2 must really report "Read".
    ASSERT_EQ (descriptionOf (*image), c.firstDescription) << "exiv2 should read this description first";
    ASSERT_TRUE (plan.succeeded()) << plan.problem;

    // Works on a copy, as the original bytes are needed again for the text count. The size must
    // not change: the erasure happens in place.
    auto erased = bytes;
    DescriptionEntryEraser::apply (plan, erased);
    ASSERT_EQ (erased.size(), bytes.size());

    const auto after = read (erased);
    EXPECT_EQ (descriptionOf (*after), c.expected);

    // The old metadata is taken without its first description and the new metadata in full. If
    // they are equal, that one entry has gone and nothing else in the snapshot has changed. With
    // two Photoshop resources, the second description must therefore appear in both.
    MetadataComparison::Options options;
    options.withoutFirstDescription = true;
    const auto expected = MetadataComparison::snapshotOf (*image, options);
    options.withoutFirstDescription = false;
    const auto found = MetadataComparison::snapshotOf (*after, options);
    EXPECT_TRUE (found == expected) << MetadataComparison::differences (expected, found);

    // Removing the entry is not enough; its text must go too. Asking for fewer occurrences, not
    // none, allows the same words elsewhere in the file.
    EXPECT_LT (occurrences (c.firstDescription, erased), occurrences (c.firstDescription, bytes)) << "the text stayed";
}

// Each case gives a name, a builder, the image type, the description read first and the expected
// outcome. The function at the end turns the name into the test's name, so names must be unique
// and made of letters and digits. In the case whose Exif directory lies in IFD0's, the pointer 8 +
// 2 + 12 = 22 is where IFD0's second entry starts, so the same bytes serve two directories.
INSTANTIATE_TEST_SUITE_P (Quirks, LocatedLikeExiv2, testing::Values (
    Case { "HeifItemWithTheTiffHeaderAtAnOddOffset",
           [] { auto item = littleEndian (1); item.push_back ('x'); append (item, described ("In the item")); return heif (item); },
           Exiv2::ImageType::bmff, "In the item", "(none)" },

    Case { "JpegXlExifBoxWithALargeSize",
           [] { auto payload = bigEndian (0); append (payload, described ("In the box")); return jpegXl (payload, true); },
           Exiv2::ImageType::bmff, "In the box", "(none)" },

    Case { "JpegXlWhoseXmpBoxEndsTheFile",
           [] {
               // The four-byte offset to the TIFF header, zero because the header follows at once.
               auto payload = bigEndian (0);
               append (payload, described ("Before the packet"));
               const std::string packet ("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                                         "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='1'/>"
                                         "</rdf:RDF></x:xmpmeta>");
               auto bytes = jpegXl (payload);
               // Appended after the codestream box, so that the last byte of this box is the last
               // byte of the file.
               append (bytes, box ("xml ", Bytes (packet.begin(), packet.end())));
               return bytes;
           },
           Exiv2::ImageType::bmff, "Before the packet", "(none)" },

    Case { "RafWhoseRawTiffIsReadAsIfd0AfterAnotherMake",
           [] { return fujifilmRaw (jpegAround (tiff ({ text (0x010f, "NotFuji") })), described ("In the raw data")); },
           Exiv2::ImageType::raf, "In the raw data", "(none)" },

    Case { "RafWhoseRawTiffIsFujifilmDataAfterMakeFujifilm",
           [] { return fujifilmRaw (jpegAround (tiff ({ text (0x010f, "FUJIFILM") })), described ("In the raw data")); },
           Exiv2::ImageType::raf, "", "exiv2 reads no description" },

    Case { "PhotoshopWithTwoExifResources",
           [] { return photoshop ({ described ("First resource"), described ("Second resource") }); },
           Exiv2::ImageType::psd, "First resource", "Second resource" },

    Case { "WebpWhoseExifChunkWithoutTiffMakesExiv2ForgetTheOneBefore",
           [] { return webpFile ({ described ("Forgotten"), Bytes (12, 'x'), described ("Read") }); },
           Exiv2::ImageType::webp, "Read", "(none)" },

    Case { "Jpeg2000WhoseShortExifBoxMakesExiv2ForgetTheOneBefore",
           [] { return jpeg2000 ({ described ("Forgotten"), Bytes (4, '\0'), described ("Read") }); },
           Exiv2::ImageType::jp2, "Read", "(none)" },

    Case { "Jpeg2000ExifBoxWithAnExifHeader",
           [] { auto payload = Bytes { 'j', 'u', 'n', 'k' }; append (payload, std::string ("Exif\0\0", 6)); append (payload, described ("After the header", "Acme", false)); return jpeg2000 ({ payload }); },
           Exiv2::ImageType::jp2, "After the header", "(none)" },

    Case { "WebpExifChunkWithTheTiffHeaderAfterOtherBytes",
           [] { auto chunk = Bytes { 'a', 'b', 'c' }; append (chunk, described ("In the chunk")); return webpFile ({ chunk }); },
           Exiv2::ImageType::webp, "In the chunk", "(none)" },

    Case { "JpegWithFillBytesBeforeItsExifSegment",
           [] { return jpegAround (described ("After the fill"), Bytes { 'x', 'y', '\xff', '\xff' }); },
           Exiv2::ImageType::jpeg, "After the fill", "(none)" },

    Case { "PngWithAnExifChunk",
           [] { return png ({ { "eXIf", described ("In the chunk") } }); },
           Exiv2::ImageType::png, "In the chunk", "(none)" },

    Case { "PngWhoseFirstExifIsARawProfileText",
           [] { auto keyword = Bytes (std::begin ("Raw profile type exif"), std::end ("Raw profile type exif")); return png ({ { "tEXt", keyword }, { "eXIf", described ("In the chunk") } }); },
           Exiv2::ImageType::png, "", "encoded text" },

    Case { "TiffWhoseExifDirectoryLiesInIfd0sDirectory",
           [] { return tiff ({ text (0x010e, "Description"), text (0x010f, "Acme"), pointer (0x8769, 8 + 2 + 12) }); },
           Exiv2::ImageType::tiff, "", "other metadata shares" },

    Case { "TiffWhoseMakerNotePointsIntoIfd0sDirectory",
           [] {
               // A Canon maker note: a directory at its start, offsets from the
               // block's start; its one entry's value is IFD0's directory.
               Bytes note = littleEndian (1, 2);
               append (note, littleEndian (0x0001, 2));
               append (note, littleEndian (7, 2));
               // 24 bytes do not fit in the entry, so the next field is an offset. Starting at 22,
               // they cover IFD0's second and third entries, bytes 22 to 45, and a change to those
               // would change the maker note's value.
               append (note, littleEndian (24));
               append (note, littleEndian (8 + 2 + 12));
               append (note, littleEndian (0));
               // 8 + 2 + 36 + 4 = 50 is where the values start; "Description" takes 12 bytes and
               // "Canon" 6, both with their zero, which gives 68. Another text length or another
               // entry in IFD0 needs a new sum here.
               const auto exifAt = 8 + 2 + 3 * 12 + 4 + 12 + 6; // after IFD0's values
               Bytes exif = littleEndian (1, 2);
               append (exif, littleEndian (0x927c, 2));
               append (exif, littleEndian (7, 2));
               append (exif, littleEndian (note.size()));
               // The Exif directory has one entry and takes 2 + 12 + 4 = 18 bytes, so the note
               // starts at 68 + 18 = 86. It has to be appended right after the directory's closing
               // link.
               append (exif, littleEndian (exifAt + 2 + 12 + 4));
               append (exif, littleEndian (0));
               append (exif, note);
               return tiff ({ text (0x010e, "Description"), text (0x010f, "Canon"), pointer (0x8769, exifAt) }, true, exif);
           },
           Exiv2::ImageType::tiff, "", "maker note" }),
    [] (const testing::TestParamInfo<Case>& paramInfo) { return std::string (paramInfo.param.name); });

// A plain test beside the parameterised ones, whose suite name gets the prefix "Quirks/", so the
// two do not clash.
TEST (LocatedLikeExiv2, TextThatIsAnotherEntrysValueTooStays)
{
    ExivLibrary::initialise();

    // Another entry points at the description's text: the entry goes, its
    // text stays. exiv2 0.27 reads a value of an 8-byte BigTIFF type byte by
    // byte, 12 bytes here, not 96 that would not fit in the block.
    const auto textAt = (std::uint32_t) (8 + 2 + 2 * 12 + 4);

    // The text is the block's first stored value, at 8 + 2 + 24 + 4 = 38, and is 12 bytes long
    // with its zero. The block ends at 50, so 96 bytes from there would run far past it.
    for (const auto& [key, type] : { std::pair<const char*, std::uint16_t> { "Exif.Image.Artist", 2 },
                                     std::pair<const char*, std::uint16_t> { "Exif.Image.0x013c", 16 } })
    {
        SCOPED_TRACE (key);
        // The tag has to match the key in the loop's list: 0x013b is Artist, and 0x013c is looked
        // up by its number. The empty value is ignored because the offset is set.
        const auto bytes = tiff ({ text (0x010e, "Shared text"), { (std::uint16_t) (type == 2 ? 0x013b : 0x013c), type, 12, {}, textAt } });

        const auto image = read (bytes);
        ASSERT_EQ (descriptionOf (*image), "Shared text");
        // Kept as exiv2 shows it before the erasure, since the form of the string depends on the
        // entry's type.
        const auto otherBefore = image->exifData().findKey (Exiv2::ExifKey (key))->toString();

        const auto plan = DescriptionEntryEraser::planErasure (MemoryByteSource (bytes), ContainerKind::tiff);
        ASSERT_TRUE (plan.succeeded()) << plan.problem;

        auto erased = bytes;
        DescriptionEntryEraser::apply (plan, erased);
        const auto after = read (erased);

        EXPECT_EQ (descriptionOf (*after), "(none)");
        EXPECT_EQ (after->exifData().findKey (Exiv2::ExifKey (key))->toString(), otherBefore);
    }
}

//==============================================================================
TEST (ByteSource, AFileReadsAsTheSameBytesInMemory)
{
    TestSupport::TemporaryFolder temp;
    const auto file = temp / "bytes";
    // The i / 251 term keeps the pattern from repeating every 256 bytes. Byte 0 is 0 but byte
    // 65536 is 5, so data taken from the wrong block shows up as a difference.
    Bytes bytes;

    // Several of the blocks that small reads are served from.
    for (int i = 0; i < 400000; ++i)
        bytes.push_back ((char) (i * 7 + i / 251));

    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

    // The test opens the descriptor and closes it itself, after the last read.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (fd, 0);

    const FileByteSource onDisk (fd);
    const MemoryByteSource inMemory (bytes);
    ASSERT_TRUE (onDisk.isValid());
    EXPECT_EQ (onDisk.size(), inMemory.size());

    // Inside, up to the end, across it, past it, and nothing; small reads
    // in and across blocks, in more blocks than are kept and back, and
    // large ones.
    for (const auto& [offset, length] : std::vector<std::pair<std::uint64_t, size_t>> {
             { 0, 16 }, { 1234, 3000 }, { 65530, 12 }, { 65536, 2 }, { 131070, 4 }, { 200000, 8 }, { 300000, 8 },
             { 390000, 2 }, { 2, 4 }, { 65540, 4 }, { 100, 70000 }, { 399990, 10 }, { 399990, 100 }, { 400000, 1 },
             { 900000, 4 }, { 10, 0 } })
    {
        SCOPED_TRACE (std::to_string (offset) + "+" + std::to_string (length));
        // One source serves the whole list, so the order of the reads matters: going back to
        // offset 2 after the distant ones tests what it has kept in between.
        const auto fromDisk = onDisk.read (offset, length);
        EXPECT_TRUE (fromDisk == inMemory.read (offset, length));
        // Checks the length on its own, as both sources could be wrong in the same way. Reading
        // 100 bytes at 399990 gives 10, and at 400000 or beyond gives none. The offset is compared
        // first because the unsigned subtraction would wrap round past the end.
        EXPECT_EQ (fromDisk.size(), offset >= bytes.size() ? 0 : std::min<size_t> (length, bytes.size() - (size_t) offset));
    }

    ::close (fd);
}
