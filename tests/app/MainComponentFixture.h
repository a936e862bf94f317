#pragma once

#include "app/MainComponent.h"
#include "app/NewProjectApplication.h"
#include "imagelist/ImageListModel.h"
#include "settings/AppProperties.h"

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

    /** The settings a window starts from, as a fresh user has them: the
        tests of one process share the settings file. */
    static bool startFromFreshSettings()
    {
        auto& settings = *AppProperties::getInstance();
        settings.setShowsTextsView (false);
        settings.setShowsPreview (false);
        settings.setChecksOnlyCameraTextAtStart (false);
        settings.setShowsFolderColumn (false);
        return true;
    }

    NewProjectApplication application;
    bool freshSettings = startFromFreshSettings();
    std::unique_ptr<MainComponent> component = std::make_unique<MainComponent>();
};
