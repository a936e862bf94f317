/*
 * Removes caption copies from exiv2's data in memory and makes the matching edit in the text of
 * the XMP packet. erase() chooses by image type which properties go whole and which only where the
 * text matches. XMP goes through eraseXmp(), which tries the removal on a copy and commits it once
 * the packet editor has managed the same, whereas IPTC datasets are erased directly in the image.
 * updateDigestInExifData() reads the image's IPTC data as they stand, so it belongs after they
 * have reached their final content.
 */
#include "CaptionCopyRemoval.h"

#include "ExivLibrary.h"
#include "PhotoshopIptcDigest.h"
#include "containers/XmpPacketEdit.h"

namespace CaptionCopyRemoval
{
    namespace
    {
        juce::String textOf (const std::string& bytes)
        {
            return ExivLibrary::decodeText (bytes.data(), bytes.size());
        }

        /** Erases the alternatives of one XMP property that pass the test
            (all of them when removeAll); true when something went. */
        template <typename ShouldGo>
        bool eraseXmpAlternatives (Exiv2::XmpData& xmpData, CaptionCopies::Place place, bool removeAll,
                                   ShouldGo&& shouldGo, Erased& erased)
        {
            const auto datum = xmpData.findKey (Exiv2::XmpKey (CaptionCopies::keyOf (place)));

            if (datum == xmpData.end())
                return false;

            const auto* alternatives = dynamic_cast<const Exiv2::LangAltValue*> (&datum->value());

            if (alternatives == nullptr)
            {
                // A property held as plain text has no alternatives to choose from, so it goes or
                // stays as a whole.
                const auto text = textOf (datum->toString());

                if (! removeAll && ! shouldGo (text))
                    return false;

                erased.copies.push_back ({ place, {}, text, true });
                xmpData.erase (datum);
                return true;
            }

            // Collects the alternatives that stay. For the description "A cat", a property with
            // x-default "A cat" and de "Eine Katze" leaves only the de entry here.
            Exiv2::LangAltValue kept;

            for (const auto& [language, bytes] : alternatives->value_)
            {
                // The decoded text serves only the test and the report; an alternative that stays
                // keeps its original bytes.
                const auto text = textOf (bytes);

                if (removeAll || shouldGo (text))
                    erased.copies.push_back ({ place, juce::String::fromUTF8 (language.data(), (int) language.size()), text, true });
                else
                    kept.value_[language] = bytes;
            }

            // Equal sizes mean that nothing was taken out, so the property is left untouched. This
            // also holds for one that had no alternatives, even with removeAll.
            if (kept.value_.size() == alternatives->value_.size())
                return false;

            // Setting an empty value would leave a property without any text, so the whole
            // property goes instead. Either branch replaces what alternatives points to, so it
            // must not be used afterwards.
            if (kept.value_.empty())
                xmpData.erase (datum);
            else
                datum->setValue (&kept);

            return true;
        }

        XmpPacketEdit::Property propertyOf (CaptionCopies::Place place)
        {
            return place == CaptionCopies::Place::xmpDescription ? XmpPacketEdit::dcDescription : XmpPacketEdit::tiffImageDescription;
        }

        /** The XMP copies go from exiv2's data (what the new file must read
            as) and from the packet's text (what is written), or, when the
            editor cannot take the packet apart, from neither. */
        template <typename ShouldGo>
        void eraseXmp (Exiv2::Image& image, const std::vector<CaptionCopies::Place>& places, CaptionCopies::Place removedWhole,
                       bool removeWhole, ShouldGo&& shouldGo, Erased& erased)
        {
            // The removal is tried on copies of the data and the report, so a packet that cannot
            // be edited leaves the image and erased.copies as they were.
            auto xmpData = image.xmpData();
            Erased fromData;
            bool changed = false;

            // The |= does not short-circuit, so the second place is processed even when the first
            // has already changed.
            for (const auto place : places)
                changed |= eraseXmpAlternatives (xmpData, place, removeWhole && place == removedWhole, shouldGo, fromData);

            // With no match the packet is not looked at, so xmpLeftAlone is filled only when there
            // was something to remove.
            if (! changed)
                return;

            std::vector<XmpPacketEdit::Property> properties;

            for (const auto place : places)
                properties.push_back (propertyOf (place));

            // Repeats the same choice on the packet's own values. The image's XMP data are not yet
            // replaced here, so packetOf() still gives the packet as read.
            const auto edit = XmpPacketEdit::removeValues (packetOf (image), properties, [&] (const XmpPacketEdit::Value& value)
            {
                return (removeWhole && value.property == propertyOf (removedWhole)) || shouldGo (textOf (value.text));
            });

            if (! edit.understood())
            {
                erased.xmpLeftAlone = juce::String (edit.problem);
                return;
            }

            // From here on the data, the report and the packet change together, so whoever sees
            // xmpChanged also has the edited packet to write.
            image.xmpData() = xmpData;
            erased.copies.insert (erased.copies.end(), fromData.copies.begin(), fromData.copies.end());
            erased.xmpChanged = true;
            erased.xmpPacket = edit.packet;
        }
    }

