/*
 * Decides whether an XMP packet is plain enough to have its captions read here, and collects them
 * if it is. read() checks the raw bytes first, then has XmpXml::readDocument build an element
 * tree, and a PacketWalk descends from the root through rdf:RDF and its descriptions to the
 * properties, structures and arrays. Properties that are not captions go through the same walk,
 * because an odd form in one of them also makes the packet a case for exiv2. A form outside the
 * accepted ones ends in refuse(), whose exception unwinds to read(). Captions are appended during
 * the walk, so read() drops them again when a later part is refused.
 */
#include "XmpCaptionReader.h"
#include "XmpXml_int.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

namespace XmpCaptionReader
{
    namespace
    {
        using XmpPacketEdit::Property;
        using XmpXml::Element;
        using XmpXml::rdfUri;
        using XmpXml::xmlUri;

        using XmpXml::metaUri;
        // Already in the form normalisedLanguage gives, so it matches an "x-default" item read
        // from an rdf:Alt.
        constexpr std::string_view defaultLanguage = "x-default";

        // Throwing keeps a caller from going on past a refused form. The problem text must not be
        // empty, since Reading::vouched() takes an empty one as success.
        [[noreturn]] void refuse (const std::string& problem) { throw XmpXml::Failed { problem }; }

        // Compares ranges itself because std::isalpha depends on the locale and is undefined for
        // negative char values, which UTF-8 bytes have where char is signed.
        bool isAsciiLetter (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
        bool isAsciiDigit (char c) { return c >= '0' && c <= '9'; }

        // Narrower than XML's own rule: no colon and no letters beyond ASCII. "_a.1" passes, "1a"
        // does not. The test for an empty name has to come before name[0] is read.
        bool isAsciiName (std::string_view name)
        {
            return ! name.empty() && (isAsciiLetter (name[0]) || name[0] == '_')
                && std::all_of (name.begin(), name.end(), [] (char c)
                                { return isAsciiLetter (c) || isAsciiDigit (c) || c == '_' || c == '-' || c == '.'; });
        }

        /** The code point of the UTF-8 sequence at i, moving i past it; none
            where the bytes are not UTF-8 or name no XML character. */
        std::optional<unsigned long> nextCodePoint (std::string_view text, size_t& i)
        {
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // would pass for ASCII in the comparisons below.
            const auto lead = (unsigned char) text[i];
            size_t length = 1;
            unsigned long codePoint = lead;

            // 0xc0 and 0xc1 could only start overlong forms of ASCII, and leads above 0xf4 would
            // pass 0x10ffff, so they fall to the last branch together with stray continuation
            // bytes. Below 0x80, length 1 and the byte itself stand.
            if (lead >= 0xc2 && lead <= 0xdf)      { length = 2; codePoint = lead & 0x1fu; }
            else if (lead >= 0xe0 && lead <= 0xef) { length = 3; codePoint = lead & 0x0fu; }
            else if (lead >= 0xf0 && lead <= 0xf4) { length = 4; codePoint = lead & 0x07u; }
            else if (lead >= 0x80)                 return std::nullopt;

            // Callers pass an i below text.size(), so the subtraction cannot wrap. A sequence cut
            // off by the end of the text is refused here, before text[i + k] is read.
            if (text.size() - i < length)
                return std::nullopt;

            for (size_t k = 1; k < length; ++k)
            {
                const auto next = (unsigned char) text[i + k];

                if ((next & 0xc0) != 0x80)
                    return std::nullopt;

                // Each continuation byte adds six bits: c3 a9 gives 0x03, then 0x03 << 6 | 0x29 =
                // 0xe9.
                codePoint = (codePoint << 6) | (next & 0x3fu);
            }

            // A longer form than needed is not UTF-8: e0 80 af would decode to 0x2f, a slash.
            // Two-byte forms need no test, as the lead range already starts at 0xc2.
            const auto overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);

            if (overlong || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff) || codePoint == 0xfffe || codePoint == 0xffff)
                return std::nullopt;

