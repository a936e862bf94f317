/*
 * Blanks chosen property values in an XMP packet without changing its length. removeValues has
 * Reader parse the packet into a tree of Elements that remember their byte spans, Finder pick the
 * wanted properties out of that tree, and the caller's shouldGo decide on each value before
 * anything is written. The chosen spans are then overwritten with spaces. A refusal by Reader or
 * Finder is thrown as Failed and comes back as the edit's problem, with the packet unchanged.
 */
#include "XmpPacketEdit.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace XmpPacketEdit
{
    namespace
    {
        constexpr std::string_view rdfUri = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
        constexpr std::string_view xmlUri = "http://www.w3.org/XML/1998/namespace";
        constexpr std::string_view xmlnsUri = "http://www.w3.org/2000/xmlns/";

        /** A packet nested deeper than this is not a plain one. */
        constexpr int deepestElement = 256;

        // Carries a refusal out of the recursion of Reader and Finder to removeValues, which
        // catches it and turns the text into the edit's problem.
        struct Failed
        {
            std::string problem;
        };

        // The span runs from the name's first character to just past the closing quote. Blanking
        // it leaves only blanks between the neighbouring parts of the start tag, so the tag stays
        // well-formed.
        struct Attribute
        {
            std::string uri, name, value; ///< value decoded and normalised as XML does
            size_t begin = 0, end = 0;    ///< the raw `name="value"` in the packet
        };

        // Holds copies of its strings, so a tree outlives the Reader that built it. The spans are
        // offsets into the packet and mean nothing without it.
        struct Element
        {
            std::string uri, name;
            size_t begin = 0, end = 0; ///< from its '<' to just past its end tag
            std::vector<Attribute> attributes; ///< without the namespace declarations
            std::vector<Element> children;
            std::string text;           ///< its own character data, decoded (CDATA included)
            bool textHasMarkup = false; ///< a comment or processing instruction sits in its content
            bool hasNonBlankText = false;

            bool is (std::string_view u, std::string_view n) const { return uri == u && name == n; }
        };

        bool isBlank (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

        // Defined by what ends a name, so the bytes of multi-byte characters pass without being
        // decoded. The colon passes too, because resolve splits the name at it later.
        bool isNameChar (char c)
        {
            return ! isBlank (c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' && c != '&'
                && c != '?' && c != '!' && c != '\0';
        }

        // The caller has to rule out surrogates and values above 0x10ffff, as readReference does.
        // U+20AC takes the three-byte branch: 0xe0 | 2, 0x80 | 2 and 0x80 | 0x2c give the bytes e2
        // 82 ac.
        void appendUtf8 (std::string& out, unsigned long codePoint)
        {
            if (codePoint < 0x80)
            {
                out += (char) codePoint;
            }
            else if (codePoint < 0x800)
            {
                out += (char) (0xc0 | (codePoint >> 6));
                out += (char) (0x80 | (codePoint & 0x3f));
            }
            else if (codePoint < 0x10000)
            {
                out += (char) (0xe0 | (codePoint >> 12));
                out += (char) (0x80 | ((codePoint >> 6) & 0x3f));
                out += (char) (0x80 | (codePoint & 0x3f));
            }
            else
            {
                out += (char) (0xf0 | (codePoint >> 18));
                out += (char) (0x80 | ((codePoint >> 12) & 0x3f));
                out += (char) (0x80 | ((codePoint >> 6) & 0x3f));
                out += (char) (0x80 | (codePoint & 0x3f));
            }
        }

        /** A strict reader of the XML an XMP packet is: well-formed, no
            document type (which could define entities), namespaces resolved. */
        class Reader
        {
        public:
            explicit Reader (std::string_view packetText) : text (packetText) {}

            /** The document's root element. */
            Element readDocument()
            {
                skipMisc();

                if (! startsWith ("<") || startsWith ("</"))
                    fail ("no root element");

                auto root = readElement (0);
                skipMisc();

                // The trailing xpacket padding is blanks; the packet may be
                // followed by NULs where a file keeps slack.
                while (pos < text.size() && text[pos] == '\0')
                    ++pos;

                if (pos != text.size())
                    fail ("something follows the root element");

                return root;
            }

        private:
            std::string_view text;
            size_t pos = 0;
            // Serves as a stack: readElement pushes an element's declarations and cuts the list
            // back when the element ends. The same prefix can be in it more than once.
            std::vector<std::pair<std::string, std::string>> namespaces; ///< (prefix, URI), innermost last

            [[noreturn]] static void fail (const std::string& problem) { throw Failed { problem }; }

            // With pos at the end, substr gives an empty view and no mark matches. pos must not go
            // beyond the end, where substr would throw.
            bool startsWith (std::string_view s) const { return text.substr (pos, s.size()) == s; }

            void expect (std::string_view s)
            {
                if (! startsWith (s))
                    fail ("malformed XML");

                pos += s.size();
            }

            void skipBlanks()
            {
                while (pos < text.size() && isBlank (text[pos]))
                    ++pos;
            }

            void skipPast (std::string_view terminator)
            {
                const auto found = text.find (terminator, pos);

                if (found == std::string_view::npos)
                    fail ("unterminated markup");

                pos = found + terminator.size();
            }

            /** Blanks, comments and processing instructions outside the root. */
            void skipMisc()
            {
                // The three bytes are UTF-8's byte order mark. isBlank does not know them, so they
                // would otherwise be taken for the start of the content.
                if (startsWith ("\xef\xbb\xbf"))
                    pos += 3;

                for (;;)
                {
                    skipBlanks();

                    // The XML declaration and the xpacket wrapper both have the form of processing
                    // instructions and are skipped here unread.
                    if (startsWith ("<?"))
                        skipPast ("?>");
                    else if (startsWith ("<!--"))
                        skipPast ("-->");
                    else if (startsWith ("<!"))
                        fail ("a document type declaration");
                    else
                        return;
                }
            }

            std::string readName()
            {
                const auto start = pos;

                while (pos < text.size() && isNameChar (text[pos]))
                    ++pos;

                if (pos == start)
                    fail ("malformed XML");

                return std::string (text.substr (start, pos - start));
            }

            /** Decodes the entity or character reference at pos ('&'). */
            void readReference (std::string& out)
            {
                const auto end = text.find (';', pos);

                // The longest form accepted below, an '&#x' with 8 digits, has 11 characters
                // before its ';', so the limit refuses none of them. A stray '&' far from the next
                // ';' fails here.
                if (end == std::string_view::npos || end - pos > 12)
                    fail ("malformed entity reference");

                const auto name = text.substr (pos + 1, end - pos - 1);
                pos = end + 1;

                // Since document types are refused, no further names can be defined, and any other
                // name is an error, not text to pass on.
                if (name == "amp") out += '&';
                else if (name == "lt") out += '<';
                else if (name == "gt") out += '>';
                else if (name == "quot") out += '"';
                else if (name == "apos") out += '\'';
                else if (name.size() > 1 && name[0] == '#')
                {
                    const auto hex = name[1] == 'x';
                    const auto digits = name.substr (hex ? 2 : 1);
                    unsigned long codePoint = 0;

                    // At most 8 digits keep codePoint within 32 bits, even for ffffffff, so it
                    // cannot wrap round into the valid range before the check below.
                    if (digits.empty() || digits.size() > 8)
                        fail ("malformed character reference");

                    for (const auto c : digits)
                    {
                        int digit = -1;

                        if (c >= '0' && c <= '9') digit = c - '0';
                        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
                        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;

                        if (digit < 0)
                            fail ("malformed character reference");

                        codePoint = codePoint * (hex ? 16 : 10) + (unsigned long) digit;
                    }

                    if (codePoint == 0 || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
                        fail ("a character reference to no character");

                    appendUtf8 (out, codePoint);
                }
                else
                {
                    fail ("an entity XML does not define");
                }
            }

            std::string readAttributeValue()
            {
                if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\''))
                    fail ("an attribute without a quoted value");

                const auto quote = text[pos++];
                std::string value;

                for (;;)
                {
                    if (pos >= text.size())
                        fail ("an unterminated attribute value");

                    const auto c = text[pos];

                    if (c == quote)
                    {
                        ++pos;
                        return value;
                    }

                    if (c == '<')
                        fail ("'<' in an attribute value");

                    // A decoded reference bypasses the blank handling below, so a line break
                    // written as &#10; stays one in the value, while a literal one becomes a
                    // space.
                    if (c == '&')
                    {
                        readReference (value);
                        continue;
                    }

                    // XML reads a literal line break or tab in an attribute
                    // as a space (a CR LF pair as one).
                    if (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')
                        ++pos;

                    // For a CR LF pair, c is still the CR while pos already stands on the LF, so
                    // the pair adds one space and both are passed.
                    value += isBlank (c) ? ' ' : c;
                    ++pos;
                }
            }

            std::string uriOf (std::string_view prefix) const
            {
                // XML binds this prefix without a declaration. onlyLanguageAttribute relies on the
                // URI given here to recognise xml:lang.
                if (prefix == "xml")
                    return std::string (xmlUri);

                // Searched from the back, so the innermost declaration of a prefix wins. If
                // nothing is found, an empty prefix means no namespace, while any other prefix is
                // refused.
                for (auto i = namespaces.rbegin(); i != namespaces.rend(); ++i)
                    if (i->first == prefix)
                        return i->second;

                if (prefix.empty())
                    return {};

                fail ("an undeclared namespace prefix");
            }

            /** (URI, local name) of a qualified name; an unprefixed
                attribute is in no namespace. */
            std::pair<std::string, std::string> resolve (const std::string& qualified, bool isAttribute) const
            {
                const auto colon = qualified.find (':');

                if (colon == std::string::npos)
                    return { isAttribute ? std::string() : uriOf (""), qualified };

                // Refuses names such as :a, a: and a:b:c, so both halves below are non-empty and
                // the second holds no colon.
                if (colon == 0 || colon + 1 == qualified.size() || qualified.find (':', colon + 1) != std::string::npos)
                    fail ("a malformed name");

                return { uriOf (std::string_view (qualified).substr (0, colon)), qualified.substr (colon + 1) };
            }

            Element readElement (int depth)
            {
                // Bounds the recursion between readElement and readContent, which would otherwise
                // use more call stack the deeper the packet is nested. refuseAnyWanted recurses
                // over the same tree and gains from the same limit.
                if (depth > deepestElement)
                    fail ("elements nested too deep");

                Element element;
                element.begin = pos;
                expect ("<");
                const auto qualifiedName = readName();

                struct RawAttribute { std::string name, value; size_t begin, end; };
                // Attributes are gathered unresolved first, because a declaration may follow the
                // names that need it: in a start tag with a:c="1" xmlns:a="u", the prefix is used
                // before it is declared.
                std::vector<RawAttribute> raw;
                bool empty = false;

                for (;;)
                {
                    const auto before = pos;
                    skipBlanks();

                    if (startsWith ("/>"))
                    {
                        pos += 2;
                        empty = true;
                        break;
                    }

                    if (startsWith (">"))
                    {
                        ++pos;
                        break;
                    }

                    // No blank was skipped and the tag did not end, as between the two attributes
                    // in a="1"b="2", where XML demands a blank.
                    if (pos == before)
                        fail ("malformed start tag");

                    RawAttribute attribute;
                    attribute.begin = pos;
                    attribute.name = readName();
                    skipBlanks();
                    expect ("=");
                    skipBlanks();
                    attribute.value = readAttributeValue();
                    attribute.end = pos;

                    // Compares the names as written. The second check, after resolving, catches
                    // a:x beside b:x where both prefixes stand for the same URI.
                    for (const auto& other : raw)
                        if (other.name == attribute.name)
                            fail ("an attribute written twice");

                    raw.push_back (std::move (attribute));
                }

                // The element's own declarations hold for its name and attributes.
                const auto scopeMark = namespaces.size();

                for (const auto& attribute : raw)
                {
                    if (attribute.name == "xmlns")
                        namespaces.emplace_back ("", attribute.value);
                    else if (attribute.name.rfind ("xmlns:", 0) == 0)
                        namespaces.emplace_back (attribute.name.substr (6), attribute.value);
                }

                std::tie (element.uri, element.name) = resolve (qualifiedName, false);

                for (auto& attribute : raw)
                {
                    if (attribute.name == "xmlns" || attribute.name.rfind ("xmlns:", 0) == 0)
                        continue;

                    auto [uri, name] = resolve (attribute.name, true);

                    if (uri == xmlnsUri)
                        continue;

                    for (const auto& other : element.attributes)
                        if (other.uri == uri && other.name == name)
                            fail ("an attribute written twice");

                    element.attributes.push_back ({ std::move (uri), std::move (name), std::move (attribute.value), attribute.begin, attribute.end });
                }

                // An element closed by '/>' has no end tag, so readContent would run on into its
                // parent's content.
                if (! empty)
                    readContent (element, qualifiedName, depth);

                // Drops this element's declarations, so that its siblings do not see them. A
                // Failed passing through skips this step, but then the whole Reader is given up.
                namespaces.resize (scopeMark);
                element.end = pos;
                return element;
            }

            // Runs until the matching end tag and calls readElement for each child. The text
            // around the children is joined into one string, while their own text stays with them.
            void readContent (Element& element, const std::string& qualifiedName, int depth)
            {
                for (;;)
                {
                    if (pos >= text.size())
                        fail ("an element without its end tag");

                    if (startsWith ("</"))
                    {
                        pos += 2;

                        // Compared as written, prefix included, and not by URI: XML wants the end
                        // tag to repeat the start tag's name exactly.
                        if (readName() != qualifiedName)
                            fail ("mismatched end tag");

                        skipBlanks();
                        expect (">");
                        return;
                    }

                    // Longer marks are tested before the shorter ones they begin with. If '<!'
                    // came first, a CDATA section or comment would be refused as a declaration.
                    if (startsWith ("<![CDATA["))
                    {
                        pos += 9;
                        const auto end = text.find ("]]>", pos);

                        if (end == std::string_view::npos)
                            fail ("unterminated CDATA section");

                        appendText (element, text.substr (pos, end - pos));
                        pos = end + 3;
                    }
                    else if (startsWith ("<!--"))
                    {
                        skipPast ("-->");
                        element.textHasMarkup = true;
                    }
                    else if (startsWith ("<?"))
                    {
                        skipPast ("?>");
                        element.textHasMarkup = true;
                    }
                    else if (startsWith ("<!"))
                    {
                        fail ("a declaration inside an element");
                    }
                    else if (startsWith ("<"))
                    {
                        element.children.push_back (readElement (depth + 1));
                    }
                    else if (text[pos] == '&')
                    {
                        std::string decoded;
                        readReference (decoded);
                        appendText (element, decoded);
                    }
                    else
                    {
                        // find_first_of gives npos when no mark follows, and min turns that into
                        // the packet's end. The run holds at least one character, because '<' and
                        // '&' were dealt with above, so the loop always moves on.
                        const auto end = std::min (text.find_first_of ("<&", pos), text.size());
                        std::string run;

                        // XML reads a CR LF pair, or a lone CR, as one LF.
                        for (auto i = pos; i < end; ++i)
                        {
                            if (text[i] == '\r')
                            {
                                run += '\n';

                                if (i + 1 < end && text[i + 1] == '\n')
                                    ++i;
                            }
                            else
                            {
                                run += text[i];
                            }
                        }

                        // Looks at the raw text, so ']]' followed by the reference &gt; passes, as
                        // XML allows.
                        if (text.substr (pos, end - pos).find (']') != std::string_view::npos
                            && text.substr (pos, end - pos).find ("]]>") != std::string_view::npos)
                            fail ("']]>' in character data");

                        appendText (element, run);
                        pos = end;
                    }
                }
            }

            static void appendText (Element& element, std::string_view run)
            {
                element.text += run;

                // Works on decoded text and only sets the flag, never clears it. Line breaks and
                // indentation between child elements leave it false; a single other character is
                // enough to set it.
                if (std::any_of (run.begin(), run.end(), [] (char c) { return ! isBlank (c); }))
                    element.hasNonBlankText = true;
            }
        };

        //======================================================================
        /** A value found, and the span that goes when it goes. */
        struct Found
        {
            Value value;
            size_t begin = 0, end = 0;
            size_t propertyIndex = 0; ///< into the properties found, for "all alternatives went"
        };

        struct FoundProperty
        {
            size_t begin = 0, end = 0; ///< the whole property
            // How many values were found in the property; removeValues compares it with the number
            // that go.
            size_t values = 0;
        };

        // Walks the parsed tree and fills values and found together. Each value refers to its
        // property by index, since a pointer into found could dangle when that vector grows.
        class Finder
        {
        public:
            explicit Finder (const std::vector<Property>& wanted) : properties (wanted) {}

            std::vector<Found> values;
            std::vector<FoundProperty> found;

            void searchDocument (const Element& root)
            {
                if (root.is (rdfUri, "RDF"))
                    return searchRdf (root);

                // x:xmpmeta (or another wrapper) holds rdf:RDF.
                bool sawRdf = false;

                for (const auto& child : root.children)
                {
                    if (child.is (rdfUri, "RDF"))
                    {
                        searchRdf (child);
                        sawRdf = true;
                    }
                    else
                    {
                        refuseAnyWanted (child);
                    }
                }

                // Without an rdf:RDF directly below the root, nothing was searched. A wanted name
                // anywhere in the tree is then refused; if there is none, the result is simply
                // empty.
                if (! sawRdf)
                    refuseAnyWanted (root);
            }

        private:
            const std::vector<Property>& properties;
            std::vector<Property> seen;

            std::optional<Property> wantedOf (const std::string& uri, const std::string& name) const
            {
                for (const auto& property : properties)
                    if (property.namespaceUri == uri && property.name == name)
                        return property;

                return std::nullopt;
            }

            [[noreturn]] static void fail (const std::string& problem) { throw Failed { problem }; }

            // Covers attribute and element forms alike and holds across descriptions, since seen
            // is not reset between them.
            void noteProperty (const Property& property)
            {
                if (std::find (seen.begin(), seen.end(), property) != seen.end())
                    fail ("a property written twice");

                seen.push_back (property);
            }

            /** Where an asked-for property sits where this editor does not
                look, nobody can say what removing the others would mean. */
            void refuseAnyWanted (const Element& element) const
            {
                if (wantedOf (element.uri, element.name))
                    fail ("the property in an unusual place");

                for (const auto& attribute : element.attributes)
                    if (wantedOf (attribute.uri, attribute.name))
                        fail ("the property in an unusual place");

                for (const auto& child : element.children)
                    refuseAnyWanted (child);
            }

            void searchRdf (const Element& rdf)
            {
                for (const auto& node : rdf.children)
                {
                    if (node.is (rdfUri, "Description"))
                        searchDescription (node);
                    else
                        refuseAnyWanted (node); // a typed node
                }
            }

            // A property may be written as an attribute of rdf:Description or as a child element.
            // An attribute carries one plain value, so the span of the property and the span of
            // its value are the same.
            void searchDescription (const Element& description)
            {
                for (const auto& attribute : description.attributes)
                {
                    if (const auto property = wantedOf (attribute.uri, attribute.name))
                    {
                        noteProperty (*property);
                        found.push_back ({ attribute.begin, attribute.end, 1 });
                        // found.size() - 1 is the entry pushed just above, so the two pushes must
                        // stay in this order.
                        values.push_back ({ { *property, {}, attribute.value }, attribute.begin, attribute.end, found.size() - 1 });
                    }
                }

                for (const auto& child : description.children)
                {
                    if (const auto property = wantedOf (child.uri, child.name))
                        searchProperty (*property, child);
                }
            }

            static bool onlyLanguageAttribute (const Element& element)
            {
                return element.attributes.size() == 1 && element.attributes[0].uri == xmlUri && element.attributes[0].name == "lang";
            }

            void searchProperty (const Property& property, const Element& element)
            {
                noteProperty (property);

                // xml:lang on the property itself is allowed; rdf:parseType,
                // rdf:resource and qualifiers are not plain values.
                if (! (element.attributes.empty() || onlyLanguageAttribute (element)) || element.textHasMarkup)
                    fail ("an unusual RDF form of the property");

                // The value count starts at 0 and is set or raised below. back() and index keep
                // meaning this entry, because nothing else is pushed to found before the method
                // returns.
                found.push_back ({ element.begin, element.end, 0 });
                const auto index = found.size() - 1;

                // A property without child elements is one plain value, even with empty text. Its
                // language is left empty, also where the property carries an xml:lang.
                if (element.children.empty())
                {
                    found.back().values = 1;
                    values.push_back ({ { property, {}, element.text }, element.begin, element.end, index });
                    return;
                }

                // rdf:Bag and rdf:Seq fail here too, as does text beside the rdf:Alt. Blanks
                // around it are accepted.
                if (element.children.size() != 1 || element.hasNonBlankText || ! element.children[0].is (rdfUri, "Alt"))
                    fail ("the property is not a language alternative");

                const auto& alternatives = element.children[0];

                if (! alternatives.attributes.empty() || alternatives.hasNonBlankText || alternatives.textHasMarkup)
                    fail ("an unusual rdf:Alt");

                for (const auto& item : alternatives.children)
                {
                    if (! item.is (rdfUri, "li") || ! onlyLanguageAttribute (item) || ! item.children.empty() || item.textHasMarkup)
                        fail ("an unusual language alternative");

                    // An rdf:Alt without items leaves the count at 0 and adds no value, so
                    // removeValues has nothing to ask about and does not blank it.
                    ++found.back().values;
                    values.push_back ({ { property, item.attributes[0].value, item.text }, item.begin, item.end, index });
                }
            }
        };
    }

    Edit removeValues (std::string_view packet, const std::vector<Property>& properties, const ShouldGo& shouldGo)
    {
        Edit edit;
        edit.packet = std::string (packet);

        // Declared outside the try block because its results are needed afterwards. They hold
        // copies of the text and so do not depend on the tree, which is gone once the search is
        // done.
        Finder finder (properties);

        try
        {
            finder.searchDocument (Reader (packet).readDocument());
        }
        catch (const Failed& failed)
        {
            // The finder may already hold values from before the refusal. They are dropped, and
            // shouldGo is not asked about them.
            edit.problem = failed.problem;
            return edit;
        }

        // All decisions are made before the first change, because whether a property goes as a
        // whole depends on all its values. going counts, for each property, the values that go.
        std::vector<size_t> going (finder.found.size());
        std::vector<bool> goes (finder.values.size());

        for (size_t i = 0; i < finder.values.size(); ++i)
            if ((goes[i] = shouldGo (finder.values[i].value)))
                ++going[finder.values[i].propertyIndex];

        // Each span was measured in the packet as given. Erasing bytes would shift everything
        // behind them, and the spans still to come would hit the wrong text.
        const auto blank = [&edit] (size_t begin, size_t end) { std::fill (edit.packet.begin() + (long) begin, edit.packet.begin() + (long) end, ' '); };

        for (size_t i = 0; i < finder.values.size(); ++i)
        {
            if (! goes[i])
                continue;

            const auto& value = finder.values[i];
            // With three alternatives of which two go, 2 differs from 3 and just those two items
            // are blanked. With all three going, the whole property is blanked three times, which
            // changes nothing after the first.
            const auto& property = finder.found[value.propertyIndex];

            // A property left without any alternative goes as a whole.
            if (going[value.propertyIndex] == property.values)
                blank (property.begin, property.end);
            else
                blank (value.begin, value.end);

            edit.removed.push_back (value.value);
        }

        return edit;
    }
}
