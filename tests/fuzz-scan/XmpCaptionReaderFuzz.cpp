// libFuzzer target for the XMP caption reader, run differentially: any bytes,
// taken as a packet, must be read without a crash, leak, hang or undefined
// behaviour, and wherever the reader vouches for a packet, exiv2's decoding
// of it must not throw and must give exactly the caption copies the reader
// gives (each language, in exiv2's order, and each text).

#include "containers/XmpCaptionReader.h"
#include "metadata/CaptionCopies.h"
#include "metadata/ExivLibrary.h"

#include <exiv2/exiv2.hpp>

#include <cstddef>
#include <cstdint>

namespace
{
    void check (bool condition)
    {
        if (! condition)
            __builtin_trap();
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    ExivLibrary::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string packet (reinterpret_cast<const char*> (data), size);
    const auto reading = XmpCaptionReader::read (packet);

    if (! reading.vouched())
    {
        check (reading.values.empty());
        return 0;
    }

    Exiv2::XmpData decoded;
    bool threw = false;

    try
    {
        const ExivLibrary::XmpLock lock (ExivLibrary::XmpLock::Mode::exclusive);
        Exiv2::XmpParser::decode (decoded, packet);
    }
    catch (...)
    {
        threw = true;
    }

    check (! threw);

    const juce::String description ("OLYMPUS DIGITAL CAMERA");
    check (CaptionCopies::ofPlainXmp (reading.values, description).copies == CaptionCopies::ofPhotoXmp (decoded, description).copies);
    return 0;
}
