#include "XmpCopyPatch.h"

#include "CaptionCopyRemoval.h"
#include "ExivLibrary.h"
#include "containers/XmpPacketLocation.h"

#include <algorithm>

namespace XmpCopyPatch
{
    Plan planFor (Exiv2::Image& image, int fileDescriptor)
    {
        Plan plan;

        // A PNG chunk's CRC covers the packet: a patch of the text alone
        // would leave it wrong. exiv2's writer writes such a file.
        if (image.imageType() == Exiv2::ImageType::png)
            return plan;

        const std::string packetRead = CaptionCopyRemoval::packetOf (image);
        const auto erased = CaptionCopyRemoval::erase (image, ExivLibrary::descriptionOf (image.exifData()), true);
        plan.leftAlone = erased.xmpLeftAlone;

        if (! erased.xmpChanged)
            return plan;

        const auto offset = erased.xmpPacket.size() == packetRead.size()
                              ? XmpPacketLocation::onlyOffsetOf (FileByteSource (fileDescriptor), packetRead)
                              : std::nullopt;

        if (! offset)
        {
            plan.erasedButNotPlaced = true;
            return plan;
        }

        const auto& edited = erased.xmpPacket;

        for (size_t i = 0; i < edited.size();)
        {
            if (edited[i] == packetRead[i])
            {
                ++i;
                continue;
            }

            const auto begin = i;

            while (i < edited.size() && edited[i] != packetRead[i])
                ++i;

            plan.spans.push_back ({ *offset + begin,
                                    std::vector<char> (edited.begin() + (long) begin, edited.begin() + (long) i),
                                    std::vector<char> (packetRead.begin() + (long) begin, packetRead.begin() + (long) i) });
        }

        plan.copies = erased.copies;
        return plan;
    }

    bool addTo (PatchedFileCopy::Patch& patch, const Spans& spans)
    {
        auto merged = patch;
        merged.insert (merged.end(), spans.begin(), spans.end());
        std::sort (merged.begin(), merged.end(), [] (const auto& a, const auto& b) { return a.offset < b.offset; });

        for (size_t i = 1; i < merged.size(); ++i)
            if (merged[i].offset < merged[i - 1].end())
                return false;

        patch = std::move (merged);
        return true;
    }
}
