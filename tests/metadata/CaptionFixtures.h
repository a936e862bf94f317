#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

/** Image files whose caption sits in several places, written with the exiv2
    library the way an editor's export leaves them. */
namespace CaptionFixtures
{
    struct Captions
    {
        Captions (std::string exifText = {}, std::vector<std::pair<std::string, std::string>> xmpAlternatives = {},
                  std::optional<std::string> xmpTiffText = {}, std::optional<std::string> iptcBytes = {},
                  std::optional<std::string> iptcSet = {}, bool withDigest = false)
            : exif (std::move (exifText)), xmpDescription (std::move (xmpAlternatives)),
              xmpImageDescription (std::move (xmpTiffText)), iptcCaption (std::move (iptcBytes)),
              iptcCharacterSet (std::move (iptcSet)), iptcDigest (withDigest) {}

        /** Exif.Image.ImageDescription; for a sidecar, its tiff:ImageDescription. */
        std::string exif;

        /** XMP dc:description, as (language, text) alternatives. */
        std::vector<std::pair<std::string, std::string>> xmpDescription;

        /** XMP tiff:ImageDescription's x-default text (not for a sidecar). */
        std::optional<std::string> xmpImageDescription;

        /** IPTC Caption-Abstract's bytes as stored, and the coded character
            set (1:90) when one is declared. */
        std::optional<std::string> iptcCaption, iptcCharacterSet;

        /** A Photoshop IPTC digest is written (by exiftool) after the rest. */
        bool iptcDigest = false;
    };

    /** The containers a fixture can be: "jpg", "tif", "png", "webp", "dng",
        "psd" and "xmp" (a sidecar). */
    juce::StringArray containers();

    /** Writes a file of the container into folder under name, holding the
        captions and nothing else of its kind; a small real image (a camera
        sample where one fits, or the camera sample given, as a path under
        the corpus's camera samples). Fails the current test when it cannot. */
    juce::File write (const juce::String& container, const Captions& captions, const juce::File& folder, const juce::String& name,
                      const juce::String& sample = {});
}
