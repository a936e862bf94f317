// The scan's own JPEG reader against exiv2: on hand-made files that show
// each rule, on the camera samples, and on thousands of damaged copies of
// them. Wherever the quick reader decides, it must list exactly what a full
// exiv2 read lists.

#include "JpegFixture.h"
#include "ScanTestSupport.h"

#include "metadata/ExivLibrary.h"
#include "scanning/DescriptionScan.h"
#include "scanning/QuickDescriptionReader.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

using namespace JpegFixture;
using Outcome = QuickDescriptionReader::Outcome;
using ScanTestSupport::TemporaryFolder;

namespace
{
    // Runs the quick reader over bytes held in memory, so its verdict comes from the same buffer a
    // test then writes to disk for exiv2. The source is built on the caller's buffer and lives
    // only for this call. Offsets in the verdict count from the start of that buffer, which is why
    // listed() must be given the same bytes again.
    QuickDescriptionReader::Verdict quickVerdict (const Bytes& bytes)
    {
        MemoryByteSource source (reinterpret_cast<const char*> (bytes.data()), bytes.size());
        return QuickDescriptionReader::read (source);
    }

    /** Each copy of the caption: where, in which language, and its text. */
    juce::String copiesOf (const CaptionCopies& copies)
    {
        // Each entry carries the sameAsExif flag as " = " or " != ", so two readers that find the
        // same texts but compare them differently with the Exif caption still produce different
        // strings. A German caption that differs shows up as: XMP dc:description (de) != "Anders".
        juce::StringArray each;

        for (const auto& copy : copies.copies)
            each.add (CaptionCopies::nameOf (copy) + (copy.sameAsExif ? " = " : " != ") + copy.text.quoted());

        return each.joinIntoString ("; ");
    }

    /** Everything the listing takes from a file, in one comparable string:
        the description and, for a described file, its tags, kind and the
        copies of the caption. */
    juce::String entryOf (const DescribedImage& image)
    {
        // Without a description the entry is empty whatever the tags say, so a file that has only
        // a make compares equal to one that could not be read. This is what lets a verdict of no
        // description be compared with exiv2's listing at all.
        if (image.description.isEmpty())
            return {};

        // The tags stand in quotes so that an empty one or trailing blanks remain visible in a
        // failure message. The kind and the source of the kind are compared as the numbers of
        // their enumerators.
        return image.description + " | make \"" + image.tags.make + "\" | model \"" + image.tags.model + "\" | software \"" + image.tags.software + "\" | kind " + juce::String ((int) image.kind) + "/" + juce::String ((int) image.kindSource)
             + " | " + copiesOf (image.copies) + (image.copies.hasIptcDigest ? " | IPTC digest" : "");
    }

    /** The same for a decided verdict on the file's bytes; where the Exif
        block decides, exiv2's decoding of that block alone. */
    juce::String listed (const QuickDescriptionReader::Verdict& verdict, const Bytes& bytes)
    {
        // This verdict gives only the place of the Exif block, not its text. The text and tags
        // come from exiv2 decoding that one block, while the XMP captions still come from the
        // quick reader.
        if (verdict.outcome == Outcome::exifBlockDecides)
        {
            // The start and size were measured in the buffer the verdict was made from, so passing
            // other bytes here would decode the wrong range.
            const auto* block = reinterpret_cast<const unsigned char*> (bytes.data()) + verdict.exifStart;
            Exiv2::ExifData decoded;

            // exiv2 can throw on a block, for instance on a broken maker note. The handler turns
            // that into false and the entry becomes empty, which is also what the full read is
            // expected to list for such a file.
            if (! ExivLibrary::guarded ([&] { decoded = ExivLibrary::decodeJpegExifBlock (block, (size_t) verdict.exifSize); return true; },
                                        [] (ExivLibrary::Thrown, const juce::String&) { return false; }))
                return {};

            const auto description = ExivLibrary::descriptionOf (decoded);

            if (description.isEmpty())
                return {};

            // The first member stays empty because entryOf() never looks at it. The description
            // and tags have to be in place before the next two lines, since the kind is derived
            // from both and each caption copy is judged against the description.
            DescribedImage image { {}, description, ExivLibrary::makerTagsOf (decoded) };
            image.setClassification (DescriptionClassifier::classify (image.description, image.tags));
            image.copies = CaptionCopies::ofPlainXmp (verdict.xmpCaptions, image.description);
            return entryOf (image);
        }

        // Both no description and ask exiv2 end here with an empty entry. For the second that
        // means nothing was decided, so callers must test for it before they compare the result
        // with exiv2's.
        if (verdict.outcome != Outcome::description)
            return {};

        // The verdict carries the raw bytes of the text and tags. They go through the library's
        // own decoding, so text that is not valid UTF-8 ends up as the same string on both sides
        // of the comparison.
        const auto decoded = [] (const std::string& text) { return ExivLibrary::decodeText (text.data(), text.size()); };
        DescribedImage image { {}, decoded (verdict.text), { decoded (verdict.make), decoded (verdict.model), decoded (verdict.software) } };
        image.setClassification (DescriptionClassifier::classify (image.description, image.tags));
        image.copies = CaptionCopies::ofPlainXmp (verdict.xmpCaptions, image.description);
        return entryOf (image);
    }

    // The two paths under comparison: the first forces a full exiv2 read, the second is the scan's
    // normal entry point, which is free to use the quick reader. Both open the file from disk.
    juce::String readByExiv2 (const juce::File& file)  { return entryOf (DescriptionScan::readImageWithExiv2 (file.getFullPathName())); }
    juce::String readByScan (const juce::File& file)   { return entryOf (DescriptionScan::readImage (file.getFullPathName())); }

    // Turns an outcome into words for failure messages and for the figures of the differential
    // test. The tests also compare outcomes through these names, so two enumerators must not share
    // one.
    const char* nameOf (Outcome outcome)
    {
        switch (outcome)
        {
            case Outcome::noDescription: return "no description";
            case Outcome::description:   return "description";
            case Outcome::exifBlockDecides: return "Exif block decides";
            case Outcome::askExiv2:      return "ask exiv2";
        }

        return "?";
    }

