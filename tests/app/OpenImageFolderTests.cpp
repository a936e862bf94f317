/*
 * Checks where the image folder dialog opens, what is remembered from the answer and when a choice
 * leads to a scan. A scripted dialog replaces the real one: openImageFolder calls it with the
 * starting folder, it notes that folder and answers at once. The tests then compare the stored
 * lastOpenedFolder value, the drop component's path list and the number of model notifications.
 * The settings are shared by the whole process, so the fixture clears the stored folder before
 * each test.
 */
#include "support/TestSupport.h"

#include "MainComponentFixture.h"
#include "settings/AppProperties.h"

#include <gtest/gtest.h>

namespace
{
    /** Stands in for the folder dialog: records where it opened and gives
        the answer the test chose. */
    struct ScriptedDialog
    {
        // A default-constructed File stands for a cancelled dialog.
        juce::File answer;
        juce::Array<juce::File> openedAt;

        // The returned function holds a pointer to this object, so the object has to stay in place
        // while the component may still open the dialog.
        ImageFolderChooser::FolderDialog asDialog()
        {
            return [this] (const juce::File& initialFolder, std::function<void (const juce::File&)> onResult)
            {
                openedAt.add (initialFolder);
                onResult (answer);
            };
        }
    };

    class OpenImageFolderTest : public MainComponentFixture
    {
    protected:
        // With the stored value removed each test begins like a first run. The listener belongs to
        // the model, which the base fixture deletes after the test.
        OpenImageFolderTest()
        {
            settings().removeValue ("lastOpenedFolder");
            component->setFolderDialog (dialog.asDialog());
            model().addListener ([this] (const ImageListModel*) { ++scansFinished; });
        }

        static PropsFile& settings() { return *AppProperties::getInstance()->props; }
        /** Where a first run starts: Pictures, or home where there is none. */
        static juce::File pictures()
        {
            // JUCE can return a path for Pictures that does not exist, so the folder itself is
            // checked before it is expected.
            const auto folder = juce::File::getSpecialLocation (juce::File::userPicturesDirectory);
            return folder.isDirectory() ? folder : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        }

        // Runs the loop for a fixed time instead of until a condition, because several tests have
        // to show that no scan follows.
        void chooseAndSettle (const juce::File& folder)
        {
            dialog.answer = folder;
            component->openImageFolder();
            TestSupport::runMessageLoopFor (400);
        }

        TestSupport::TemporaryFolder temp;
        ScriptedDialog dialog;
        int scansFinished = 0;
    };
}

TEST_F (OpenImageFolderTest, RemembersTheChosenFolderAndScansIt)
{
    const auto folder = temp / "holiday";
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/long_description.jpg").copyFileTo (folder.getChildFile ("x.jpg")));

    chooseAndSettle (folder);

    EXPECT_EQ (dialog.openedAt.getLast(), pictures()) << "first run starts in Pictures";
    EXPECT_EQ (settings().getValue ("lastOpenedFolder"), folder.getFullPathName());
    // The chosen folder goes into the same path list as dropped ones, which is how a later choice
    // can be recognised as already listed.
    EXPECT_EQ (component->getDropComponent().getPathList(), juce::StringArray (folder.getFullPathName()));
    EXPECT_EQ (scansFinished, 1);
    EXPECT_EQ (model().getEntries().size(), 1u);

    // Next time the dialog opens there; a folder already listed is stored but not rescanned.
    chooseAndSettle (folder);
    EXPECT_EQ (dialog.openedAt.getLast(), folder);
    EXPECT_EQ (scansFinished, 1);

    // A second folder rescans both.
    const auto other = temp / "other";
    ASSERT_TRUE (other.createDirectory());
    chooseAndSettle (other);
    EXPECT_EQ (settings().getValue ("lastOpenedFolder"), other.getFullPathName());
    EXPECT_EQ (component->getDropComponent().getPathList().size(), 2);
    // One notification for the two folders together. The new folder is empty, so the single entry
    // still comes from the first.
    EXPECT_EQ (scansFinished, 2);
    EXPECT_EQ (model().getEntries().size(), 1u);

    // Choosing the stored folder again (a different one had been listed) changes nothing stored.
    chooseAndSettle (folder);
    // The stored value moves from the second folder back to the first, while the scan count stays
    // at 2 because the first is already in the list.
    EXPECT_EQ (settings().getValue ("lastOpenedFolder"), folder.getFullPathName());
    EXPECT_EQ (scansFinished, 2);
}

TEST_F (OpenImageFolderTest, CancellingChangesNothing)
{
    settings().setValue ("lastOpenedFolder", temp.get().getFullPathName());

    chooseAndSettle ({});

    // The dialog did open at the stored folder, so the unchanged values below come from the
    // cancelled answer and not from a dialog that never ran.
    EXPECT_EQ (dialog.openedAt.getLast(), temp.get());
    EXPECT_EQ (settings().getValue ("lastOpenedFolder"), temp.get().getFullPathName());
    EXPECT_TRUE (component->getDropComponent().getPathList().isEmpty());
    EXPECT_EQ (scansFinished, 0);
}

TEST_F (OpenImageFolderTest, WithoutAPicturesFolderTheDialogStartsAtHome)
{
    const auto picturesFolder = juce::File::getSpecialLocation (juce::File::userPicturesDirectory);
    ASSERT_TRUE (! picturesFolder.exists() || picturesFolder.deleteRecursively());

    chooseAndSettle ({});
    EXPECT_EQ (dialog.openedAt.getLast(), juce::File::getSpecialLocation (juce::File::userHomeDirectory));

    ASSERT_TRUE (picturesFolder.createDirectory());
    // The starting folder is looked up on each opening: the same component now finds Pictures,
    // which was absent a moment ago.
    chooseAndSettle ({});
    EXPECT_EQ (dialog.openedAt.getLast(), picturesFolder);
}

TEST_F (OpenImageFolderTest, AStaleOrOddValueFallsBackToPicturesAndStaysStored)
{
    // Covers an absolute path whose folder is gone, a relative path and an empty value. None names
    // an existing folder to open at.
    for (const auto& stored : { (temp / "deleted-long-ago").getFullPathName(), juce::String ("relative/path"), juce::String() })
    {
        settings().setValue ("lastOpenedFolder", stored);

        chooseAndSettle ({});

        EXPECT_EQ (dialog.openedAt.getLast(), pictures()) << stored;
        // Falling back affects only where the dialog starts. The stored text stays as it is until
        // a folder is chosen, so a folder that is missing for a while is not forgotten.
        EXPECT_EQ (settings().getValue ("lastOpenedFolder"), stored);
    }
}
