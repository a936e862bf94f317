/*
 * Runs removals and undos on folders of copied photos and checks what the user sees meanwhile: the
 * band with its status text, progress bar and Cancel button, and the rows of files that failed. A
 * test typically makes copies, drops their folder on the component, waits for the scan's
 * notification, presses a button and runs the message loop until the job has ended. Several tests
 * step in while a job is running, so they need enough files to keep it busy until then. Outcomes
 * are checked in the component and in the files themselves.
 */
#include "support/TestSupport.h"

#include "MainComponentFixture.h"
#include "imagelist/ImageListBox.h"
#include "metadata/ExivLibrary.h"
#include "metadata/RemovalTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
    // Wrapped in CharPointer_UTF8 because juce::String takes a plain char pointer to be ASCII.
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    class RemovalProgress : public MainComponentFixture
    {
    protected:
        /** count copies of a small described sample in a folder of their own. */
        juce::File makeCopies (const juce::String& name, int count)
        {
            const auto folder = temp / name;
            folder.createDirectory();
            const auto sample = TestSupport::corpusFolder().getChildFile ("jpg/exif-org/olympus-c960.jpg");

            for (int i = 0; i < count; ++i)
            {
                // Padding makes the order by name the order by number: 7 becomes p0007.jpg and 12
                // becomes p0012.jpg.
                const auto copy = folder.getChildFile ("p" + juce::String (i).paddedLeft ('0', 4) + ".jpg");
                // The mode set after the copy lets the owner write to the file, whatever the mode
                // of the sample, because a removal has to change it.
                EXPECT_TRUE (sample.copyFileTo (copy));
                ::chmod (copy.getFullPathName().toRawUTF8(), 0644);
            }

            return folder;
        }

        // Returns once the scan has published its list. The listener is gone by then, so a
        // listener that a test adds afterwards counts only what follows. The long limit allows for
        // folders of thousands of files.
        void dropAndWait (const juce::File& folder)
        {
            int notifications = 0;
            const auto token = model().addListener ([&] (const ImageListModel*) { ++notifications; });
            component->getDropComponent().addPaths (juce::StringArray (folder.getFullPathName()));
            ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return notifications > 0; }, 60000));
            model().removeListener (token);
        }

        /** What a click does, at once (a button posts its click). */
        static void press (juce::Button& button)
        {
            // Calling onClick directly skips the button's own state, so this first makes sure that
            // a user could click it. The job has been started when this returns, and a test can
            // check the band without running the message loop.
            ASSERT_TRUE (button.isEnabled() && button.isVisible());
            button.onClick();
        }

        // A copy in list order, for comparing with the list after a removal has changed it.
        juce::StringArray listedPaths()
        {
            juce::StringArray paths;

            for (const auto& entry : model().getEntries())
                paths.add (entry.path);

            return paths;
        }

        // Gives false if the removal is still running after two minutes. It gives true at once
        // when nothing runs, so it belongs after press(), which has already started the run.
        bool waitForTheEnd()
        {
            return TestSupport::runMessageLoopUntil ([&] { return ! component->isRemoving(); }, 120000);
        }

        static juce::String descriptionOf (const juce::File& file)
        {
            auto image = ExivLibrary::openForReading (file.getFullPathName());

            // The marker is not empty, so a file that cannot be opened fails the checks for a
            // removed description instead of passing them.
            if (image.get() == nullptr)
                return "<unreadable>";

            image->readMetadata();
            return ExivLibrary::descriptionOf (image->exifData());
        }

        TestSupport::TemporaryFolder temp;
    };
}

