/*
 * Builds IPTC blocks byte by byte and checks that taking out the datasets a predicate picks leaves
 * the others in order, with zeros filling the block to its old length. The small datasets made
 * once at the top are joined into input blocks and into the datasets expected afterwards. A
 * parameterised test compares the edited block with these and then has exiv2 read both, so that a
 * second parser has to agree. A last test feeds in blocks with a fault and expects them back
 * unchanged, with a reason.
 */
#include "containers/IptcBlockEdit.h"
#include "metadata/ExivLibrary.h"
#include "support/Exiv2Lines.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

namespace
{
    /** One dataset, with a standard length or, when extended, a 4-byte one. */
    std::string dataset (int record, int number, const std::string& data, bool extended = false)
    {
        // The marker 0x1c, the record and the number open a dataset; the length follows. The
        // caption of 22 characters becomes 1c 02 78 00 16 and its text, 27 bytes.
        std::string bytes { '\x1c', (char) record, (char) number };

        if (extended)
        {
            // The top bit of the first length byte says that the low bits count the length bytes
            // that follow, here 4. For 300 bytes of data they are 00 00 01 2c.
            bytes += { '\x80', '\x04' };

            for (int shift = 24; shift >= 0; shift -= 8)
                bytes += (char) ((data.size() >> shift) & 0xff);
        }
        else
        {
            // Big-endian, and right only below 32768 bytes: from there the top bit would be set
            // and mark an extended length.
            bytes += { (char) (data.size() >> 8), (char) (data.size() & 0xff) };
        }

        return bytes + data;
    }

    // The explicit length 2 keeps the leading zero byte, at which a plain literal would end.
    const std::string version = dataset (2, 0, std::string ("\x00\x04", 2));
    const std::string caption = dataset (2, 120, "OLYMPUS DIGITAL CAMERA");
    const std::string keywords = dataset (2, 25, "lake");
    const std::string byline = dataset (2, 80, "A. Photographer");
    const std::string characterSet = dataset (1, 90, "\x1b%G");
    const std::string longObject = dataset (8, 10, std::string (300, 'x'), true);

    bool isCaption (const IptcBlockEdit::Dataset& d) { return d.record == 2 && d.number == 120; }

    /** exiv2's reading of a block, one "key value" line per dataset. */
    std::vector<std::string> exiv2Reading (const std::string& block)
    {
        ExivLibrary::initialise();
        Exiv2::IptcData data;
        EXPECT_EQ (Exiv2::IptcParser::decode (data, reinterpret_cast<const Exiv2::byte*> (block.data()), (std::uint32_t) block.size()), 0);
        return keyValueLinesOf (data);
    }

    struct EditCase
    {
        const char* name;
        std::string block;
        std::string expectedDatasets; ///< what the edited block holds before its zero fill
        int removed;
    };

    class IptcBlockEditing : public ::testing::TestWithParam<EditCase> {};

    TEST_P (IptcBlockEditing, TakesOutTheDatasetsAndFillsTheirPlaceAtTheEndWithZeros)
    {
        const auto& c = GetParam();
        const auto edit = IptcBlockEdit::removeDatasets (c.block, isCaption);

        ASSERT_TRUE (edit.understood()) << edit.problem;
        EXPECT_EQ (edit.removed, c.removed);
        ASSERT_EQ (edit.block.size(), c.block.size()) << "the block changed its length";
        EXPECT_EQ (edit.block.substr (0, c.expectedDatasets.size()), c.expectedDatasets);
        // Starts where the kept datasets end. For paddedAlready that is byte 16 of 46: the
        // caption's 27 bytes and the 3 zeros there before make 30.
        EXPECT_EQ (edit.block.find_first_not_of ('\0', c.expectedDatasets.size()), std::string::npos) << "the end is not zeros";

        // exiv2 reads the edited block as the datasets kept, the zeros as padding.
        EXPECT_EQ (exiv2Reading (edit.block), exiv2Reading (c.expectedDatasets));
    }

    INSTANTIATE_TEST_SUITE_P (Blocks, IptcBlockEditing, ::testing::Values (
        EditCase { "captionBetweenOthers", version + caption + keywords + byline, version + keywords + byline, 1 },
        EditCase { "captionLast", version + keywords + caption, version + keywords, 1 },
        EditCase { "twoCaptions", caption + version + caption + keywords, version + keywords, 2 },
        EditCase { "paddedAlready", version + caption + keywords + std::string (3, '\0'), version + keywords, 1 },
        EditCase { "extendedLengthKept", characterSet + version + longObject + caption + byline,
                   characterSet + version + longObject + byline, 1 },
        EditCase { "noCaption", version + keywords, version + keywords, 0 },
        EditCase { "onlyTheCaption", caption, "", 1 }),
        [] (const ::testing::TestParamInfo<EditCase>& testCase) { return std::string (testCase.param.name); });

    // Six of the seven blocks hold a readable caption ahead of the fault, so an editor that cut
    // datasets while still walking would hand back a changed block and fail here.
    TEST (IptcBlockEdit, LeavesABlockItCannotReadWhollyAlone)
    {
        const auto whole = version + caption + keywords;

        struct Case { const char* name; std::string block; const char* problem; };

        for (const auto& c : { Case { "bytes after the datasets", whole + "junk", "not padding" },
                               Case { "a dataset cut short", whole.substr (0, whole.size() - 2), "runs past the end" },
                               Case { "a header cut short", whole + std::string ("\x1c\x02", 2), "ends inside a dataset's header" },
                               Case { "an extended length of 5 bytes", whole + std::string ("\x1c\x08\x0a\x80\x05\0\0\0\0\x01x", 11),
                                      "extended length" },
                               Case { "a caption after junk", version + "\x01" + caption, "not padding" },
                               Case { "a record beyond IIM's nine", whole + dataset (34, 120, "x"), "record IIM does not define" },
                               Case { "an empty dataset last, which exiv2 skips there", whole + dataset (2, 63, ""), "ends in an empty dataset" } })
        {
            const auto edit = IptcBlockEdit::removeDatasets (c.block, isCaption);
            EXPECT_FALSE (edit.understood()) << c.name;
            EXPECT_NE (edit.problem.find (c.problem), std::string::npos) << c.name << ": " << edit.problem;
            EXPECT_EQ (edit.block, c.block) << c.name;
            EXPECT_EQ (edit.removed, 0) << c.name;
        }
    }
}
