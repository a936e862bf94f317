#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

/** Takes values out of an XMP packet by editing its text, so that every
    other byte of the packet stays as it was: what goes is overwritten with
    spaces, which XML and RDF ignore between elements and attributes, and the
    packet keeps its length (and so its place in a file).

    exiv2's own writer would encode the packet again, naming the namespaces
    by whatever packets this process read before, so the same removal would
    give different bytes in different runs.

    Only the plain RDF forms are edited: a top-level property written as an
    attribute of rdf:Description, or as its child element holding either
    text or an rdf:Alt of rdf:li elements with text. Anything else about the
    properties asked for (an rdf:Bag or rdf:Seq, rdf:parseType, a typed node,
    a property written twice, a document type, markup it cannot read) leaves
    the packet alone and says why, and so does a namespace under an unusual
    prefix (XmpXml::readDocument), which exiv2's toolkit reads otherwise. */
namespace XmpPacketEdit
{
    /** A property by its namespace URI and name: the prefix a packet uses
        for it is whatever its xmlns declarations say. */
    struct Property
    {
        std::string_view namespaceUri, name;

        bool operator== (const Property& other) const { return namespaceUri == other.namespaceUri && name == other.name; }
    };

    inline constexpr Property dcDescription { "http://purl.org/dc/elements/1.1/", "description" };
    inline constexpr Property tiffImageDescription { "http://ns.adobe.com/tiff/1.0/", "ImageDescription" };

    /** One value of a property: a language alternative, or a simple value
        (without language). */
    struct Value
    {
        Property property;
        std::string language; ///< the rdf:li's xml:lang; empty for a simple value
        std::string text;     ///< UTF-8, with the XML entities and character references decoded
    };

    struct Edit
    {
        std::string packet;         ///< as long as the original; equal to it when nothing went
        std::vector<Value> removed; ///< the values taken out, in packet order
        std::string problem;        ///< why the packet was left alone; empty when it was understood

        bool understood() const { return problem.empty(); }
    };

    using ShouldGo = std::function<bool (const Value&)>;

    /** Takes out every value of the given properties that shouldGo picks: a
        language alternative on its own, a property left without any as a
        whole. */
    Edit removeValues (std::string_view packet, const std::vector<Property>& properties, const ShouldGo& shouldGo);
}
