/*
 * Checks that ExivLibrary's description and maker's tags agree with exiv2's own lookup by key,
 * first over the corpus files that can be read, then over tags put together by hand. For each set
 * expectFoundAsByKey asks both sides and compares the decoded strings, a missing tag counting as
 * an empty string. ExivLibrary is initialised before the first file is opened.
 */
#include "support/TestSupport.h"

#include "metadata/ExivLibrary.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

/*  The description and the maker's tags are found by tag and IFD; exiv2's
    findKey, which compares whole keys, must find the same datum. */
namespace
{
    juce::String foundByKey (const Exiv2::ExifData& exifData, const char* key)
    {
        const auto datum = exifData.findKey (Exiv2::ExifKey (key));

        if (datum == exifData.end())
            return {};

        // Only the text up to the first NUL is decoded, as strlen stops there: "abc", NUL, "def"
        // counts as "abc".
        const auto text = datum->toString();
        return ExivLibrary::decodeText (text.data(), std::strlen (text.c_str()));
    }

    void expectFoundAsByKey (const Exiv2::ExifData& exifData, const juce::String& name)
    {
        const auto tags = ExivLibrary::makerTagsOf (exifData);
        EXPECT_EQ (ExivLibrary::descriptionOf (exifData), foundByKey (exifData, ExivLibrary::descriptionKey)) << name;
        EXPECT_EQ (tags.make, foundByKey (exifData, "Exif.Image.Make")) << name;
        EXPECT_EQ (tags.model, foundByKey (exifData, "Exif.Image.Model")) << name;
        EXPECT_EQ (tags.software, foundByKey (exifData, "Exif.Image.Software")) << name;
    }
}

TEST (ExifText, IsTheDatumExiv2FindsByItsKey)
{
    ExivLibrary::initialise();
    auto files = TestSupport::corpusFiles();
    files.addArray (TestSupport::corpusFolder().getSiblingFile ("formats").findChildFiles (juce::File::findFiles, false));
    int described = 0;

    for (const auto& file : files)
    {
        Exiv2::Image::AutoPtr image;

        try
        {
            image = ExivLibrary::openFile (file.getFullPathName().toStdString());

            if (image.get() == nullptr)
                continue;

            ExivLibrary::readMetadata (*image, true);
        }
        catch (const Exiv2::AnyError&)
        {
            continue;
        }

        described += ExivLibrary::descriptionOf (image->exifData()).isNotEmpty() ? 1 : 0;
        expectFoundAsByKey (image->exifData(), file.getFileName());
    }

    // Files that cannot be opened or read are skipped above, so without this count the loop could
    // pass having compared nothing.
    EXPECT_GT (described, 10) << "too few described files to prove much";

    // The same tags in other IFDs, and out of order, come first: only
    // IFD0's count, and the first of them.
    Exiv2::ExifData made;
    made["Exif.Thumbnail.ImageDescription"] = "of the thumbnail";
    made["Exif.Image2.ImageDescription"] = "of the second image";
    // 0x010e is ImageDescription's own tag number, so only the IFD sets this one apart from the
    // one wanted.
    made["Exif.Photo.0x010e"] = "a stray tag in the Exif IFD";
    made["Exif.Thumbnail.Make"] = "thumbnail maker";
    made["Exif.Image.Model"] = "the model";
    made["Exif.Image.ImageDescription"] = "the description";
    const Exiv2::AsciiValue second ("a second one");
    // operator[] would find the datum already there and overwrite it; add() appends a second one
    // under the same key.
    made.add (Exiv2::ExifKey ("Exif.Image.ImageDescription"), &second);
    expectFoundAsByKey (made, "made");
    EXPECT_EQ (ExivLibrary::descriptionOf (made), "the description");
    EXPECT_EQ (ExivLibrary::makerTagsOf (made).make, "");
}
