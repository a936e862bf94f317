// The folder walk on a network share whose listings give no file types (as
// FUSE and some NFS servers give none): the model share of the benchmark
// (bench/slow-share.c), a pass-through FUSE file system that waits before
// each answer, mounted over a tree on the local disk. The walk of the share
// must find what the walk of the disk below it finds, in the same order.

#include "ScanTestSupport.h"

#include "scanning/FolderWalker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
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

    ASSERT_EQ (ScanTestSupport::run (ScanTestSupport::shellQuote (juce::String (LINTWICK_SLOW_SHARE)) + " --delay-us 300 "
                                     + ScanTestSupport::shellQuote (tree.getFullPathName()) + " "
                                     + ScanTestSupport::shellQuote (share.getFullPathName())), 0);

    for (int i = 0; i < 500 && ! isMountPoint (share); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    ASSERT_TRUE (isMountPoint (share));

    const auto onDisk = walked (tree);
    const auto onShare = walked (share);
    const auto typeOnShare = listedType (share, "top.jpg");

    EXPECT_EQ (ScanTestSupport::run ("umount " + ScanTestSupport::shellQuote (share.getFullPathName())), 0);

    EXPECT_EQ (typeOnShare, DT_UNKNOWN); // so the walk had to ask for each type
    EXPECT_EQ (onDisk.size(), 302);
    EXPECT_EQ (onShare.joinIntoString ("\n"), onDisk.joinIntoString ("\n"));
   #endif
}
