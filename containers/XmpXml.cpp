/*
 * Parses a packet's text into a tree of elements that carry their byte offsets, then checks how
 * the tree uses prefixes. Reader works by recursive descent over a single cursor, pos: readElement
 * takes a start tag and resolves its names, and readContent collects text and calls readElement
 * again for each child. The namespaces in scope form a stack that an element extends after its
 * start tag and cuts back before it returns. Anything the reader does not take throws Failed,
 * which ends the parse without a partial result. PrefixCheck runs last, over the finished tree,
 * because its rules span the whole packet.
 */
#include "XmpXml_int.h"
#include "XmpPacketEdit.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace XmpXml
{
    namespace
    {
        /** A packet nested deeper than this is not a plain one. */
        constexpr int deepestElement = 256;

        // Works by exclusion, so the bytes of multi-byte UTF-8 characters count as name characters
        // and such names stay whole. A colon passes too; resolve splits the name there.
        bool isNameChar (char c)
        {
            return ! isBlank (c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' && c != '&'
                && c != '?' && c != '!' && c != '\0';
        }

        // Expects a code point up to 0x10ffff that is not a surrogate; readReference checks this
        // before calling.
        void appendUtf8 (std::string& out, unsigned long codePoint)
        {
            if (codePoint < 0x80)
            {
                out += (char) codePoint;
            }
            else if (codePoint < 0x800)
            {
                // For 0xe9 the upper bits are 3 and the lower six are 0x29, which gives the bytes
                // 0xc3 0xa9.
                out += (char) (0xc0 | (codePoint >> 6));
                out += (char) (0x80 | (codePoint & 0x3f));
            }
            else if (codePoint < 0x10000)
            {
                // For 0x20ac the three parts are 0x2, 0x02 and 0x2c, which gives 0xe2 0x82 0xac.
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
            // Only a view is kept, so the packet's text must stay alive while the reader works.
            explicit Reader (std::string_view packetText) : text (packetText) {}

            /** The document's root element. */
            Element readDocument()
            {
                skipMisc();

                // Comments and processing instructions have been skipped by now, so a '<' here
                // that does not open an end tag starts the root.
                if (! startsWith ("<") || startsWith ("</"))
                    fail ("no root element");

                auto root = readElement (0);
                // This must come before the NULs are skipped. Once a NUL has been passed only
                // further NULs are accepted, not blanks or markup.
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
            // Stays at or below text.size(), as it moves only over bytes that were found there;
            // substr in startsWith would throw beyond that.
            size_t pos = 0;
            std::vector<std::pair<std::string, std::string>> namespaces; ///< (prefix, URI), innermost last

            // Being noreturn, it lets uriOf end in a call to it without returning a value.
            [[noreturn]] static void fail (const std::string& problem) { throw Failed { problem }; }

            // substr shortens itself at the end of the text, so a remainder that is too short
            // simply compares unequal.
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
                // The three bytes of a UTF-8 byte-order mark are stepped over, not cut off, so
                // offsets keep counting from the packet's first byte.
                if (startsWith ("\xef\xbb\xbf"))
                    pos += 3;

                for (;;)
                {
                    skipBlanks();

                    // "<!--" has to be tested before "<!", which would match a comment too and
                    // refuse it.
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

                // Refusing an empty name also catches a stray character such as '=' where a name
                // should start.
                if (pos == start)
                    fail ("malformed XML");

                return std::string (text.substr (start, pos - start));
            }

            /** Decodes the entity or character reference at pos ('&'). */
            void readReference (std::string& out)
            {
                // The length limit stops a bare '&' from pairing with a semicolon far behind it.
                // The longest reference accepted below, "&#x" with eight digits and ';', has its
                // semicolon 11 bytes on.
                const auto end = text.find (';', pos);

                if (end == std::string_view::npos || end - pos > 12)
                    fail ("malformed entity reference");

                const auto name = text.substr (pos + 1, end - pos - 1);
                // The cursor moves past the semicolon before decoding, so callers must not advance
                // it again.
                pos = end + 1;

                if (name == "amp") out += '&';
                else if (name == "lt") out += '<';
                else if (name == "gt") out += '>';
                else if (name == "quot") out += '"';
                else if (name == "apos") out += '\'';
                else if (name.size() > 1 && name[0] == '#')
                {
                    // Only a lower-case 'x' marks hexadecimal, as XML has it. An 'X' is taken for
                    // a decimal digit and fails below.
                    const auto hex = name[1] == 'x';
                    const auto digits = name.substr (hex ? 2 : 1);
                    unsigned long codePoint = 0;

                    // Eight digits are at most 0xffffffff, which fits an unsigned long even where
                    // that has 32 bits, so the sum below cannot overflow.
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

                        // "&#xE9;" gives 14, then 14 * 16 + 9 = 233.
                        codePoint = codePoint * (hex ? 16 : 10) + (unsigned long) digit;
                    }

                    // Refuses zero, values past the end of Unicode and the surrogates, which UTF-8
                    // must not encode.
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

                // Either quote character may open the value; the other one is then ordinary text
                // inside it.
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

                    if (c == '&')
                    {
                        // The decoded character goes in as it is, bypassing the replacement of
                        // blanks below: "&#10;" stays a line feed where a literal one becomes a
                        // space. The cursor has already moved, hence the continue.
                        readReference (value);
                        continue;
                    }

                    // XML reads a literal line break or tab in an attribute
                    // as a space (a CR LF pair as one).
                    if (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')
                        ++pos;

                    // For a CR LF pair, c is still the CR while pos is on the LF, so the pair adds
                    // one space and the next line steps past both.
                    value += isBlank (c) ? ' ' : c;
                    ++pos;
                }
            }

            std::string uriOf (std::string_view prefix) const
            {
                // The xml prefix is bound by the standard and needs no declaration.
                if (prefix == "xml")
                    return std::string (xmlUri);

                // Searching from the back finds the innermost declaration first, so an inner one
                // hides an outer one of the same prefix.
                for (auto i = namespaces.rbegin(); i != namespaces.rend(); ++i)
                    if (i->first == prefix)
                        return i->second;

                // An unprefixed element with no default namespace in scope is in no namespace,
                // which is not an error.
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

                // A colon needs something on both sides, and a second colon is refused.
                if (colon == 0 || colon + 1 == qualified.size() || qualified.find (':', colon + 1) != std::string::npos)
                    fail ("a malformed name");

                // "dc:description" splits at index 2 into the URI declared for "dc" and the local
                // name "description".
                return { uriOf (std::string_view (qualified).substr (0, colon)), qualified.substr (colon + 1) };
            }

            // Expects pos on the element's '<' and leaves it just past the end tag, or past "/>".
            Element readElement (int depth)
            {
                // The root has depth 0, so depth 256 itself still passes. The limit also bounds
                // the recursion here and in code that walks the tree later.
                if (depth > deepestElement)
                    fail ("elements nested too deep");

                Element element;
                element.begin = pos;
                expect ("<");
                const auto qualifiedName = readName();

                // Attributes are held unresolved until the tag is complete, because a prefix may
                // be declared after the attribute that uses it.
                struct RawAttribute { std::string name, value; size_t begin, end; };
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

                    // Each attribute must have a blank before it, so a="1"b="2" is refused. The
                    // tests for "/>" and ">" come first because those may follow directly.
                    if (pos == before)
                        fail ("malformed start tag");

                    RawAttribute attribute;
                    // The span runs from the name's first character to just past the closing
                    // quote, without the blank before it. The packet editor overwrites exactly
                    // these bytes.
                    attribute.begin = pos;
                    attribute.name = readName();
                    skipBlanks();
                    expect ("=");
                    skipBlanks();
                    attribute.value = readAttributeValue();
                    attribute.end = pos;

                    // Compares names as written, declarations included; the same name reached
                    // through two prefixes is caught after resolving.
                    for (const auto& other : raw)
                        if (other.name == attribute.name)
                            fail ("an attribute written twice");

                    raw.push_back (std::move (attribute));
                }

                // The element's own declarations hold for its name and attributes.
                const auto scopeMark = namespaces.size();

                for (const auto& attribute : raw)
                {
                    // "xmlns" alone declares the default namespace, stored under an empty prefix.
                    // "xmlns:dc" leaves "dc" once its first six characters are cut.
                    if (attribute.name == "xmlns")
                        element.declarations.emplace_back ("", attribute.value);
                    else if (attribute.name.rfind ("xmlns:", 0) == 0)
                        element.declarations.emplace_back (attribute.name.substr (6), attribute.value);
                }

                // Must precede both resolve calls below, as an element may use a prefix that it
                // declares itself.
                namespaces.insert (namespaces.end(), element.declarations.begin(), element.declarations.end());

                std::tie (element.uri, element.name) = resolve (qualifiedName, false);

                for (auto& attribute : raw)
                {
                    if (attribute.name == "xmlns" || attribute.name.rfind ("xmlns:", 0) == 0)
                        continue;

                    auto [uri, name] = resolve (attribute.name, true);

                    if (uri == xmlnsUri)
                        continue;

                    // With a and b bound to one URI, a:x and b:x are the same attribute, though
                    // their written names differ.
                    for (const auto& other : element.attributes)
                        if (other.uri == uri && other.name == name)
                            fail ("an attribute written twice");

                    element.attributes.push_back ({ std::move (uri), std::move (name), std::move (attribute.value), attribute.begin, attribute.end });
                }

                if (! empty)
                    readContent (element, qualifiedName, depth);

                // Drops this element's declarations, so that its siblings do not see them.
                namespaces.resize (scopeMark);
                element.end = pos;
                return element;
            }

            // Starts just past the start tag's '>' and returns just past the end tag. The longer
            // openings are tested before the plain '<', which would match them all.
            void readContent (Element& element, const std::string& qualifiedName, int depth)
            {
                for (;;)
                {
                    if (pos >= text.size())
                        fail ("an element without its end tag");

                    if (startsWith ("</"))
                    {
                        pos += 2;

                        // The names are compared as written: another prefix for the same URI does
                        // not close the element.
                        if (readName() != qualifiedName)
                            fail ("mismatched end tag");

                        skipBlanks();
                        expect (">");
                        return;
                    }

                    if (startsWith ("<![CDATA["))
                    {
                        pos += 9;
                        const auto end = text.find ("]]>", pos);

                        if (end == std::string_view::npos)
                            fail ("unterminated CDATA section");

                        // References inside a CDATA section are not decoded; an '&' there is plain
                        // text.
                        appendText (element, text.substr (pos, end - pos));
                        pos = end + 3;
                    }
                    else if (startsWith ("<!--"))
                    {
                        skipPast ("-->");
                        // Text on both sides of a comment is joined, so a<!--x-->b reads as "ab".
                        // This flag is how a caller learns that the text is not one unbroken run
                        // of the packet.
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
                        // A child keeps its own text; none of it is added to the parent's.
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
                        // If neither character follows, find_first_of gives npos and min turns
                        // that into the end of the text. The current character is neither of the
                        // two, so the run is not empty and the loop moves on.
                        const auto end = std::min (text.find_first_of ("<&", pos), text.size());
                        std::string run;

                        // XML reads a CR LF pair, or a lone CR, as one LF.
                        for (auto i = pos; i < end; ++i)
                        {
                            // "a\r\nb\rc" becomes "a\nb\nc". A line feed does not end a run, so
                            // both halves of a pair lie in the same one.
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

                        // Looking for a lone ']' first spares most runs the longer search.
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

                // The flag is only set, not cleared, so one run with other characters marks the
                // element for good. Indentation alone leaves it false.
                if (std::any_of (run.begin(), run.end(), [] (char c) { return ! isBlank (c); }))
                    element.hasNonBlankText = true;
            }
        };
    }

    namespace
    {
        // Collects the prefixes of the whole packet in two maps. Scopes are ignored on purpose:
        // two siblings that bind one prefix differently are valid XML but are refused here. An
        // instance serves one packet, since the maps are not reset.
        class PrefixCheck
        {
        public:
            void check (const Element& element)
            {
                for (const auto& [prefix, uri] : element.declarations)
                {
                    if (prefix.empty())
                        throw Failed { "a default namespace" };

                    // Both sides must agree. The dc namespace under "foo" gives true and false,
                    // another namespace under "dc" gives false and true, and both throw. A pair
                    // unrelated to this row gives false twice and passes.
                    for (const auto& [fixedUri, fixedPrefix] : fixedPrefixes)
                        if ((uri == fixedUri) != (prefix == fixedPrefix))
                            throw Failed { "a namespace under another prefix than its own" };

                    // emplace leaves an existing entry alone and returns it, so repeating the same
                    // declaration on several elements passes and only a different URI throws.
                    if (const auto [known, added] = uriOfPrefix.emplace (prefix, uri); ! added && known->second != uri)
                        throw Failed { "a prefix for two namespaces" };

                    if (const auto [known, added] = prefixOfUri.emplace (uri, prefix); ! added && known->second != prefix)
                        throw Failed { "a namespace under two prefixes" };
                }

                for (const auto& child : element.children)
                    check (child);
            }

        private:
            // A namespace without a row here may have a prefix of its own choosing, as long as the
            // packet uses it consistently.
            static constexpr std::pair<std::string_view, std::string_view> fixedPrefixes[] {
                { rdfUri, "rdf" },
                { metaUri, "x" },
                { XmpPacketEdit::dcDescription.namespaceUri, "dc" },
                { XmpPacketEdit::tiffImageDescription.namespaceUri, "tiff" },
            };

            std::map<std::string, std::string> uriOfPrefix, prefixOfUri;
        };
    }

    Element readDocument (std::string_view packet)
    {
        // The tree owns copies of its strings, so it may outlive the packet; its offsets mean
        // something only against that same text.
        auto root = Reader (packet).readDocument();
        PrefixCheck().check (root);
        return root;
    }
}
