/*
 * Makes the image files that the caption tests read and change. write() starts from a camera
 * sample, a format sample or a freshly drawn picture, lets setCaptions replace its captions
 * through exiv2, and saves it; a sidecar is created from nothing instead. The Photoshop digest
 * comes last, from exiftool, because it is worked out from the IPTC data already in the file. A
 * failure is recorded in the running test and gives back an empty juce::File, so callers assert
 * that the file exists before they go on.
 */
#include "CaptionFixtures.h"

#include "RemovalTestSupport.h"

#include "metadata/ExivLibrary.h"

#include <gtest/gtest.h>

namespace CaptionFixtures
{
    namespace
    {
        using TestSupport::shellQuote;

        /** A small image of the container with no caption of its own yet. */
        bool writeBaseImage (const juce::String& container, const juce::File& file, const juce::String& sample)
        {
            // A sample named by the caller wins over the container's usual one, and its format is
            // not checked against the container.
            if (sample.isNotEmpty())
                return RemovalTestSupport::copySample (sample, file).existsAsFile();

            if (container == "jpg")
                return RemovalTestSupport::copySample ("jpg/Canon_40D.jpg", file).existsAsFile();

            if (container == "tif")
                return RemovalTestSupport::copySample ("tiff/Jobagent.tiff", file).existsAsFile();

            if (container == "dng" || container == "psd")
            {
                const auto formatSample = container == "dng" ? "DNG.dng" : "Photoshop.psd";
                TestSupport::copyTree (TestSupport::corpusFolder().getSiblingFile ("formats").getChildFile (formatSample), file);
                // The copy must be writable, because exiv2 writes the captions into this very
                // file.
                return file.setReadOnly (false) && file.existsAsFile();
            }

            if (container == "png" || container == "webp")
            {
                // Starts at -1, so only a status of 0 reported by the run counts as success. The
                // path is handed to Python as an argument, not pasted into the script, and Pillow
                // picks the format from its extension.
                int status = -1;
                TestSupport::run ("/usr/bin/python3 -c " + shellQuote ("import sys\nfrom PIL import Image\n"
                                                                       "Image.new('RGB', (24, 16), (200, 120, 40)).save(sys.argv[1])")
                                      + " " + shellQuote (file.getFullPathName()) + " 2>&1",
                                  &status);
                return status == 0 && file.existsAsFile();
            }

            return false;
        }

        std::unique_ptr<Exiv2::LangAltValue> langAlt (const std::vector<std::pair<std::string, std::string>>& alternatives)
        {
            auto value = std::make_unique<Exiv2::LangAltValue>();

            // Filling the map directly takes the text as it is, with no "lang=" prefix to be
            // parsed. A language given twice keeps its last text.
            for (const auto& [language, text] : alternatives)
                value->value_[language] = text;

            return value;
        }

        template <typename Data>
        void eraseAll (Data& data, const std::string& key)
        {
            // erase() returns the element after the one removed, so the loop steps forward itself
            // only when nothing was erased. Repeated entries of the same key all go.
            for (auto datum = data.begin(); datum != data.end();)
                datum = datum->key() == key ? data.erase (datum) : std::next (datum);
        }

        void setCaptions (Exiv2::Image& image, const Captions& captions, bool sidecar)
        {
            auto& exifData = image.exifData();
            auto& iptcData = image.iptcData();
            auto& xmpData = image.xmpData();

            // A sample may bring captions of its own, and adding an XMP or IPTC value does not
            // replace one already there. The Exif text needs no such step, as the assignment below
            // overwrites it.
            eraseAll (xmpData, "Xmp.dc.description");
            eraseAll (xmpData, "Xmp.tiff.ImageDescription");
            eraseAll (iptcData, "Iptc.Application2.Caption");
            eraseAll (iptcData, "Iptc.Envelope.CharacterSet");

            if (sidecar)
            {
                // exiv2 clones the value passed to add(), so the temporary behind get() may go at
                // the end of the statement.
                xmpData.add (Exiv2::XmpKey ("Xmp.tiff.ImageDescription"), langAlt ({ { "x-default", captions.exif } }).get());
            }
            else
            {
                exifData["Exif.Image.ImageDescription"] = captions.exif;

                if (captions.xmpImageDescription)
                    xmpData.add (Exiv2::XmpKey ("Xmp.tiff.ImageDescription"), langAlt ({ { "x-default", *captions.xmpImageDescription } }).get());
            }

            if (! captions.xmpDescription.empty())
                xmpData.add (Exiv2::XmpKey ("Xmp.dc.description"), langAlt (captions.xmpDescription).get());

            if (captions.iptcCharacterSet)
            {
                Exiv2::StringValue value (*captions.iptcCharacterSet);
                iptcData.add (Exiv2::IptcKey ("Iptc.Envelope.CharacterSet"), &value);
            }

            if (captions.iptcCaption)
            {
                // The bytes are stored without conversion, so a test can write Latin-1 with or
                // without a matching character set.
                Exiv2::StringValue value (*captions.iptcCaption);
                iptcData.add (Exiv2::IptcKey ("Iptc.Application2.Caption"), &value);
            }
        }
    }

    juce::StringArray containers()
    {
        return { "jpg", "tif", "png", "webp", "dng", "psd", "xmp" };
    }

    juce::File write (const juce::String& container, const Captions& captions, const juce::File& folder, const juce::String& name,
                      const juce::String& sample)
    {
        ExivLibrary::initialise();
        const auto file = folder.getChildFile (name + "." + container);
        const auto sidecar = container == "xmp";

        try
        {
            // Held until the end of the try block. It is declared before the image, so the image
            // is destroyed while the lock is still held.
            const ExivLibrary::XmpLock lock (ExivLibrary::XmpLock::Mode::exclusive);
            Exiv2::Image::AutoPtr image;

            if (sidecar)
            {
                image = Exiv2::ImageFactory::create (Exiv2::ImageType::xmp, file.getFullPathName().toStdString());
            }
            else
            {
                if (! writeBaseImage (container, file, sample))
                {
                    ADD_FAILURE() << "cannot make a " << container << " to write captions into";
                    return {};
                }

                image = Exiv2::ImageFactory::open (file.getFullPathName().toStdString());
                image->readMetadata();
            }

            setCaptions (*image, captions, sidecar);

            if (sidecar)
                image->clearExifData(), image->clearIptcData();

            image->writeMetadata();
        }
        catch (const Exiv2::AnyError& e)
        {
            ADD_FAILURE() << "exiv2 cannot write the captions of " << name << ": " << e.what();
            return {};
        }

        if (captions.iptcDigest)
        {
            int status = -1;
            TestSupport::run ("exiftool -q -q -m -overwrite_original -IPTCDigest=new " + shellQuote (file.getFullPathName()) + " 2>&1", &status);
            EXPECT_EQ (status, 0) << "exiftool cannot write the IPTC digest of " << name;
        }

        return file;
    }
}