TEST_F (RemovalProgress, TheBandShowsProgressAndCancelWhileItRunsAndTheOutcomeAfter)
{
    // Enough files that a removal written in place still takes some
    // updates of the band.
    const auto folder = makeCopies ("photos", 2000);
    dropAndWait (folder);
    ASSERT_EQ (model().getEntries().size(), 2000u);

    press (component->getRemoveButton());

    // No message loop has run since the press, so the band has to change within the click itself.
    ASSERT_TRUE (component->isRemoving());
    EXPECT_FALSE (component->getRemoveButton().isVisible());
    EXPECT_TRUE (component->getCancelButton().isVisible());
    EXPECT_TRUE (component->getCancelButton().isEnabled());
    EXPECT_TRUE (component->getProgressBar().isVisible());
    EXPECT_EQ (component->getCancelButton().getBounds(), component->getRemoveButton().getBounds());

    // The text counts up; every reading is "Removing descriptions… N of 2,000".
    juce::StringArray seen;

    // The text is read right after isRemoving() was found true, on the same thread, so the outcome
    // text cannot get into the list of readings.
    while (component->isRemoving())
    {
        seen.addIfNotAlreadyThere (component->getStatusText());
        TestSupport::runMessageLoopFor (20);
    }

    // Two different readings prove that the count moves during the run. A run over in a single
    // update would give only one.
    ASSERT_GE (seen.size(), 2) << seen.joinIntoString (" | ");

    for (const auto& text : seen)
        EXPECT_TRUE (text.startsWith ("Removing descriptions" + ellipsis + " ") && text.endsWith (" of 2,000")) << text;

    EXPECT_EQ (component->getStatusText(), "Descriptions removed from 2,000 files.");
    EXPECT_TRUE (component->getRemoveButton().isVisible());
    // The button is back in its place but disabled, as no entry is left to work on.
    EXPECT_FALSE (component->getRemoveButton().isEnabled());
    EXPECT_FALSE (component->getCancelButton().isVisible());
    EXPECT_FALSE (component->getProgressBar().isVisible());
    EXPECT_TRUE (model().getEntries().empty());
}

TEST_F (RemovalProgress, CancelLeavesTheFilesNotReachedUntouchedAndListed)
{
    const auto folder = makeCopies ("photos", 800);
    dropAndWait (folder);
    // All copies have the same bytes, so one of them stands for every untouched file.
    const auto before = TestSupport::bytesOf (folder.getChildFile ("p0000.jpg"));
    const auto listedBefore = listedPaths();
    int notifications = 0;
    model().addListener ([&] (const ImageListModel*) { ++notifications; });

    press (component->getRemoveButton());
    // At least one file has to be done before Cancel, otherwise the checks on finished files would
    // have nothing to look at.
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return component->getRemovalJob().getFilesDone() > 0; }, 60000));

    press (component->getCancelButton());
    EXPECT_FALSE (component->getCancelButton().isEnabled()) << "a stop that is under way cannot be asked for again";
    EXPECT_EQ (component->getStatusText(), "Stopping after the files in progress" + ellipsis);
    ASSERT_TRUE (waitForTheEnd());

    // The whole run tells the listeners once, when it ends, and not once for each file.
    EXPECT_EQ (notifications, 1);

    const auto& results = component->getRemovalJob().getResults();
    size_t done = 0;

    // The results follow the order of the list, and a file that was not reached has no value. This
    // counts the finished files at the front; the loop further down makes sure that none comes
    // after the first gap.
    while (done < results.size() && results[done].has_value())
        ++done;

    ASSERT_GT (done, 0u);
    // If this fails, the machine was too fast for the number of copies, and Cancel had nothing
    // left to stop.
    ASSERT_LT (done, results.size()) << "the run ended before Cancel";

    for (size_t i = done; i < results.size(); ++i)
        EXPECT_FALSE (results[i].has_value()) << "a result after the first file not reached: " << i;

    // Exactly the files not reached stay listed, untouched.
    const auto& listed = model().getEntries();
    ASSERT_EQ (listed.size(), results.size() - done);

    for (size_t i = 0; i < listed.size(); ++i)
    {
        // What stays listed is the tail of the old list in its old order. With 37 of 800 files
        // done, 763 stay, and the first of them is number 37 of the old list, counted from 0.
        EXPECT_EQ (listed[i].path, listedBefore[(int) (done + i)]);
        EXPECT_TRUE (TestSupport::bytesOf (juce::File (listed[i].path)) == before) << listed[i].path << " was changed";
    }

    for (size_t i = 0; i < done; ++i)
        EXPECT_EQ (descriptionOf (juce::File (listedBefore[(int) i])), "") << listedBefore[(int) i];

    EXPECT_EQ (component->getStatusText(), "Stopped. Descriptions removed from " + juce::String ((int) done) + " files; "
                                               + juce::String ((int) listed.size()) + " not reached.");
    EXPECT_TRUE (component->getRemoveButton().isEnabled()) << "the files not reached can be tried again";
}

