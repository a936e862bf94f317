/*
 * Checks that caption values can be taken out of an XMP packet in place, with spaces written over
 * them so that its length stays the same. The packet helper builds the text, removeValues edits it
 * under a predicate that picks values, and exiv2Reading decodes the result to show what is left.
 * The first test follows edits that succeed; the second gives packets that have to come back
 * untouched, even though its predicate would take every value.
 */
#include "containers/XmpPacketEdit.h"
#include "metadata/ExivLibrary.h"
#include "support/Exiv2Lines.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

namespace
{
    using XmpPacketEdit::Value;

    const std::vector<XmpPacketEdit::Property> captions { XmpPacketEdit::dcDescription, XmpPacketEdit::tiffImageDescription };

    // descriptionBody starts inside the start tag of rdf:Description, so it has to supply the rest
    // of that tag, the properties and the end tag. The xmp prefix is declared apart from
    // namespaces and stays usable when a case replaces those.
    std::string packet (const std::string& descriptionBody, const std::string& namespaces =
                            " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"")
    {
        return "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
               " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
               "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"" + namespaces + descriptionBody +
               " </rdf:RDF>\n"
               "</x:xmpmeta>\n"
               "                                                  \n"
               "<?xpacket end=\"w\"?>";
    }

    /** exiv2's reading of a packet, one "key value" line per datum. */
    std::vector<std::string> exiv2Reading (const std::string& text)
    {
        ExivLibrary::initialise();
        const ExivLibrary::XmpLock lock (ExivLibrary::XmpLock::Mode::exclusive);
        Exiv2::XmpData data;
        // decode returns 0 on success. Any other result marks the test as failed and prints the
        // packet, but the function still returns the lines it has.
        EXPECT_EQ (Exiv2::XmpParser::decode (data, text), 0) << "exiv2 cannot read:\n" << text;
        return keyValueLinesOf (data);
    }

    struct Case
    {
        const char* name;
        std::string packet;
        // Compared with the whole decoded text, so entities are written here as the characters
        // they stand for.
        std::string goes;                   ///< the text whose values are taken out
        // The language is empty for an attribute or a simple element, which gives a line with
        // nothing before the colon.
        std::vector<std::string> removed;   ///< "language:text" of each value taken out
        std::vector<std::string> readAfter; ///< exiv2's reading of the edited packet
    };

    // Ends with the bracket that closes the start tag: extra attributes go in front of it, child
    // elements behind it.
    const std::string rating = " xmp:Rating=\"3\">\n";

    TEST (XmpPacketEdit, TakesOutTheChosenValuesAndNothingElse)
    {
        // When Boat goes from the pair of languages, the German item and the alternative around it
        // stay. When the only item goes, the whole property goes with it, so exiv2 reports just
        // the rating and no empty dc:description.
        const Case cases[] {
            { "the only alternative: the property goes",
              packet (rating + "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">OLYMPUS DIGITAL CAMERA</rdf:li></rdf:Alt></dc:description>\n"
                               "  </rdf:Description>\n"),
              "OLYMPUS DIGITAL CAMERA", { "x-default:OLYMPUS DIGITAL CAMERA" }, { "Xmp.xmp.Rating 3" } },
            { "one of two languages",
              packet (rating + "   <dc:description>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">Boat</rdf:li>\n"
                               "     <rdf:li xml:lang=\"de\">Ein Boot</rdf:li>\n    </rdf:Alt>\n   </dc:description>\n  </rdf:Description>\n"),
              "Boat", { "x-default:Boat" }, { "Xmp.xmp.Rating 3", "Xmp.dc.description lang=\"de\" Ein Boot" } },
            { "tiff:ImageDescription as an attribute, with entities",
              packet (" tiff:ImageDescription=\"Tom &amp; Jerry &#x263A; &lt;1&gt;\"" + rating + "  </rdf:Description>\n"),
              "Tom & Jerry \xe2\x98\xba <1>", { ":Tom & Jerry \xe2\x98\xba <1>" }, { "Xmp.xmp.Rating 3" } },
            { "tiff:ImageDescription as a simple element",
              packet (rating + "   <tiff:ImageDescription>Caf&#233;</tiff:ImageDescription>\n  </rdf:Description>\n"),
              "Caf\xc3\xa9", { ":Caf\xc3\xa9" }, { "Xmp.xmp.Rating 3" } },
            { "another text stays",
              packet (rating + "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Sunset</rdf:li></rdf:Alt></dc:description>\n"
                               "  </rdf:Description>\n"),
              "Boat", {}, { "Xmp.xmp.Rating 3", "Xmp.dc.description lang=\"x-default\" Sunset" } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto edit = XmpPacketEdit::removeValues (c.packet, captions, [&c] (const Value& value) { return value.text == c.goes; });
            ASSERT_TRUE (edit.understood()) << edit.problem;
            // The byte loop below indexes both packets with one counter, so the lengths have to
            // match before it runs.
            ASSERT_EQ (edit.packet.size(), c.packet.size());

            std::vector<std::string> removed;

            for (const auto& value : edit.removed)
                removed.push_back (value.language + ":" + value.text);

            EXPECT_EQ (removed, c.removed);

            if (c.removed.empty())
            {
                EXPECT_EQ (edit.packet, c.packet);
                continue;
            }

            // Only spaces took the place of what went.
            for (size_t i = 0; i < c.packet.size(); ++i)
            {
                if (edit.packet[i] != c.packet[i])
                {
                    // Stops at the first wrong byte, as an edit that shifted the text would report
                    // a great many later ones as well.
                    ASSERT_EQ (edit.packet[i], ' ') << "at " << i;
                }
            }

            // Spaces alone do not prove a sound edit, since a half blanked tag would pass the loop
            // too. Decoding shows that exiv2 can still read the packet and that the other values
            // survived.
            EXPECT_EQ (exiv2Reading (edit.packet), c.readAfter) << edit.packet;
        }
    }

    TEST (XmpPacketEdit, LeavesAPacketItCannotBeSureOfAlone)
    {
        const std::string li = "<rdf:li xml:lang=\"x-default\">Boat</rdf:li>";
        const std::string bag = "<rdf:Bag><rdf:li>Boat</rdf:li></rdf:Bag>";

        // The entity nbsp belongs to HTML and is not among the five that XML predefines, so its
        // text cannot be told. The packet cut short keeps its first 400 bytes and loses the
        // closing tags. The packet written twice is well formed, but holds dc:description in two
        // rdf:Description elements.
        const std::pair<const char*, std::string> cases[] {
            { "a bag", packet (rating + "<dc:description>" + bag + "</dc:description></rdf:Description>\n") },
            { "a parse type", packet (rating + "<dc:description rdf:parseType=\"Literal\">Boat</dc:description></rdf:Description>\n") },
            { "written twice", packet (rating + "<dc:description><rdf:Alt>" + li + "</rdf:Alt></dc:description></rdf:Description>\n"
                                       "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                                       "<dc:description><rdf:Alt>" + li + "</rdf:Alt></dc:description></rdf:Description>\n") },
            { "an alternative without a language", packet (rating + "<dc:description><rdf:Alt><rdf:li>Boat</rdf:li></rdf:Alt></dc:description>"
                                                                    "</rdf:Description>\n") },
            { "markup inside a value", packet (rating + "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Bo<b/>at</rdf:li></rdf:Alt>"
                                                        "</dc:description></rdf:Description>\n") },
            { "an entity XML does not define", packet (" tiff:ImageDescription=\"&nbsp;Boat\"" + rating + "</rdf:Description>\n") },
            { "a document type", "<!DOCTYPE x [<!ENTITY b \"Boat\">]>" + packet (rating + "</rdf:Description>\n") },
            { "an undeclared prefix", packet (rating + "<zz:description>Boat</zz:description></rdf:Description>\n") },
            { "an unclosed element", packet (rating + "<dc:description><rdf:Alt>" + li + "</dc:description></rdf:Description>\n") },
            { "a typed node", packet (rating + "</rdf:Description><dc:Thing rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description>Boat</dc:description></dc:Thing>\n") },
            { "cut short", packet (rating + "<dc:description><rdf:Alt>" + li).substr (0, 400) },
            // exiv2 keys another namespace under "dc" as dc, and the toolkit
            // tells RDF's terms by their prefix.
            { "dc under another prefix", packet (rating + "<purl:description><rdf:Alt>" + li + "</rdf:Alt></purl:description></rdf:Description>\n",
                                                 " xmlns:purl=\"http://purl.org/dc/elements/1.1/\"") },
            { "another namespace under dc", packet (rating + "<dc:description>Boat</dc:description></rdf:Description>\n",
                                                    " xmlns:dc=\"http://example.com/not-dublin-core/\"") },
            { "RDF under a second prefix", packet (rating + "<dc:description><rdf:Alt xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" + li
                                                   + "</rdf:Alt></dc:description></rdf:Description>\n") },
        };

        for (const auto& [name, text] : cases)
        {
            SCOPED_TRACE (name);
            // The predicate accepts everything, so an untouched packet comes from the refusal and
            // not from a lack of matches.
            const auto edit = XmpPacketEdit::removeValues (text, captions, [] (const Value&) { return true; });
            EXPECT_FALSE (edit.understood());
            // A refusal hands back the input text, so a caller that writes edit.packet out changes
            // nothing.
            EXPECT_EQ (edit.packet, text);
            EXPECT_TRUE (edit.removed.empty());
        }
    }
}