            // Moves on success alone; after a failure i still stands at the offending sequence.
            i += length;
            return codePoint;
        }

        /** What the toolkit does to the bytes before its XML parser sees them
            (it takes bytes that are not UTF-8 as Windows-1252, and a character
            reference to a control character as a space) never happens here. */
        void checkBytes (std::string_view packet)
        {
            // Needs its own test, since the mark is valid UTF-8 for U+FEFF and would pass the loop
            // below.
            if (packet.substr (0, 3) == "\xef\xbb\xbf")
                refuse ("a byte-order mark");

            // No increment here: nextCodePoint moves i by at least one byte, or the packet is
            // refused.
            for (size_t i = 0; i < packet.size();)
            {
                const auto codePoint = nextCodePoint (packet, i);

                if (! codePoint)
                    refuse ("bytes that are not UTF-8");

                // The toolkit makes DEL a space.
                if ((*codePoint < 0x20 && *codePoint != '\t' && *codePoint != '\n' && *codePoint != '\r') || *codePoint == 0x7f)
                    refuse ("a control character");
            }

            // A search of the raw bytes is enough, because well-formed XML has no literal "<" in
            // text or attribute values. It covers "<!--", "<![CDATA[" and "<!DOCTYPE" at once.
            if (packet.find ("<!") != std::string_view::npos)
                refuse ("a declaration, comment or CDATA section");

            // The space belongs to the comparison, so a target that merely begins with "xpacket"
            // is refused, and so is an "<?xml" declaration.
            for (auto at = packet.find ("<?"); at != std::string_view::npos; at = packet.find ("<?", at + 2))
                if (packet.substr (at, 10) != "<?xpacket ")
                    refuse ("a processing instruction");

            // Runs on the packet before it is parsed, while the references still stand as written;
            // in the tree it could no longer be told how many digits one had.
            for (auto at = packet.find ("&#"); at != std::string_view::npos; at = packet.find ("&#", at + 2))
            {
                const auto hex = at + 2 < packet.size() && packet[at + 2] == 'x';
                // Stays 0 when no digit follows, as in "&#;" or "&#X41;" (XML knows a small x
                // alone), and 0 is then refused as a control character.
                unsigned long value = 0;
                size_t digits = 0;

                // Stopping once value reaches 0x110000 keeps a long run of digits from overflowing
                // it: the largest value a step can give is 0x10ffff * 16 + 15.
                for (auto i = at + (hex ? 3 : 2); i < packet.size() && packet[i] != ';' && value < 0x110000; ++i)
                {
                    const auto c = packet[i];
                    const auto digit = isAsciiDigit (c) ? c - '0'
                                     : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;

                    if (digit < 0)
                        break; // the XML reader refuses it

                    value = value * (hex ? 16 : 10) + (unsigned long) digit;
                    // Leading zeros count too: "&#xE9;" has two digits and is refused below, while
                    // "&#x00E9;" has four and passes, as does the decimal "&#233;".
                    ++digits;
                }

                // These three are exempt from both tests below, so "&#xA;" passes although it is
                // short and below 0x20.
                const auto isLineOrTab = value == '\t' || value == '\n' || value == '\r';

                if ((value < 0x20 && ! isLineOrTab) || value == 0x7f || value == 0xfffe || value == 0xffff)
                    refuse ("a character reference to a control character");

                // The toolkit takes "&#xNN;" of one or two hex digits for a
                // control character and makes it a space, "&#xE9;" too.
                if (hex && digits <= 2 && ! isLineOrTab)
                    refuse ("a short hex character reference");
            }
        }

        /** exiv2 names a namespace by its URI with a slash added where it
            ends in neither '/' nor '#'. */
        std::string asExiv2Names (std::string_view uri)
        {
            std::string named (uri);

            // The test for empty guards back(), which needs at least one character.
            if (! named.empty() && named.back() != '/' && named.back() != '#')
                named += '/';

            return named;
        }