    // Low byte first: 0x0002 becomes the bytes 02 00. The 32-bit form writes its low half and then
    // its high half, so 8 becomes 08 00 00 00.
    Bytes littleEndian16 (std::uint32_t v) { return { (char) (v & 0xff), (char) ((v >> 8) & 0xff) }; }
    Bytes littleEndian32 (std::uint32_t v) { return littleEndian16 (v & 0xffff) + littleEndian16 (v >> 16); }

    /** A Nikon maker note (Nikon3: signature, then a TIFF header of its
        own) holding one ASCII entry. */
    Bytes nikonMakerNote (std::uint32_t count, const Bytes& inlineValue, std::uint32_t offset)
    {
        // The value field of an IFD entry is four bytes wide, so a shorter inline value is filled
        // up with NULs; "A" and its NUL become 41 00 00 00. Without the padding the link to the
        // next IFD would slip out of place.
        auto value = inlineValue;
        value.resize (4, '\0');

        // Lengths are given explicitly because these literals contain NULs, at which a plain
        // literal would end. After the signature come the inner header, one entry and a zero link
        // to the next IFD. A count of 2 puts the value inside the entry; a count of 10 with offset
        // 0xffffffff points far beyond the block, which is the note exiv2 throws on.
        return Bytes ("Nikon\0\x02\x10\0\0", 10) + Bytes ("II*\0", 4) + littleEndian32 (8)
             + littleEndian16 (1) + littleEndian16 (0x0002) + littleEndian16 (2) + littleEndian32 (count)
             + (count <= 4 ? value : littleEndian32 (offset)) + littleEndian32 (0);
    }

    Tiff nikonTiff (const Bytes& makerNote)
    {
        // The make overwrites the second entry describedTiff() provides, so the fixture must keep
        // its description in the first. The make matters because exiv2 uses it to choose how to
        // read a maker note. Tag 0x010f follows 0x010e, which keeps IFD0 in ascending order.
        auto tiff = describedTiff (Bytes ("NIKON D70 holiday\0", 18));
        tiff.ifd0[1] = Entry::ascii (0x010f, Bytes ("NIKON\0", 6));
        tiff.makerNote = makerNote;
        return tiff;
    }

    // A profile opens with its own size as a big-endian number, and here that number is
    // independent of the bytes really present. Declared 128 with 160 carried is a padded profile;
    // declared 4096 with 128 carried is one that overruns its segment. The carried size must be at
    // least 4, or the resize cuts into the size field.
    Bytes profileOfSize (std::uint32_t declared, size_t carried)
    {
        auto profile = bigEndian32 (declared);
        profile.resize (carried, '\0');
        return profile;
    }

