/*
 * Runs scans over temporary copies of sample photos and checks which files are listed with a
 * description, in what order, and how often listeners hear of it. Some tests call
 * DescriptionScan::scanPaths directly, which fills the caller's vector before it returns. Others
 * drive an ImageListModel, whose setPaths delivers later through the message loop, so they
 * register a NotificationLog first, then run the loop until the log has grown. Where a test
 * expects silence, it runs the loop a while longer so that a late notification has time to show
 * up.
 */
#include "support/TestSupport.h"

#include "imagelist/ImageListModel.h"
#include "threads/WorkerPool.h"
#include "imagelist/NaturalOrder.h"
#include "metadata/ExivLibrary.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sys/stat.h>

using TestSupport::TemporaryFolder;

namespace
{
    // An empty string among the items is kept as an element, which lets a test pass an empty path
    // to a scan.
    juce::StringArray strings (std::initializer_list<juce::String> items)
    {
        juce::StringArray result;

        for (const auto& item : items)
            result.add (item);

        return result;
    }

    using Entries = std::vector<DescribedImage>;

    // The callback tells the scan to carry on each time it is asked, so a return of false is a
    // failure here. The check is an EXPECT because gtest's ASSERT macros return without a value
    // and do not compile in a function that returns one.
    Entries scan (const juce::StringArray& paths)
    {
        Entries entries;
        EXPECT_TRUE (DescriptionScan::scanPaths (paths, entries, [] { return true; }));
        return entries;
    }

    // A template because it serves the vector filled by a scan as well as the entries held by a
    // model; it asks only for a range whose elements have a path. The order of the entries is
    // kept, so comparing two results compares order too.
    template <typename Images>
    juce::StringArray pathsOf (const Images& entries)
    {
        juce::StringArray paths;

        for (const auto& entry : entries)
            paths.add (entry.path);

        return paths;
    }

    /** A described sample and one without any Exif description. */
    juce::File describedSample()   { return TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg"); }
    // The description of this photo consists of blanks. It still counts as a description, so the
    // file has to be listed, unlike undescribedSample().
    juce::File blanksSample()      { return TestSupport::corpusFolder().getChildFile ("jpg/Nikon_COOLPIX_P1.jpg"); }
    juce::File undescribedSample() { return TestSupport::corpusFolder().getChildFile ("jpg/Canon_40D.jpg"); }

    /** Counts notifications and remembers what the list held at each. */
    struct NotificationLog
    {
        // The listener captures this, so a log must stay where it was built for as long as the
        // model may notify. Register it before the first setPaths, or a notification could be
        // missed.
        explicit NotificationLog (ImageListModel& model)
        {
            model.addListener ([this] (const ImageListModel* m)
            {
                // Copies the paths during the callback, so a later change of the model leaves the
                // earlier snapshots as they were.
                listsSeen.push_back (pathsOf (m->getEntries()));
            });
        }

        std::vector<juce::StringArray> listsSeen;
    };
}

TEST (ImageListModel, ScanOfCameraSamplesMatchesTheExiv2CommandLine)
{
    TemporaryFolder temp;
    // The scan and the command line tool both read this copy, so the full paths used as keys in
    // the two maps agree.
    const auto copy = temp / "samples";
    TestSupport::copyTree (TestSupport::corpusFolder(), copy);

    std::map<juce::String, juce::String> expected;

    // Files for which the tool prints no description stay out of the map. The comparison below
    // therefore fails for an entry too many as well as for a missing one.
    for (const auto& file : copy.findChildFiles (juce::File::findFiles, true, "*"))
        if (const auto description = TestSupport::exiv2CliDescription (file); description.isNotEmpty())
            expected[file.getFullPathName()] = description;

    // Without this, an empty corpus would compare two empty maps and pass.
    ASSERT_GE (expected.size(), 10u) << "the corpus should hold described samples";

    std::map<juce::String, juce::String> found;

    for (const auto& entry : scan (strings ({ copy.getFullPathName() })))
        found[entry.path] = entry.description;

    EXPECT_EQ (found, expected);

    // Values of blanks only are descriptions too.
    const auto blanks = copy.getChildFile ("jpg/Nikon_COOLPIX_P1.jpg").getFullPathName();
    // Has to come before the next line: operator[] would insert an empty text for a missing path,
    // and that text would pass the check for blanks.
    ASSERT_TRUE (found.count (blanks));
    EXPECT_TRUE (found[blanks].trim().isEmpty());
}

TEST (ImageListModel, OrderAndPathRules)
{
    TemporaryFolder temp;
    const auto folder = temp / "photos";
    // Four levels below the scanned folder, to show that the walk goes deeper than direct
    // children.
    const auto deep = folder.getChildFile ("a/b/c/d");
    ASSERT_TRUE (deep.createDirectory());

    ASSERT_TRUE (describedSample().copyFileTo (folder.getChildFile ("top.jpg")));
    ASSERT_TRUE (describedSample().copyFileTo (deep.getChildFile ("deep.jpg")));
    ASSERT_TRUE (describedSample().copyFileTo (deep.getChildFile (".hidden.jpg")));
    ASSERT_TRUE (folder.getChildFile (".hiddenFolder").createDirectory());
    ASSERT_TRUE (describedSample().copyFileTo (folder.getChildFile (".hiddenFolder/inside.jpg")));
    ASSERT_TRUE (undescribedSample().copyFileTo (folder.getChildFile ("plain.jpg")));
    // The text of this file equals a real camera description, and fake.jpg has the right extension
    // but no image inside. Neither may be listed, so neither matching text nor a matching name is
    // enough.
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("OLYMPUS DIGITAL CAMERA"));
    ASSERT_TRUE (folder.getChildFile ("fake.jpg").replaceWithText ("not a jpeg at all"));

