#pragma once

#include "ByteSource.h"
#include "ContainerKind.h"
#include "TiffStructure.h"

#include <optional>
#include <string>
#include <vector>

/** Finds the Exif TIFF blocks of a file where exiv2 0.27 finds them.

    One locator per container, each reading only the headers it needs
    through a ByteSource. exiv2 decodes a file's blocks one after the other
    into one list of data, so the locator gives them in exiv2's order, with
    every other byte range exiv2 reads to get there: bytes that must not
    change when a block is patched.
*/
namespace ExifBlockLocator
{
    using TiffStructure::HeaderKind;

    struct TiffBlock
    {
        /** The bytes exiv2 hands to its TIFF parser. */
        ByteRange range;

        /** Where a patch may go: the part of the range that is the
            container's payload. exiv2 may read a little past it. */
        ByteRange writable;

        HeaderKind headerKind = HeaderKind::standard;

        /** True when exiv2 reads its first directory as IFD0, whose tags
            are Exif.Image.*; false for blocks rooted elsewhere (CR3's CMT2,
            CMT3 and CMT4). */
        bool rootIsIfd0 = true;

        /** Decoded through exiv2's TiffParser, which reads the block as
            Fujifilm raw data, not as IFD0, once Exif.Image.Make is
            "FUJIFILM". */
        bool rootFollowsMake = false;

        /** Exif that exiv2 decodes from text or compressed data (a PNG's
            raw profile chunk): it cannot be looked into or patched. */
        bool opaque = false;

        /** A PNG eXIf chunk: where the chunk starts, for its CRC. */
        std::optional<std::uint64_t> pngChunk;

        /** The exiv2 datum whose value holds this block's bytes, so that it
            changes with them (an RW2's embedded preview); empty if none. */
        std::string containerKey;
    };

    struct Location
    {
        /** The blocks exiv2 decodes, in its order. */
        std::vector<TiffBlock> blocks;

        /** Every other range exiv2 reads as structure or metadata. */
        std::vector<ByteRange> structure;

        /** Why the blocks cannot be told; empty when they can. */
        std::string problem;

        /** A JPEG XL brob box holds Brotli-compressed Exif, which exiv2 0.27
            does not read. */
        bool compressedExifSkipped = false;
    };

    /** The blocks of a file of the given kind. */
    Location locate (const ByteSource& source, ContainerKind kind);
}