TEST_F (RemovalProgress, AFileThatCannotBeChangedSaysWhyInItsRowAndInTheSummary)
{
    const auto folder = makeCopies ("photos", 2);
    const auto raf = folder.getChildFile ("unwritable.raf");
    const auto gone = folder.getChildFile ("p0001.jpg");

    // A Fujifilm RAF around the sample, which exiv2 cannot write, with a
    // second description in its raw data that no in-place erasure can reach.
    const auto rafBytes = RemovalTestSupport::rafAround (TestSupport::bytesOf (folder.getChildFile ("p0000.jpg")),
                                                         RemovalTestSupport::tiffWithDescription ("In the raw data too"));
    // The folder now holds three described files: p0000.jpg, which can be changed, p0001.jpg and
    // the RAF.
    ASSERT_TRUE (raf.replaceWithData (rafBytes.getData(), rafBytes.getSize()));

    dropAndWait (folder);
    ASSERT_EQ (model().getEntries().size(), 3u);
    // Deleted after the scan, so the file is listed but no longer there when the removal gets to
    // it. That makes one success and two failures, each with its own reason.
    ASSERT_TRUE (gone.deleteFile());

    press (component->getRemoveButton());
    ASSERT_TRUE (waitForTheEnd());

    EXPECT_EQ (component->getStatusText(),
               "Descriptions removed from 1 file; 2 could not be changed: 1 format cannot be written, 1 file gone.");

    const auto& listed = model().getEntries();
    ASSERT_EQ (listed.size(), 2u);

    // The rows as the table draws them: a red line under the description of
    // a failed file, and a tooltip with the whole story on both cells.
    auto& table = component->getImageListBox();
    table.setSize (600, 300);
    auto* cells = table.getModel();

    // Counts the clearly red pixels of a cell, and separately those in rows 0 to 24 of its 50. The
    // scale of 1 makes a pixel of the image a pixel of the cell, so the second number tells
    // whether red has strayed into the description's half.
    const auto redPixelsIn = [] (juce::Component& cell)
    {
        cell.setSize (300, 50);
        const auto image = cell.createComponentSnapshot (cell.getLocalBounds(), true, 1.0f);
        int red = 0, redInTheUpperHalf = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto pixel = image.getPixelAt (x, y); pixel.getAlpha() > 128 && pixel.getRed() > 120 && pixel.getGreen() < 80)
                {
                    ++red;
                    redInTheUpperHalf += y < 25 ? 1 : 0;
                }

        return std::make_pair (red, redInTheUpperHalf);
    };

    for (size_t row = 0; row < listed.size(); ++row)
    {
        SCOPED_TRACE (listed[row].path);
        // Accepts either reason, so the test does not depend on the order of the rows.
        EXPECT_TRUE (listed[row].reason == "format cannot be written" || listed[row].reason == "file gone") << listed[row].reason;

        // With no existing component passed in, the table's model makes a new one and the caller
        // owns it, hence the unique_ptr.
        std::unique_ptr<juce::Component> description (cells->refreshComponentForCell ((int) row, ImageListBox::descriptionColumnId, false, nullptr));
        std::unique_ptr<juce::Component> name (cells->refreshComponentForCell ((int) row, ImageListBox::filenameColumnId, false, nullptr));

        const auto [red, redAbove] = redPixelsIn (*description);
        // The limit is well above a few stray pixels, but low enough not to depend on the exact
        // font.
        EXPECT_GT (red, 30) << "no reason line drawn";
        EXPECT_EQ (redAbove, 0) << "the reason belongs under the description";
        EXPECT_EQ (redPixelsIn (*name).first, 0);

        for (auto* cell : { description.get(), name.get() })
        {
            // The name's tooltip gives the full path first.
            auto tooltip = dynamic_cast<juce::Label&> (*cell).getTooltip();

            if (cell == name.get())
            {
                EXPECT_TRUE (tooltip.startsWith (listed[row].path + "\n")) << tooltip;
                // Drops the path line so that both cells can go through the same checks: a path, a
                // line break and "Not changed (file gone): ..." becomes just the part from "Not
                // changed" on.
                tooltip = tooltip.fromFirstOccurrenceOf ("\n", false, false);
            }

            EXPECT_TRUE (tooltip.startsWith ("Not changed (" + listed[row].reason + "): ")) << tooltip;
            EXPECT_TRUE (tooltip.endsWith (listed[row].reasonDetail)) << tooltip;
        }
    }

    // A new scan starts afresh: no reasons, no red.
    dropAndWait (temp.get());
    for (const auto& entry : model().getEntries())
        EXPECT_TRUE (entry.reason.isEmpty()) << entry.path;
}

