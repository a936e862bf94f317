#include "RemovalTestSupport.h"

#include "metadata/DescriptionRemoval.h"
#include "metadata/ExivLibrary.h"

#include <gtest/gtest.h>

using namespace RemovalTestSupport;
using DescriptionRemoval::Outcome;
using TestSupport::TemporaryFolder;

namespace
{
    /** Every file of the camera samples but the collection's own notes,
        relative to the corpus folder. */
    std::vector<std::string> cameraSamples()
    {
        std::vector<std::string> samples;
        const auto corpus = TestSupport::corpusFolder();

        for (const auto& file : TestSupport::corpusFiles())
            if (file.getFileName() != "README" && ! file.hasFileExtension ("md"))
                samples.push_back (file.getRelativePathFrom (corpus).toStdString());

        return samples;
    }

    std::string testNameOf (const testing::TestParamInfo<std::string>& info)
    {
        std::string name;

        for (const auto c : info.param)
            name += std::isalnum ((unsigned char) c) ? c : '_';

        return name;
    }

    /** The dump without the description's line; exactly one must go. */
    juce::StringArray withoutDescriptionLine (juce::StringArray dump)
    {
        int removed = 0;

        for (int i = dump.size(); --i >= 0;)
        {
            if (dump[i].startsWith (juce::String (ExivLibrary::descriptionKey) + " "))
            {
                dump.remove (i);
                ++removed;
            }
        }

        EXPECT_EQ (removed, 1) << "the dump before should hold one description line";
        return dump;
    }

    bool libraryFindsDescriptionKey (const juce::File& file)
    {
        auto image = ExivLibrary::openForReading (file.getFullPathName());

        if (image.get() == nullptr)
        {
            ADD_FAILURE() << "exiv2 no longer opens " << file.getFullPathName();
            return false;
        }

        image->readMetadata();
        const auto& exifData = image->exifData();
        return exifData.findKey (Exiv2::ExifKey (ExivLibrary::descriptionKey)) != exifData.end();
    }

    /** Removes the description of a file that has one and checks with
        independent readers that only that tag changed. */
    void expectOnlyTheDescriptionRemoved (const juce::File& file)
    {
        const auto bytesBefore = TestSupport::bytesOf (file);
        const auto text = TestSupport::exiv2CliDescription (file).trim();
        const auto dumpBefore = metadataDump (file);
        const auto pixelsBefore = pixelDigest (file);
        const auto warningsBefore = exiftoolWarnings (file);

        // The Exif description alone: the caption's XMP and IPTC copies have
        // tests of their own (CaptionCopiesTests).
        DescriptionRemoval::Options exifOnly;
        exifOnly.removeMatchingCopies = false;
        const auto result = DescriptionRemoval::removeFrom (file.getFullPathName(), nullptr, exifOnly);
        ASSERT_EQ (result.outcome, Outcome::removed) << result.reason;

        EXPECT_EQ (TestSupport::exiv2CliDescription (file), "");
        EXPECT_FALSE (libraryFindsDescriptionKey (file)) << "the key should be gone, not just emptied";

        // The text itself must not stay behind as unreferenced bytes (other
        // copies, such as an XMP caption, stay). A compressed chunk shows none.
        if (const auto copiesBefore = text.isEmpty() ? 0 : occurrencesOf (text, bytesBefore); copiesBefore > 0)
        {
            EXPECT_LT (occurrencesOf (text, TestSupport::bytesOf (file)), copiesBefore)
                << "the description's text is still in the file";
        }

        const auto expectedDump = withoutDescriptionLine (dumpBefore);
        const auto dumpAfter = metadataDump (file);
        EXPECT_TRUE (dumpAfter == expectedDump) << "other metadata changed:\n" << differences (expectedDump, dumpAfter);

        EXPECT_FALSE (pixelsBefore.startsWith ("error")) << pixelsBefore;
        EXPECT_EQ (pixelDigest (file), pixelsBefore);

        juce::StringArray newWarnings;

        for (const auto& warning : exiftoolWarnings (file))
            if (! warningsBefore.contains (warning))
                newWarnings.add (warning);

        EXPECT_TRUE (newWarnings.isEmpty()) << "exiftool reports new problems:\n" << newWarnings.joinIntoString ("\n");
        EXPECT_TRUE (temporaryLeftovers (file.getParentDirectory()).isEmpty());
    }
}

