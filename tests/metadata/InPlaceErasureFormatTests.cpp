/*
 * Runs the removal of an Exif description on one sample per container format and checks that the
 * file keeps its size and that bytes change only where the erasure plan says so. A Python script
 * describes each sample, the parameterised test copies it to a folder of its own, and the plan is
 * made from memory and again from the file on disk. Bytes, dumps and warnings have to be taken
 * before the removal, since it works on the same path. Afterwards the plan is applied to the old
 * bytes in memory and compared with the file, and exiv2 and exiftool are asked what they still
 * read. A last test covers a sample whose Exif the planner refuses.
 */
#include "RemovalTestSupport.h"

#include "containers/DescriptionEntryEraser.h"
#include "metadata/ExivContainerKind.h"
#include "metadata/DescriptionRemoval.h"
#include "metadata/ExivLibrary.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace RemovalTestSupport;
using DescriptionRemoval::Outcome;
using TestSupport::TemporaryFolder;

namespace
{
    // Has to match the text the script writes: both readers' answers are compared with it before
    // the removal, and its occurrences in the raw bytes are counted before and after.
    const juce::String describedText ("Written by another program");

    /** A described copy of a container sample, made by
        tests/metadata/described_formats.py in a folder of its own. */
    class DescribedFormat
    {
    public:
        // The script runs in the body because folder is declared last and is built only after file
        // and output. Its exit status is not looked at: a script that fails shows as a missing
        // file, and the tests then print output as the explanation.
        explicit DescribedFormat (const juce::String& name)
        {
            const auto formatsFolder = TestSupport::corpusFolder().getSiblingFile ("formats");
            // 2>&1 brings a Python traceback into output as well, and -B keeps Python from writing
            // bytecode files beside the script.
            output = TestSupport::run ("/usr/bin/python3 -B " + TestSupport::shellQuote (LINTWICK_DESCRIBED_FORMATS_SCRIPT)
                                       + " " + TestSupport::shellQuote (formatsFolder.getFullPathName())
                                       + " " + TestSupport::shellQuote (folder.get().getFullPathName())
                                       + " " + TestSupport::shellQuote (name) + " 2>&1");
            // This only forms a path, so file may name something that does not exist.
            file = folder.get().getChildFile (name);
        }

        juce::File file;
        juce::String output; ///< what the script said

    private:
        TemporaryFolder folder;
    };

    // One row of the parameter table. Several samples may share an imageType, as nikon.nef and
    // adobe.dng do, because the planner is told the container kind and not the file's extension.
    struct Container
    {
        const char* file;
        int imageType;
    };

    // GoogleTest prints a parameter with this operator; without it a failing case would be shown
    // as the raw bytes of the struct.
    std::ostream& operator<< (std::ostream& os, const Container& c) { return os << c.file; }

    /** The lines of an `exiv2 -pa` dump with the first description line
        taken out and the value of the datum that holds the patched block
        (if any) left out. */
    juce::StringArray comparable (juce::StringArray dump, bool withoutDescription, const std::string& keyWithoutValue)
    {
        // Goes only over the first match and stops there, so a second description line would stay
        // and show up as a difference. The blank after the key keeps a longer key with the same
        // beginning from matching, and leaving the loop at once means the shifted indices do not
        // matter.
        if (withoutDescription)
        {
            for (int i = 0; i < dump.size(); ++i)
            {
                if (dump[i].startsWith (juce::String (ExivLibrary::descriptionKey) + " "))
                {
                    dump.remove (i);
                    break;
                }
            }
        }

        // An empty key means that no datum holds the patched block, and then each line is compared
        // with its value.
        if (! keyWithoutValue.empty())
        {
            for (auto& line : dump)
            {
                // Key, type and count; the value starts after the count.
                if (line.startsWith (juce::String (keyWithoutValue) + " "))
                {
                    // Columns are padded with runs of blanks, which give empty tokens; they must
                    // go before the first three words are counted. A line "Key  Undefined  4  1 2
                    // 3 4" becomes "Key Undefined 4", so a changed type or count is still noticed
                    // while changed bytes are not.
                    auto words = juce::StringArray::fromTokens (line, false);
                    words.removeEmptyStrings();
                    words.removeRange (3, words.size());
                    line = words.joinIntoString (" ");
                }
            }
        }

        return dump;
    }

    // The planner's memory source and apply work on vectors of char, while the test support reads
    // files into a MemoryBlock.
    std::vector<char> vectorOf (const juce::MemoryBlock& block)
    {
        const auto* data = static_cast<const char*> (block.getData());
        return std::vector<char> (data, data + block.getSize());
    }

    /** The plan, made through the file on disk, as a later removal of large
        files will make it. */
    DescriptionEntryEraser::Plan planThroughFile (const juce::File& file, int imageType)
    {
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY);