    Bytes app0()
    {
        return segment (0xe0, Bytes ("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    }

    // A baseline header for a 16 by 16 image with one component. The cases use it as one of the
    // segments that count towards the number after which exiv2 ends its walk.
    Bytes frameHeader()
    {
        return segment (0xc0, Bytes ("\x08\x00\x10\x00\x10\x01\x01\x11\x00", 9));
    }

    Bytes exifOf (Tiff tiff) { return exifSegment (tiff.build()); }

    // The text is stored exactly as passed, terminator included or not, so a caller decides both
    // the entry's count and whether it ends in a NUL. "abc" with its NUL and "abcd" without one
    // both have a count of four and fit inside the entry.
    Bytes described (const Bytes& textWithNul) { return exifOf (describedTiff (textWithNul)); }

    // The placeholder text disappears with the replaced entries; only the rest of the described
    // TIFF is kept. A case therefore has a description only if it lists tag 0x010e itself, and the
    // entries are taken in the order given, even if that is out of order or repeats a tag.
    Tiff withIfd0 (std::vector<Entry> entries)
    {
        auto tiff = describedTiff (Bytes ("x\0", 2));
        tiff.ifd0 = std::move (entries);
        return tiff;
    }

    // One file with the outcome the quick reader must reach on it. The two optional members pin
    // down exiv2's own behaviour; left unset they are not checked, while an empty string is a real
    // expectation that exiv2 lists nothing.
    struct HandMadeCase
    {
        const char* name;
        Bytes file;
        Outcome expected;
        std::optional<juce::String> exiv2Lists {}; // when the point of the case is what exiv2 does
        std::optional<DescriptionKind> exiv2Kind {};
    };

    // Builds the files from a few shared parts. Each case varies one feature of an otherwise
    // readable file, so a failure points to the rule it is named after.
    std::vector<HandMadeCase> handMadeCases()
    {
        const auto olympus = Bytes ("OLYMPUS DIGITAL CAMERA\0", 23);
        const auto image = imageData();

        auto bigEndian = describedTiff (olympus);
        bigEndian.littleEndian = false;

        auto withXmpEntry = describedTiff (olympus);
        withXmpEntry.ifd0.push_back ({ 0x02bc, 7, 5, Bytes ("<x/>\0", 5) });

        // Wraps properties in a minimal packet. Both the dc and the xmp prefix are declared on the
        // surrounding element, so properties using either can be passed in without making the XML
        // invalid.
        const auto xmpPacket = [] (const std::string& properties)
        {
            return Bytes ("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                          "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
                          + properties + "</rdf:Description></rdf:RDF></x:xmpmeta>");
        };
        // The caption repeats the Olympus text, so beside that Exif block it is a matching copy;
        // beside the Nikon block, whose text is "NIKON D70 holiday", the same packet supplies a
        // differing one.
        const auto plainPacket = xmpPacket ("<xmp:Rating>1</xmp:Rating><dc:description>OLYMPUS DIGITAL CAMERA</dc:description>");
        // exiv2 reads a text value that begins with "type=" as naming an XMP value type, and an
        // unknown name is an error. The XML itself is well formed, so only a reader that knows
        // this rule can tell that the full read will fail.
        const auto typedPacket = xmpPacket ("<xmp:Label>type=Unknown x</xmp:Label>"); // exiv2 throws on it

        // The description and the 256 entries added below make 257, which is more than exiv2
        // accepts in a directory. It then lists nothing, although the description comes first, and
        // so the quick reader may not simply report the text it has already seen.
        std::vector<Entry> manyEntries { Entry::ascii (0x010e, olympus) };

        for (std::uint16_t i = 0; i < 256; ++i)
            manyEntries.push_back ({ (std::uint16_t) (0x1000 + i), 3, 1, Bytes ("\1\0", 2) });

        // No image data follows, so the ten bytes removed reach into the end of the Exif segment
        // while its length still declares the full size.
        auto cutOff = jpeg ({ app0(), described (olympus) });
        cutOff.resize (cutOff.size() - 10);

        // exiv2 ends its walk once it has found six segments of the kinds it looks for. The frame
        // header and four of these comments make five, so an Exif segment after them is still
        // read; a fifth comment makes six and it is not. A comment with text is kept, and later
        // comments then no longer count, so four more after it do no harm.
        const auto counted = comment (Bytes ("\0", 1)); // kept empty, so every one counts

        // Expecting ask exiv2 is a correct result and not a failure: it marks files where the
        // quick reader must not commit itself. Such cases often add what exiv2 lists, to show that
        // a guess could have gone wrong.
        return {
            { "no Exif segment", jpeg ({ app0(), image }), Outcome::noDescription },
            { "Exif without a description", jpeg ({ app0(), exifOf (withIfd0 ({ Entry::ascii (0x010f, Bytes ("Canon\0", 6)) })), image }), Outcome::noDescription },
            { "text outside the entry", jpeg ({ app0(), described (olympus), image }), Outcome::description, "OLYMPUS DIGITAL CAMERA" },
            { "three letters and a NUL inside the entry", jpeg ({ described (Bytes ("abc\0", 4)), image }), Outcome::description, "abc" },
            { "four letters inside the entry, no NUL", jpeg ({ described (Bytes ("abcd", 4)), image }), Outcome::description, "abcd" },
            { "text without a NUL outside the entry", jpeg ({ described (Bytes ("OLYMPUS", 7)), image }), Outcome::description, "OLYMPUS" },
            { "a NUL inside the text ends it", jpeg ({ described (Bytes ("ab\0cd\0", 6)), image }), Outcome::description, "ab" },
            { "count zero", jpeg ({ exifOf (withIfd0 ({ { 0x010e, 2, 0, {} } })), image }), Outcome::noDescription },
            { "only NULs", jpeg ({ described (Bytes (6, '\0')), image }), Outcome::noDescription },
            { "only blanks", jpeg ({ described (Bytes ("     \0", 6)), image }), Outcome::description, "     " },
            { "UTF-8 text", jpeg ({ described (Bytes ("Gr\xc3\xbc\xc3\x9f" "e\0", 8)), image }), Outcome::description, juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e") },
            { "big-endian TIFF", jpeg ({ exifOf (bigEndian), image }), Outcome::description, "OLYMPUS DIGITAL CAMERA" },
            { "BYTE instead of ASCII", jpeg ({ exifOf (withIfd0 ({ { 0x010e, 1, 3, Bytes ("abc", 3) } })), image }), Outcome::askExiv2, "97 98 99" },
            { "text offset past the block", jpeg ({ exifOf (withIfd0 ({ { 0x010e, 2, 30, {}, true, 0xfffffff0 } })), image }), Outcome::askExiv2, "" },
            { "two descriptions", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("first\0", 6)), Entry::ascii (0x010e, Bytes ("second\0", 7)) })), image }), Outcome::askExiv2, "first" },
            { "an empty description before a second one", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("\0", 1)), Entry::ascii (0x010e, Bytes ("second\0", 7)) })), image }), Outcome::noDescription },
            { "IFD0 out of order", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010f, Bytes ("Canon\0", 6)), Entry::ascii (0x010e, olympus) })), image }), Outcome::askExiv2, "OLYMPUS DIGITAL CAMERA" },
            { "more entries than exiv2 reads", jpeg ({ exifOf (withIfd0 (manyEntries)), image }), Outcome::askExiv2, "" },
            { "maker note exiv2 reads", jpeg ({ exifOf (nikonTiff (nikonMakerNote (2, Bytes ("A\0", 2), 0))), image }), Outcome::exifBlockDecides, "NIKON D70 holiday" },
            { "maker note exiv2 throws on", jpeg ({ exifOf (nikonTiff (nikonMakerNote (10, {}, 0xffffffff))), image }), Outcome::exifBlockDecides, "" },
            { "maker note with a plain XMP segment after it", jpeg ({ exifOf (nikonTiff (nikonMakerNote (2, Bytes ("A\0", 2), 0))), xmpSegment (plainPacket), image }), Outcome::exifBlockDecides, "NIKON D70 holiday" },
            { "maker note with an XMP packet exiv2 throws on", jpeg ({ exifOf (nikonTiff (nikonMakerNote (2, Bytes ("A\0", 2), 0))), xmpSegment (typedPacket), image }), Outcome::askExiv2, juce::String() },
            { "XMP inside IFD0", jpeg ({ exifOf (withXmpEntry), image }), Outcome::askExiv2 },
            { "plain XMP segment after the Exif segment", jpeg ({ described (olympus), xmpSegment (plainPacket), image }), Outcome::description, "OLYMPUS DIGITAL CAMERA" },
            { "plain XMP segment before the Exif segment", jpeg ({ xmpSegment (plainPacket), described (olympus), image }), Outcome::description, "OLYMPUS DIGITAL CAMERA" },
            { "empty XMP segment", jpeg ({ described (olympus), xmpSegment (""), image }), Outcome::description, "OLYMPUS DIGITAL CAMERA" },
            { "XMP packet exiv2 throws on", jpeg ({ described (olympus), xmpSegment (typedPacket), image }), Outcome::askExiv2, juce::String() },
            { "XMP packet the toolkit cannot parse", jpeg ({ described (olympus), xmpSegment ("<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>"), image }), Outcome::askExiv2, "OLYMPUS DIGITAL CAMERA" },
            { "Photoshop segment", jpeg ({ described (olympus), segment (0xed, Bytes ("Photoshop 3.0\0" "8BIM\x04\x04\0\0\0\0\0\0", 26)), image }), Outcome::askExiv2 },
            { "complete ICC profile before the Exif segment", jpeg ({ iccSegment (1, 1, profileOfSize (128, 128)), described (olympus), image }), Outcome::description, "OLYMPUS DIGITAL CAMERA" },
            { "padded ICC profile", jpeg ({ iccSegment (1, 1, profileOfSize (128, 160)), described (olympus), image }), Outcome::description, "OLYMPUS DIGITAL CAMERA" },
            { "ICC profile larger than its segment", jpeg ({ iccSegment (1, 1, profileOfSize (4096, 128)), described (olympus), image }), Outcome::askExiv2, "" },
            { "ICC profile in two pieces", jpeg ({ described (olympus), iccSegment (1, 2, profileOfSize (256, 128)), iccSegment (2, 2, Bytes (128, '\0')), image }), Outcome::askExiv2 },
            { "marker without a length before the Exif segment", jpeg ({ Bytes ("\xff\x01", 2), described (olympus), image }), Outcome::description, "OLYMPUS DIGITAL CAMERA" },
            { "padding and fill bytes before a marker", jpeg ({ app0(), Bytes ("\0\0\xff\xff", 4), described (olympus), image }), Outcome::description, "OLYMPUS DIGITAL CAMERA" },
            { "Exif segment after the image data", jpeg ({ app0(), image, described (olympus) }), Outcome::noDescription },
            { "five counted segments before the Exif segment", jpeg ({ frameHeader(), counted, counted, counted, counted, described (olympus), image }), Outcome::description, "OLYMPUS DIGITAL CAMERA" },
            { "six counted segments before the Exif segment", jpeg ({ frameHeader(), counted, counted, counted, counted, counted, described (olympus), image }), Outcome::noDescription },
            { "a kept comment is not counted again", jpeg ({ frameHeader(), comment ("kept"), counted, counted, counted, counted, described (olympus), image }), Outcome::description, "OLYMPUS DIGITAL CAMERA" },
            { "second Exif segment", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010f, Bytes ("Canon\0", 6)) })), described (olympus), image }), Outcome::noDescription },
            { "Exif segment cut off by the end of the file", cutOff, Outcome::askExiv2, "" },
            { "file ending after the Exif segment", jpeg ({ app0(), described (olympus) }), Outcome::askExiv2, "OLYMPUS DIGITAL CAMERA" },
            { "Exif block that is not TIFF", jpeg ({ segment (0xe1, Bytes ("Exif\0\0XX*\0\x08\0\0\0\0\0", 16)), image }), Outcome::askExiv2, "" },
            { "not a JPEG", Bytes ("II*\0\x08\0\0\0\0\0\0\0", 12), Outcome::askExiv2 },

            // The make decides some kinds, so the quick reader settles a
            // described file only when it reads the make as exiv2 does.
            { "a make that makes the text a camera's", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("SAMSUNG\0", 8)), Entry::ascii (0x010f, Bytes ("SAMSUNG\0", 8)) })), image }), Outcome::description, "SAMSUNG", DescriptionKind::cameraText },
            { "another make leaves the text written", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("SAMSUNG\0", 8)), Entry::ascii (0x010f, Bytes ("Canon\0", 6)) })), image }), Outcome::description, "SAMSUNG", DescriptionKind::written },
            { "no make", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("WWL\0", 4)) })), image }), Outcome::description, "WWL", DescriptionKind::written },
            { "make inside the entry, no NUL", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("WWL\0", 4)), Entry::ascii (0x010f, Bytes ("WWL", 3)) })), image }), Outcome::description, "WWL", DescriptionKind::cameraText },
            { "a NUL inside the make ends it", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("WWL\0", 4)), Entry::ascii (0x010f, Bytes ("WWL\0xyz\0", 8)) })), image }), Outcome::description, "WWL", DescriptionKind::cameraText },
            { "make that is not UTF-8", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("WWL\0", 4)), Entry::ascii (0x010f, Bytes ("W\xffWL\0", 5)) })), image }), Outcome::description, "WWL", DescriptionKind::written },
            { "make as BYTE", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("WWL\0", 4)), { 0x010f, 1, 3, Bytes ("WWL", 3) } })), image }), Outcome::askExiv2, "WWL" },
            { "make offset past the block", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("WWL\0", 4)), { 0x010f, 2, 30, {}, true, 0xfffffff0 } })), image }), Outcome::askExiv2, "WWL" },

            // So do the model and the software.
            { "a model that makes the text a camera's", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("Gran Turismo 5\0", 15)), Entry::ascii (0x0110, Bytes ("Gran Turismo 5\0", 15)) })), image }), Outcome::description, "Gran Turismo 5", DescriptionKind::cameraText },
            { "a software that makes the text a camera's", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("Created with GIMP\0", 18)), Entry::ascii (0x0131, Bytes ("GIMP 2.10\0", 10)) })), image }), Outcome::description, "Created with GIMP", DescriptionKind::cameraText },
            { "make, model and software together", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("NIKON D70 DIGITAL CAMERA\0", 25)), Entry::ascii (0x010f, Bytes ("NIKON CORPORATION\0", 18)), Entry::ascii (0x0110, Bytes ("NIKON D70\0", 10)), Entry::ascii (0x0131, Bytes ("Ver.1.00\0", 9)) })), image }), Outcome::description, "NIKON D70 DIGITAL CAMERA", DescriptionKind::cameraText },
            { "model as BYTE", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("Gran Turismo 5\0", 15)), { 0x0110, 1, 14, Bytes ("Gran Turismo 5", 14) } })), image }), Outcome::askExiv2, "Gran Turismo 5" },
            { "software offset past the block", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("GIMP\0", 5)), { 0x0131, 2, 30, {}, true, 0xfffffff0 } })), image }), Outcome::askExiv2, "GIMP" },
            { "software that is not UTF-8", jpeg ({ exifOf (withIfd0 ({ Entry::ascii (0x010e, Bytes ("GIMP\0", 5)), Entry::ascii (0x0131, Bytes ("G\xffIMP\0", 6)) })), image }), Outcome::description, "GIMP", DescriptionKind::written },
        };
    }
}