        // Also what turns away rdf: and xml: names standing where a property is expected, such as
        // an rdf:li directly in a description.
        void checkPropertyNamespace (const std::string& uri)
        {
            if (uri.empty() || uri == rdfUri || uri == xmlUri || uri == metaUri)
                refuse ("a property outside a namespace of its own");

            // exiv2 would take such a property for a caption, while captionOf compares the exact
            // URI and would pass it over, so the reading would lack a caption without saying so.
            for (const auto caption : { XmpPacketEdit::dcDescription, XmpPacketEdit::tiffImageDescription })
                if (uri != caption.namespaceUri && asExiv2Names (uri) == caption.namespaceUri)
                    refuse ("a caption namespace without its closing slash");
        }

        /** exiv2 reads "type=Alt" and the like in a text as its type, and
            throws on a type it does not know. */
        void checkValue (std::string_view text)
        {
            // Looks at the start alone: "a type=Alt" passes. Fields, array items and URIs go
            // through this too, not just captions.
            if (text.substr (0, 5) == "type=")
                refuse ("a text exiv2 reads as a type");
        }

        bool isArray (const Element& element)
        {
            return element.uri == rdfUri && (element.name == "Bag" || element.name == "Seq" || element.name == "Alt");
        }

        // The result points into the item's own attributes, so it holds as long as the tree does.
        // Null when the item has no xml:lang.
        const XmpXml::Attribute* languageOf (const Element& item)
        {
            for (const auto& attribute : item.attributes)
                if (attribute.uri == xmlUri && attribute.name == "lang")
                    return &attribute;

            return nullptr;
        }

        /** rdf:parseType="Resource": the element's children are the fields. */
        bool isStructureOfResource (const Element& element)
        {
            // A second attribute beside rdf:parseType makes this false, and the callers then
            // refuse the element.
            return element.attributes.size() == 1 && element.attributes[0].uri == rdfUri
                && element.attributes[0].name == "parseType" && element.attributes[0].value == "Resource";
        }

        /** An empty element whose attributes are all properties: they are
            the fields of a structure. */
        bool isEmptyStructure (const Element& element)
        {
            // Without attributes an empty element is an empty text, not a structure. Blanks
            // between the tags also rule this form out, since text has to be empty.
            return ! element.attributes.empty() && element.children.empty() && element.text.empty()
                && std::none_of (element.attributes.begin(), element.attributes.end(),
                                 [] (const XmpXml::Attribute& a) { return a.uri == rdfUri || a.uri == xmlUri; });
        }

        /** rdf:resource on an empty element: a URI as the value. */
        bool isResourceReference (const Element& element)
        {
            return element.attributes.size() == 1 && element.attributes[0].uri == rdfUri && element.attributes[0].name == "resource"
                && element.children.empty() && element.text.empty();
        }

        // True for an empty text as well, so callers test for that first: an empty caption is
        // accepted, one of blanks is not.
        bool isBlankText (std::string_view text)
        {
            return std::all_of (text.begin(), text.end(), XmpXml::isBlank);
        }

        // Walks one packet. The rdf:about and the top-level names gather over all its
        // descriptions, so another packet needs a new object. Fields, arrays and nested
        // descriptions call back into one another, so the recursion goes as deep as the packet
        // nests.
        class PacketWalk
        {
        public:
            explicit PacketWalk (Reading& r) : reading (r) {}

            void walkDocument (const Element& root)
            {
                // The wrapper is optional; a root that is neither x:xmpmeta nor rdf:RDF is refused
                // in walkRdf.
                if (! root.is (metaUri, "xmpmeta"))
                    return walkRdf (root);

                checkNames (root);

                // Attributes in the wrapper's own namespace, such as x:xmptk, are accepted and
                // ignored.
                for (const auto& attribute : root.attributes)
                    if (attribute.uri != metaUri)
                        refuse ("an unusual x:xmpmeta");

                if (root.children.size() != 1 || root.hasNonBlankText || root.textHasMarkup)
                    refuse ("an unusual x:xmpmeta");

                walkRdf (root.children[0]);
            }

        private:
            Reading& reading;
            std::optional<std::string> about;
            // Shared by all top-level descriptions, so a property split over two of them counts as
            // written twice. Structures keep sets of their own.
            std::set<std::pair<std::string, std::string>> topLevel;

