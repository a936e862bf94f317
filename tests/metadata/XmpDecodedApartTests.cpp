// A JPEG's XMP packet decoded apart from the rest of the file must give what
// exiv2's own read of the whole file gives: Exif, IPTC, XMP and the packet,
// on every corpus JPEG and on hand-made files at the edges of the rule.

#include "support/TestSupport.h"

#include "JpegFixture.h"
#include "metadata/ExivLibrary.h"
#include "metadata/MetadataComparison.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

using namespace JpegFixture;

namespace
{
    /** Everything a read gives, or what it threw. */
    struct ReadResult
    {
        MetadataComparison::Snapshot snapshot;
        std::string packet, thrown;
        int byteOrder = 0;

        bool operator== (const ReadResult& other) const
        {
            return snapshot == other.snapshot && packet == other.packet && thrown.empty() == other.thrown.empty() && byteOrder == other.byteOrder;
        }
    };

    std::ostream& operator<< (std::ostream& out, const ReadResult& r)
    {
        if (! r.thrown.empty())
            return out << "threw: " << r.thrown;

        out << r.snapshot.exif.size() << " Exif, " << r.snapshot.iptc.size() << " IPTC, " << r.snapshot.xmp.size() << " XMP, packet of "
            << r.packet.size() << " bytes";

        for (const auto& line : r.snapshot.xmp)
            out << "\n  " << line.substr (0, 120);

        return out;
    }

    ReadResult resultOf (const Exiv2::Image& image)
    {
        return { MetadataComparison::snapshotOf (image, {}), image.xmpPacket(), {}, (int) image.byteOrder() };
    }

    template <typename Read>
    ReadResult guardedRead (Read&& read)
    {
        try
        {
            return read();
        }
        catch (const Exiv2::AnyError& e)
        {
            ReadResult thrown;
            thrown.thrown = e.what();
            return thrown;
        }
    }

    /** exiv2 reading the whole file, XMP included, under the lock. */
    ReadResult readByExiv2 (const Bytes& bytes)
    {
        return guardedRead ([&]
        {
            auto image = Exiv2::ImageFactory::open (reinterpret_cast<const Exiv2::byte*> (bytes.data()), (long) bytes.size());
            ExivLibrary::readMetadata (*image, true);
            return resultOf (*image);
        });
    }

    /** The read with the packet apart where it can be; apartTaken says
        whether it was. */
    ReadResult readApart (const Bytes& bytes, bool& apartTaken, const ExivLibrary::PacketApart* decodedBefore = nullptr)
    {
        apartTaken = false;

        return guardedRead ([&]
        {
            MemoryByteSource source (bytes.data(), bytes.size());
            const auto read = ExivLibrary::readFromLeadingBytes (source, decodedBefore);
            apartTaken = read.apart.has_value();

            // Where exiv2 must read the file itself, it reads it whole.
            return read.image.get() != nullptr ? resultOf (*read.image) : readByExiv2 (bytes);
        });
    }

    Bytes packetWith (const Bytes& properties, const Bytes& namespaces = "xmlns:dc='http://purl.org/dc/elements/1.1/'")
    {
        return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
               "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' " + namespaces + ">"
             + properties + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    }

    const Bytes captionPacket = packetWith ("<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>OLYMPUS DIGITAL CAMERA</rdf:li>"
                                            "</rdf:Alt></dc:description>");

    /** A packet that names the XMP basic namespace "xap", as older
        Photoshop did, and a namespace exiv2 does not know: decoded before
        another packet, it must not change that one's keys. */
    const Bytes olderPrefixesPacket = packetWith ("<xap:Rating>3</xap:Rating><foo:Thing>x</foo:Thing>",
                                                  "xmlns:xap='http://ns.adobe.com/xap/1.0/' xmlns:foo='http://example.com/ns/own/'");

    const Bytes laterPacket = packetWith ("<xmp:Rating>5</xmp:Rating><own:Thing>y</own:Thing>",
                                          "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:own='http://example.com/ns/own/'");

    Bytes described() { return exifSegment (describedTiff (Bytes ("OLYMPUS DIGITAL CAMERA\0", 23)).build()); }

    Bytes photoshopSegment()
    {
        const auto iptc = Bytes ("\x1c\x02\x78", 3) + bigEndian16 (22) + "OLYMPUS DIGITAL CAMERA";
        return segment (0xed, Bytes ("Photoshop 3.0\0" "8BIM\x04\x04\0\0", 22) + bigEndian32 ((std::uint32_t) iptc.size()) + iptc + Bytes (1, '\0'));
    }

    /** An Exif block whose IFD0 carries an XMP packet (XMLPacket), which
        exiv2's Exif decoder decodes with the XMP toolkit. */
    Bytes describedWithPacketInExif()
    {
        auto tiff = describedTiff (Bytes ("OLYMPUS DIGITAL CAMERA\0", 23));
        tiff.ifd0.push_back ({ 0x02bc, 1, (std::uint32_t) captionPacket.size(), captionPacket });
        return exifSegment (tiff.build());
    }

    void readTheOtherPrefixesFirst()
    {
        bool apart = false;
        readApart (jpeg ({ described(), xmpSegment (olderPrefixesPacket), imageData() }), apart);
    }
}

