#include "SettingsTestSupport.h"

#include "settings/AppProperties.h"

#include <gtest/gtest.h>

#include <iostream>
#include <unistd.h>

using namespace std::string_literals;
using namespace SettingsTestSupport;

TEST (AppProperties, OptionsAreTheApplicationsOwn)
{
    const auto options = AppProperties::makeOptions();

    EXPECT_EQ (options.applicationName, "Lintwick");
    EXPECT_EQ (options.filenameSuffix, "settings");
    EXPECT_EQ (options.folderName, "");
    EXPECT_EQ (options.osxLibrarySubFolder, "Preferences");
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsBinary);
    EXPECT_EQ (options.processLock, nullptr);
}

TEST (AppProperties, TheFileLiesInAHiddenFolderOfTheHomeFolder)
{
    TestSupport::TemporaryFolder home;
    const ScopedEnvironmentVariable homeVariable ("HOME", home.get().getFullPathName());

    EXPECT_EQ (AppProperties::makeOptions().getDefaultFile().getFullPathName(),
               home.get().getFullPathName() + "/.Lintwick/Lintwick.settings");
}

namespace
{
    /** Runs a check in a fresh process of this test binary, where the
        singleton has never been created, and ends that process with status 0
        when every step held; otherwise prints the failed step. */
    template <typename Check>
    [[noreturn]] void runInFreshProcess (Check&& check)
    {
        const juce::String failure = check();

        if (failure.isNotEmpty())
            std::cerr << "failed: " << failure << std::endl;

        // Skip the process's own teardown: the singleton stays as the check left it.
        ::_exit (failure.isEmpty() ? 0 : 1);
    }

    // A settings file for "/Users/a/Pictures", and one for a non-ASCII path.
    const auto exampleBytes = "\x01\x00\x00\x00lastOpenedFolder\x00/Users/a/Pictures\x00"s;
    const auto nonAsciiBytes = "\x01\x00\x00\x00lastOpenedFolder\x00/home/zo\xc3\xab/\xe6\x97\xa5\xe6\x9c\xac\x00"s;
}

// The singleton can be created once per process, so each of these runs in a
// process of its own.
TEST (AppProperties, FirstRunCreatesNothingUntilAChangeAndDeletionWritesIt)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_EXIT (runInFreshProcess ([]() -> juce::String
                 {
                     TestSupport::TemporaryFolder home;
                     const ScopedEnvironmentVariable homeVariable ("HOME", home.get().getFullPathName());
                     const auto settingsFolder = home.get().getChildFile (".Lintwick");
                     const auto settingsFile = settingsFolder.getChildFile ("Lintwick.settings");

                     // Deleting an instance that was never made does nothing.
                     AppProperties::deleteInstance();

                     if (settingsFolder.exists())
                         return "deleting a missing instance created the settings folder";

                     auto* instance = AppProperties::getInstance();

                     if (instance == nullptr || AppProperties::getInstance() != instance)
                         return "getInstance() did not give one instance";

                     if (instance->props->getFile() != settingsFile)
                         return "the file is " + instance->props->getFile().getFullPathName();

                     if (instance->props->getValue ("lastOpenedFolder", "") != "")
                         return "a first run found a folder";

                     if (settingsFolder.exists())
                         return "reading created the settings folder";

                     instance->props->setValue ("lastOpenedFolder", "/Users/a/Pictures");

                     if (settingsFile.exists())
                         return "the change was written before the delay";

                     // Shut-down within the delay: deletion writes the change.
                     AppProperties::deleteInstance();

                     if (fileBytes (settingsFile) != exampleBytes)
                         return "deletion did not write the change";

                     if (AppProperties::getInstance() != nullptr || AppProperties::getInstanceWithoutCreating() != nullptr)
                         return "the instance was created again after deletion";

                     if (settingsFolder.findChildFiles (juce::File::findFilesAndDirectories, false).size() != 1)
                         return "the settings folder holds more than the settings file";

                     return {};
                 }),
                 testing::ExitedWithCode (0), "");
}

TEST (AppProperties, AStoredFolderIsReadBackUnchanged)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_EXIT (runInFreshProcess ([]() -> juce::String
                 {
                     TestSupport::TemporaryFolder home;
                     const ScopedEnvironmentVariable homeVariable ("HOME", home.get().getFullPathName());
                     const auto settingsFile = home.get().getChildFile (".Lintwick/Lintwick.settings");
                     writeBytes (settingsFile, nonAsciiBytes);

                     auto* instance = AppProperties::getInstance();

                     // The path does not exist; it comes back as stored all the same.
                     if (instance->props->getValue ("lastOpenedFolder", "") != juce::String (L"/home/zoë/日本"))
                         return "read " + instance->props->getValue ("lastOpenedFolder", "");

                     // Choosing the stored folder again changes nothing.
                     instance->props->setValue ("lastOpenedFolder", juce::String (L"/home/zoë/日本"));

                     if (instance->props->needsToBeSaved())
                         return "an equal value counted as a change";

                     const auto modified = settingsFile.getLastModificationTime();
                     AppProperties::deleteInstance();

                     if (fileBytes (settingsFile) != nonAsciiBytes || settingsFile.getLastModificationTime() != modified)
                         return "the unchanged settings were written";

                     return {};
                 }),
                 testing::ExitedWithCode (0), "");
}
