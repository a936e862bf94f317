#pragma once

#include "metadata/DescriptionRemoval.h"

class ImageListModel;

namespace DescriptionRemoval
{
    /** The "Remove descriptions" action: every listed file in list order,
        going on after a failure. Afterwards the list holds exactly the
        entries whose file could not be changed, and the listeners have been
        told once. Returns one result per entry. Message thread. */
    std::vector<Result> removeListedDescriptions (ImageListModel& model);
}
