#pragma once

#include <functional>
#include <string>
#include <string_view>

/** Takes datasets out of an IPTC IIM block (a run of datasets, each a 0x1C
    tag marker, record and dataset numbers, a length and the data) by moving
    the datasets after each removed one up and filling the freed bytes at
    the end with zeros. The block keeps its length, so the container around
    it (a Photoshop image resource, a JPEG segment) keeps every size it
    states; IIM readers take zeros after the last dataset as padding, and
    Photoshop pads its blocks so too.

    Strict: a block that is not a clean run of datasets followed by nothing
    but zeros is left alone, and the result says why. */
namespace IptcBlockEdit
{
    /** One dataset: the record and dataset numbers and the data. */
    struct Dataset
    {
        int record = 0, number = 0;
        std::string_view data;
    };

    struct Edit
    {
        std::string block;  ///< as long as the original; equal to it when nothing went
        int removed = 0;    ///< how many datasets were taken out
        std::string problem; ///< why the block was left alone; empty when it was understood

        bool understood() const { return problem.empty(); }
    };

    using ShouldGo = std::function<bool (const Dataset&)>;

    /** Takes out every dataset that shouldGo picks. */
    Edit removeDatasets (std::string_view block, const ShouldGo& shouldGo);
}
