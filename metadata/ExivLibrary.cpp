#include "ExivLibrary.h"

#include <cstring>
#include <mutex>

#ifdef EXV_ENABLE_VIDEO
 #include <exiv2/matroskavideo.hpp>
 #include <exiv2/quicktimevideo.hpp>
 #include <exiv2/riffvideo.hpp>
#endif
#include <sys/stat.h>

namespace ExivLibrary
{
    void initialise()
    {
        static std::once_flag once;

        std::call_once (once, []
        {
            Exiv2::XmpParser::initialize();
            Exiv2::LogMsg::setLevel (Exiv2::LogMsg::mute);
            Exiv2::enableBMFF (true);
        });
    }

    std::string toNativePath (const juce::String& path)
    {
        return path.toStdString();
    }

   #ifdef EXV_ENABLE_VIDEO
    // Exiv2::ImageType::asf; its header does not compile on its own.
    static constexpr int asfImageType = 24;
   #endif

    bool isVideoContainer (int imageType)
    {
       #ifdef EXV_ENABLE_VIDEO
        return imageType == Exiv2::ImageType::qtime
            || imageType == Exiv2::ImageType::mkv
            || imageType == asfImageType
            || imageType == Exiv2::ImageType::riff;
       #else
        juce::ignoreUnused (imageType);
        return false;
       #endif
    }

    static bool isRegularFile (const std::string& nativePath)
    {
        struct stat info {};
        return ! nativePath.empty() && ::stat (nativePath.c_str(), &info) == 0 && S_ISREG (info.st_mode);
    }

    Exiv2::Image::AutoPtr openForReading (const juce::String& path)
    {
        const auto nativePath = toNativePath (path);

        // A FIFO or device would block or never end; only plain files are read.
        if (! isRegularFile (nativePath))
            return Exiv2::Image::AutoPtr();

        Exiv2::BasicIo::AutoPtr io (new Exiv2::FileIo (nativePath));
        const auto type = Exiv2::ImageFactory::getType (*io);

        if (type == Exiv2::ImageType::none || isVideoContainer (type))
            return Exiv2::Image::AutoPtr();

        return Exiv2::ImageFactory::open (io);
    }

    juce::String descriptionOf (const Exiv2::ExifData& exifData)
    {
        const auto datum = exifData.findKey (Exiv2::ExifKey (descriptionKey));

        if (datum == exifData.end())
            return {};

        const auto text = datum->toString();
        return decodeText (text.data(), std::strlen (text.c_str()));
    }

    juce::String decodeText (const char* bytes, size_t numBytes)
    {
        return juce::String::fromUTF8 (bytes, (int) numBytes);
    }
}
