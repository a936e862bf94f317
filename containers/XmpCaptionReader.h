#pragma once

#include "XmpPacketEdit.h"

#include <string>
#include <string_view>
#include <vector>

/** Reads the caption properties of an XMP packet (dc:description and
    tiff:ImageDescription) without exiv2, wherever the packet leaves no doubt
    about what exiv2 0.27's decoding of it gives, and says "ask exiv2"
    otherwise.

    exiv2 decodes a packet through Adobe's XMP toolkit, which takes one packet
    at a time in a process; this reader lets a scan read captions on every
    thread at once. It vouches for a packet only in the plain RDF that
    cameras and editors write:

    - UTF-8 without control characters (DEL among them), declarations,
      comments, CDATA sections or processing instructions other than the
      xpacket wrapper, without the hex character references of one or two
      digits that the toolkit makes spaces (but for tab and line breaks),
      and with ASCII names;
    - x:xmpmeta (optional) around one rdf:RDF of rdf:Description elements
      with one rdf:about, each property written once; one prefix for each
      namespace throughout the packet and one namespace for each prefix,
      with RDF, x:xmpmeta and the caption namespaces under their usual
      prefixes ("rdf", "x", "dc", "tiff"), which no other namespace takes
      (the toolkit tells RDF's terms and a dc:description by their prefixed
      names);
    - properties as attributes or elements holding text, an rdf:Bag, rdf:Seq
      or rdf:Alt of rdf:li items, or a structure (rdf:parseType="Resource" or
      a nested rdf:Description), to any depth; xml:lang only on the items of
      an rdf:Alt, on all of them, each language once;
    - no text starting "type=", which exiv2 takes as a type and may throw on;
    - the captions as text, or as an rdf:Alt of text items with languages.

    The toolkit's own changes are made as it makes them: a dc:description
    given as text becomes its "x-default" alternative, and languages are
    normalised ("en-us" becomes "en-US"). Thread safe: it keeps no state. */
namespace XmpCaptionReader
{
    struct Reading
    {
        /** Each caption value, in packet order: a language alternative, or
            tiff:ImageDescription given as text (without a language). */
        std::vector<XmpPacketEdit::Value> values;

        /** Why the reader leaves the packet to exiv2; empty when it vouches
            for the values. */
        std::string problem;

        bool vouched() const { return problem.empty(); }
    };

    Reading read (std::string_view packet);

    /** An xml:lang as the XMP toolkit keeps it: the first subtag in lower
        case, a second subtag of two letters in upper case, any other in
        lower case. */
    std::string normalisedLanguage (std::string_view language);
}