// Each case is read three ways: by the quick reader from memory, by exiv2 from disk and by the
// scan from disk. Checking the outcome alone would not be enough, since a reader could reach the
// right verdict with the wrong text, tags or captions.
TEST (QuickDescriptionReader, HandMadeFilesAgreeWithExiv2)
{
    // Comes before the first read in every test here, as the checks call into exiv2 both through
    // the scan and directly.
    ExivLibrary::initialise();
    TemporaryFolder temp;
    // One path serves all cases and is overwritten each time, so the disk reads below must come
    // after the write of their own case.
    const auto file = temp / "case.jpg";

    for (const auto& c : handMadeCases())
    {
        SCOPED_TRACE (c.name);
        ScanTestSupport::writeBytes (file, c.file);

        const auto verdict = quickVerdict (c.file);
        const auto exiv2Image = DescriptionScan::readImageWithExiv2 (file.getFullPathName());
        const auto exiv2 = entryOf (exiv2Image);

        // Names are compared instead of enumerators so that a failure prints words, followed by
        // the reason the reader gave.
        EXPECT_STREQ (nameOf (verdict.outcome), nameOf (c.expected)) << verdict.reason;

        if (verdict.outcome != Outcome::askExiv2)
        {
            EXPECT_EQ (listed (verdict, c.file), exiv2);
        }

        // Guards the premise of the case. If exiv2 itself began to treat such a file differently,
        // this check would fail even where both readers still agree.
        if (c.exiv2Lists)
        {
            EXPECT_EQ (exiv2Image.description, *c.exiv2Lists);
        }

        // Kinds are compared as numbers. These cases hold the text constant and vary the tags:
        // "WWL" is camera text with the make "WWL" and written text without a make, so a reader
        // that misses the tag gets the right caption but the wrong kind.
        if (c.exiv2Kind)
        {
            EXPECT_EQ ((int) exiv2Image.kind, (int) *c.exiv2Kind);
        }

        // The scan's entry point, reading the file itself, lists what exiv2 lists.
        EXPECT_EQ (readByScan (file), exiv2);
    }
}

