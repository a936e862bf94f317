/*
 * Runs the removal engine over a copy of the model's entries within the call itself, and puts the
 * failed ones back as the new list. Paths, results and copied entries share one index.
 */
#include "ListedDescriptionRemoval.h"

#include "imagelist/ImageListModel.h"
#include "metadata/RemovalEngine.h"

namespace DescriptionRemoval
{
    std::vector<Result> removeListedDescriptions (ImageListModel& model)
    {
        const auto listed = model.getEntries();
        std::vector<juce::String> paths;

        for (const auto& entry : listed)
            paths.push_back (entry.path);

        // Sized up front because the callback stores by index.
        std::vector<Result> results (listed.size());
        std::vector<ImageListModel::Entry> stillListed;

        RemovalEngine().run (paths, [&] (size_t index, const Result& result)
        {
            results[index] = result;

            // Entries that were removed or skipped leave the list here.
            if (result.outcome == Outcome::failed)
                stillListed.push_back (listed[index]);
        });

        model.setEntries (std::move (stillListed));
        model.notifyListeners();
        return results;
    }
}