TEST_F (RemovalProgress, DropsDuringARunAreScannedWhenItEnds)
{
    const auto first = makeCopies ("first", 300);
    const auto second = makeCopies ("second", 3);
    dropAndWait (first);

    juce::StringArray events;
    // The removal publishes its list while isRemoving() is still true, and the scan after it
    // publishes when it is false. That is how one listener can name both events.
    model().addListener ([&] (const ImageListModel* m)
    {
        events.add (juce::String (component->isRemoving() ? "removal ended" : "scan") + " with " + juce::String ((int) m->getEntries().size()));
    });

    press (component->getRemoveButton());
    // Dropped with the removal just started and no message loop run since, so it is certain to
    // arrive during the run.
    component->getDropComponent().addPaths (juce::StringArray (second.getFullPathName()));

    EXPECT_FALSE (model().isScanning()) << "the scan waits for the removal";
    EXPECT_EQ (model().getEntries().size(), 300u) << "the list stays what the removal works on";

    ASSERT_TRUE (waitForTheEnd());
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return events.size() == 2; }, 60000));
    // Waits a little longer than needed for the two events, so that an unwanted third one would
    // show up in the comparison.
    TestSupport::runMessageLoopFor (200);

    // Both paths are scanned again: the first folder's files have no
    // description any more.
    EXPECT_EQ (events, juce::StringArray ({ "removal ended with 0", "scan with 3" }));
}

TEST_F (RemovalProgress, AQuitDuringARunWaitsForTheFilesInProgress)
{
    const auto folder = makeCopies ("photos", 600);
    dropAndWait (folder);
    const auto before = TestSupport::bytesOf (folder.getChildFile ("p0000.jpg"));

    // With no job running, the call returns false and must drop the callback; the caller can then
    // quit at once.
    EXPECT_FALSE (component->stopRunningJobThen ([] { FAIL() << "nothing runs: nothing to wait for"; }));

    press (component->getRemoveButton());
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return component->getRemovalJob().getFilesDone() > 0; }, 60000));

    bool quitCalled = false;
    // True means that the callback has been taken and will be called later. It captures locals by
    // reference, so the test has to stay here until it has run.
    ASSERT_TRUE (component->stopRunningJobThen ([&]
    {
        EXPECT_FALSE (component->isRemoving()) << "the quit came before the run ended";
        quitCalled = true;
    }));

    // The callback must not be called from within the request itself.
    EXPECT_FALSE (quitCalled);
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return quitCalled; }, 60000));

    // Every photo is either done or untouched.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        EXPECT_TRUE (descriptionOf (file).isEmpty() || TestSupport::bytesOf (file) == before) << file.getFileName();
}