// Fixes the outcome for real camera files, so that a change which makes the quick reader hand over
// more files than before shows up here, even though the scan's results would stay correct.
TEST (QuickDescriptionReader, SettlesPlainCameraFilesAndLeavesTheRestToExiv2)
{
    ExivLibrary::initialise();

    const struct
    {
        const char* sample;
        Outcome expected;
    } cases[] = {
        { "jpg/Canon_40D.jpg", Outcome::noDescription },                 // ICC profile after the Exif block
        { "jpg/orientation/landscape_2.jpg", Outcome::noDescription },   // ICC profile before it
        { "jpg/Nikon_D70.jpg", Outcome::noDescription },                 // comment and XMP after it
        { "jpg/WWL_(Polaroid)_ION230.jpg", Outcome::description },
        { "jpg/exif-org/sony-cybershot.jpg", Outcome::description },     // blanks
        { "jpg/Nikon_COOLPIX_P1.jpg", Outcome::exifBlockDecides },       // a maker note
        { "jpg/long_description.jpg", Outcome::description },            // XMP the caption reader vouches for
        { "jpg/gps/DSCN0010.jpg", Outcome::exifBlockDecides },           // the same, and a maker note
        { "jpg/xmp/BlueSquare.jpg", Outcome::askExiv2 },                 // Photoshop segment
        { "tiff/Arbitro.tiff", Outcome::askExiv2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sample);
        const auto file = ScanTestSupport::cameraSamples().getChildFile (c.sample);
        // Ends the whole test at the first missing sample; continuing would compare readings of a
        // file that is not there.
        ASSERT_TRUE (file.existsAsFile());

        const auto bytes = ScanTestSupport::readBytes (file);
        const auto verdict = quickVerdict (bytes);
        EXPECT_STREQ (nameOf (verdict.outcome), nameOf (c.expected)) << verdict.reason;

        if (verdict.outcome != Outcome::askExiv2)
        {
            EXPECT_EQ (listed (verdict, bytes), readByExiv2 (file));
        }
    }
}

