/*
 * Looks up the asked-for properties in a parsed packet and overwrites the values the callback
 * picks with spaces in a copy of the text. Finder walks the tree from XmpXml::readDocument and
 * records each value with its byte span and the index of the property it belongs to. A form it
 * does not take throws Failed, which removeValues turns into a problem text beside an unchanged
 * copy. The callback is asked only once the whole walk has succeeded, and blanking starts only
 * when every answer is in, so a refused packet is not left half edited.
 */
#include "XmpPacketEdit.h"
#include "XmpXml_int.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace XmpPacketEdit
{
    namespace
    {
        using XmpXml::Element;
        using XmpXml::Failed;
        using XmpXml::rdfUri;
        using XmpXml::xmlUri;

        //======================================================================
        /** A value found, and the span that goes when it goes. */
        struct Found
        {
            Value value;
            // Byte offsets into the packet, end being one past the last byte. For a simple value
            // they equal the span of its property.
            size_t begin = 0, end = 0;
            size_t propertyIndex = 0; ///< into the properties found, for "all alternatives went"
        };

        // One property as it occurs in the packet, with a tally of the values recorded for it. The
        // tally stays 0 for an empty rdf:Alt; no value then points here, so that property is left
        // in place.
        struct FoundProperty
        {
            size_t begin = 0, end = 0; ///< the whole property
            size_t values = 0;
        };

        // Holds the results of one walk. After a throw, values and found may be partly filled and
        // must not be used.
        class Finder
        {
        public:
            // Keeps a reference, so the wanted list must outlive the finder.
            explicit Finder (const std::vector<Property>& wanted) : properties (wanted) {}

            std::vector<Found> values;
            std::vector<FoundProperty> found;

            void searchDocument (const Element& root)
            {
                // The packet may have no wrapper at all, with rdf:RDF as its root.
                if (root.is (rdfUri, "RDF"))
                    return searchRdf (root);

                // x:xmpmeta (or another wrapper) holds rdf:RDF.
                bool sawRdf = false;

                // Several rdf:RDF children are all searched; they share the seen list, so a repeat
                // across them is noticed too.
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

                // Without rdf:RDF the root's own name and attributes are looked at as well. When
                // nothing wanted turns up, the walk ends with no values and no problem.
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

            void noteProperty (const Property& property)
            {
                // The list spans all rdf:Description nodes: dc:description as an attribute of one
                // and as a child element of another is refused.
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

                // The recursion is bounded because the reader limits how deep elements nest.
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

            void searchDescription (const Element& description)
            {
                // Attributes stand before the children in the text, so taking them first keeps the
                // values in packet order.
                for (const auto& attribute : description.attributes)
                {
                    if (const auto property = wantedOf (attribute.uri, attribute.name))
                    {
                        noteProperty (*property);
                        found.push_back ({ attribute.begin, attribute.end, 1 });
                        // The found entry must be pushed first, since its index is taken from the
                        // size of the list. The empty braces are the language, which a simple
                        // value does not have.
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
                // The reader keeps xmlns declarations out of attributes, so an element that also
                // declares a prefix still passes.
                return element.attributes.size() == 1 && element.attributes[0].uri == xmlUri && element.attributes[0].name == "lang";
            }

            void searchProperty (const Property& property, const Element& element)
            {
                noteProperty (property);

                // xml:lang on the property itself is allowed; rdf:parseType,
                // rdf:resource and qualifiers are not plain values.
                if (! (element.attributes.empty() || onlyLanguageAttribute (element)) || element.textHasMarkup)
                    fail ("an unusual RDF form of the property");

                found.push_back ({ element.begin, element.end, 0 });
                const auto index = found.size() - 1;

                // An empty or self-closing property counts as one value with empty text. An
                // xml:lang on the property itself is not passed on as the value's language.
                if (element.children.empty())
                {
                    found.back().values = 1;
                    values.push_back ({ { property, {}, element.text }, element.begin, element.end, index });
                    return;
                }

                // Blank text around the rdf:Alt is mere indentation and is allowed.
                if (element.children.size() != 1 || element.hasNonBlankText || ! element.children[0].is (rdfUri, "Alt"))
                    fail ("the property is not a language alternative");

                const auto& alternatives = element.children[0];

                if (! alternatives.attributes.empty() || alternatives.hasNonBlankText || alternatives.textHasMarkup)
                    fail ("an unusual rdf:Alt");

                for (const auto& item : alternatives.children)
                {
                    if (! item.is (rdfUri, "li") || ! onlyLanguageAttribute (item) || ! item.children.empty() || item.textHasMarkup)
                        fail ("an unusual language alternative");

                    ++found.back().values;
                    // Indexing attributes[0] relies on the check above, which proved there is
                    // exactly one attribute.
                    values.push_back ({ { property, item.attributes[0].value, item.text }, item.begin, item.end, index });
                }
            }
        };
    }

    Edit removeValues (std::string_view packet, const std::vector<Property>& properties, const ShouldGo& shouldGo)
    {
        Edit edit;
        edit.packet = std::string (packet);

        Finder finder (properties);

        try
        {
            // The tree is a temporary that is gone after this statement; the finder has copied the
            // strings it needs. The offsets fit edit.packet because that is a copy of the same
            // bytes.
            finder.searchDocument (XmpXml::readDocument (packet));
        }
        catch (const Failed& failed)
        {
            edit.problem = failed.problem;
            return edit;
        }

        std::vector<size_t> going (finder.found.size());
        std::vector<bool> goes (finder.values.size());

        // The assignment inside the condition is intended. Each value is asked about once, and the
        // counts must be final before the next loop compares them.
        for (size_t i = 0; i < finder.values.size(); ++i)
            if ((goes[i] = shouldGo (finder.values[i].value)))
                ++going[finder.values[i].propertyIndex];

        const auto blank = [&edit] (size_t begin, size_t end) { std::fill (edit.packet.begin() + (long) begin, edit.packet.begin() + (long) end, ' '); };

        for (size_t i = 0; i < finder.values.size(); ++i)
        {
            if (! goes[i])
                continue;

            // With two alternatives both picked, going is 2 and equals values, so the whole
            // property is blanked, once per value with the same result. With one picked, 1 differs
            // from 2 and just that rdf:li is blanked.
            const auto& value = finder.values[i];
            const auto& property = finder.found[value.propertyIndex];

            // A property left without any alternative goes as a whole.
            if (going[value.propertyIndex] == property.values)
                blank (property.begin, property.end);
            else
                blank (value.begin, value.end);

            // Each value is listed by itself, even where its property went as a whole.
            edit.removed.push_back (value.value);
        }

        return edit;
    }
}
