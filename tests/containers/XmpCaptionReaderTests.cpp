/*
 * Runs the same XMP packet text through XmpCaptionReader and through exiv2 and compares the
 * captions they find. Helpers build packets from string pieces, and linesOf turns either reader's
 * copies into text so that one expected list serves both. The first test holds packets the reader
 * has to answer, the second packets it has to refuse with a stated problem and no values, and the
 * third compares language tags. exiv2 keeps state for the whole process, so each of its readings
 * goes through readByExiv2, which initialises, locks and cleans up.
 */
#include "containers/XmpCaptionReader.h"
#include "metadata/CaptionCopies.h"
#include "metadata/ExivLibrary.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <optional>

namespace
{
    // Pasted straight behind rdf:about, so the text has to begin with a space. A case that passes
    // its own declarations replaces the whole set, which lets it bind dc to another address
    // without declaring the prefix twice.
    const std::string namespaces = " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
                                   " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\""
                                   " xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\""
                                   " xmlns:stRef=\"http://ns.adobe.com/xap/1.0/sType/ResourceRef#\""
                                   " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"";

    /** A packet as cameras and editors write it, around the given
        rdf:Description attributes and properties. */
    std::string packet (const std::string& attributes, const std::string& properties, const std::string& declarations = namespaces)
    {
        // Nothing is escaped here: attributes need a leading space and land inside the start tag,
        // properties land between the tags as raw XML. That is how a case gets a bad byte or a
        // mismatched end tag into the packet.
        return "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 5.5.0\">\n"
               " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
               "  <rdf:Description rdf:about=\"\"" + declarations + attributes + ">\n" + properties +
               "  </rdf:Description>\n"
               " </rdf:RDF>\n"
               "</x:xmpmeta>\n"
               "                                                  \n"
               "<?xpacket end=\"w\"?>";
    }

    // Writes one item for each pair in the order given, without merging or escaping. The case of a
    // language given twice depends on this: en and EN both reach the packet.
    std::string alternatives (const std::string& property, const std::vector<std::pair<std::string, std::string>>& items)
    {
        std::string text = "   <" + property + "><rdf:Alt>";

        for (const auto& [language, value] : items)
            text += "<rdf:li xml:lang=\"" + language + "\">" + value + "</rdf:li>";

        return text + "</rdf:Alt></" + property + ">\n";
    }

    /** Each copy as "place (language): text", in order. */
    std::vector<std::string> linesOf (const CaptionCopies& copies)
    {
        std::vector<std::string> lines;

        for (const auto& copy : copies.copies)
            lines.push_back ((CaptionCopies::nameOf (copy) + ": " + copy.text).toStdString());

        return lines;
    }

    // The default value says that exiv2 returned without an exception and found no caption. An
    // expectation of empty braces is therefore a claim about exiv2, not a gap.
    struct Exiv2Reading
    {
        bool threw = false;
        std::vector<std::string> copies;
    };

    // Turns an exception into a flag, so that a case can expect one. The return code of decode is
    // not looked at: a packet it rejects without throwing shows only through the copies that come
    // back.
    Exiv2Reading readByExiv2 (const std::string& text)
    {
        ExivLibrary::initialise();
        Exiv2Reading reading;

        try
        {
            // Decoding can add namespaces to exiv2's process-wide table, so the lock is exclusive.
            // It is released on leaving the try block, also when decode throws.
            const ExivLibrary::XmpLock lock (ExivLibrary::XmpLock::Mode::exclusive);
            Exiv2::XmpData data;
            Exiv2::XmpParser::decode (data, text);
            reading.copies = linesOf (CaptionCopies::ofPhotoXmp (data, {}));
        }
        catch (const std::exception&)
        {
            // The exception stops here so that the clean-up below runs after a failed reading too.
            // The copies are filled last in the block, so they are still empty.
            reading.threw = true;
        }

        // exiv2 keeps the namespaces it met for the process (one packet here
        // puts another namespace under "dc"): drop them, so that the tests
        // after this one see exiv2 as it starts.
        Exiv2::XmpProperties::unregisterNs();
        return reading;
    }

    // One list of copies stands for both readers: the plain reading and exiv2's reading are each
    // compared with it, and so with each other.
    struct Vouched
    {
        const char* name;
        std::string packet;
        std::vector<std::string> copies;
    };

    // A property that is no caption: alone it makes a packet with nothing to find, beside a
    // caption it has to be passed over.
    const std::string rating = "   <xmp:Rating>3</xmp:Rating>\n";
}