    const auto top = folder.getChildFile ("top.jpg").getFullPathName();

    // A file named through a redundant path keeps its string as given, and is
    // listed once: the folder walk that meets it again passes it over.
    const auto direct = folder.getFullPathName() + "/a/../top.jpg";
    // The redundant spelling comes first so that it is the one to be kept. The missing file, the
    // text file and the empty string have to add nothing and must not make the scan fail.
    const auto entries = scan (strings ({ direct,
                                 folder.getFullPathName(),
                                 (temp / "missing.jpg").getFullPathName(),
                                 folder.getChildFile ("notes.txt").getFullPathName(),
                                 {} }));

    const auto paths = pathsOf (entries);
    EXPECT_EQ (paths[0], direct);
    // Four is the file named directly plus the three the folder walk adds: the deep one, the
    // hidden one and the one in a hidden folder. Hidden names are thus listed like others.
    EXPECT_EQ (paths.size(), 4) << paths.joinIntoString ("\n");

    for (const auto* name : { "a/b/c/d/deep.jpg", "a/b/c/d/.hidden.jpg", ".hiddenFolder/inside.jpg" })
        EXPECT_TRUE (paths.contains (folder.getChildFile (name).getFullPathName())) << name;

    // The walk reaches the same file under its plain path; finding that string here would mean the
    // photo was listed twice.
    EXPECT_FALSE (paths.contains (top));

    for (const auto& entry : entries)
        EXPECT_EQ (entry.description, "KONICA MINOLTA DIGITAL CAMERA");
}

TEST (ImageListModel, AFileReachedThroughSeveralGivenPathsIsListedOnce)
{
    TemporaryFolder temp;
    const auto file = temp / "sub/x.jpg";
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (describedSample().copyFileTo (file));

    // A second name of the same file (a hard link) is the same file too.
    ASSERT_EQ (::link (file.getFullPathName().toRawUTF8(), (temp / "sub/y.jpg").getFullPathName().toRawUTF8()), 0);

    // Four routes to one file: the folder above, the file itself, its own folder, and that folder
    // again spelled with a dot. Comparing path strings would not be enough to see that they meet,
    // least of all for the hard link.
    const auto entries = scan (strings ({ temp.get().getFullPathName(), file.getFullPathName(),
                                          (temp / "sub").getFullPathName(), temp.get().getFullPathName() + "/./sub" }));
    ASSERT_EQ (entries.size(), 1u) << pathsOf (entries).joinIntoString ("\n");
    // The folder walk comes first and may meet either of the two names before the other, so the
    // test accepts both.
    EXPECT_TRUE (entries.front().path == file.getFullPathName() || entries.front().path == (temp / "sub/y.jpg").getFullPathName());
}

