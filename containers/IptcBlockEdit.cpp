#include "IptcBlockEdit.h"

#include <algorithm>

namespace IptcBlockEdit
{
    namespace
    {
        constexpr unsigned char tagMarker = 0x1c;

        /** The size of the dataset at position, header included; 0 with a
            problem when it is not a whole dataset. */
        size_t datasetSizeAt (std::string_view block, size_t position, Dataset& dataset, std::string& problem)
        {
            const auto byteAt = [&block] (size_t i) { return (unsigned char) block[i]; };

            if (block.size() - position < 5)
            {
                problem = "the IPTC block ends inside a dataset's header";
                return 0;
            }

            dataset.record = byteAt (position + 1);
            dataset.number = byteAt (position + 2);

            // IIM defines records 1 to 9; exiv2 reads others unpredictably.
            if (dataset.record < 1 || dataset.record > 9)
            {
                problem = "an IPTC dataset names a record IIM does not define";
                return 0;
            }

            size_t headerSize = 5;
            size_t dataSize = ((size_t) byteAt (position + 3) << 8) | byteAt (position + 4);

            // An extended dataset: the high bit set, the rest the count of
            // length bytes that follow.
            if ((dataSize & 0x8000) != 0)
            {
                const auto lengthBytes = dataSize & 0x7fff;

                if (lengthBytes == 0 || lengthBytes > 4 || block.size() - position < 5 + lengthBytes)
                {
                    problem = "an IPTC dataset's extended length cannot be read";
                    return 0;
                }

                dataSize = 0;

                for (size_t i = 0; i < lengthBytes; ++i)
                    dataSize = (dataSize << 8) | byteAt (position + 5 + i);

                headerSize += lengthBytes;
            }

            if (dataSize > block.size() - position - headerSize)
            {
                problem = "an IPTC dataset runs past the end of the block";
                return 0;
            }

            dataset.data = block.substr (position + headerSize, dataSize);
            return headerSize + dataSize;
        }
    }

    namespace
    {
        bool endsInEmptyDataset (std::string_view block)
        {
            const auto size = block.size();
            return size >= 5 && (unsigned char) block[size - 5] == tagMarker && block[size - 2] == 0 && block[size - 1] == 0;
        }
    }

    Edit removeDatasets (std::string_view block, const ShouldGo& shouldGo)
    {
        Edit edit;
        edit.block.reserve (block.size());
        size_t position = 0;

        while (position < block.size() && (unsigned char) block[position] == tagMarker)
        {
            Dataset dataset;
            const auto size = datasetSizeAt (block, position, dataset, edit.problem);

            if (size == 0)
                break;

            if (shouldGo (dataset))
                ++edit.removed;
            else
                edit.block.append (block.substr (position, size));

            position += size;
        }

        if (edit.problem.empty() && std::any_of (block.begin() + (long) position, block.end(), [] (char c) { return c != 0; }))
            edit.problem = "the IPTC block holds bytes after its datasets that are not padding";

        // exiv2 reads a dataset only where six bytes are left, so it skips
        // an empty one in the block's last five, but not once zeros follow.
        if (edit.problem.empty() && edit.removed > 0 && endsInEmptyDataset (block))
            edit.problem = "the IPTC block ends in an empty dataset, which moving would make readable";

        if (! edit.problem.empty())
        {
            edit.block.assign (block);
            edit.removed = 0;
            return edit;
        }

        edit.block.resize (block.size(), '\0');
        return edit;
    }
}
