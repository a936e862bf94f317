/*
 * Sorts each removal or restore result into one of three buckets by its outcome; the failure total
 * is summed from the per-kind map whenever it is asked for, so no separate counter has to be kept
 * in step.
 */
#include "RemovalTally.h"

void RemovalTally::add (const DescriptionRemoval::Result& result)
{
    switch (result.outcome)
    {
        case DescriptionRemoval::Outcome::removed: ++changed; break;
        case DescriptionRemoval::Outcome::skipped: ++skipped; break;
        // The map starts a kind at zero when it first fails.
        case DescriptionRemoval::Outcome::failed:  ++failures[result.failure]; break;
    }
}

void RemovalTally::add (const DescriptionRestore::Result& result)
{
    switch (result.outcome)
    {
        case DescriptionRestore::Outcome::restored: ++changed; break;
        case DescriptionRestore::Outcome::skipped:  ++skipped; break;
        case DescriptionRestore::Outcome::failed:   ++failures[DescriptionRemoval::Failure::other]; break;
    }
}

size_t RemovalTally::failed() const
{
    size_t count = 0;

    for (const auto& [kind, files] : failures)
        count += files;

    return count;
}