            /** Names as the toolkit registers them (the prefixes themselves
                are checked by XmpXml::readDocument). */
            static void checkNames (const Element& element)
            {
                // Looks at this element alone, not at its children, so the walk has to call it for
                // each element it enters.
                if (! isAsciiName (element.name))
                    refuse ("a name that is not plain ASCII");

                for (const auto& attribute : element.attributes)
                    if (! isAsciiName (attribute.name))
                        refuse ("a name that is not plain ASCII");

                // An empty prefix fails isAsciiName. Prefixes starting with "xml" are reserved by
                // XML; "xmp" is not caught, as its third letter differs.
                for (const auto& [prefix, uri] : element.declarations)
                    if (! isAsciiName (prefix) || std::string_view (prefix).substr (0, 3) == "xml" || uri.empty())
                        refuse ("an unusual namespace declaration");
            }

            // Goes by URI and local name, not by prefix. Callers must also check that the property
            // is at the top level.
            static std::optional<Property> captionOf (const std::string& uri, const std::string& name)
            {
                for (const auto caption : { XmpPacketEdit::dcDescription, XmpPacketEdit::tiffImageDescription })
                    if (uri == caption.namespaceUri && name == caption.name)
                        return caption;

                return std::nullopt;
            }

            // Attributes and elements share the set, so a property given once as each is refused
            // as well.
            static void noteOnce (std::set<std::pair<std::string, std::string>>& seen, const std::string& uri, const std::string& name)
            {
                if (! seen.emplace (uri, name).second)
                    refuse ("a property written twice");
            }

            /** A caption given as text: the toolkit makes a dc:description
                its "x-default" alternative. */
            void addText (const Property& caption, const std::string& text)
            {
                if (! text.empty() && isBlankText (text))
                    refuse ("a caption of blanks alone");

                // tiff:ImageDescription given as text gets an empty language, which sets it apart
                // from an alternative.
                reading.values.push_back ({ caption, caption == XmpPacketEdit::dcDescription ? std::string (defaultLanguage) : std::string(), text });
            }

            // An rdf:RDF without children passes: the reading is then vouched for and has no
            // captions.
            void walkRdf (const Element& rdf)
            {
                checkNames (rdf);

                if (! rdf.is (rdfUri, "RDF") || ! rdf.attributes.empty() || rdf.hasNonBlankText || rdf.textHasMarkup)
                    refuse ("no plain rdf:RDF");

                for (const auto& description : rdf.children)
                    walkTopDescription (description);
            }

            // Takes attributes before child elements, which keeps the captions in packet order.
            void walkTopDescription (const Element& description)
            {
                checkNames (description);

                if (! description.is (rdfUri, "Description") || description.hasNonBlankText || description.textHasMarkup)
                    refuse ("a typed node or text in rdf:RDF");

                std::optional<std::string> itsAbout;

                for (const auto& attribute : description.attributes)
                {
                    if (attribute.uri == rdfUri && attribute.name == "about")
                    {
                        itsAbout = attribute.value;
                        continue;
                    }

                    // With rdf:about taken out above, any other rdf: or xml: attribute is refused
                    // by the namespace check in this call.
                    walkPropertyAttribute (attribute, topLevel, true);
                }

                // The toolkit names the tree by the first rdf:about that is
                // not empty, and throws on a different one later.
                if (itsAbout && ! itsAbout->empty())
                {
                    if (about && *about != *itsAbout)
                        refuse ("rdf:Description elements about different things");

                    about = itsAbout;
                }

                for (const auto& property : description.children)
                    walkPropertyElement (property, topLevel, true);
            }

            void walkPropertyAttribute (const XmpXml::Attribute& attribute, std::set<std::pair<std::string, std::string>>& seen, bool isTopLevel)
            {
                checkPropertyNamespace (attribute.uri);
                noteOnce (seen, attribute.uri, attribute.name);
                checkValue (attribute.value);

                // A dc:description inside a structure is an ordinary field, so it is checked but
                // not recorded.
                if (const auto caption = captionOf (attribute.uri, attribute.name); caption && isTopLevel)
                    addText (*caption, attribute.value);
            }

