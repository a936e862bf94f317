#include "CaptionCopyRemoval.h"

#include "ExivLibrary.h"
#include "PhotoshopIptcDigest.h"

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
                const auto text = textOf (datum->toString());

                if (! removeAll && ! shouldGo (text))
                    return false;

                erased.copies.push_back ({ place, {}, text, true });
                xmpData.erase (datum);
                return true;
            }

            Exiv2::LangAltValue kept;

            for (const auto& [language, bytes] : alternatives->value_)
            {
                const auto text = textOf (bytes);

                if (removeAll || shouldGo (text))
                    erased.copies.push_back ({ place, juce::String::fromUTF8 (language.data(), (int) language.size()), text, true });
                else
                    kept.value_[language] = bytes;
            }

            if (kept.value_.size() == alternatives->value_.size())
                return false;

            if (kept.value_.empty())
                xmpData.erase (datum);
            else
                datum->setValue (&kept);

            return true;
        }
    }

    Erased erase (Exiv2::Image& image, const juce::String& exifDescription, bool removeMatchingCopies)
    {
        Erased erased;
        const auto matches = [&exifDescription] (const juce::String& text) { return CaptionCopies::sameText (text, exifDescription); };
        const auto never = [] (const juce::String&) { return false; };
        auto& xmpData = image.xmpData();

        if (image.imageType() == Exiv2::ImageType::xmp)
        {
            // exiv2 reads the sidecar's Exif description from dc:description
            // where it has one, so the matching alternatives go in any case.
            erased.xmpChanged |= eraseXmpAlternatives (xmpData, CaptionCopies::Place::xmpImageDescription, true, never, erased);
            erased.xmpChanged |= eraseXmpAlternatives (xmpData, CaptionCopies::Place::xmpDescription, false, matches, erased);
            return erased;
        }

        if (! removeMatchingCopies)
            return erased;

        erased.xmpChanged |= eraseXmpAlternatives (xmpData, CaptionCopies::Place::xmpDescription, false, matches, erased);
        erased.xmpChanged |= eraseXmpAlternatives (xmpData, CaptionCopies::Place::xmpImageDescription, false, matches, erased);

        auto& iptcData = image.iptcData();
        const auto characterSet = iptcData.findKey (Exiv2::IptcKey ("Iptc.Envelope.CharacterSet"));
        const auto declared = characterSet != iptcData.end();
        const auto characterSetBytes = declared ? characterSet->toString() : std::string();
        const std::string captionKey = CaptionCopies::keyOf (CaptionCopies::Place::iptcCaption);

        for (auto datum = iptcData.begin(); datum != iptcData.end();)
        {
            if (datum->key() == captionKey)
            {
                const auto text = CaptionCopies::decodeIptcText (datum->toString(), characterSetBytes, declared);

                if (matches (text))
                {
                    erased.copies.push_back ({ CaptionCopies::Place::iptcCaption, {}, text, true });
                    erased.iptcChanged = true;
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

        if (datum == exifData.end() || datum->size() <= 0)
            return;

        PhotoshopIptcDigest::Bytes resources ((size_t) datum->size());
        datum->copy (reinterpret_cast<Exiv2::byte*> (resources.data()), Exiv2::bigEndian);

        if (! PhotoshopIptcDigest::holdsDigest (resources))
            return;

        const auto updated = PhotoshopIptcDigest::updatedResources (resources, image.iptcData());
        Exiv2::DataValue value (datum->typeId());
        value.read (reinterpret_cast<const Exiv2::byte*> (updated.data()), (long) updated.size(), Exiv2::bigEndian);
        datum->setValue (&value);
    }
}
