/*
 * Collects the captions a file holds outside its Exif description into one flat list, decodes
 * their text, and words the notes that tell where the caption sits. The entry points differ only
 * in where the XMP comes from: an image, data already decoded, or plain caption values rebuilt
 * into XMP data. They all fill the list first and compare it with the Exif text last. Until that
 * comparison each entry counts as differing, so the notes and the questions about matching copies
 * make sense only afterwards.
 */
#include "CaptionCopies.h"

#include "DescriptionKind.h"
#include "ExivLibrary.h"
#include "PhotoshopIptcDigest.h"

namespace
{
    /** Each language alternative of a lang-alt XMP property; a property
        written as plain text counts as one copy without a language. */
    void addXmpCopies (CaptionCopies& result, const Exiv2::XmpData& xmpData, CaptionCopies::Place place)
    {
        const auto datum = xmpData.findKey (Exiv2::XmpKey (CaptionCopies::keyOf (place)));

        if (datum == xmpData.end())
            return;

        // The cast gives null for a value of another type, which then takes the plain text path
        // below. A lang-alt value must not go there: its toString() puts lang="x-default" before
        // the text, and that would never equal the Exif description.
        if (const auto* alternatives = dynamic_cast<const Exiv2::LangAltValue*> (&datum->value()))
        {
            for (const auto& [language, text] : alternatives->value_)
                result.copies.push_back ({ place, juce::String::fromUTF8 (language.data(), (int) language.size()),
                                           ExivLibrary::decodeText (text.data(), text.size()), false });
            return;
        }

        const auto text = datum->toString();
        result.copies.push_back ({ place, {}, ExivLibrary::decodeText (text.data(), text.size()), false });
    }

    void addIptcCopies (CaptionCopies& result, const Exiv2::IptcData& iptcData)
    {
        const auto key = CaptionCopies::keyOf (CaptionCopies::Place::iptcCaption);
        // Read once, since the declaration holds for the whole IPTC block.
        const auto characterSet = CaptionCopies::iptcCharacterSetOf (iptcData);

        // The caption dataset may occur more than once, and findKey() would give only the first,
        // so the loop takes each as its own copy.
        for (const auto& datum : iptcData)
            if (datum.key() == key)
                result.copies.push_back ({ CaptionCopies::Place::iptcCaption, {}, characterSet.decode (datum.toString()), false });
    }

    bool isValidUtf8 (const std::string& bytes)
    {
        // decodeText() keeps well-formed text byte for byte and replaces
        // every ill-formed sequence, so valid text comes back unchanged.
        return ExivLibrary::decodeText (bytes.data(), bytes.size()).toStdString() == bytes;
    }

    juce::String fromLatin1 (const std::string& bytes)
    {
        juce::String text;
        // A Latin-1 byte from 0x80 up takes two bytes in UTF-8, so twice the size is the most the
        // text can need.
        text.preallocateBytes (bytes.size() * 2);

        // The step through unsigned char matters where char is signed: byte 0xE9 must become
        // U+00E9, not a negative number.
        for (const auto byte : bytes)
            text += juce::String::charToString ((juce::juce_wchar) (unsigned char) byte);

        return text;
    }
}

// Not the opposite of hasDifferingCopies(): a list with both sorts answers true to both, an empty
// list false to both.
bool CaptionCopies::hasMatchingCopies() const
{
    return std::any_of (copies.begin(), copies.end(), [] (const Copy& copy) { return copy.sameAsExif; });
}

bool CaptionCopies::hasDifferingCopies() const
{
    return std::any_of (copies.begin(), copies.end(), [] (const Copy& copy) { return ! copy.sameAsExif; });
}

const char* CaptionCopies::familyOf (Place place)
{
    return place == Place::iptcCaption ? "IPTC" : "XMP";
}

const char* CaptionCopies::keyOf (Place place)
{
    switch (place)
    {
        case Place::xmpDescription:      return "Xmp.dc.description";
        case Place::xmpImageDescription: return "Xmp.tiff.ImageDescription";
        case Place::iptcCaption:         break;
    }

    return "Iptc.Application2.Caption";
}

juce::String CaptionCopies::nameOf (const Copy& copy)
{
    switch (copy.place)
    {
        case Place::xmpDescription:      return "XMP dc:description" + (copy.language.isNotEmpty() ? " (" + copy.language + ")" : juce::String());
        case Place::xmpImageDescription: return "XMP tiff:ImageDescription" + (copy.language.isNotEmpty() ? " (" + copy.language + ")" : juce::String());
        case Place::iptcCaption:         break;
    }

    return "IPTC Caption-Abstract";
}

juce::String CaptionCopies::placesNote() const
{
    // The Exif place is listed whether or not a copy matches, so this note is never empty.
    juce::StringArray places { "Exif ImageDescription" };

    for (const auto& copy : copies)
        if (copy.sameAsExif)
            places.add (nameOf (copy));

    auto note = "In " + places.joinIntoString (", ");

    if (const auto differing = differingNote(); differing.isNotEmpty())
        note << "\n" << differing;

    return note;
}

juce::String CaptionCopies::alsoInNote() const
{
    juce::StringArray families;

    // Two matching XMP languages and one IPTC caption give "also in XMP, IPTC": a family is named
    // once, in the order of the copies.
    for (const auto& copy : copies)
        if (copy.sameAsExif)
            families.addIfNotAlreadyThere (familyOf (copy.place));

    return families.isEmpty() ? juce::String() : "also in " + families.joinIntoString (", ");
}

