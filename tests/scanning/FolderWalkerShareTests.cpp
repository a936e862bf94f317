// The folder walk on a network share whose listings give no file types (as
// FUSE and some NFS servers give none): the model share of the benchmark
// (bench/slow-share.c), a pass-through FUSE file system that waits before
// each answer, mounted over a tree on the local disk. The walk of the share
// must find what the walk of the disk below it finds, in the same order.

#include "ScanTestSupport.h"

#include "metadata/ExivLibrary.h"
#include "scanning/DescriptionScan.h"
#include "scanning/FolderWalker.h"
#include "safefile/PlatformFiles.h"
#include "threads/WorkerPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using ScanTestSupport::TemporaryFolder;

namespace
{
    /** Every file the walk visits, relative to root, in the walk's order. */
    juce::StringArray walked (const juce::File& root)
    {
        juce::StringArray files;
        FolderWalker walker ([&] (const juce::String& path, const HeldPath::FileInFolder&) { files.add (path.fromFirstOccurrenceOf (root.getFullPathName(), false, false)); return true; },
                             [] { return true; });
        walker.walkPath (root.getFullPathName());
        return files;
    }

    bool isMountPoint (const juce::File& folder)
    {
        struct stat inside {}, above {};
        return ::stat (folder.getFullPathName().toRawUTF8(), &inside) == 0
            && ::stat (folder.getParentDirectory().getFullPathName().toRawUTF8(), &above) == 0
            && inside.st_dev != above.st_dev;
    }

   #ifdef LINTWICK_SLOW_SHARE
    /** Mounts the model share over tree at share; false when it did not come up. */
    bool mountShare (const juce::File& tree, const juce::File& share)
    {
        if (ScanTestSupport::run (ScanTestSupport::shellQuote (juce::String (LINTWICK_SLOW_SHARE)) + " --delay-us 300 "
                                  + ScanTestSupport::shellQuote (tree.getFullPathName()) + " "
                                  + ScanTestSupport::shellQuote (share.getFullPathName())) != 0)
            return false;

        for (int i = 0; i < 500 && ! isMountPoint (share); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        return isMountPoint (share);
    }

    bool unmount (const juce::File& share)
    {
        return ScanTestSupport::run ("umount " + ScanTestSupport::shellQuote (share.getFullPathName())) == 0;
    }
   #endif

    /** The type the share's listing gives the named entry. */
    unsigned char listedType (const juce::File& folder, const char* name)
    {
        unsigned char type = 0xff;
        auto* dir = ::opendir (folder.getFullPathName().toRawUTF8());

        while (auto* entry = dir != nullptr ? ::readdir (dir) : nullptr)
            if (std::strcmp (entry->d_name, name) == 0)
                type = entry->d_type;

        if (dir != nullptr)
            ::closedir (dir);

        return type;
    }
}

TEST (FolderWalker, AShareWhoseListingsGiveNoFileTypesIsWalkedAsTheDiskBelowIt)
{
   #ifndef LINTWICK_SLOW_SHARE
    GTEST_SKIP() << "built without libfuse3";
   #else
    if (::geteuid() != 0 || ::access ("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "mounting the share needs root and /dev/fuse";

    TemporaryFolder temp;
    const auto tree = temp / "tree", share = temp / "share";
    tree.getChildFile ("many").createDirectory();
    share.createDirectory();

    // More files in one folder than the walk lists at once, a subfolder in
    // the middle of them, an empty folder, and what the walk passes over.
    for (int i = 0; i < 300; ++i)
    {
        if (i == 150)
            tree.getChildFile ("many/sub").createDirectory();

        tree.getChildFile ("many/" + juce::String (i) + ".jpg").replaceWithText ("x");
    }

    tree.getChildFile ("many/sub/inner.jpg").replaceWithText ("x");
    tree.getChildFile ("empty").createDirectory();
    tree.getChildFile ("top.jpg").replaceWithText ("x");
    ASSERT_EQ (::symlink ("top.jpg", tree.getChildFile ("link-to-file").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("many", tree.getChildFile ("link-to-folder").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::mkfifo (tree.getChildFile ("fifo").getFullPathName().toRawUTF8(), 0644), 0);

    ASSERT_TRUE (mountShare (tree, share));

    const auto onDisk = walked (tree);
    const auto onShare = walked (share);
    const auto typeOnShare = listedType (share, "top.jpg");

    EXPECT_TRUE (unmount (share));

    EXPECT_EQ (typeOnShare, DT_UNKNOWN); // so the walk had to ask for each type
    EXPECT_EQ (onDisk.size(), 302);
    EXPECT_EQ (onShare.joinIntoString ("\n"), onDisk.joinIntoString ("\n"));
   #endif
}

// On a share the reader keeps many files in flight on threads of its own and
// reads each head without probing the page cache: what it lists, and in
// which order, is what the scan of the disk below lists.
TEST (ParallelDescriptionReader, AScanOfAShareListsWhatTheDiskBelowItHolds)
{
   #ifndef LINTWICK_SLOW_SHARE
    GTEST_SKIP() << "built without libfuse3";
   #else
    if (::geteuid() != 0 || ::access ("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "mounting the share needs root and /dev/fuse";

    TemporaryFolder temp;
    const auto tree = temp / "tree", share = temp / "share";
    share.createDirectory();

    // Copies of every camera sample in a few folders, more than a batch each.
    const auto samples = ScanTestSupport::cameraSamples().findChildFiles (juce::File::findFiles, true, "*");

    for (int i = 0; i < 400; ++i)
    {
        const auto folder = tree.getChildFile ("d" + juce::String (i % 3));
        folder.createDirectory();
        samples[i % samples.size()].copyFileTo (folder.getChildFile (juce::String (i) + "-" + samples[i % samples.size()].getFileName()));
    }

    const auto scan = [] (const juce::File& root)
    {
        ExivLibrary::initialise();
        WorkerPool pool (4);
        std::vector<DescribedImage> found;
        EXPECT_TRUE (DescriptionScan::scanPaths ({ root.getFullPathName() }, found, [] { return true; }, pool.starter(), pool.getNumThreads()));
        juce::StringArray listed;

        for (const auto& image : found)
            listed.add (image.path.fromFirstOccurrenceOf (root.getFullPathName(), false, false) + "\t" + image.description
                        + "\t" + image.tags.make + "\t" + juce::String ((int) image.kind) + "\t" + image.copies.placesNote());

        return listed;
    };

    ASSERT_TRUE (mountShare (tree, share));

    const auto treeFolder = ::open (tree.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto shareFolder = ::open (share.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto treeIsRemote = PlatformFiles::isOnRemoteFileSystem (treeFolder);
    const auto shareIsRemote = PlatformFiles::isOnRemoteFileSystem (shareFolder);
    ::close (treeFolder);
    ::close (shareFolder);

    const auto onShare = scan (share);
    EXPECT_TRUE (unmount (share));
    const auto onDisk = scan (tree);

    EXPECT_FALSE (treeIsRemote);
    EXPECT_TRUE (shareIsRemote);
    EXPECT_GT (onDisk.size(), 50);
    EXPECT_EQ (onShare.joinIntoString ("\n"), onDisk.joinIntoString ("\n"));
   #endif
}
