#pragma once

#include <exiv2/exiv2.hpp>

#include <juce_core/juce_core.h>

/** The one place that knows how this program talks to exiv2.

    exiv2's process-wide state (the XMP parser, its log handler, BMFF
    support) is not thread safe to set up, so initialise() must run on the
    message thread before any worker reads a file; it is cheap to call again.
*/
namespace ExivLibrary
{
    /** The only tag this program reads or erases. */
    inline constexpr const char* descriptionKey = "Exif.Image.ImageDescription";

    /** Sets up exiv2 once per process: XMP parser, silent log, BMFF formats. */
    void initialise();

    /** The file's UTF-8 path as exiv2 wants it. */
    std::string toNativePath (const juce::String& path);

    /** True for the video containers whose exiv2 readers never produce Exif
        data and are not safe to run on damaged files. */
    bool isVideoContainer (int imageType);

    /** Opens the regular file at path for reading through a plain file
        (never a URL), after sniffing its type. Returns null for anything that
        is not a regular file, not an image exiv2 knows, or a video container.
        May throw what exiv2 throws. */
    Exiv2::Image::AutoPtr openForReading (const juce::String& path);

    /** The description held in the given Exif data, as text up to its first
        NUL; empty when the tag is missing or its value is empty. Does not
        add the key to the data. */
    juce::String descriptionOf (const Exiv2::ExifData& exifData);

    /** Text from a tag's bytes as they are in the file (up to its first NUL):
        what exiv2 hands out and what the scan's own reader finds go through
        this one function, so the two can never turn the same bytes into
        different text. */
    juce::String decodeText (const char* bytes, size_t numBytes);
}