        // The empty plan has no changes, so the caller's comparison of the two change counts fails
        // if the plan from memory has some.
        if (fd < 0)
            return {};

        const FileByteSource source (fd);
        auto plan = DescriptionEntryEraser::planErasure (source, ExivLibrary::containerKindOf (imageType));
        ::close (fd);
        // The descriptor is closed by now, so the plan must carry its bytes itself and cannot read
        // them through source later.
        return plan;
    }

    // Asks for the Exif group alone, so an XMP copy of the text does not count. -s3 prints the
    // bare value, and a missing tag gives an empty string once the output is trimmed.
    juce::String exiftoolExifDescription (const juce::File& file)
    {
        return TestSupport::run ("exiftool -s3 -EXIF:ImageDescription " + TestSupport::shellQuote (file.getFullPathName()) + " 2>/dev/null").trim();
    }
}

// Carries the parameter and no state. The plain TEST further down shares the name only as a suite
// name and does not use this class; the parameterised cases run under
// DescribedSamples/InPlaceErasure.
class InPlaceErasure : public testing::TestWithParam<Container> {};

TEST_P (InPlaceErasure, TakesOutTheEntryAndChangesNothingElse)
{
    ExivLibrary::initialise();

    const DescribedFormat described (GetParam().file);
    ASSERT_TRUE (described.file.existsAsFile()) << "described_formats.py made no " << GetParam().file << ":\n" << described.output;

    // A second folder that holds nothing but the copy, so a leftover found at the end can only
    // come from the removal and not from the script.
    TemporaryFolder temp;
    const auto file = temp / GetParam().file;
    ASSERT_TRUE (described.file.copyFileTo (file));

    const auto bytesBefore = TestSupport::bytesOf (file);
    const auto dumpBefore = metadataDump (file);
    const auto warningsBefore = exiftoolWarnings (file);
    // Both readers must see the text first; otherwise the checks for an empty description at the
    // end would pass without anything having been removed.
    ASSERT_EQ (TestSupport::exiv2CliDescription (file), describedText);
    ASSERT_EQ (exiftoolExifDescription (file), describedText) << "exiftool, the other reader, should see it too";

    const auto plan = DescriptionEntryEraser::planErasure (MemoryByteSource (vectorOf (bytesBefore)), ExivLibrary::containerKindOf (GetParam().imageType));
    ASSERT_TRUE (plan.succeeded()) << plan.problem;

    const auto planFromFile = planThroughFile (file, GetParam().imageType);
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ (planFromFile.changes.size(), plan.changes.size()) << planFromFile.problem;

    for (size_t i = 0; i < plan.changes.size(); ++i)
    {
        EXPECT_EQ (planFromFile.changes[i].offset, plan.changes[i].offset);
        EXPECT_TRUE (planFromFile.changes[i].newBytes == plan.changes[i].newBytes);
    }

    // The Exif entry alone: a sample's XMP copy of the text (exiftool
    // writes one into a CR3) would go too, as the caption copies' tests show.
    DescriptionRemoval::Options exifOnly;
    exifOnly.removeMatchingCopies = false;
    const auto result = DescriptionRemoval::removeFrom (file.getFullPathName(), nullptr, exifOnly);
    ASSERT_EQ (result.outcome, Outcome::removed) << result.reason;

    const auto bytesAfter = TestSupport::bytesOf (file);
    ASSERT_EQ (bytesAfter.getSize(), bytesBefore.getSize());

    // Every changed byte lies in the plan's spans, whose old bytes the plan
    // knew, and applying the plan gives the file that was written.
    auto expected = vectorOf (bytesBefore);

    for (const auto& change : plan.changes)
    {
        // A change may end exactly at the end of the file: 4 new bytes at offset 96 of a 100-byte
        // file give 100, which passes. One byte more stops the test before the plan is applied to
        // expected.
        ASSERT_LE (change.offset + change.newBytes.size(), expected.size());
        EXPECT_TRUE (std::equal (change.oldBytes.begin(), change.oldBytes.end(), expected.begin() + (std::ptrdiff_t) change.offset));
    }

    // expected started as the old file, so a byte that the removal changed outside the plan
    // differs here even if both readers overlook it.
    DescriptionEntryEraser::apply (plan, expected);
    EXPECT_TRUE (expected == vectorOf (bytesAfter)) << "bytes outside the patched spans changed";

    EXPECT_EQ (TestSupport::exiv2CliDescription (file), "");
    EXPECT_EQ (exiftoolExifDescription (file), "");
    // Fewer, not none: with removeMatchingCopies off, an XMP copy of the same text may rightly
    // stay.
    EXPECT_LT (occurrencesOf (describedText, bytesAfter), occurrencesOf (describedText, bytesBefore))
        << "the description's text is still in the file";

    const auto dumpAfter = metadataDump (file);
    // The description line is taken out of the old dump only, so one that survived in the new dump
    // shows as a difference. The value of containerKey is left out of both, since that datum
    // contains the bytes that were patched.
    const auto expectedDump = comparable (dumpBefore, true, plan.containerKey);
    const auto foundDump = comparable (dumpAfter, false, plan.containerKey);
    EXPECT_EQ (dumpAfter.size(), dumpBefore.size() - 1);
    EXPECT_TRUE (foundDump == expectedDump) << "other metadata changed:\n" << differences (expectedDump, foundDump);

    juce::StringArray newWarnings;

    // A sample may bring warnings of its own, so only those that were not there before count
    // against the removal.
    for (const auto& warning : exiftoolWarnings (file))
        if (! warningsBefore.contains (warning))
            newWarnings.add (warning);

    EXPECT_TRUE (newWarnings.isEmpty()) << "exiftool reports new problems:\n" << newWarnings.joinIntoString ("\n");
    EXPECT_TRUE (temporaryLeftovers (temp.get()).isEmpty());
}

