/*
 * Finds the Exif of a Panasonic RW2 by treating its embedded JPEG preview as a file within the
 * file. The RW2's own directory is read first, to find that preview and to gather the ranges and
 * maker notes that must not touch it. The JPEG search then runs on a window over the preview, and
 * its results are moved to file positions and merged with the RW2's own structure. A layout that
 * fails one of the checks ends in failure() with a reason, not in a partial location.
 */
#include "ExifBlocks_int.h"
#include "ExifTags.h"

namespace ExifBlockLocator::Internal
{
    /** Panasonic RW2: exiv2 reads the RW2's own TIFF variant (its tags
        are Exif.PanasonicRaw.*) and then the Exif of the one preview it
        finds, the JPEG in tag 0x002e: Exif.Image.* come from there. */
    Location locateInRw2 (const ByteSource& source)
    {
        Location location;
        const ByteRange file { 0, source.size() };
        const auto header = TiffStructure::readHeader (source, file, HeaderKind::panasonic);

        if (! header)
            return failure ("not an RW2 file");

        const auto ifd0 = TiffStructure::readDirectory (source, file, *header, header->ifd0);

        if (! ifd0 || ! ifd0->complete)
            return failure ("the RW2's first directory is incomplete");

        location.structure.push_back (ifd0->range());
        location.structure.push_back ({ 0, 8 });

        std::optional<std::size_t> preview;

        for (std::size_t i = 0; i < ifd0->entries.size(); ++i)
        {
            const auto& entry = ifd0->entries[i];

            if (entry.tag == 0x002e && TiffStructure::isRead (entry) && ! preview)
                preview = i;

            // Other previews make exiv2 use none of them.
            if (entry.tag == 0x014a)
                return failure ("the RW2 holds more than one preview");
        }

        if (ifd0->next != 0)
            return failure ("the RW2 holds more than one preview");

        if (! preview)
            return failure ("the RW2 has no preview, where exiv2 finds its Exif");

        const auto& entry = ifd0->entries[*preview];
        const auto range = TiffStructure::valueRange (entry, file, *header);

        // A value of 4 bytes or fewer lies inside the directory entry itself, so only a larger one
        // gives a range of its own to search.
        if (entry.type != 7 || ! range || range->size <= 4)
            return failure ("exiv2 does not read the RW2's preview");

        // The preview's own entry is passed as the one to skip. Otherwise its range would be among
        // the references, and the overlap test below would refuse the file for meeting itself.
        const auto references = TiffStructure::referencedRanges (source, file, *header, *ifd0, preview);
        location.structure.insert (location.structure.end(), references.ranges.begin(), references.ranges.end());

        for (const auto& other : location.structure)
            if (other.overlaps (*range))
                return failure ("the RW2's preview shares bytes with its other metadata");

        for (const auto& note : references.makerNotes)
            if (TiffStructure::makerNoteMayReach (source, file, note, { *range }))
                return failure ("the RW2's preview shares bytes with its other metadata");

        // A maker note in the RW2's own Exif directory may hold previews.
        for (const auto& pointer : ifd0->entries)
        {
            if (pointer.tag != ExifTags::exifPointer || pointer.count != 1)
                continue;

            if (const auto exif = TiffStructure::readDirectory (source, file, *header, pointer.valueField))
                for (const auto& exifEntry : exif->entries)
                    if (exifEntry.tag == ExifTags::makerNote)
                        return failure ("the RW2 holds more than one preview");
        }

        const WindowSource previewBytes (source, *range, (char) 0xff);
        const auto first = previewBytes.read (0, 7);

        Location inPreview;

        // Both signatures start with 0xff, the byte given to the window above. The second literal
        // is split because E is a hex digit and would otherwise join the \x01 escape.
        if (matches (first, 0, "\xff\xd8", 2))
            inPreview = locateInJpeg (previewBytes, 2, true);
        else if (matches (first, 0, "\xff\x01" "Exiv2", 7))
            inPreview = locateInJpeg (previewBytes, 7, true);
        else
            return failure ("the RW2's preview is not a JPEG");

        if (! inPreview.problem.empty())
            return failure ("in the RW2's preview: " + inPreview.problem);

        // Positions found through the window count from the preview's start: with a preview at
        // 4096, a block at 30 belongs at 4126. This comes before the push below, whose range is
        // already a file position.
        shift (inPreview, range->start);

        // The preview's first byte, as exiv2 reads it, is not the file's.
        inPreview.structure.push_back ({ range->start, 1 });

        for (auto& block : inPreview.blocks)
        {
            block.containerKey = "Exif.PanasonicRaw.PreviewImage";
            block.rootFollowsMake = false;
            location.blocks.push_back (block);
        }

        location.structure.insert (location.structure.end(), inPreview.structure.begin(), inPreview.structure.end());
        return location;
    }
}