    // The reference points into the image, so a caller that changes the image's XMP data
    // afterwards needs its own copy. The packet kept with the XMP data is preferred, and the
    // image's own serves when that is empty.
    const std::string& packetOf (Exiv2::Image& image)
    {
        return image.xmpData().xmpPacket().empty() ? image.xmpPacket() : image.xmpData().xmpPacket();
    }

    Erased erase (Exiv2::Image& image, const juce::String& exifDescription, bool removeMatchingCopies)
    {
        using Place = CaptionCopies::Place;
        Erased erased;
        const auto matches = [&exifDescription] (const juce::String& text) { return CaptionCopies::sameText (text, exifDescription); };

        // Handled before removeMatchingCopies is looked at, because these properties are the
        // description itself. The IPTC data stay untouched.
        if (image.imageType() == Exiv2::ImageType::xmp)
        {
            // exiv2 reads the sidecar's Exif description from dc:description
            // where it has one, so the matching alternatives go in any case.
            eraseXmp (image, { Place::xmpImageDescription, Place::xmpDescription }, Place::xmpImageDescription, true, matches, erased);
            return erased;
        }

        if (! removeMatchingCopies)
            return erased;

        eraseXmp (image, { Place::xmpDescription, Place::xmpImageDescription }, Place::xmpDescription, false, matches, erased);

        auto& iptcData = image.iptcData();
        // Holds its own copy of the declared bytes, so it stays valid while datasets are erased in
        // the loop.
        const auto characterSet = CaptionCopies::iptcCharacterSetOf (iptcData);
        const std::string captionKey = CaptionCopies::keyOf (CaptionCopies::Place::iptcCaption);

        for (auto datum = iptcData.begin(); datum != iptcData.end();)
        {
            if (datum->key() == captionKey)
            {
                const auto text = characterSet.decode (datum->toString());

                if (matches (text))
                {
                    erased.copies.push_back ({ CaptionCopies::Place::iptcCaption, {}, text, true });
                    erased.iptcChanged = true;
                    // erase() returns the dataset after the erased one. Going on without the
                    // increment keeps the second of two adjacent captions from being skipped.
                    datum = iptcData.erase (datum);
                    continue;
                }
            }

            ++datum;
        }

        return erased;
    }

    void updateDigestInExifData (Exiv2::Image& image)
    {
        auto& exifData = image.exifData();
        const Exiv2::ExifKey key ("Exif.Image.ImageResources");
        const auto datum = exifData.findKey (key);

        // Without the tag, or with an empty one, there is no digest to renew.
        if (datum == exifData.end() || datum->size() <= 0)
            return;

        // The buffer gets its full size first, because copy() writes straight into it.
        PhotoshopIptcDigest::Bytes resources ((size_t) datum->size());
        datum->copy (reinterpret_cast<Exiv2::byte*> (resources.data()), Exiv2::bigEndian);

        // Resources without a digest are left as they are, so the tag is not rewritten for
        // nothing.
        if (! PhotoshopIptcDigest::holdsDigest (resources))
            return;

        const auto updated = PhotoshopIptcDigest::updatedResources (resources, image.iptcData());
        // Takes over the type of the old value, so the tag keeps its type and only its bytes
        // change.
        Exiv2::DataValue value (datum->typeId());
        value.read (reinterpret_cast<const Exiv2::byte*> (updated.data()), (long) updated.size(), Exiv2::bigEndian);
        datum->setValue (&value);
    }
}