// Checks when the scan may have exiv2 read a file without its XMP packet. The answer depends on
// the whole walk over the segments and not just on the packet, since a segment taken away can
// change where exiv2 stops. Whatever the answer, the scan's listing has to equal the full read.
TEST (QuickDescriptionReader, SparesExiv2AnXmpPacketOnlyWhereItReadsTheSameWithoutIt)
{
    ExivLibrary::initialise();
    TemporaryFolder temp;
    const auto file = temp / "case.jpg";

    const auto olympus = Bytes ("OLYMPUS DIGITAL CAMERA\0", 23);
    // The default caption equals the Exif text and the German one does not, so the listing must
    // show one matching and one differing copy.
    const auto packet = Bytes ("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                               "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                               "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>OLYMPUS DIGITAL CAMERA</rdf:li>"
                               "<rdf:li xml:lang='de'>Anders</rdf:li></rdf:Alt></dc:description>"
                               "</rdf:Description></rdf:RDF></x:xmpmeta>");
    // The packet whose label exiv2 throws on. Sparing it would let the file be read successfully
    // where the full read lists nothing, so it has to be refused.
    const auto typedPacket = Bytes ("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                                    "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
                                    "<xmp:Label>type=Unknown x</xmp:Label></rdf:Description></rdf:RDF></x:xmpmeta>");

    // Photoshop resources holding IPTC Caption-Abstract (2:120).
    const auto iptc = Bytes ("\x1c\x02\x78", 3) + bigEndian16 (22) + "OLYMPUS DIGITAL CAMERA";
    // The IPTC data is 27 bytes: three for the marker, record and dataset, two for the length and
    // 22 of text. Photoshop resources are padded to an even size, hence the one NUL at the end,
    // which the stored size of 27 does not include.
    const auto photoshop = segment (0xed, Bytes ("Photoshop 3.0\0" "8BIM\x04\x04\0\0", 22) + bigEndian32 ((std::uint32_t) iptc.size()) + iptc + Bytes (1, '\0'));

    const auto image = imageData();
    // The text makes this a comment that exiv2 keeps, so it counts once as a kind found, just as
    // the complete ICC profile on the next line does. Together they let a case choose how many
    // kinds are found before the walk ends.
    const auto kept = comment ("kept");
    const auto icc = iccSegment (1, 1, profileOfSize (128, 128));

    const struct
    {
        const char* name;
        Bytes file;
        // Whether exiv2 can be given the file without its packet and still list the same. A file
        // with no packet expects false, as there is nothing to spare.
        bool spared;
    } cases[] = {
        { "Photoshop and XMP segments", jpeg ({ described (olympus), photoshop, xmpSegment (packet), image }), true },
        { "XMP before the Exif segment", jpeg ({ xmpSegment (packet), photoshop, described (olympus), image }), true },
        { "the sixth kind exiv2 looks for found at the image data", jpeg ({ described (olympus), photoshop, xmpSegment (packet), kept, icc, image }), true },
        // With every kind found before a second piece of the ICC profile,
        // exiv2's walk stops before it; without the packet's segment it would
        // join the piece to the profile and throw on the whole.
        { "all six kinds found before a piece of ICC profile exiv2 throws on",
          jpeg ({ described (olympus), photoshop, xmpSegment (packet), kept, frameHeader(), icc, iccSegment (2, 2, Bytes (128, '\0')), image }), false },
        { "a packet exiv2 throws on", jpeg ({ described (olympus), photoshop, xmpSegment (typedPacket), image }), false },
        { "no packet", jpeg ({ described (olympus), photoshop, image }), false },
        { "a walk that ends at the end of the file", jpeg ({ described (olympus), photoshop, xmpSegment (packet) }), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScanTestSupport::writeBytes (file, c.file);
        MemoryByteSource source (c.file.data(), c.file.size());

        // The decision is checked on its own first, as the listings below would also agree if the
        // reader refused every packet and always chose the full read.
        EXPECT_EQ (QuickDescriptionReader::xmpExiv2CanBeSpared (source).spared, c.spared);
        EXPECT_EQ (readByScan (file), readByExiv2 (file));
    }

    // The first case holds both kinds of copy, as exiv2 reads them.
    ScanTestSupport::writeBytes (file, cases[0].file);
    // Shows that the agreement above is not between two listings that both lack the copies: the
    // differing XMP caption and the IPTC data must really appear in what exiv2 reads.
    EXPECT_TRUE (readByExiv2 (file).contains ("XMP dc:description (de) != \"Anders\"")) << readByExiv2 (file);
    EXPECT_TRUE (readByExiv2 (file).contains ("IPTC")) << readByExiv2 (file);

    // The camera samples whose Photoshop segment sends them to exiv2.
    for (const auto* sample : { "jpg/xmp/BlueSquare.jpg", "jpg/xmp/no_exif.jpg", "jpg/hdr/canon_hdr_NO.jpg", "jpg/hdr/canon_hdr_YES.jpg" })
    {
        SCOPED_TRACE (sample);
        const auto original = ScanTestSupport::cameraSamples().getChildFile (sample);
        const auto bytes = ScanTestSupport::readBytes (original);
        MemoryByteSource source (bytes.data(), bytes.size());

        // Being spared concerns the packet alone. BlueSquare.jpg is still a file the quick reader
        // hands to exiv2, as the test before this one expects.
        EXPECT_TRUE (QuickDescriptionReader::xmpExiv2CanBeSpared (source).spared);
        EXPECT_EQ (readByScan (original), readByExiv2 (original));
    }
}

namespace
{
    /** Deterministic damage to a file's structure: the kinds of faults that
        real files carry and that move a reader off its path. */
    class Mutator
    {
    public:
        // One generator feeds every choice, so the damage depends on the seed and on all earlier
        // calls. Adding, removing or reordering a draw anywhere in this class changes the files
        // that a given seed yields.
        explicit Mutator (std::uint32_t seed) : random (seed) {}

        // Works on its own copy, so the caller's original stays intact for the next call. An empty
        // file is returned as it is, because the edits need at least one byte to change.
        Bytes mutate (Bytes bytes)
        {
            if (bytes.empty())
                return bytes;

            switch (below (7))
            {
                case 0:  flipBits (bytes); break;
                // The new size is always below the old one and at most 65535, so the file loses at
                // least one byte and may become empty. A file of 200000 bytes is thus cut
                // somewhere within its first 64 KB.
                case 1:  bytes.resize (below (std::min<size_t> (bytes.size(), 65536))); break;
                case 2:  editEntry (bytes); break;
                case 3:  editEntryCount (bytes); break;
                case 4:  editSegmentLength (bytes); break;
                case 5:  writeInteresting (bytes, below (head (bytes)), 4); break;
                default: insertOrDelete (bytes); break;
            }

            return bytes;
        }

    private:
        // Gives a number from 0 to n - 1. Zero is answered with 0, which avoids a division by zero
        // but is not a valid index, so callers with an empty list must turn away first. Plain
        // modulo gives the same result with every standard library, which the standard's
        // distributions do not promise.
        size_t below (size_t n) { return n == 0 ? 0 : (size_t) (random() % n); }
        // Keeps the damage within the first 8192 bytes, so that in a large file it is not spent on
        // the far end.
        static size_t head (const Bytes& b) { return std::min<size_t> (b.size(), 8192); }

        // Picks values at which a count, length or offset is likely to tip over. Three further
        // picks lie around the file's size: for 1000 bytes they give 999, 1000 and 1001, the last
        // valid position and the first two beyond it.
        std::uint32_t interesting (size_t fileSize)
        {
            static const std::uint32_t values[] = { 0, 1, 2, 3, 4, 5, 7, 8, 0xff, 0x100, 0xffff, 0x10000,
                                                    0x0fffffff, 0x10000000, 0x7fffffff, 0x80000000, 0xffffffff };
            const auto pick = below (std::size (values) + 3);

            if (pick < std::size (values))
                return values[pick];

            return (std::uint32_t) fileSize - 1 + (std::uint32_t) (pick - std::size (values));
        }

        // Overwrites bytes in place and stops at the end of the file, so the size never changes. A
        // field narrower than the value keeps only its low bytes: 0x10000 written two bytes wide
        // becomes 0. The value 0x100 is stored as 00 01 in little-endian order and as 01 00 in
        // big-endian.
        void writeInteresting (Bytes& b, size_t at, int width, bool littleEndian = true)
        {
            const auto value = interesting (b.size());

            for (int i = 0; i < width && at + (size_t) i < b.size(); ++i)
                b[at + (size_t) i] = (char) ((value >> (8 * (littleEndian ? i : width - 1 - i))) & 0xff);
        }

        // Flips one to three single bits. The right side of a compound assignment is evaluated
        // first in C++17, so the bit is drawn before the position; drawing them the other way
        // round would give other files for the same seed. Two flips may hit the same bit and
        // cancel out.
        void flipBits (Bytes& b)
        {
            for (auto n = 1 + below (3); n > 0; --n)
                b[below (head (b))] ^= (char) (1 << below (8));
        }

        // Moves everything behind the chosen place by up to eight bytes while stored lengths and
        // offsets stay as they were, so these now point beside their targets. An insertion repeats
        // one byte value; a deletion near the end removes only what is left.
        void insertOrDelete (Bytes& b)
        {
            const auto at = below (head (b));
            const auto n = 1 + below (8);

            if (below (2) == 0)
                b.insert (at, Bytes (n, (char) below (256)));
            else
                b.erase (at, n);
        }

        /** Where the TIFF block and its IFD0 lie (naively: the first Exif
            APP1, or the whole file for a TIFF). */
        struct Tiff { size_t base; bool littleEndian; size_t ifd0; size_t count; };

        // Finds the TIFF header and reads just enough to reach IFD0, without checking any further.
        // Nothing is returned if the header or the entry count does not fit into the file, so
        // callers may touch both bytes of the count but must check the entries themselves.
        static std::optional<Tiff> locate (const Bytes& b)
        {
            auto base = b.find (Bytes ("Exif\0\0", 6));
            base = base == Bytes::npos ? 0 : base + 6;

            if (base + 8 > b.size() || (b[base] != 'I' && b[base] != 'M'))
                return {};

            const bool little = b[base] == 'I';
            // Reads a number in the block's byte order without a bounds check; each use has to
            // come after a check that the bytes are there.
            const auto u = [&] (size_t at, int width)
            {
                std::uint32_t v = 0;

                for (int i = 0; i < width; ++i)
                    v |= (std::uint32_t) (unsigned char) b[at + (size_t) i] << (8 * (little ? i : width - 1 - i));

                return v;
            };

            // Offsets in TIFF count from the header and not from the start of the file. With the
            // header at byte 30 and a stored offset of 8, IFD0 begins at byte 38.
            const auto ifd0 = base + u (base + 4, 4);

            if (ifd0 + 2 > b.size())
                return {};

            return Tiff { base, little, ifd0, u (ifd0, 2) };
        }

        void editEntry (Bytes& b)
        {
            const auto tiff = locate (b);

            if (! tiff || tiff->count == 0)
                return flipBits (b);

            // Entries take 12 bytes each and follow the two-byte count. With IFD0 at byte 38 the
            // second entry starts at 38 + 2 + 12 = 52. Only the first 64 are candidates, which
            // keeps a wildly wrong count from sending nearly every pick past the end.
            const auto entry = tiff->ifd0 + 2 + 12 * below (std::min<size_t> (tiff->count, 64));
            // Start and width of an entry's tag, type, count and value or offset. The two arrays
            // belong together and must be changed in step.
            static const int fieldAt[] = { 0, 2, 4, 8 }, fieldWidth[] = { 2, 2, 4, 4 };
            const auto field = below (4);

            // The count comes from the file and can promise more entries than there are, so the
            // chosen one may lie beyond the end. The file is then left unchanged.
            if (entry + 12 <= b.size())
                writeInteresting (b, entry + (size_t) fieldAt[field], fieldWidth[field], tiff->littleEndian);
        }

        void editEntryCount (Bytes& b)
        {
            const auto tiff = locate (b);

            if (! tiff)
                return flipBits (b);

            // Shifts the count by -2 to +2, which includes no change. The arithmetic is unsigned
            // and only the low 16 bits are stored, so a count of 0 lowered by 2 becomes 0xfffe, or
            // 65534 entries.
            const auto count = (std::uint32_t) tiff->count + (std::uint32_t) below (5) - 2;
            const auto at = tiff->ifd0;
            b[at] = (char) (tiff->littleEndian ? count & 0xff : (count >> 8) & 0xff);
            b[at + 1] = (char) (tiff->littleEndian ? (count >> 8) & 0xff : count & 0xff);
        }

        void editSegmentLength (Bytes& b)
        {
            std::vector<size_t> lengths;

            // Starts behind the two bytes that open a JPEG and notes where the length of each
            // segment lies, up to 16 of them. The walk ends at the first byte that is not 0xff, so
            // a TIFF yields no lengths and gets flipped bits instead.
            for (size_t at = 2; at + 4 <= b.size() && (unsigned char) b[at] == 0xff && lengths.size() < 16;)
            {
                const auto marker = (unsigned char) b[at + 1];

                // Neither marker is a candidate: compressed image data follows the first, where a
                // walk by lengths loses its footing, and the second ends the image and has no
                // length.
                if (marker == 0xda || marker == 0xd9)
                    break;

                lengths.push_back (at + 2);
                // A segment's length includes its own two bytes but not the marker's. From byte 2
                // with a length of 16 the next marker is at byte 20. Even a length of 0 moves on
                // by two, so the loop always ends.
                at += 2 + (((size_t) (unsigned char) b[at + 2] << 8) | (unsigned char) b[at + 3]);
            }

            if (lengths.empty())
                return flipBits (b);

            const auto at = lengths[below (lengths.size())];
            const auto old = ((std::uint32_t) (unsigned char) b[at] << 8) | (unsigned char) b[at + 1];
            // Since a length counts itself, 0 and 1 are impossible, and 2 means an empty segment.
            // Neighbours of the old length put the next marker slightly off. Only the low 16 bits
            // are written, so an old length of 0 less one becomes 0xffff. The random choice is
            // drawn every time, even when another is picked.
            const std::uint32_t choices[] = { 0, 1, 2, old - 1, old + 1, old + 2, 0xffff, (std::uint32_t) below (0x10000) };
            const auto length = choices[below (std::size (choices))];
            b[at] = (char) ((length >> 8) & 0xff);
            b[at + 1] = (char) (length & 0xff);
        }

        std::mt19937 random;
    };

    /** Every camera and format sample, plus copies with a description written
        by exiftool: one keeping everything else, one without maker notes,
        XMP and Photoshop data, which the quick reader settles itself. */
    juce::Array<juce::File> seedFiles (const TemporaryFolder& temp)
    {
        // Sorting gives the samples a fixed order, which matters because a seed's position in the
        // list also seeds its mutator.
        auto samples = ScanTestSupport::cameraSamples().findChildFiles (juce::File::findFiles, true, "*");
        samples.addArray (ScanTestSupport::formatSamples().findChildFiles (juce::File::findFiles, true, "*"));
        samples.sort();

        juce::Array<juce::File> seeds (samples);
        juce::StringArray described, plain;

        for (int i = 0; i < samples.size(); ++i)
        {
            const auto& sample = samples.getReference (i);

            // Left out only from the copies for exiftool. These files stay among the seeds, where
            // they serve as input that is no image at all.
            if (sample.getFileName().startsWith ("README") || sample.hasFileExtension ("md"))
                continue;

            // The index keeps apart samples that share a file name in different folders. The
            // prefixes matter too: the copies are collected by them below, and the differential
            // test counts its settled files by "plain-".
            const auto copy = temp / ("described-" + juce::String (i) + "-" + sample.getFileName());
            const auto bare = temp / ("plain-" + juce::String (i) + "-" + sample.getFileName());
            sample.copyFileTo (copy);
            sample.copyFileTo (bare);
            // A copy can inherit write protection from its sample, and exiftool has to rewrite
            // both copies in place.
            copy.setReadOnly (false);
            bare.setReadOnly (false);
            described.add (ScanTestSupport::shellQuote (copy.getFullPathName()));
            plain.add (ScanTestSupport::shellQuote (bare.getFullPathName()));
        }

        // exiftool skips what it cannot write; those copies stay as they were.
        ScanTestSupport::run ("exiftool -q -q -m -overwrite_original -ImageDescription='OLYMPUS DIGITAL CAMERA' "
                              + described.joinIntoString (" ") + " >/dev/null 2>&1");
        // The text contains UTF-8 beyond ASCII, so these copies also test decoding. The literal is
        // split before the "e" because that letter is a hex digit and would otherwise be taken
        // into the escape in front of it.
        ScanTestSupport::run ("exiftool -q -q -m -overwrite_original -MakerNotes:all= -XMP:all= -Photoshop:all= "
                              "-ImageDescription='Ein Bild: Gr\xc3\xbc\xc3\x9f" "e' "
                              + plain.joinIntoString (" ") + " >/dev/null 2>&1");

        // Collected from disk after exiftool has run, so the list holds the files that exist by
        // then, including those exiftool could not write.
        seeds.addArray (temp.get().findChildFiles (juce::File::findFiles, false, "described-*"));
        seeds.addArray (temp.get().findChildFiles (juce::File::findFiles, false, "plain-*"));
        return seeds;
    }

    // The default of 40 means 41 readings per seed, as the undamaged file is read too. A value
    // that is not a number counts as 0, which leaves only the undamaged files.
    int mutationsPerSeed()
    {
        const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("LINTWICK_DIFFERENTIAL_MUTATIONS", {});
        return fromEnvironment.isNotEmpty() ? fromEnvironment.getIntValue() : 40;
    }
}

// The proof that the quick reader only ever decides what exiv2 decides: every
// sample, every described copy, and many damaged copies of each, read both
// ways. A disagreement is saved under differential-failures/ for a rerun.
TEST (QuickDescriptionReader, SamplesAndDamagedCopiesAgreeWithExiv2)
{
    ExivLibrary::initialise();
    TemporaryFolder temp;
    const auto seeds = seedFiles (temp);
    // Stops a run with missing sample folders, which would otherwise find no disagreement simply
    // because it had hardly anything to compare.
    ASSERT_GT (seeds.size(), 100);

    const auto file = temp / "variant";
    // Lies in the working directory and not in the temporary folder, and is created only once
    // there is a disagreement to save.
    const auto failures = juce::File::getCurrentWorkingDirectory().getChildFile ("differential-failures");
    std::map<juce::String, int> outcomes;
    int variants = 0, disagreements = 0, describedSeedsSettled = 0;

    for (int s = 0; s < seeds.size(); ++s)
    {
        const auto original = ScanTestSupport::readBytes (seeds[s]);
        // Each seed has a generator of its own, so the number of mutations made from one file does
        // not affect the damage done to the next.
        Mutator mutator ((std::uint32_t) s + 1);

        for (int m = 0; m <= mutationsPerSeed(); ++m)
        {
            // Round 0 reads the file undamaged. Every later round damages the original afresh, so
            // faults do not pile up from round to round, although the generator carries on from
            // where the last round left it.
            const auto bytes = m == 0 ? original : mutator.mutate (original);
            ScanTestSupport::writeBytes (file, bytes);
            ++variants;

            const auto verdict = quickVerdict (bytes);
            const auto exiv2 = readByExiv2 (file);
            const auto scanned = readByScan (file);
            // Files handed to exiv2 are counted by reason, which shows in the printed figures
            // which rule sends most of them there.
            ++outcomes[verdict.outcome == Outcome::askExiv2 ? juce::String ("ask exiv2: ") + verdict.reason : juce::String (nameOf (verdict.outcome))];

            // Counts only undamaged stripped copies that the quick reader settled with a
            // description. Without this figure a reader that always asked exiv2 would pass the
            // comparison below with no disagreement.
            if (m == 0 && verdict.outcome == Outcome::description && seeds[s].getFileName().startsWith ("plain-"))
                ++describedSeedsSettled;

            // Two conditions in one: a decided verdict must list what exiv2 lists, and the scan
            // must do so for every file. When the quick reader asks for exiv2 only the second
            // applies, as there is no listing of its own to compare.
            const bool agrees = (verdict.outcome == Outcome::askExiv2 || listed (verdict, bytes) == exiv2) && scanned == exiv2;

            if (! agrees)
            {
                ++disagreements;
                failures.createDirectory();
                ScanTestSupport::writeBytes (failures.getChildFile (seeds[s].getFileName() + "." + juce::String (m)), bytes);
                // Records the failure and carries on, so one run reports every disagreement. The
                // number after the file name on disk is the mutation, with 0 for the undamaged
                // file.
                ADD_FAILURE() << seeds[s].getFileName() << " mutation " << m << ": quick reader " << nameOf (verdict.outcome)
                              << " \"" << listed (verdict, bytes) << "\", scan \"" << scanned << "\", exiv2 \"" << exiv2 << "\"";
            }
        }
    }

    // Printed on success as well, so that a growing share of files left to exiv2 can be noticed
    // before it reaches the limit checked at the end.
    std::cout << "[ figures  ] " << variants << " files read both ways, " << disagreements << " disagreements; "
              << describedSeedsSettled << " described and stripped copies settled by the quick reader\n";

    for (const auto& [outcome, count] : outcomes)
        std::cout << "[ figures  ]   " << count << " " << outcome << "\n";

    EXPECT_EQ (disagreements, 0);

    // The copies exiftool described and stripped of maker notes, XMP and
    // Photoshop data are the plain files the quick reader is for: most of
    // the 88 JPEGs among them (a few are damaged or carry a pieced ICC
    // profile) must be settled without exiv2.
    EXPECT_GT (describedSeedsSettled, 70);
}
