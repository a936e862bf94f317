#pragma once

#include <string>
#include <vector>

/** exiv2's reading of decoded metadata (Exif, IPTC or XMP data), one
    "key value" line per datum in exiv2's order: what the editors' tests and
    fuzz targets compare before and after an edit. Header-only, so that the
    fuzz targets, built apart, can use it too. */
template <typename Data>
std::vector<std::string> keyValueLinesOf (const Data& data)
{
    std::vector<std::string> lines;

    for (const auto& datum : data)
        lines.push_back (datum.key() + " " + datum.toString());

    return lines;
}
