/*
 * Works out which bytes of a file must change for its caption copies to disappear without moving
 * anything else. planFor() first erases the copies from exiv2's data, then repeats the removal on
 * the bytes: planXmp() compares the packet as read with the edited one, and planIptc() edits the
 * IPTC block and renews its digest. Where the bytes cannot be matched to what exiv2's data lost,
 * the plan carries no spans and says so through erasedButNotPlaced. addTo() then joins the spans
 * with another patch.
 */
#include "CaptionCopyPatch.h"

#include "CaptionCopyRemoval.h"
#include "ExivLibrary.h"
#include "PhotoshopIptcDigest.h"
#include "containers/IptcBlockEdit.h"
#include "containers/PhotoshopResources.h"
#include "containers/XmpPacketLocation.h"

#include <algorithm>

namespace CaptionCopyPatch
{
    namespace
    {
        /** A span for each run of bytes where after differs from before,
            which the file holds at offset. */
        void addChangedSpans (Spans& spans, std::uint64_t offset, std::string_view before, std::string_view after)
        {
            // Before is indexed by after's length, so it must be at least as long. With offset
            // 100, "abcd" turned into "a  d" gives one span at 101 holding two spaces, with "bc"
            // as the old bytes.
            for (size_t i = 0; i < after.size();)
            {
                if (after[i] == before[i])
                {
                    ++i;
                    continue;
                }

                const auto begin = i;

                while (i < after.size() && after[i] != before[i])
                    ++i;

                spans.push_back ({ offset + begin,
                                   std::vector<char> (after.begin() + (long) begin, after.begin() + (long) i),
                                   std::vector<char> (before.begin() + (long) begin, before.begin() + (long) i) });
            }
        }

        /** The packet's changed bytes where the file holds it. */
        bool planXmp (const std::string& packetRead, const std::string& edited, const ByteSource& file, Spans& spans)
        {
            // A packet of another length could not be laid over the old one without moving the
            // bytes behind it, so the file is not even searched then.
            const auto offset = edited.size() == packetRead.size() ? XmpPacketLocation::onlyOffsetOf (file, packetRead)
                                                                   : std::nullopt;

            if (! offset)
                return false;

            addChangedSpans (spans, *offset, packetRead, edited);
            return true;
        }

        /** The file's one run of image resources, in the containers whose
            IPTC block sits there alone. */
        std::optional<ByteRange> imageResourcesOf (int imageType, const ByteSource& file)
        {
            // Containers other than these two yield no block, so an IPTC change in them ends as
            // erasedButNotPlaced.
            if (imageType == Exiv2::ImageType::psd)
                return PhotoshopResources::blockInPsd (file);

            if (imageType != Exiv2::ImageType::jpeg)
                return {};

            // exiv2 joins the segments, so a block may be split over them.
            const auto blocks = PhotoshopResources::blocksInJpeg (file);
            // No block and several blocks are treated alike: neither gives one range to patch.
            return blocks.size() == 1 ? std::optional<ByteRange> (blocks.front()) : std::nullopt;
        }

