#include "ListedDescriptionRemoval.h"

#include "imagelist/ImageListModel.h"
#include "metadata/SafeFileReplacer.h"

namespace DescriptionRemoval
{
    std::vector<Result> removeListedDescriptions (ImageListModel& model)
    {
        const auto listed = model.getEntries();
        std::vector<Result> results;
        std::vector<ImageListModel::Entry> stillListed;
        PendingFolderSyncs pendingSyncs;

        results.reserve (listed.size());

        for (const auto& entry : listed)
        {
            results.push_back (removeFrom (entry.path, &pendingSyncs));

            if (results.back().outcome == Outcome::failed)
                stillListed.push_back (entry);
        }

        pendingSyncs.syncAll();

        model.setEntries (std::move (stillListed));
        model.notifyListeners();
        return results;
    }
}
