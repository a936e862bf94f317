/*
 * Adds hand-made results of removals and restores to a tally and checks its sums. Outcomes are
 * counted one by one, failures also by kind, and overloads of add() let both result types feed the
 * same tally type.
 */
#include "metadata/RemovalTally.h"

#include <gtest/gtest.h>

TEST (RemovalTally, CountsRemovalOutcomesAndFailuresByKind)
{
    using O = DescriptionRemoval::Outcome;
    using F = DescriptionRemoval::Failure;

    RemovalTally tally;

    for (const auto& result : { DescriptionRemoval::Result { O::removed, {}, F::none },
                                DescriptionRemoval::Result { O::removed, {}, F::none },
                                DescriptionRemoval::Result { O::skipped, {}, F::none },
                                DescriptionRemoval::Result { O::failed, "EROFS", F::readOnly },
                                DescriptionRemoval::Result { O::failed, "ENOSPC", F::diskFull },
                                DescriptionRemoval::Result { O::failed, "EACCES", F::readOnly } })
        tally.add (result);

    EXPECT_EQ (tally.changed, 2u);
    EXPECT_EQ (tally.skipped, 1u);
    EXPECT_EQ (tally.failed(), 3u);
    EXPECT_EQ (tally.total(), 6u);
    // The kind decides the key, not the error text: EROFS and EACCES both come as readOnly and
    // share a count of 2, and 2 + 1 matches failed().
    EXPECT_EQ (tally.failures, (std::map<F, size_t> { { F::readOnly, 2 }, { F::diskFull, 1 } }));
}

TEST (RemovalTally, CountsRestoreOutcomesWithTheirFailuresAsOther)
{
    using O = DescriptionRestore::Outcome;

    RemovalTally tally;

    for (const auto outcome : { O::restored, O::failed, O::skipped, O::restored, O::restored, O::failed })
        tally.add (DescriptionRestore::Result { "/p/a.jpg", outcome, {} });

    EXPECT_EQ (tally.changed, 3u);
    EXPECT_EQ (tally.skipped, 1u);
    EXPECT_EQ (tally.failed(), 2u);
    // Both failed restores are expected under one key; the restored and skipped ones leave no
    // entry.
    EXPECT_EQ (tally.failures, (std::map<DescriptionRemoval::Failure, size_t> { { DescriptionRemoval::Failure::other, 2 } }));

    EXPECT_EQ (RemovalTally {}.total(), 0u);
}
