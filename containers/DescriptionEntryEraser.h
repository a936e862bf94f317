#pragma once

#include "ByteSource.h"
#include "ContainerKind.h"

#include <optional>
#include <string>
#include <vector>

/** Takes Exif.Image.ImageDescription out of a file's own bytes.

    exiv2's writer re-encodes the whole Exif block: it moves every offset,
    drops IFD0 tags it thinks JPEGs should not carry, loses maker notes it
    cannot re-encode, and cannot write many formats at all. Removing the one
    entry from IFD0's directory, moving the entries after it up and zeroing
    the text changes nothing else: no offset anywhere moves and the file
    keeps its size. This works wherever the Exif TIFF block can be found as
    exiv2 finds it (ExifBlockLocator).

    The erasure is planned as a patch, a few spans of new bytes, so that a
    caller can apply it to a copy in memory or write it into a file.
*/
namespace DescriptionEntryEraser
{
    using Bytes = ByteSource::Bytes;

    /** One span of the file to overwrite. */
    struct Change
    {
        std::uint64_t offset = 0;
        Bytes newBytes;
        Bytes oldBytes; ///< what the span holds before the change
    };

    struct Plan
    {
        /** In file order, none overlapping another. */
        std::vector<Change> changes;

        /** Why the entry cannot be erased in place; empty on success. */
        std::string problem;

        /** The exiv2 datum whose value holds the patched block and so changes
            with it (an RW2's preview); empty when there is none. */
        std::string containerKey;

        bool succeeded() const noexcept { return problem.empty(); }
    };

    /** The patch that erases the first description entry exiv2 reads from
        a file of the given kind. Reads only the headers and
        directories it needs. */
    Plan planErasure (const ByteSource& source, ContainerKind kind);

    /** Applies a successful plan to the bytes it was planned on. */
    void apply (const Plan& plan, Bytes& bytes);

    /** The bytes with the first description entry erased; none when the
        file's structure does not allow it. */
    std::optional<Bytes> withoutDescriptionEntry (const Bytes& original, ContainerKind kind);
}
