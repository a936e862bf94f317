// libFuzzer target for the IPTC block editor: any bytes, taken as an IIM
// block, must be edited without a crash, leak, hang or undefined behaviour;
// the edit keeps the block's length, a block it did not understand is left
// alone, and exiv2 reads an edited block as the same datasets without the
// captions, in the same order.

#include "FuzzCheck.h"
#include "tests/support/Exiv2Lines.h"
#include "containers/IptcBlockEdit.h"

#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
    /** exiv2's reading, one "key value" line per dataset; false when it fails. */
    bool read (const std::string& block, std::vector<std::string>& lines)
    {
        try
        {
            Exiv2::IptcData data;

            if (Exiv2::IptcParser::decode (data, reinterpret_cast<const Exiv2::byte*> (block.data()), (std::uint32_t) block.size()) != 0)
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
        return line.rfind ("Iptc.Application2.Caption ", 0) == 0;
    }

    struct Setup
    {
        Setup() { Exiv2::LogMsg::setLevel (Exiv2::LogMsg::mute); }
    };
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const Setup setup;
    const std::string block (reinterpret_cast<const char*> (data), size);

    const auto edit = IptcBlockEdit::removeDatasets (block, [] (const IptcBlockEdit::Dataset& dataset)
    {
        return dataset.record == 2 && dataset.number == 120;
    });

    check (edit.block.size() == block.size(), "the block keeps its length");
    check (edit.understood() || (edit.block == block && edit.removed == 0), "a block not understood is left alone");

    std::vector<std::string> before, after;

    if (! edit.understood() || ! read (block, before))
        return 0;

    check (read (edit.block, after), "exiv2 reads the edited block");

    // exiv2 keeps one value of a dataset that may not repeat, so a block
    // with two captions reads as one: what it reads is compared, not counts.
    std::vector<std::string> othersBefore;

    for (const auto& line : before)
        if (! isCaption (line))
            othersBefore.push_back (line);

    check (after == othersBefore, "exiv2 reads everything but the captions as before, in order, and no caption");
    return 0;
}
