// libFuzzer target for the XMP packet editor: any bytes, taken as a packet,
// must be edited without a crash, leak, hang or undefined behaviour; the
// edit keeps the packet's length and only puts spaces where values went, and
// a packet it says it understood is left alone otherwise. Where exiv2 reads
// the packet, it must read the edited one as the same data without the
// caption properties the edit took out, and with everything else as before.

#include "FuzzCheck.h"
#include "tests/support/Exiv2Lines.h"
#include "containers/XmpPacketEdit.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace
{
    /** exiv2's reading, one "key value" line per datum; false when it fails. */
    bool read (const std::string& packet, std::vector<std::string>& lines)
    {
        try
        {
            Exiv2::XmpData data;

            if (Exiv2::XmpParser::decode (data, packet) != 0)
                return false;

            lines = keyValueLinesOf (data);
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

    bool isCaption (const std::string& line)
    {
        return line.rfind ("Xmp.dc.description ", 0) == 0 || line.rfind ("Xmp.tiff.ImageDescription ", 0) == 0;
    }

    struct Setup
    {
        Setup()
        {
            Exiv2::XmpParser::initialize();
            Exiv2::LogMsg::setLevel (Exiv2::LogMsg::mute);
        }
    };
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const Setup setup;
    const std::string packet (reinterpret_cast<const char*> (data), size);

    // Every value goes: then each property found goes whole, which exiv2's
    // reading can show exactly.
    const auto edit = XmpPacketEdit::removeValues (packet, { XmpPacketEdit::dcDescription, XmpPacketEdit::tiffImageDescription },
                                                   [] (const XmpPacketEdit::Value&) { return true; });

    check (edit.packet.size() == packet.size(), "the packet keeps its length");

    for (size_t i = 0; i < size; ++i)
        check (edit.packet[i] == packet[i] || edit.packet[i] == ' ', "only spaces take the place of what went");

    check (edit.understood() || edit.packet == packet, "a packet not understood is left alone");
    check (edit.understood() || edit.removed.empty(), "a packet not understood loses nothing");

    std::vector<std::string> before, after;

    if (! edit.understood() || ! read (packet, before))
        return 0;

    check (read (edit.packet, after), "exiv2 reads the edited packet");

    std::vector<std::string> othersBefore, othersAfter;

    for (const auto& line : before)
        if (! isCaption (line))
            othersBefore.push_back (line);

    for (const auto& line : after)
    {
        if (! isCaption (line))
            othersAfter.push_back (line);
        else
            check (std::find (before.begin(), before.end(), line) != before.end(), "no caption value appears");
    }

    // exiv2 lists properties in the order their namespaces first appear,
    // which a property taken out can change; that order means nothing.
    std::sort (othersBefore.begin(), othersBefore.end());
    std::sort (othersAfter.begin(), othersAfter.end());
    check (othersAfter == othersBefore, "exiv2 reads everything but the captions as before");

    for (const auto& value : edit.removed)
    {
        const auto key = value.property == XmpPacketEdit::dcDescription ? "Xmp.dc.description " : "Xmp.tiff.ImageDescription ";

        for (const auto& line : after)
            check (line.rfind (key, 0) != 0, "a property that lost every value is gone");
    }

    return 0;
}