// Every packet here is one the reader vouches for, and exiv2 reads the same
// copies from it: the forms cameras and editors write, and the toolkit's own
// changes to them.
TEST (XmpCaptionReader, ReadsPlainPacketsAsExiv2Does)
{
    // A plain dc:description comes back as x-default, while a plain tiff:ImageDescription stays
    // without a language. Languages come out longest tag first: de-DE-1996, x-default, en-US and
    // fr have 10, 9, 5 and 2 characters. A raw CR LF pair becomes one line feed, as XML demands,
    // but a CR written as a character reference survives at the end of the text. The
    // dc:description inside exif:Flash is a field of a structure and must not be counted.
    const Vouched cases[] {
        { "a camera's packet without a caption", packet ("", rating), {} },
        { "dc:description as an alternative", packet ("", rating + alternatives ("dc:description", { { "x-default", "OLYMPUS DIGITAL CAMERA" } })),
          { "XMP dc:description (x-default): OLYMPUS DIGITAL CAMERA" } },
        { "dc:description as text becomes its x-default alternative", packet ("", "   <dc:description>Boat</dc:description>\n"),
          { "XMP dc:description (x-default): Boat" } },
        { "dc:description as an attribute", packet (" dc:description=\"Boat &amp; sea\"", rating),
          { "XMP dc:description (x-default): Boat & sea" } },
        { "tiff:ImageDescription as an attribute",
          packet (" tiff:ImageDescription=\"Caf&#233;\"", rating),
          { "XMP tiff:ImageDescription: Caf\xc3\xa9" } },
        { "tiff:ImageDescription's alternatives", packet ("", alternatives ("tiff:ImageDescription", { { "x-default", "Boat" }, { "de", "Boot" } })),
          { "XMP tiff:ImageDescription (x-default): Boat", "XMP tiff:ImageDescription (de): Boot" } },
        { "languages normalised and ordered as exiv2 orders them",
          packet ("", alternatives ("dc:description", { { "en-us", "Boat" }, { "X-DEFAULT", "Boat" }, { "de-DE-1996", "Boot" }, { "fr", "Bateau" } })),
          { "XMP dc:description (de-DE-1996): Boot", "XMP dc:description (x-default): Boat", "XMP dc:description (en-US): Boat",
            "XMP dc:description (fr): Bateau" } },
        { "both captions, with structures, arrays and references beside them",
          packet (" xmp:CreatorTool=\"Editor 1.0\"",
                  "   <dc:subject><rdf:Bag><rdf:li>sea</rdf:li><rdf:li/></rdf:Bag></dc:subject>\n"
                  "   <xmpMM:History><rdf:Seq>\n"
                  "    <rdf:li stEvt:action=\"created\" stEvt:when=\"2020-01-01T10:00:00\"/>\n"
                  "    <rdf:li rdf:parseType=\"Resource\"><stEvt:action>saved</stEvt:action></rdf:li>\n"
                  "    <rdf:li><rdf:Description stEvt:action=\"converted\"><stEvt:changed>/metadata</stEvt:changed></rdf:Description></rdf:li>\n"
                  "   </rdf:Seq></xmpMM:History>\n"
                  "   <xmpMM:DerivedFrom stRef:instanceID=\"uuid:1\" stRef:documentID=\"uuid:2\"/>\n"
                  "   <xmpMM:DocumentID rdf:resource=\"uuid:3\"/>\n"
                  "   <exif:Flash rdf:parseType=\"Resource\"><exif:Fired>False</exif:Fired><dc:description>a field, not a caption</dc:description></exif:Flash>\n"
                  "   <xmp:Nested><rdf:Bag><rdf:li><rdf:Seq><rdf:li>1</rdf:li></rdf:Seq></rdf:li></rdf:Bag></xmp:Nested>\n"
                  + alternatives ("dc:description", { { "x-default", "Boat" } })
                  + "   <tiff:ImageDescription>Boat</tiff:ImageDescription>\n"),
          { "XMP dc:description (x-default): Boat", "XMP tiff:ImageDescription: Boat" } },
        { "line breaks as XML reads them", packet ("", "   <dc:description>one\r\ntwo&#xA;three&#xD;</dc:description>\n"),
          { "XMP dc:description (x-default): one\ntwo\nthree\r" } },
        { "a second rdf:Description about the same thing",
          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
          "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"1\"/>"
          "<rdf:Description rdf:about=\"uuid:1\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description>Boat</dc:description></rdf:Description>"
          "<rdf:Description rdf:about=\"uuid:1\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:ImageDescription=\"Boat\"/>"
          "</rdf:RDF></x:xmpmeta>",
          { "XMP dc:description (x-default): Boat", "XMP tiff:ImageDescription: Boat" } },
        { "rdf:RDF without x:xmpmeta",
          "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\""
          " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:description=\"Boat\"/></rdf:RDF>",
          { "XMP dc:description (x-default): Boat" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reading = XmpCaptionReader::read (c.packet);
        // Without a vouched reading the values mean nothing, so the test stops at the first case
        // that fails here and prints the reader's reason.
        ASSERT_TRUE (reading.vouched()) << reading.problem;
        EXPECT_EQ (linesOf (CaptionCopies::ofPlainXmp (reading.values, {})), c.copies);

        // The same text goes to exiv2 even after the plain reading matched. If exiv2 comes to read
        // one of these forms differently, this fails although the reader has not changed.
        const auto exiv2 = readByExiv2 (c.packet);
        EXPECT_FALSE (exiv2.threw);
        EXPECT_EQ (exiv2.copies, c.copies);
    }
}

namespace
{
    // An absent exiv2 member means that exiv2 is not run for the case, while an empty Exiv2Reading
    // means that it is run and must return no captions without throwing.
    struct Refused
    {
        const char* name;
        std::string packet;
        // A fragment of the reader's message, since one rule can refuse several inputs: four cases
        // share "under another prefix".
        const char* problem;

        /** What exiv2 makes of it, where that shows why the reader must not
            answer: it throws, or reads what a plain reading would not. */
        std::optional<Exiv2Reading> exiv2 {};
    };
}

// Packets the reader leaves to exiv2, each for the rule that says why; where
// it matters, what exiv2 makes of it instead.
TEST (XmpCaptionReader, LeavesEveryOtherPacketToExiv2)
{
    // Some literals are split, as in \x01 followed by b, because b is a hex digit and would become
    // part of the escape. The trailing NULs are appended as a counted string, since a NUL in a
    // literal would end the text. The letter after Caf passes in the table above as decimal
    // reference 233 but is refused here as hex reference E9, which exiv2 reads as a space. An
    // rdf:about of uuid:1 beside an empty one was accepted above; beside uuid:2 it is refused.
    const Refused cases[] {
        { "a text exiv2 takes as a type", packet ("", "   <xmp:Label>type=Unknown x</xmp:Label>\n" + alternatives ("dc:description", { { "x-default", "Boat" } })),
          "a text exiv2 reads as a type", Exiv2Reading { true, {} } },
        { "rdf:Description elements about different things",
          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
          "<rdf:Description rdf:about=\"uuid:1\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:description=\"Boat\"/>"
          "<rdf:Description rdf:about=\"uuid:2\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"1\"/>"
          "</rdf:RDF></x:xmpmeta>",
          "about different things", Exiv2Reading {} },
        { "a property written twice", packet (" dc:description=\"Boat\"", "   <dc:description>Sea</dc:description>\n"), "written twice", Exiv2Reading {} },
        { "dc without its closing slash, which exiv2 takes for dc all the same",
          packet ("", "   <dc:description>Boat</dc:description>\n", " xmlns:dc=\"http://purl.org/dc/elements/1.1\""),
          "under another prefix", Exiv2Reading { false, { "XMP dc:description: Boat" } } },
        { "dc under another prefix, which the toolkit leaves text",
          packet ("", "   <purl:description>Boat</purl:description>\n", " xmlns:purl=\"http://purl.org/dc/elements/1.1/\""),
          "under another prefix", Exiv2Reading { false, { "XMP dc:description: Boat" } } },
        { "another namespace under dc, which exiv2 keys as dc",
          packet ("", "   <dc:description>Boat</dc:description>\n", " xmlns:dc=\"http://example.com/dc/\""),
          "under another prefix", Exiv2Reading { false, { "XMP dc:description: Boat" } } },
        { "RDF under a second prefix, which the toolkit then reads as a structure",
          packet ("", "   <dc:description><rdf:Alt xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:li xml:lang=\"x-default\">Boat</rdf:li></rdf:Alt></dc:description>\n"),
          "under another prefix", Exiv2Reading { false, { "XMP dc:description: type=\"Struct\"" } } },
        { "a namespace under two prefixes", packet ("", "   <xmp:Rating>1</xmp:Rating><basic:Label xmlns:basic=\"http://ns.adobe.com/xap/1.0/\">x</basic:Label>\n"),
          "under two prefixes" },
        { "a prefix for two namespaces", packet ("", "   <xmp:Rating>1</xmp:Rating><xmp:Label xmlns:xmp=\"http://example.com/xmp/\">x</xmp:Label>\n"),
          "for two namespaces" },
        { "a byte that is not UTF-8", packet ("", "   <dc:description>Caf\xe9</dc:description>\n"),
          "not UTF-8", Exiv2Reading {} },
        { "a reference to a control character", packet ("", "   <dc:description>a&#x1;b</dc:description>\n"),
          "control character", Exiv2Reading {} },
        { "a control character", packet ("", "   <dc:description>a\x01" "b</dc:description>\n"), "control character" },
        { "DEL, which the toolkit makes a space", packet ("", "   <dc:description>a\x7f" "b</dc:description>\n"), "control character",
          Exiv2Reading { false, { "XMP dc:description (x-default): a b" } } },
        { "a two-digit hex reference, which the toolkit makes a space", packet ("", "   <dc:description>Caf&#xE9;</dc:description>\n"),
          "short hex character reference", Exiv2Reading { false, { "XMP dc:description (x-default): Caf " } } },
        { "a caption of blanks alone", packet ("", "   <dc:description>   </dc:description>\n"), "blanks alone" },
        { "the same language twice", packet ("", alternatives ("dc:description", { { "en", "Boat" }, { "EN", "Ship" } })), "language given twice" },
        { "a language alternative among items without", packet ("", "   <dc:title><rdf:Alt><rdf:li xml:lang=\"en\">A</rdf:li><rdf:li>B</rdf:li></rdf:Alt></dc:title>\n"),
          "with and without languages" },
        { "a caption in a bag", packet ("", "   <dc:description><rdf:Bag><rdf:li>Boat</rdf:li></rdf:Bag></dc:description>\n"), "not a language alternative" },
        { "xml:lang on a property", packet ("", "   <dc:description xml:lang=\"en\">Boat</dc:description>\n"), "unusual RDF form" },
        { "a qualifier on an item", packet ("", "   <dc:subject><rdf:Bag><rdf:li xml:lang=\"en\">sea</rdf:li></rdf:Bag></dc:subject>\n"), "qualifier" },
        { "a default namespace", packet ("", "   <description xmlns=\"http://purl.org/dc/elements/1.1/\">Boat</description>\n"), "default namespace" },
        { "a comment", packet ("", "   <!-- a note -->\n" + rating), "declaration, comment or CDATA" },
        { "a CDATA section", packet ("", "   <dc:description><![CDATA[Boat]]></dc:description>\n"), "declaration, comment or CDATA" },
        { "a document type", "<!DOCTYPE x [<!ENTITY e \"Boat\">]>" + packet ("", rating), "declaration, comment or CDATA" },
        { "another processing instruction", "<?xml version=\"1.0\"?>" + packet ("", rating), "processing instruction" },
        { "a typed node", "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
                          "<xmp:Thing rdf:about=\"\"/></rdf:RDF>", "typed node" },
        { "broken XML", packet ("", "   <dc:description>Boat</dc:title>\n"), "mismatched end tag" },
        { "trailing NULs", packet ("", rating) + std::string (4, '\0'), "control character" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reading = XmpCaptionReader::read (c.packet);
        EXPECT_FALSE (reading.vouched());
        // Matching the reason as well catches a packet that is refused by the wrong rule.
        EXPECT_NE (reading.problem.find (c.problem), std::string::npos) << reading.problem;
        // A refusal must not carry captions collected before the problem was met, or a caller
        // could take half a reading for a whole one.
        EXPECT_TRUE (reading.values.empty());

        if (c.exiv2)
        {
            const auto exiv2 = readByExiv2 (c.packet);
            EXPECT_EQ (exiv2.threw, c.exiv2->threw);
            EXPECT_EQ (exiv2.copies, c.exiv2->copies);
        }
    }
}

TEST (XmpCaptionReader, NormalisesLanguagesAsTheToolkitDoes)
{
    // Case follows position: the first part is lower case, a second part of two letters is upper
    // case, and everything else is lower case. EN-GB-Oxford gives en-GB-oxford, but in zh-Hant-TW
    // the second part has four letters and the region stands third, so it gives zh-hant-tw.
    const std::pair<const char*, const char*> cases[] {
        { "x-default", "x-default" }, { "X-DEFAULT", "x-default" }, { "en-us", "en-US" }, { "EN-GB-Oxford", "en-GB-oxford" },
        { "zh-Hant-TW", "zh-hant-tw" }, { "de", "de" }, { "sgn-BE-fr", "sgn-BE-fr" }, { "i-KLINGON", "i-klingon" },
    };

    for (const auto& [given, kept] : cases)
    {
        EXPECT_EQ (XmpCaptionReader::normalisedLanguage (given), kept) << given;

        // The tag goes into a packet as the only alternative, and exiv2's own form of it is read
        // from the brackets of the resulting line.
        const auto exiv2 = readByExiv2 (packet ("", alternatives ("dc:description", { { given, "Boat" } })));
        EXPECT_EQ (exiv2.copies, std::vector<std::string> { "XMP dc:description (" + std::string (kept) + "): Boat" }) << given;
    }
}