TEST (ImageListModel, FilesThatAreNotPlainFilesAreSkippedWithoutBlocking)
{
    TemporaryFolder temp;
    ASSERT_TRUE (describedSample().copyFileTo (temp / "z.jpg"));

    // Opening a FIFO for reading would wait for a writer forever.
    ASSERT_EQ (::mkfifo ((temp / "pipe.jpg").getFullPathName().toRawUTF8(), 0600), 0);

    // The pipe is offered twice, through the folder walk and by its own path, because both routes
    // must pass it over. If one of them opened it, this call would not return.
    const auto entries = scan (strings ({ temp.get().getFullPathName(), (temp / "pipe.jpg").getFullPathName() }));
    EXPECT_EQ (pathsOf (entries), strings ({ (temp / "z.jpg").getFullPathName() }));
}

TEST (ImageListModel, VideoContainersAreNotParsed)
{
    TemporaryFolder temp;

    // A QuickTime header followed by garbage atoms: never handed to exiv2's parser.
    juce::MemoryOutputStream movie;
    const unsigned char header[] = { 0, 0, 0, 0x14, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 0, 0, 'q', 't', ' ', ' ' };
    movie.write (header, sizeof (header));

    // The cast keeps the low byte of the product. As 7919 is odd, the bytes run through all 256
    // values before they repeat, and they are the same on every run.
    for (int i = 0; i < 4096; ++i)
        movie.writeByte ((char) (i * 7919));

    ASSERT_TRUE ((temp / "clip.mov").replaceWithData (movie.getData(), movie.getDataSize()));
    ASSERT_TRUE (describedSample().copyFileTo (temp / "photo.jpg"));

    // Establishes the premise: exiv2 recognises the content as a video. Without it, the null below
    // could merely mean that the file was not recognised at all.
    EXPECT_EQ (Exiv2::ImageFactory::getType ((temp / "clip.mov").getFullPathName().toStdString()), 22)
        << "exiv2 itself takes the file for QuickTime";
    EXPECT_EQ (ExivLibrary::openForReading ((temp / "clip.mov").getFullPathName()).get(), nullptr);

    // The video must not end the scan either: the photo beside it is still found.
    EXPECT_EQ (pathsOf (scan (strings ({ temp.get().getFullPathName() }))),
               strings ({ (temp / "photo.jpg").getFullPathName() }));
}

TEST (ImageListModel, LinksMetInAFolderAreNotFollowed)
{
    TemporaryFolder temp;
    const auto inner = temp / "a/b";
    ASSERT_TRUE (inner.createDirectory());
    ASSERT_TRUE (describedSample().copyFileTo (inner.getChildFile ("photo.jpg")));

    // a/b/loop -> a: walking it again would recurse until the path is too long.
    ASSERT_EQ (::symlink ((temp / "a").getFullPathName().toRawUTF8(),
                          inner.getChildFile ("loop").getFullPathName().toRawUTF8()), 0);

    // Nor is a second, non-cyclic link to the same folder, nor a link to a
    // photo outside the tree: a link inside leads to files the walk reaches
    // by their own names, one outside leads where nobody pointed.
    ASSERT_EQ (::symlink (inner.getFullPathName().toRawUTF8(), (temp / "other").getFullPathName().toRawUTF8()), 0);
    // A temporary folder of its own, so the link made from it leads out of the scanned tree.
    TemporaryFolder outside;
    ASSERT_TRUE (describedSample().copyFileTo (outside / "elsewhere.jpg"));
    ASSERT_EQ (::symlink ((outside / "elsewhere.jpg").getFullPathName().toRawUTF8(), (temp / "linked.jpg").getFullPathName().toRawUTF8()), 0);

    // One photo, under the one name that leads to it without passing through a link. Following
    // "other" or "loop" could list it under another path, and following "linked.jpg" would add a
    // second entry.
    EXPECT_EQ (pathsOf (scan (strings ({ temp.get().getFullPathName() }))),
               strings ({ inner.getChildFile ("photo.jpg").getFullPathName() }));
}