TEST (XmpDecodedApart, EveryCorpusJpegReadsAsExiv2ReadsItWhole)
{
    ExivLibrary::initialise();
    auto files = TestSupport::corpusFiles();
    files.addArray (TestSupport::corpusFolder().getSiblingFile ("formats").findChildFiles (juce::File::findFiles, true));
    int jpegs = 0, apart = 0;

    for (const auto& file : files)
    {
        const auto block = TestSupport::bytesOf (file);
        const Bytes bytes (static_cast<const char*> (block.getData()), block.getSize());

        if (bytes.size() < 2 || (unsigned char) bytes[0] != 0xff || (unsigned char) bytes[1] != 0xd8)
            continue;

        SCOPED_TRACE (file.getFullPathName().toStdString());
        ++jpegs;

        // Another packet's prefixes in the toolkit's table, each time.
        readTheOtherPrefixesFirst();
        bool taken = false;
        const auto decodedApart = readApart (bytes, taken);
        apart += taken ? 1 : 0;

        if (taken)
        {
            EXPECT_EQ (decodedApart, readByExiv2 (bytes));
        }
    }

    // The described samples with a packet that the removal reads apart: the
    // Nikon files with a small packet, and one with copies of the caption.
    EXPECT_GE (jpegs, 40);
    EXPECT_GE (apart, 12);

    for (const auto* sample : { "jpg/gps/DSCN0010.jpg", "jpg/xmp/no_exif.jpg" })
    {
        SCOPED_TRACE (sample);
        const auto block = TestSupport::bytesOf (TestSupport::corpusFolder().getChildFile (sample));
        bool taken = false;
        readApart ({ static_cast<const char*> (block.getData()), block.getSize() }, taken);
        EXPECT_TRUE (taken);
    }
}

TEST (XmpDecodedApart, HandMadeJpegsReadAsExiv2ReadsThemWhole)
{
    ExivLibrary::initialise();
    const auto image = imageData();
    const auto kept = comment ("kept");
    const auto icc = iccSegment (1, 1, [] { auto p = bigEndian32 (128); p.resize (128, '\0'); return p; }());
    const auto frame = segment (0xc0, Bytes ("\x08\x00\x10\x00\x10\x01\x01\x11\x00", 9));

    const struct
    {
        const char* name;
        Bytes file;
        bool apart;
    } cases[] = {
        { "a caption packet", jpeg ({ described(), xmpSegment (captionPacket), image }), true },
        { "the packet before the Exif block and a Photoshop segment", jpeg ({ xmpSegment (laterPacket), photoshopSegment(), described(), image }), true },
        { "an empty packet", jpeg ({ described(), xmpSegment (""), image }), true },
        { "a packet that fails to decode", jpeg ({ described(), xmpSegment ("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF"), image }), true },
        { "a packet of plain text", jpeg ({ described(), xmpSegment ("not XML at all"), image }), true },
        { "a packet with an alias exiv2 refuses",
          jpeg ({ described(), xmpSegment (packetWith ("<xmp:Author>a</xmp:Author>", "xmlns:xmp='http://ns.adobe.com/xap/1.0/'")), image }), true },
        { "the packet only, no Exif block", jpeg ({ xmpSegment (laterPacket), image }), true },
        // The blanked bytes still hold XMP: read whole.
        { "two XMP segments", jpeg ({ described(), xmpSegment (captionPacket), xmpSegment (laterPacket), image }), false },
        { "a second XMP segment after an empty one", jpeg ({ described(), xmpSegment (""), xmpSegment (laterPacket), image }), false },
        { "XMP marks in the Exif block", jpeg ({ describedWithPacketInExif(), xmpSegment (laterPacket), image }), false },
        { "XMP marks in a comment", jpeg ({ described(), comment ("<x:xmpmeta>"), xmpSegment (laterPacket), image }), false },
        // Walks the segment blank would change.
        { "every kind found before the image data", jpeg ({ described(), photoshopSegment(), xmpSegment (laterPacket), kept, icc, frame, image }), false },
        { "a walk that ends at the end of the file", jpeg ({ described(), xmpSegment (laterPacket) }), false },
        { "no packet", jpeg ({ described(), photoshopSegment(), image }), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        readTheOtherPrefixesFirst();
        bool taken = false;
        const auto decodedApart = readApart (c.file, taken);

        EXPECT_EQ (taken, c.apart);
        EXPECT_EQ (decodedApart, readByExiv2 (c.file));
    }
}

TEST (XmpDecodedApart, AnEarlierDecodingIsTakenOnlyForTheSamePacketInTheSamePlace)
{
    ExivLibrary::initialise();
    const auto image = imageData();
    const auto file = jpeg ({ described(), xmpSegment (laterPacket), image });

    MemoryByteSource source (file.data(), file.size());
    const auto first = ExivLibrary::readFromLeadingBytes (source);
    ASSERT_TRUE (first.apart.has_value());

    // The same packet: the earlier decoding, which is exiv2's.
    bool taken = false;
    EXPECT_EQ (readApart (file, taken, &*first.apart), readByExiv2 (file));
    EXPECT_TRUE (taken);

    // A packet of the same size with other bytes, in the same place: decoded
    // again, so the result is the new packet's, not the earlier one's.
    auto changed = file;
    const auto at = changed.find ("<xmp:Rating>5");
    ASSERT_NE (at, Bytes::npos);
    changed[at + 12] = '2';
    const auto changedRead = readApart (changed, taken, &*first.apart);
    EXPECT_TRUE (taken);
    EXPECT_EQ (changedRead, readByExiv2 (changed));
    EXPECT_FALSE (changedRead == readByExiv2 (file));
}
