/*
 * Takes two files whose names differ only in how an accented letter is encoded through scan,
 * display, removal and undo in the main window. One name is valid UTF-8 and the other is not, so a
 * path that went through a lossy text conversion would miss its file or hit the wrong one. The
 * names are therefore compared as raw bytes in the model and on disk, and as replaced text only in
 * the table's label.
 */
#include "support/NativeNameSupport.h"
#include "support/TestSupport.h"

#include "MainComponentFixture.h"
#include "imagelist/ImageListBox.h"
#include "safefile/NativePath.h"

#include <gtest/gtest.h>

using namespace NativeNameSupport;

namespace
{
    class FileNameBytesWindow : public MainComponentFixture {};
}

TEST_F (FileNameBytesWindow, ANameThatIsNotUtf8IsShownLegiblyAndItsOwnFileIsChanged)
{
    TestSupport::TemporaryFolder temp;
    const auto folder = temp.get().getFullPathName().toStdString();
    const auto sample = TestSupport::bytesOf (TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg"));
    // Built with an explicit size because JPEG data contains zero bytes, at which a plain C string
    // would end.
    const std::string sampleBytes (static_cast<const char*> (sample.getData()), sample.getSize());

    // The Latin-1 and the UTF-8 spelling of one name: two files.
    const std::string latin1 = folder + "/caf\xe9.jpg", utf8 = folder + "/caf\xc3\xa9.jpg";

    for (const auto& path : { latin1, utf8 })
        ASSERT_TRUE (writeFile (path, sample));

    component->setSize (800, 600);
    component->getDropComponent().addPaths (juce::StringArray (temp.get().getFullPathName()));
    // Both conditions are needed: before the scan starts isScanning can be false as well, but the
    // list is then still empty.
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! model().isScanning() && model().getEntries().size() == 2; }, 60000));

    auto* cells = component->getImageListBox().getModel();
    // Sets make the check independent of the order in which the folder is read, and two names that
    // collapsed into one would leave a single element.
    std::set<std::string> listed, shown;

    for (int row = 0; row < 2; ++row)
    {
        listed.insert (NativePath::toBytes (model().getEntries()[(size_t) row].path));
        // With no existing component passed in, the model makes a new one that belongs to the
        // caller, hence the unique_ptr.
        std::unique_ptr<juce::Component> cell (cells->refreshComponentForCell (row, ImageListBox::filenameColumnId, false, nullptr));
        shown.insert (dynamic_cast<juce::Label&> (*cell).getText().toStdString());
    }

    EXPECT_EQ (listed, (std::set<std::string> { latin1, utf8 }));
    // The lone byte e9 is no complete UTF-8 sequence, so the label shows U+FFFD, which is ef bf bd
    // in UTF-8. The valid c3 a9 comes through unchanged.
    EXPECT_EQ (shown, (std::set<std::string> { "caf\xef\xbf\xbd.jpg", "caf\xc3\xa9.jpg" }));

    component->getRemoveButton().onClick();
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! component->isRemoving(); }, 60000));
    EXPECT_EQ (component->getStatusText(), "Descriptions removed from 2 files.");

    for (const auto& path : { latin1, utf8 })
        EXPECT_EQ (exiv2Description (path), "") << path;

    // Neither file was renamed and no extra file, such as a temporary one, stays behind.
    EXPECT_EQ (namesIn (folder), (std::set<std::string> { "caf\xe9.jpg", "caf\xc3\xa9.jpg" }));

    // Undo finds both through the journal.
    ASSERT_TRUE (component->undoRemoval());
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! component->isRestoring(); }, 60000));

    for (const auto& path : { latin1, utf8 })
        EXPECT_EQ (readFile (path), sampleBytes) << path;
}