//==============================================================================
TEST (ImageListModel, EachSurvivingSetPathsNotifiesOnceWithItsResult)
{
    TemporaryFolder temp;
    ASSERT_TRUE (describedSample().copyFileTo (temp / "one.jpg"));
    ASSERT_TRUE (blanksSample().copyFileTo (temp / "two.jpg"));

    ImageListModel model;
    NotificationLog log (model);

    model.setPaths (strings ({ temp.get().getFullPathName() }));
    // setPaths only starts the work, so the entries may be read only after the loop has delivered
    // the result.
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return log.listsSeen.size() == 1; }));
    EXPECT_EQ (model.getEntries().size(), 2u);

    // The same paths again rebuild the list instead of doubling it.
    model.setPaths (strings ({ temp.get().getFullPathName() }));
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return log.listsSeen.size() == 2; }));
    EXPECT_EQ (model.getEntries().size(), 2u);

    // An empty list of paths empties the list, and says so once.
    model.setPaths (strings ({}));
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return log.listsSeen.size() == 3; }));
    EXPECT_TRUE (model.getEntries().empty());

    // Gives a surplus notification time to arrive; one more would raise the count to four.
    TestSupport::runMessageLoopFor (200);
    EXPECT_EQ (log.listsSeen.size(), 3u);
}

TEST (ImageListModel, AScannedListComesNumberedByNameAndSharesEqualTexts)
{
    // What lets the window sort and group 100,000 rows at once.
    TemporaryFolder temp;

    // Chosen so that a plain comparison of characters gets the order wrong: it would give B9, a,
    // b10, because capitals sort before small letters. Natural order ignores case and gives a, B9,
    // b10.
    for (const auto* name : { "b10.jpg", "B9.jpg", "a.jpg" })
        ASSERT_TRUE (describedSample().copyFileTo (temp / name));

    ASSERT_TRUE (blanksSample().copyFileTo (temp / "c.jpg"));

    ImageListModel model;
    NotificationLog log (model);
    model.setPaths (strings ({ temp.get().getFullPathName() }));
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return log.listsSeen.size() == 1; }));

    const auto& entries = model.getEntries();
    ASSERT_EQ (entries.size(), 4u);
    ASSERT_TRUE (NaturalOrder::isNumberedByFileName (entries));

    std::map<std::uint32_t, juce::String> byNumber;
    // A set of pointers compares addresses, not characters, so it counts the separate strings in
    // memory. Three equal texts stored separately would give three.
    std::set<const char*> textStorage;

    for (const auto& entry : entries)
    {
        // If two entries had the same number, the later would overwrite the earlier and the map
        // would come out too small, so the comparison below also proves the numbers distinct.
        byNumber[entry.fileNameOrder] = juce::File (entry.path).getFileName();

        // c.jpg carries the text of blanks, which has storage of its own and would raise the
        // count.
        if (! entry.path.endsWith ("c.jpg"))
            textStorage.insert (entry.description.toRawUTF8());
    }

    EXPECT_EQ (byNumber, (std::map<std::uint32_t, juce::String> { { 0, "a.jpg" }, { 1, "B9.jpg" }, { 2, "b10.jpg" }, { 3, "c.jpg" } }));
    EXPECT_EQ (textStorage.size(), 1u) << "three files with one text";
}