juce::String CaptionCopies::differingNote() const
{
    juce::StringArray lines;

    for (const auto& copy : copies)
        if (! copy.sameAsExif)
            lines.add (nameOf (copy) + " holds another text, which stays: " + copy.text);

    return lines.joinIntoString ("\n");
}

bool CaptionCopies::sameText (const juce::String& a, const juce::String& b)
{
    // Case and inner spaces count: " Sea" equals "Sea", but "sea" does not. Two texts of nothing
    // but spaces are equal.
    const auto utf8A = a.toStdString(), utf8B = b.toStdString();
    return DescriptionClassifier::trimmed (utf8A) == DescriptionClassifier::trimmed (utf8B);
}

juce::String CaptionCopies::decodeIptcText (const std::string& bytes, const std::string& characterSet, bool characterSetDeclared)
{
    // The bytes C3 A9 read as "é" when nothing is declared, but as the two characters "Ã©" under a
    // declaration other than UTF-8. A lone E9 without a declaration is not valid UTF-8, so it
    // reads as the Latin-1 "é".
    const auto utf8 = characterSetDeclared ? characterSet == "\x1b%G" : isValidUtf8 (bytes);
    return utf8 ? ExivLibrary::decodeText (bytes.data(), bytes.size()) : fromLatin1 (bytes);
}

CaptionCopies::IptcCharacterSet CaptionCopies::iptcCharacterSetOf (const Exiv2::IptcData& iptcData)
{
    const auto datum = iptcData.findKey (Exiv2::IptcKey ("Iptc.Envelope.CharacterSet"));
    // The dataset's presence alone sets declared, whatever it holds, and that turns off the guess
    // from the bytes.
    return datum == iptcData.end() ? IptcCharacterSet() : IptcCharacterSet { datum->toString(), true };
}

CaptionCopies CaptionCopies::of (Exiv2::Image& image, const juce::String& exifDescription)
{
    return of (image, image.xmpData(), exifDescription);
}

CaptionCopies CaptionCopies::of (Exiv2::Image& image, const Exiv2::XmpData& xmpData, const juce::String& exifDescription)
{
    CaptionCopies result;
    const auto isSidecar = image.imageType() == Exiv2::ImageType::xmp;

    addXmpCopies (result, xmpData, Place::xmpDescription);

    // Skipping IPTC for a sidecar also leaves the digest below unasked for.
    if (! isSidecar)
    {
        addXmpCopies (result, xmpData, Place::xmpImageDescription);
        addIptcCopies (result, image.iptcData());
    }

    result.compareWith (exifDescription);

    // The digest only matters where an IPTC copy may change.
    const auto holdsIptcCopy = std::any_of (result.copies.begin(), result.copies.end(),
                                            [] (const Copy& copy) { return copy.place == Place::iptcCaption; });

    // A false hasIptcDigest therefore does not prove that the file has no digest, only that none
    // was found beside an IPTC caption.
    if (holdsIptcCopy)
        result.hasIptcDigest = PhotoshopIptcDigest::isPresentIn (image);

    return result;
}

CaptionCopies CaptionCopies::ofPhotoXmp (const Exiv2::XmpData& xmpData, const juce::String& exifDescription)
{
    CaptionCopies result;
    // The same order as of() uses for a photo, so that lists from either way can be compared entry
    // by entry.
    addXmpCopies (result, xmpData, Place::xmpDescription);
    addXmpCopies (result, xmpData, Place::xmpImageDescription);
    result.compareWith (exifDescription);
    return result;
}

CaptionCopies CaptionCopies::ofPlainXmp (const std::vector<XmpPacketEdit::Value>& values, const juce::String& exifDescription)
{
    // Most photos have no caption in XMP: their copies need no XMP keys,
    // whose look-ups all take exiv2's lock on its namespace table.
    if (values.empty())
        return {};

    // Going through real XMP data keeps one set of rules for languages and decoding, shared with
    // the other ways in.
    return ofPhotoXmp (xmpDataOf (values), exifDescription);
}

Exiv2::XmpData CaptionCopies::xmpDataOf (const std::vector<XmpPacketEdit::Value>& values)
{
    // An alternative per language, ordered as exiv2 orders them, or a text.
    Exiv2::XmpData xmpData;

    for (const auto place : { Place::xmpDescription, Place::xmpImageDescription })
    {
        const auto& property = place == Place::xmpDescription ? XmpPacketEdit::dcDescription : XmpPacketEdit::tiffImageDescription;
        Exiv2::LangAltValue alternatives;

        // The values may come in any order: each property picks out its own.
        for (const auto& value : values)
        {
            if (! (value.property == property))
                continue;

            if (value.language.empty())
            {
                // A text without a language is added at once, ahead of any alternatives of the
                // same property, so a later findKey() meets the text first. add() keeps its own
                // copy of the value, so a local will do.
                Exiv2::XmpTextValue text;
                text.read (value.text);
                xmpData.add (Exiv2::XmpKey (keyOf (place)), &text);
            }
            else
            {
                // A repeated language keeps its last text: "Sea" and then "Lake", both for
                // "x-default", leave "Lake".
                alternatives.value_[value.language] = value.text;
            }
        }

        // Without this check, a property that has no values would still be added, as an empty one.
        if (! alternatives.value_.empty())
            xmpData.add (Exiv2::XmpKey (keyOf (place)), &alternatives);
    }

    return xmpData;
}

void CaptionCopies::compareWith (const juce::String& exifDescription)
{
    // With an empty Exif description, blank copies count as matching.
    for (auto& copy : copies)
        copy.sameAsExif = sameText (copy.text, exifDescription);
}
