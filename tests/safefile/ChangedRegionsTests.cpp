/*
 * Checks that the differences between two equally long byte buffers are found as regions holding
 * the old bytes, and that writing those regions back restores the old buffer. Regions come either
 * from comparing two whole buffers or from a patch plus a reader for the old bytes, and both ways
 * must agree. Fixed cases pin down the merging rule, random ones check the ordering and the round
 * trip. Regions that do not fit must be refused with the buffer left untouched.
 */
#include "safefile/ChangedRegions.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace
{
    using Bytes = std::vector<char>;

    Bytes bytesOf (const std::string& text) { return Bytes (text.begin(), text.end()); }
}

TEST (ChangedRegions, FindsTheChangedRangesAndMergesCloseOnes)
{
    struct Region { size_t offset; std::string original; };
    // Two changes merge when fewer than gap unchanged bytes lie between them. In "aXcdeXghij"
    // bytes 2 to 4 are unchanged, three against a limit of 4, so one region covers 1 to 5 and
    // carries the unchanged "cde" along. In "aXcdefXhij" four bytes lie between, so the regions
    // stay apart. With a gap of 1, even a single unchanged byte separates them.
    struct Case { const char* name; std::string original, changed; size_t gap; std::vector<Region> expected; };

    const Case cases[] = {
        { "nothing changed",            "abcdefgh",         "abcdefgh",         4, {} },
        { "one byte",                   "abcdefgh",         "abcXefgh",         4, { { 3, "d" } } },
        { "first and last byte",        "abcdefgh",         "XbcdefgY",         4, { { 0, "a" }, { 7, "h" } } },
        { "gap shorter than the limit", "abcdefghij",       "aXcdeXghij",       4, { { 1, "bcdef" } } },
        { "gap of exactly the limit",   "abcdefghij",       "aXcdefXhij",       4, { { 1, "b" }, { 6, "g" } } },
        { "a run at the end",           "abcdefgh",         "abcdeXYZ",         4, { { 5, "fgh" } } },
        { "everything",                 "abcd",             "WXYZ",             4, { { 0, "abcd" } } },
        { "no merging at all",          "abcd",             "XbYd",             1, { { 0, "a" }, { 2, "c" } } },
        { "empty files",                "",                 "",                 4, {} },
    };

    for (const auto& c : cases)
    {
        const auto original = bytesOf (c.original);
        auto changed = bytesOf (c.changed);
        const auto regions = ChangedRegions::between (original, changed, c.gap);

        // Stops the test on a wrong count, since the loop below indexes both lists with the same
        // i.
        ASSERT_EQ (regions.size(), c.expected.size()) << c.name;

        for (size_t i = 0; i < regions.size(); ++i)
        {
            EXPECT_EQ (regions[i].offset, c.expected[i].offset) << c.name;
            EXPECT_EQ (std::string (regions[i].originalBytes.begin(), regions[i].originalBytes.end()), c.expected[i].original) << c.name;
        }

        // Writes into changed itself, so the comparison after it sees the restored bytes.
        ASSERT_TRUE (ChangedRegions::putBack (regions, changed)) << c.name;
        EXPECT_EQ (changed, original) << c.name;
    }
}

TEST (ChangedRegions, PutsBackAnyScatterOfChanges)
{
    auto& random = juce::Random::getSystemRandom();

    for (int round = 0; round < 200; ++round)
    {
        // Each round gets its own seed, which every failure message prints: the round can be
        // repeated by giving that seed to the generator.
        const auto seed = random.nextInt64();
        juce::Random generator (seed);

        // At least one byte, because the positions below are drawn with nextInt (size), which
        // needs a range above zero.
        Bytes original ((size_t) generator.nextInt (4000) + 1);

        for (auto& byte : original)
            byte = (char) generator.nextInt (4);   // few values: many equal bytes by chance

        auto changed = original;

        // Up to 29 writes. Some may hit the same place or write the value already there, so the
        // number of real differences is not known here and only general rules can be checked.
        for (int i = generator.nextInt (30); --i >= 0;)
            changed[(size_t) generator.nextInt ((int) changed.size())] = (char) generator.nextInt (256);

        const auto regions = ChangedRegions::between (original, changed, (size_t) generator.nextInt (20) + 1);
        size_t covered = 0;

        for (size_t i = 0; i < regions.size(); ++i)
        {
            // Ordered, apart, and only where something changed at both ends.
            ASSERT_TRUE (i == 0 || regions[i].offset > regions[i - 1].offset + regions[i - 1].originalBytes.size()) << seed;
            ASSERT_NE (original[regions[i].offset], changed[regions[i].offset]) << seed;
            // The last byte of the region. The subtraction relies on a region holding at least one
            // byte.
            const auto last = regions[i].offset + regions[i].originalBytes.size() - 1;
            ASSERT_NE (original[last], changed[last]) << seed;
            covered += regions[i].originalBytes.size();
        }

        EXPECT_LE (covered, original.size()) << seed;

        auto restored = changed;
        ASSERT_TRUE (ChangedRegions::putBack (regions, restored)) << seed;
        ASSERT_EQ (restored, original) << seed;
    }
}