            /** The fields of a structure: a nested rdf:Description's
                attributes and children, or a property's children. */
            void walkFields (const Element& holder, bool attributesAreFields)
            {
                if (holder.hasNonBlankText || holder.textHasMarkup)
                    refuse ("text beside a structure's fields");

                // A new set for each structure: the same field name may occur in another structure
                // or at the top level.
                std::set<std::pair<std::string, std::string>> fields;

                // False for rdf:parseType="Resource", whose single attribute marks the form and
                // would be refused if taken as a property.
                if (attributesAreFields)
                    for (const auto& attribute : holder.attributes)
                        walkPropertyAttribute (attribute, fields, false);

                for (const auto& field : holder.children)
                    walkPropertyElement (field, fields, false);
            }

            void walkNestedDescription (const Element& description)
            {
                checkNames (description);

                // Unlike in a top-level description, rdf:about is refused here too.
                for (const auto& attribute : description.attributes)
                    if (attribute.uri == rdfUri || attribute.uri == xmlUri)
                        refuse ("an unusual nested rdf:Description");

                walkFields (description, true);
            }

            // Tries the forms marked by attributes first, since an attribute that none of them
            // accounts for is refused after them. What is left is plain text or a single child
            // node.
            void walkPropertyElement (const Element& property, std::set<std::pair<std::string, std::string>>& seen, bool isTopLevel)
            {
                checkNames (property);
                checkPropertyNamespace (property.uri);
                noteOnce (seen, property.uri, property.name);

                if (property.textHasMarkup)
                    refuse ("markup inside a property");

                // When this is set, the three short forms below are passed over and their
                // attributes lead to a refusal, because a caption may be text or an array alone.
                const auto caption = isTopLevel ? captionOf (property.uri, property.name) : std::nullopt;

                if (isStructureOfResource (property) && ! caption)
                    return walkFields (property, false);

                if (isEmptyStructure (property) && ! caption)
                    return walkFields (property, true);

                if (isResourceReference (property) && ! caption)
                    return checkValue (property.attributes[0].value);

                // This includes xml:lang on the property itself, which is accepted on the items of
                // an rdf:Alt alone.
                if (! property.attributes.empty())
                    refuse ("an unusual RDF form of a property");

                if (property.children.empty())
                {
                    checkValue (property.text);

                    if (caption)
                        addText (*caption, property.text);

                    return;
                }

                // Blanks around the node, such as indentation, are allowed.
                if (property.children.size() != 1 || property.hasNonBlankText)
                    refuse ("a property holding more than one node");

                const auto& node = property.children[0];

                if (isArray (node))
                    return walkArray (node, caption);

                if (node.is (rdfUri, "Description") && ! caption)
                    return walkNestedDescription (node);

                // A caption holding a nested rdf:Description ends here as well, having been kept
                // out of the branch above.
                refuse (caption ? "a caption in an unusual form" : "a property holding an unusual node");
            }

