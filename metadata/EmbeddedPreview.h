#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/** The small pictures that cameras store beside the photo (an Exif
    thumbnail, a JPEG preview in a raw file), read by exiv2 without decoding
    the photo itself. Any thread. */
namespace EmbeddedPreview
{
    struct Picture
    {
        std::vector<std::uint8_t> bytes; ///< the encoded picture (JPEG, TIFF, PNG...)
        juce::String mimeType;
        int width = 0, height = 0;

        bool isEmpty() const noexcept { return bytes.empty(); }
    };

    /** The smallest embedded picture whose longer side is at least
        minimumSide pixels, else the largest one; empty when the file has
        none or cannot be read. Never throws. */
    Picture extract (const juce::String& path, int minimumSide = 256);
}