TEST (ImageListModel, OverlappingScansEndWithTheLaterResult)
{
    TemporaryFolder temp;
    const auto big = temp / "big";
    const auto small = temp / "small";
    ASSERT_TRUE (small.createDirectory());
    ASSERT_TRUE (big.createDirectory());
    ASSERT_TRUE (describedSample().copyFileTo (small.getChildFile ("only.jpg")));

    // Enough files that the scan of this folder is unlikely to be done when the second setPaths
    // follows.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE (describedSample().copyFileTo (big.getChildFile ("p" + juce::String (i) + ".jpg")));

    ImageListModel model;
    NotificationLog log (model);

    model.setPaths (strings ({ big.getFullPathName() }));
    // The message loop does not run between the two calls, so the first result has had no chance
    // to be delivered when the second request replaces it.
    model.setPaths (strings ({ small.getFullPathName() }));

    // Waits for whichever list comes first. If it were the big one, the checks below would show
    // it, and the extra half second lets a second list arrive.
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! log.listsSeen.empty(); }));
    TestSupport::runMessageLoopFor (500);

    // The first scan was superseded: nothing of it was ever published.
    ASSERT_EQ (log.listsSeen.size(), 1u);
    EXPECT_EQ (log.listsSeen[0], strings ({ small.getChildFile ("only.jpg").getFullPathName() }));
    EXPECT_EQ (pathsOf (model.getEntries()), log.listsSeen[0]);
}

TEST (ImageListModel, ListenersRunInRegistrationOrderAndCanBeRemoved)
{
    ImageListModel model;
    juce::StringArray calls;

    model.addListener ([&] (const ImageListModel*) { calls.add ("first"); });
    // addListener returns the handle that removeListener takes. The other two handles are dropped,
    // and those listeners stay registered.
    const auto second = model.addListener ([&] (const ImageListModel*) { calls.add ("second"); });
    model.addListener ([&] (const ImageListModel*) { calls.add ("third"); });

    // The calls are made before this returns: no message loop runs in this test, yet the
    // listeners' entries are checked right after.
    model.notifyListeners();
    model.removeListener (second);
    model.notifyListeners();

    EXPECT_EQ (calls, strings ({ "first", "second", "third", "first", "third" }));
}

TEST (ImageListModel, DestroyingTheModelDuringALargeScanReturnsPromptly)
{
    TemporaryFolder temp;

    // Thousands of small files in nested folders; most are not images.
    for (int folder = 0; folder < 40; ++folder)
    {
        const auto dir = temp.get().getChildFile ("f" + juce::String (folder) + "/sub");
        ASSERT_TRUE (dir.createDirectory());

        for (int i = 0; i < 100; ++i)
        {
            // Ten of every hundred files are photos, so the tree holds 400 photos among 4000
            // files.
            if (i % 10 == 0)
                ASSERT_TRUE (describedSample().copyFileTo (dir.getChildFile ("p" + juce::String (i) + ".jpg")));
            else
                ASSERT_TRUE (dir.getChildFile ("n" + juce::String (i) + ".txt").replaceWithText ("x"));
        }
    }

    auto model = std::make_unique<ImageListModel>();
    // Declared outside the model's lifetime, since the listener writes to it by reference and it
    // is read after the model is gone.
    int notifications = 0;
    model->addListener ([&] (const ImageListModel*) { ++notifications; });

    // Repeated requests leave superseded scans behind as well as the latest one; the destructor
    // has to cope with them all.
    for (int i = 0; i < 4; ++i)
        model->setPaths (strings ({ temp.get().getFullPathName() }));

    // Lets the scan get under way. Sleeping, unlike running the message loop, delivers nothing, so
    // a finished result would still be waiting when the model is destroyed.
    juce::Thread::sleep (20);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // Runs the destructor here, between the two clock readings. It must interrupt the scan instead
    // of waiting for the whole tree to be read.
    model = nullptr;
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_LT (elapsed, 1000.0);

    // A result posted just before the model went away must not reach anyone.
    TestSupport::runMessageLoopFor (300);
    EXPECT_EQ (notifications, 0);
}