TEST_F (RemovalProgress, AnUndoCanBeStoppedOrQuitAndTheNextUndoTakesBackTheRest)
{
    const auto folder = makeCopies ("photos", 600);
    const auto original = TestSupport::bytesOf (folder.getChildFile ("p0000.jpg"));
    const auto photos = folder.findChildFiles (juce::File::findFiles, false, "*.jpg");

    dropAndWait (folder);
    press (component->getRemoveButton());
    ASSERT_TRUE (waitForTheEnd());

    // Counts the photos that have their original bytes again. Any other photo must still be
    // readable and without a description, so a file left half written fails here, at whatever
    // point the undo was stopped.
    const auto restoredCount = [&]
    {
        int restored = 0;

        for (const auto& photo : photos)
        {
            if (TestSupport::bytesOf (photo) == original)
                ++restored;
            else
                EXPECT_EQ (descriptionOf (photo), "") << photo.getFileName() << " is neither restored nor as the removal left it";
        }

        return restored;
    };

    // The model must have finished scanning too, so that the list and the status text have settled
    // before they are checked.
    const auto undoHasEnded = [&] { return ! component->isRestoring() && ! model().isScanning(); };
    // Starting from zero, every photo counted later was brought back by an undo.
    ASSERT_EQ (restoredCount(), 0);

    // Cancel, in the button's place while the undo runs.
    ASSERT_TRUE (component->undoRemoval());
    // Cancel has to come after the first restored photo and before the last, as the two limits on
    // afterCancel demand.
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return component->getRestoreJob().getFilesDone() > 0; }, 60000));
    EXPECT_FALSE (component->getRemoveButton().isVisible());
    press (component->getCancelButton());
    EXPECT_EQ (component->getStatusText(), "Stopping after the file in progress" + ellipsis);
    EXPECT_FALSE (component->getCancelButton().isEnabled());
    ASSERT_TRUE (TestSupport::runMessageLoopUntil (undoHasEnded, 60000));

    const auto afterCancel = restoredCount();
    EXPECT_GT (afterCancel, 0);
    EXPECT_LT (afterCancel, (int) photos.size()) << "the undo ended before Cancel: nothing was left to stop";
    // The number in the text has to agree with the files on disk: with 41 photos back, it must
    // begin "Stopped. Descriptions restored to 41 files".
    EXPECT_TRUE (component->getStatusText().startsWith ("Stopped. Descriptions restored to " + juce::String (afterCancel) + " files"))
        << component->getStatusText();
    EXPECT_TRUE (component->getStatusText().contains ("not reached")) << component->getStatusText();
    EXPECT_TRUE (component->getRemoveButton().isVisible());

    // A quit during an undo waits for the file in progress.
    ASSERT_TRUE (component->undoRemoval());
    bool quitCalled = false;
    ASSERT_TRUE (component->stopRunningJobThen ([&]
    {
        EXPECT_FALSE (component->isRestoring()) << "the quit came before the undo ended";
        quitCalled = true;
    }));

    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return quitCalled && undoHasEnded(); }, 60000));
    // How far the second undo gets before the quit depends on timing, so the test asks only that
    // no restored photo was lost again.
    EXPECT_GE (restoredCount(), afterCancel);

    // The next undo takes back every file not reached.
    ASSERT_TRUE (component->undoRemoval());
    ASSERT_TRUE (TestSupport::runMessageLoopUntil (undoHasEnded, 120000));
    // Three undos, two of them interrupted, must together bring back all 600 photos byte for byte.
    EXPECT_EQ (restoredCount(), (int) photos.size()) << component->getStatusText();
}

TEST_F (RemovalProgress, AScanCountsItsFilesAtMostTenTimesASecondAndSaysWhenItFindsNothing)
{
    const auto folder = temp / "nothing";

    // 30 folders of 150 text files make 4,500 files to go through without a single image, which
    // gives the count time to change.
    for (int i = 0; i < 30; ++i)
    {
        const auto sub = folder.getChildFile ("f" + juce::String (i));
        sub.createDirectory();

        for (int j = 0; j < 150; ++j)
            sub.getChildFile ("n" + juce::String (j) + ".txt").replaceWithText ("x");
    }

    bool published = false;
    model().addListener ([&] (const ImageListModel*) { published = true; });
    component->getDropComponent().addPaths (juce::StringArray (folder.getFullPathName()));

    // For "Scanning… 1,250 files read" the part between the first two spaces is "1,250", which may
    // hold only digits and thousands separators.
    const auto isScanCount = [] (const juce::String& text)
    {
        return text.startsWith ("Scanning" + ellipsis + " ") && text.endsWith (" files read")
            && text.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false).containsOnly ("0123456789,");
    };

    // Read before the message loop has run, so the count must appear with the drop itself.
    EXPECT_TRUE (isScanCount (component->getStatusText())) << "at once: " << component->getStatusText();

    // Each change of the text is at least 100 ms after the one before.
    juce::String last = component->getStatusText();
    auto lastChange = juce::Time::getMillisecondCounterHiRes();
    double shortestGap = 1.0e9;
    int changes = 0;

    while (! published)
    {
        // Short turns of the loop keep the delay between a change and its noticing small, as that
        // delay goes into the measured gaps.
        TestSupport::runMessageLoopFor (2);
        const auto now = component->getStatusText();

        // The list may have been published during the turn just made. The text is then the
        // outcome, which may come at any time and is not a count, so it is left out.
        if (now != last && ! published)
        {
            const auto time = juce::Time::getMillisecondCounterHiRes();
            shortestGap = juce::jmin (shortestGap, time - lastChange);
            lastChange = time;
            last = now;
            ++changes;
            EXPECT_TRUE (isScanCount (now)) << now;
        }
    }

    // A quick scan may change the text once or not at all, which leaves no two changes to compare.
    if (changes > 1)
    {
        // Slightly under 100 because changes are noticed late: one made at 0 ms but seen at 3,
        // followed by one made and seen at 100, measures as 97.
        EXPECT_GE (shortestGap, 95.0);
    }

    EXPECT_EQ (component->getStatusText(), "No image with a description");
    EXPECT_FALSE (component->getProgressBar().isVisible());
}