        /** The IPTC block without its caption datasets that hold text, and
            the digest beside it brought up to date; removedCount is how many
            exiv2's data lost. */
        bool planIptc (Exiv2::Image& image, const ByteSource& file, const juce::String& text, int removedCount,
                       const CaptionCopies::IptcCharacterSet& characterSet, Spans& spans)
        {
            using PhotoshopResources::Resource;
            const auto block = imageResourcesOf (image.imageType(), file);
            const auto resources = block ? PhotoshopResources::resourcesIn (file, *block) : std::nullopt;

            if (! resources)
                return false;

            // Returns every resource with the id rather than the first, because the checks below
            // depend on how many there are.
            const auto withId = [&resources] (std::uint16_t id)
            {
                std::vector<Resource> found;
                std::copy_if (resources->begin(), resources->end(), std::back_inserter (found), [id] (const Resource& r) { return r.id == id; });
                return found;
            };

            const auto iptc = withId (PhotoshopResources::iptcResource);
            // Having no digest is fine. One that exists must hold exactly 16 bytes, so that the
            // new digest fits over it, and with two it would be unclear which to renew.
            const auto digests = withId (PhotoshopResources::iptcDigestResource);

            // exiv2 joins several IPTC blocks into one.
            if (iptc.size() != 1 || digests.size() > 1 || (digests.size() == 1 && digests[0].data.size != 16))
                return false;

            const auto before = file.read (iptc[0].data.start, (size_t) iptc[0].data.size);

            // A short read would leave part of the block unseen, and the edit and the digest would
            // be made from incomplete data.
            if (before.size() != iptc[0].data.size)
                return false;

            const std::string_view blockRead (before.data(), before.size());
            const auto captionKey = Exiv2::IptcKey (CaptionCopies::keyOf (CaptionCopies::Place::iptcCaption));

            // Applies the same test as CaptionCopyRemoval::erase(), with the same character set,
            // so both should pick the same datasets.
            const auto edit = IptcBlockEdit::removeDatasets (blockRead, [&] (const IptcBlockEdit::Dataset& dataset)
            {
                return dataset.record == captionKey.record() && dataset.number == captionKey.tag()
                    && CaptionCopies::sameText (characterSet.decode (std::string (dataset.data)), text);
            });

            // If exiv2's data lost two captions and the block only one, the patched file would not
            // read back as the image's data now stand, so the plan is refused.
            if (! edit.understood() || edit.removed != removedCount)
                return false;

            addChangedSpans (spans, iptc[0].data.start, blockRead, edit.block);

            // The digest is taken over the whole edited block, so it can only be computed once the
            // edit is done. Only those of its 16 bytes that differ become spans.
            if (! digests.empty())
            {
                const auto digestRead = file.read (digests[0].data.start, 16);
                const auto digest = PhotoshopIptcDigest::digestOf (edit.block.data(), edit.block.size());

                if (digestRead.size() != 16 || digest.size() != 16)
                    return false;

                addChangedSpans (spans, digests[0].data.start, { digestRead.data(), 16 }, { digest.data(), 16 });
            }

            return true;
        }
    }

    Plan planFor (Exiv2::Image& image, int fileDescriptor)
    {
        Plan plan;

        // A PNG chunk's CRC covers the packet: a patch of the text alone
        // would leave it wrong. exiv2's writer writes such a file.
        if (image.imageType() == Exiv2::ImageType::png)
            return plan;

        // A copy, not a reference: erase() replaces the image's XMP data, while planXmp() still
        // needs the packet as it was read to find it in the file.
        const std::string packetRead = CaptionCopyRemoval::packetOf (image);
        const auto characterSet = CaptionCopies::iptcCharacterSetOf (image.iptcData());

        const auto description = ExivLibrary::descriptionOf (image.exifData());
        const auto erased = CaptionCopyRemoval::erase (image, description, true);
        // Set before the early return, so the reason is passed on even when nothing was erased.
        plan.leftAlone = erased.xmpLeftAlone;

        if (! erased.xmpChanged && ! erased.iptcChanged)
            return plan;

        // Counts the IPTC copies apart from the XMP ones, as the number planIptc() must find in
        // the block.
        const auto iptcCopies = (int) std::count_if (erased.copies.begin(), erased.copies.end(),
                                                     [] (const auto& copy) { return copy.place == CaptionCopies::Place::iptcCaption; });
        const FileByteSource file (fileDescriptor);
        Spans spans;

        // All or nothing: when the XMP spans are planned but the IPTC part fails, the local list
        // is dropped, and plan.spans and plan.copies stay empty.
        if ((erased.xmpChanged && ! planXmp (packetRead, erased.xmpPacket, file, spans))
            || (erased.iptcChanged && ! planIptc (image, file, description, iptcCopies, characterSet, spans)))
        {
            plan.erasedButNotPlaced = true;
            return plan;
        }

        // XMP is planned first and the digest last, but the file may hold them in another order,
        // and Plan promises file order.
        std::sort (spans.begin(), spans.end(), [] (const auto& a, const auto& b) { return a.offset < b.offset; });
        plan.spans = std::move (spans);
        plan.copies = erased.copies;
        return plan;
    }

    bool addTo (PatchedFileCopy::Patch& patch, const Spans& spans)
    {
        // Works on a copy, so the caller's patch is unchanged when the answer is false.
        auto merged = patch;
        merged.insert (merged.end(), spans.begin(), spans.end());
        std::sort (merged.begin(), merged.end(), [] (const auto& a, const auto& b) { return a.offset < b.offset; });

        // Once sorted, comparing neighbours is enough. A span may begin exactly where the previous
        // one ends: after an end of 14, an offset of 14 is accepted and 13 is refused.
        for (size_t i = 1; i < merged.size(); ++i)
            if (merged[i].offset < merged[i - 1].end())
                return false;

        patch = std::move (merged);
        return true;
    }
}