class RemovalOnCameraSample : public testing::TestWithParam<std::string> {};

TEST_P (RemovalOnCameraSample, ErasesTheDescriptionAndNothingElse)
{
    ExivLibrary::initialise();

    TemporaryFolder temp;
    const auto relativePath = juce::String (GetParam());
    const auto file = copySample (relativePath, temp / juce::File (relativePath).getFileName());
    const auto bytesBefore = TestSupport::bytesOf (file);

    if (TestSupport::exiv2CliDescription (file).isEmpty())
    {
        // Nothing to remove: whatever the removal makes of the file, it must
        // not write it.
        const auto result = DescriptionRemoval::removeFrom (file.getFullPathName());
        EXPECT_NE (result.outcome, Outcome::removed);
        EXPECT_TRUE (TestSupport::bytesOf (file) == bytesBefore) << "a file without a description was written";
        EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());
        return;
    }

    expectOnlyTheDescriptionRemoved (file);
}

INSTANTIATE_TEST_SUITE_P (CameraSamples, RemovalOnCameraSample, testing::ValuesIn (cameraSamples()), testNameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (RemovalOnCameraSample);

TEST (DescriptionRemoval, OtherFormatsGivenADescriptionByAnotherProgram)
{
    ExivLibrary::initialise();

    // TIFFs of both byte orders, PNG's eXIf chunk and WebP's EXIF chunk hold
    // plain TIFF data, as JPEG does. exiv2 itself stores a PNG's Exif as a
    // compressed "Raw profile type exif" text chunk, which cannot be patched
    // in place: the chunk is written anew.
    static const char* convertScript = "import sys\n"
                                       "from PIL import Image\n"
                                       "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], lossless=True)\n";

    const struct
    {
        const char* name;
        const char* sample;
        bool convert;
        const char* describe;
    } cases[] = {
        { "big-endian.tiff",    "tiff/Arbitro.tiff",    false, "exiftool -q -overwrite_original -ImageDescription='Written by another program' -Make=Acme" },
        { "little-endian.tiff", "tiff/Picoawards.tiff", false, "exiftool -q -overwrite_original -ImageDescription='Written by another program' -Make=Acme" },
        { "exif-chunk.png",     "tiff/Picoawards.tiff", true,  "exiftool -q -overwrite_original -ImageDescription='Written by another program' -Make=Acme" },
        { "exif-chunk.webp",    "tiff/Picoawards.tiff", true,  "exiftool -q -overwrite_original -ImageDescription='Written by another program' -Make=Acme" },
        { "raw-profile.png",    "tiff/Picoawards.tiff", true,  "exiv2 -q -M'set Exif.Image.ImageDescription Written by another program' -M'set Exif.Image.Make Acme'" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder temp;
        const auto file = temp / c.name;

        if (c.convert)
            TestSupport::run ("/usr/bin/python3 -c " + TestSupport::shellQuote (convertScript) + " "
                              + TestSupport::shellQuote (TestSupport::corpusFolder().getChildFile (c.sample).getFullPathName()) + " "
                              + TestSupport::shellQuote (file.getFullPathName()));
        else
            copySample (c.sample, file);

        TestSupport::run (juce::String (c.describe) + " " + TestSupport::shellQuote (file.getFullPathName()));
        ASSERT_EQ (TestSupport::exiv2CliDescription (file), "Written by another program");

        expectOnlyTheDescriptionRemoved (file);
    }
}