            // Checks the whole array before recording captions, because whether the languages are
            // complete is known only after the last item.
            void walkArray (const Element& array, const std::optional<Property>& caption)
            {
                checkNames (array);

                if (! array.attributes.empty() || array.hasNonBlankText || array.textHasMarkup)
                    refuse ("an unusual array");

                const auto isAlternative = array.name == "Alt";
                size_t withLanguage = 0;
                // Holds normalised tags, so "en-us" and "EN-US" count as the same language.
                std::set<std::string> languages;

                for (const auto& item : array.children)
                {
                    checkNames (item);

                    if (! item.is (rdfUri, "li") || item.textHasMarkup)
                        refuse ("an unusual array item");

                    const auto* language = languageOf (item);

                    if (language != nullptr && ! isAlternative)
                        refuse ("an array item with a qualifier");

                    if (language != nullptr)
                    {
                        ++withLanguage;

                        // The one attribute allowed is the xml:lang just found.
                        if (item.attributes.size() != 1 || ! item.children.empty())
                            refuse ("a language alternative that is not text");

                        const auto& tag = language->value;

                        if (tag.empty() || ! std::all_of (tag.begin(), tag.end(), [] (char c) { return isAsciiLetter (c) || isAsciiDigit (c) || c == '-'; }))
                            refuse ("an unusual language");

                        if (! languages.insert (normalisedLanguage (tag)).second)
                            refuse ("a language given twice");

                        checkValue (item.text);
                        continue;
                    }

                    // A caption item that is text without a language gets through here; the counts
                    // after the loop then turn it down.
                    walkItem (item, caption.has_value());
                }

                // Either none or all: three items with two languages are refused, while an empty
                // array passes with 0 of 0.
                if (withLanguage != 0 && withLanguage != array.children.size())
                    refuse ("an rdf:Alt with and without languages");

                if (! caption)
                    return;

                // Together with the count above, this leaves a caption array in which each item
                // has a language, so languageOf cannot return null in the loop below.
                if (! isAlternative || array.children.empty() || withLanguage == 0)
                    refuse ("a caption that is not a language alternative");

                for (const auto& item : array.children)
                {
                    if (! item.text.empty() && isBlankText (item.text))
                        refuse ("a caption of blanks alone");

                    reading.values.push_back ({ *caption, normalisedLanguage (languageOf (item)->value), item.text });
                }
            }

            // Takes the forms a property may have, except rdf:resource, which is refused on an
            // item.
            void walkItem (const Element& item, bool isCaption)
            {
                if (item.attributes.empty() && item.children.empty())
                    return checkValue (item.text);

                if (isCaption)
                    refuse ("a caption that is not text");

                if (isStructureOfResource (item))
                    return walkFields (item, false);

                if (isEmptyStructure (item))
                    return walkFields (item, true);

                if (item.attributes.empty() && item.children.size() == 1 && ! item.hasNonBlankText)
                {
                    const auto& node = item.children[0];

                    // Passed on without a caption: an array inside an item holds ordinary values.
                    if (isArray (node))
                        return walkArray (node, std::nullopt);

                    if (node.is (rdfUri, "Description"))
                        return walkNestedDescription (node);
                }

                refuse ("an unusual array item");
            }
        };
    }

    // Subtags count from 0, and just number 1 can become upper case: "EN-us-POSIX" gives
    // "en-US-posix", and "zh-hant-tw" stays as it is because "hant" has four letters and "tw" is
    // number 2.
    std::string normalisedLanguage (std::string_view language)
    {
        std::string normalised;
        size_t subtag = 0, start = 0;

        const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c + 0x20) : c; };
        const auto upper = [] (char c) { return c >= 'a' && c <= 'z' ? (char) (c - 0x20) : c; };

        // Runs one step past the end so that the last subtag is handled like those before a
        // hyphen. For "en-us", i = 2 adds "en-" and i = 5 adds "US".
        for (size_t i = 0; i <= language.size(); ++i)
        {
            if (i < language.size() && language[i] != '-')
                continue;

            const auto part = language.substr (start, i - start);

            for (const auto c : part)
                normalised += subtag == 1 && part.size() == 2 ? upper (c) : lower (c);

            // Hyphens are put back as found, so "en-" stays "en-".
            if (i < language.size())
                normalised += '-';

            ++subtag;
            start = i + 1;
        }

        return normalised;
    }

    // Refusals come back in Reading::problem; other exceptions, such as a failed allocation, reach
    // the caller.
    Reading read (std::string_view packet)
    {
        Reading reading;

        try
        {
            // Has to come before parsing, since the parsed tree no longer shows declarations or
            // how characters were written.
            checkBytes (packet);
            PacketWalk (reading).walkDocument (XmpXml::readDocument (packet));
        }
        catch (const XmpXml::Failed& failed)
        {
            // Captions found before the refusal must not stay beside a problem, as exiv2 may read
            // the packet differently.
            reading.values.clear();
            reading.problem = failed.problem;
        }

        return reading;
    }
}
