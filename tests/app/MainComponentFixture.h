#pragma once

#include "app/MainComponent.h"
#include "app/NewProjectApplication.h"
#include "imagelist/ImageListModel.h"

#include <gtest/gtest.h>

/** A main component beside an application object (which gives it its name).
    Each test ends by deleting the process-wide image list model it used, so
    the next one starts with a fresh, empty list. */
class MainComponentFixture : public testing::Test
{
protected:
    ~MainComponentFixture() override
    {
        component = nullptr;
        ImageListModel::deleteInstance();
    }

    static ImageListModel& model() { return *ImageListModel::getInstance(); }

    NewProjectApplication application;
    std::unique_ptr<MainComponent> component = std::make_unique<MainComponent>();
};