// Rows of the same image type still differ in how the sample is built, which is why bmff and tiff
// appear more than once.
INSTANTIATE_TEST_SUITE_P (DescribedSamples, InPlaceErasure,
                          testing::Values (Container { "fujifilm.raf", Exiv2::ImageType::raf },
                                           Container { "panasonic.rw2", Exiv2::ImageType::rw2 },
                                           Container { "minolta.mrw", Exiv2::ImageType::mrw },
                                           Container { "photoshop.psd", Exiv2::ImageType::psd },
                                           Container { "quicktime.heic", Exiv2::ImageType::bmff },
                                           Container { "quicktime.avif", Exiv2::ImageType::bmff },
                                           Container { "canon.cr3", Exiv2::ImageType::bmff },
                                           Container { "container.jxl", Exiv2::ImageType::bmff },
                                           Container { "wrapped.jxl", Exiv2::ImageType::bmff },
                                           Container { "jpeg2000.jp2", Exiv2::ImageType::jp2 },
                                           Container { "sidecar.exv", Exiv2::ImageType::exv },
                                           Container { "canon.cr2", Exiv2::ImageType::cr2 },
                                           Container { "nikon.nef", Exiv2::ImageType::tiff },
                                           Container { "adobe.dng", Exiv2::ImageType::tiff }),
                          [] (const testing::TestParamInfo<Container>& paramInfo)
                          {
                              // GoogleTest accepts only letters, digits and underscores here and
                              // wants each name once. "canon.cr2" becomes "canon_cr2", which the
                              // kept extension tells apart from "canon_cr3". The cast matters
                              // because isalnum is undefined for negative char values.
                              std::string name;

                              for (const auto c : std::string (paramInfo.param.file))
                                  name += std::isalnum ((unsigned char) c) ? c : '_';

                              return name;
                          });

TEST (InPlaceErasure, BrotliCompressedExifIsNotReadSoTheFileIsLeftAlone)
{
    ExivLibrary::initialise();

    // The JPEG XL sample keeps its Exif only in a brob box. exiv2 0.27 does
    // not read those, so as far as the scan is concerned it has no
    // description, and a removal must not touch it.
    const DescribedFormat sample ("brotli-exif.jxl");
    TemporaryFolder temp;
    const auto file = temp / "brotli-exif.jxl";
    ASSERT_TRUE (sample.file.copyFileTo (file)) << sample.output;

    const auto bytesBefore = TestSupport::bytesOf (file);
    // A brob box names the type of the box it wraps right after its own type, so the two names
    // stand next to each other in the file.
    ASSERT_NE (occurrencesOf ("brobExif", bytesBefore), 0) << "the sample should hold Brotli-compressed Exif";
    ASSERT_EQ (TestSupport::exiv2CliDescription (file), "");

    const auto plan = DescriptionEntryEraser::planErasure (MemoryByteSource (vectorOf (bytesBefore)), ContainerKind::bmff);
    EXPECT_FALSE (plan.succeeded());
    // The reason has to name the compression, so that a plan refused for something else does not
    // pass.
    EXPECT_NE (plan.problem.find ("Brotli"), std::string::npos) << plan.problem;

    const auto result = DescriptionRemoval::removeFrom (file.getFullPathName());
    // With no description to be read the file counts as skipped, not as failed, although the
    // planner itself reports a problem.
    EXPECT_EQ (result.outcome, Outcome::skipped) << result.reason;
    EXPECT_TRUE (TestSupport::bytesOf (file) == bytesBefore);
}
