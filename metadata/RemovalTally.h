#pragma once

#include "DescriptionRemoval.h"
#include "DescriptionRestore.h"

#include <map>

/** How many files a removal or a restore changed, skipped and could not
    change, the failures by kind: what a summary line says. A restore's
    failures have no kind of their own and count as Failure::other. */
struct RemovalTally
{
    size_t changed = 0; ///< removed, or restored
    size_t skipped = 0; ///< nothing to do
    std::map<DescriptionRemoval::Failure, size_t> failures;

    void add (const DescriptionRemoval::Result& result);
    void add (const DescriptionRestore::Result& result);

    size_t failed() const;
    size_t total() const { return changed + skipped + failed(); }
};