TEST (ChangedRegions, RefusesRegionsBeyondTheEndAndLeavesTheBytes)
{
    Bytes bytes = bytesOf ("abcdef");
    const auto before = bytes;

    const std::vector<ChangedRegions::Region> fitting { { 0, bytesOf ("X") } };
    // The first region fits and the second would end at 7 in a buffer of 6. Were regions written
    // as they are checked, the X would already be in place when the second one fails, and the
    // comparison with before would show it.
    const std::vector<ChangedRegions::Region> tooLong { { 0, bytesOf ("X") }, { 4, bytesOf ("XYZ") } };
    // The offset itself lies beyond the end, where size minus offset would wrap around to a huge
    // unsigned number.
    const std::vector<ChangedRegions::Region> pastTheEnd { { 7, bytesOf ("X") } };

    EXPECT_FALSE (ChangedRegions::putBack (tooLong, bytes));
    EXPECT_FALSE (ChangedRegions::putBack (pastTheEnd, bytes));
    EXPECT_EQ (bytes, before);

    EXPECT_TRUE (ChangedRegions::putBack (fitting, bytes));
    EXPECT_EQ (bytes, bytesOf ("Xbcdef"));
}

TEST (ChangedRegions, APatchAloneGivesTheRegionsOfTheWholeFiles)
{
    // Spans that change every byte, some bytes, or none; spans close enough
    // to merge and far apart; at the start and the end of the file.
    std::mt19937 generator (15);
    const auto random = [&generator] (size_t below) { return (size_t) (generator() % below); };

    for (int round = 0; round < 500; ++round)
    {
        Bytes original (200 + random (300));

        for (auto& byte : original)
            byte = (char) random (4);   // few values: many new bytes equal the old

        PatchedFileCopy::Patch patch;
        // One round in three starts with a span at the first byte, the others up to 39 bytes in.
        size_t position = random (3) == 0 ? 0 : random (40);

        while (position < original.size())
        {
            // 1 to 12 bytes, cut off at the end of the file so that a span may finish exactly
            // there.
            const auto length = std::min (1 + random (12), original.size() - position);
            // The new bytes are only sized here and filled below. The old bytes are taken from the
            // original, as a patch must carry them for the regions to be worked out without the
            // patched file.
            PatchedFileCopy::Span span { position, Bytes (length), Bytes (original.begin() + (std::ptrdiff_t) position,
                                                                          original.begin() + (std::ptrdiff_t) (position + length)) };

            for (auto& byte : span.bytes)
                byte = (char) random (4);

            patch.push_back (std::move (span));
            // Moves past the span and 0 to 39 bytes further, which keeps the spans in order and
            // free of overlap. A step of 0 makes two spans touch.
            position += length + random (40);
        }

        auto patched = original;

        for (const auto& span : patch)
            std::copy (span.bytes.begin(), span.bytes.end(), patched.begin() + (std::ptrdiff_t) span.offset);

        // 1 to 20, against distances of 0 to 39 between spans, so some neighbours merge and others
        // do not.
        const auto gap = 1 + random (20);
        bool ok = false;
        const auto fromPatch = ChangedRegions::ofPatch (patch,
                                                        [&original] (size_t offset, char* destination, size_t length)
                                                        {
                                                            std::copy_n (original.begin() + (std::ptrdiff_t) offset, length, destination);
                                                            return true;
                                                        },
                                                        ok, gap);

        ASSERT_TRUE (ok);
        // Equality also means that new bytes equal to the old ones do not count as changes: a span
        // at 10 whose first byte stays the same and whose second differs begins its region at 11.
        ASSERT_TRUE (fromPatch == ChangedRegions::between (original, patched, gap)) << "round " << round << ", gap " << gap;
    }

    // A read that fails gives no regions.
    bool ok = true;
    const auto none = ChangedRegions::ofPatch ({ { 4, bytesOf ("xy"), bytesOf ("ab") } },
                                               [] (size_t, char*, size_t) { return false; }, ok);
    EXPECT_FALSE (ok);
    EXPECT_TRUE (none.empty());
}
