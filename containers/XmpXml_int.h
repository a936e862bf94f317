#pragma once

// The strict XML reader behind the XMP packet's editor and its caption
// reader: an XMP packet's text as a tree of elements, namespaces resolved.
// Private to containers/Xmp*.cpp.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace XmpXml
{
    inline constexpr std::string_view rdfUri = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
    inline constexpr std::string_view xmlUri = "http://www.w3.org/XML/1998/namespace";
    inline constexpr std::string_view xmlnsUri = "http://www.w3.org/2000/xmlns/";

    /** Thrown where the text is not XML the reader takes. */
    struct Failed
    {
        std::string problem;
    };

    struct Attribute
    {
        std::string uri, name, value; ///< value decoded and normalised as XML does
        size_t begin = 0, end = 0;    ///< the raw `name="value"` in the packet
    };

    struct Element
    {
        std::string uri, name;
        size_t begin = 0, end = 0; ///< from its '<' to just past its end tag
        std::vector<Attribute> attributes; ///< without the namespace declarations
        std::vector<std::pair<std::string, std::string>> declarations; ///< its own xmlns declarations: (prefix, URI), "" for the default
        std::vector<Element> children;
        std::string text;           ///< its own character data, decoded (CDATA included)
        bool textHasMarkup = false; ///< a comment or processing instruction sits in its content
        bool hasNonBlankText = false;

        bool is (std::string_view u, std::string_view n) const { return uri == u && name == n; }
    };

    inline bool isBlank (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    inline constexpr std::string_view metaUri = "adobe:ns:meta/";

    /** The packet's root element, read strictly: well-formed, no document
        type (which could define entities), every prefix declared, nested at
        most 256 deep. A byte-order mark may lead, NULs may trail (slack in a
        file).

        Its prefixes must also read the same to exiv2's XMP toolkit as to
        XML: each namespace under one prefix and each prefix for one
        namespace throughout, no default namespace, and RDF, x:xmpmeta, dc
        and tiff under "rdf", "x", "dc" and "tiff" with those prefixes for
        nothing else. The toolkit names a node by its namespace's prefix in
        the packet and tells RDF's terms and dc:description by those names,
        and exiv2 keys any namespace under "dc" as dc.

        Throws Failed otherwise. */
    Element readDocument (std::string_view packet);
}
