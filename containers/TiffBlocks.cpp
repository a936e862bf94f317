#include "ExifBlocks_int.h"

namespace ExifBlockLocator::Internal
{
    /** TIFF and the raw formats built on it: the file is the block. */
    Location locateInTiffFile (const ByteSource& source, HeaderKind kind)
    {
        Location location;
        auto block = blockOf ({ 0, source.size() }, true);
        block.headerKind = kind;
        location.blocks.push_back (block);
        return location;
    }
}