TEST (ImageListModel, AParallelScanFindsExactlyWhatASequentialOneDoes)
{
    TemporaryFolder temp;
    const auto samples = temp / "samples";
    TestSupport::copyTree (TestSupport::corpusFolder(), samples);

    // Many files across nested folders, described ones scattered among the rest.
    for (int folder = 0; folder < 12; ++folder)
    {
        const auto dir = temp.get().getChildFile ("bulk/f" + juce::String (folder) + "/g" + juce::String (folder % 3));
        ASSERT_TRUE (dir.createDirectory());

        for (int i = 0; i < 60; ++i)
        {
            // Of the 60 files in a folder, 9 get the described sample (0, 7, ... 56), 9 the one
            // with blanks (1, 8, ... 57) and 42 have no description.
            const auto source = i % 7 == 0 ? describedSample() : i % 7 == 1 ? blanksSample() : undescribedSample();
            ASSERT_TRUE (source.copyFileTo (dir.getChildFile ("p" + juce::String (i) + ".jpg")));
        }
    }

    // Folders, a subfolder of one of them and a single file: each file once.
    const auto paths = strings ({ temp.get().getChildFile ("bulk").getFullPathName(),
                                  samples.getFullPathName(),
                                  temp.get().getChildFile ("bulk/f3").getFullPathName(),
                                  samples.getChildFile ("jpg/long_description.jpg").getFullPathName() });

    Entries sequential;
    // Without a starter for helpers the scan runs sequentially, which gives the reference for the
    // parallel runs.
    ASSERT_TRUE (DescriptionScan::scanPaths (paths, sequential, [] { return true; }));
    // The bulk folders alone give 12 x 18 = 216 described files, so a smaller result means the
    // walk missed some.
    ASSERT_GT (sequential.size(), 200u);

    for (const int helpers : { 1, 3, 8 })
    {
        // The window's own kind of pool, with more helpers than threads.
        juce::ThreadPool pool (4);
        // A new vector and pool for each number of helpers, so no run inherits anything. With 8
        // helpers on 4 threads some jobs have to queue, and the scan must still complete.
        Entries parallel;
        ASSERT_TRUE (DescriptionScan::scanPaths (paths, parallel, [] { return true; },
                                                 [&pool] (std::function<void()> job) { pool.addJob (std::move (job)); }, helpers));

        // Has to stop the test on a difference, because the loop below uses the same index for
        // both vectors.
        ASSERT_EQ (parallel.size(), sequential.size()) << helpers;

        // Compared position by position: the order must not depend on which thread finishes first.
        for (size_t i = 0; i < parallel.size(); ++i)
        {
            EXPECT_EQ (parallel[i].path, sequential[i].path) << i;
            EXPECT_EQ (parallel[i].description, sequential[i].description) << i;
        }
    }
}

TEST (ImageListModel, AStoppedParallelScanReadsNoFurtherFiles)
{
    TemporaryFolder temp;

    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE (describedSample().copyFileTo (temp.get().getChildFile ("p" + juce::String (i) + ".jpg")));

    WorkerPool pool (3);
    // Atomic because the scan may ask from several threads. The first 149 questions are answered
    // with "go on", and from the 150th on the answer stays "stop", so no thread is told to resume.
    std::atomic<int> checks { 0 };
    std::vector<size_t> progress;
    Entries entries;

    // Stop after a while: the scan returns false and publishes only whole batches.
    const auto finished = DescriptionScan::scanPaths (strings ({ temp.get().getFullPathName() }), entries,
                                                     [&] { return ++checks < 150; }, pool.starter(), 2,
                                                     [&] (size_t filesRead) { progress.push_back (filesRead); });

    EXPECT_FALSE (finished);
    EXPECT_LT (entries.size(), 400u);
    // A file gives at most one entry, so there can be no more entries than files reported as read.
    // With no report at all, the list has to be empty.
    EXPECT_LE (entries.size(), progress.empty() ? 0u : progress.back());
}
