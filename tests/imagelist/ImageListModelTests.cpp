#include "support/TestSupport.h"

#include "imagelist/ImageListModel.h"

#include <gtest/gtest.h>

TEST (ImageListModel, ScanOfNothingIsEmpty)
{
    std::vector<ImageListModel::Entry> entries;
    EXPECT_TRUE (ImageListModel::scanPaths ({}, entries, [] { return true; }));
    EXPECT_TRUE (entries.empty());
}
