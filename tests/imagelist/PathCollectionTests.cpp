/*
 * Feeds paths to a PathCollection and checks which of them it keeps. A path is dropped when a held
 * one already covers it, whether by another name of the same file or as a folder around it, and a
 * new folder replaces the held paths inside it. The first tests use a real tree with links, since
 * only the file system can tell that two names mean one file; the last uses paths that do not
 * exist, to test sheer number.
 */
#include "support/TestSupport.h"

#include "imagelist/PathCollection.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
    /** photos/{a.jpg, inner/b.jpg}, a link to photos and one to a.jpg, and a
        second hard link of a.jpg. */
    struct Tree
    {
        // Uses EXPECT because the ASSERT macros contain a return statement that a constructor does
        // not allow.
        Tree()
        {
            EXPECT_TRUE (inner.createDirectory());
            EXPECT_TRUE (a.replaceWithText ("a"));
            EXPECT_TRUE (inner.getChildFile ("b.jpg").replaceWithText ("b"));
            EXPECT_EQ (::symlink (photos.getFullPathName().toRawUTF8(), (temp / "linked").getFullPathName().toRawUTF8()), 0);
            EXPECT_EQ (::symlink (a.getFullPathName().toRawUTF8(), (temp / "a-link.jpg").getFullPathName().toRawUTF8()), 0);
            EXPECT_EQ (::link (a.getFullPathName().toRawUTF8(), (temp / "a-hard.jpg").getFullPathName().toRawUTF8()), 0);
        }

        // Joins plain strings on purpose: going through juce::File would tidy away the dots and
        // trailing slashes that some cases need to hand over.
        juce::String path (const juce::String& relative) const { return temp.get().getFullPathName() + "/" + relative; }

        TestSupport::TemporaryFolder temp;
        // The members are initialised in the order of declaration, and each of these builds on one
        // above it, so the order must stay.
        juce::File photos = temp / "photos";
        juce::File inner = photos.getChildFile ("inner");
        juce::File a = photos.getChildFile ("a.jpg");
    };
}

TEST (PathCollection, KeepsOnePathForEachFileOrFolderWhateverItsName)
{
    const Tree tree;

    struct Case
    {
        const char* what;
        std::vector<std::vector<const char*>> adds; // one add() call each
        std::vector<const char*> expected;
    };

    // When a folder takes over, it goes to the end instead of into the place of what it replaces:
    // "photos/inner", "other", "photos/a.jpg" followed by "linked" leaves "other", "linked". Names
    // that do not exist are compared as text with case respected, so gone/x.jpg and gone/X.jpg
    // both stay.
    const Case cases[] = {
        { "a file named twice", { { "photos/a.jpg" }, { "photos/a.jpg" } }, { "photos/a.jpg" } },
        { "a folder and a folder inside it", { { "photos" }, { "photos/inner" } }, { "photos" } },
        { "a file of a folder given", { { "photos" }, { "photos/inner/b.jpg" } }, { "photos" } },
        { "one folder by two names", { { "photos" }, { "linked" } }, { "photos" } },
        { "the inner folder through the link", { { "photos" }, { "linked/inner" } }, { "photos" } },
        { "dots and a trailing slash", { { "photos" }, { "photos/./inner/../", "photos/" } }, { "photos" } },
        { "a link to a file and a hard link", { { "photos/a.jpg" }, { "a-link.jpg", "a-hard.jpg" } }, { "photos/a.jpg" } },
        { "a folder takes the place of what it holds", { { "photos/inner", "other", "photos/a.jpg" }, { "linked" } }, { "other", "linked" } },
        { "in one call, the folder after its files", { { "photos/a.jpg", "photos/inner", "photos" } }, { "photos" } },
        { "a name that does not exist, and one like it", { { "gone/x.jpg" }, { "gone/x.jpg", "gone/X.jpg" } }, { "gone/x.jpg", "gone/X.jpg" } },
        { "a sibling whose name starts the same", { { "photos/inner" }, { "photos/inner2" } }, { "photos/inner", "photos/inner2" } },
    };

    for (const auto& c : cases)
    {
        // A new collection per case, while the tree is shared, as adding paths does not alter the
        // files.
        PathCollection collection;

        for (const auto& call : c.adds)
        {
            juce::StringArray paths;

            for (const auto* path : call)
                paths.add (tree.path (path));

            collection.add (paths);
        }

        juce::StringArray expected;

        for (const auto* path : c.expected)
            expected.add (tree.path (path));

        EXPECT_EQ (collection.getPaths(), expected) << c.what;
    }
}

TEST (PathCollection, SaysWhetherACallChangedAnything)
{
    const Tree tree;
    PathCollection collection;

    EXPECT_TRUE (collection.add ({ tree.path ("photos/inner") }));
    // The calls build on each other: this and the next are refused only because photos/inner is
    // held already.
    EXPECT_FALSE (collection.add ({ tree.path ("photos/inner/b.jpg") })) << "inside a folder held";
    EXPECT_FALSE (collection.add ({ tree.path ("linked/inner") })) << "the same folder";
    EXPECT_TRUE (collection.add ({ tree.path ("photos") })) << "the folder around it";
    EXPECT_EQ (collection.getPaths(), juce::StringArray (tree.path ("photos")));
    EXPECT_FALSE (collection.add ({}));
}

TEST (PathCollection, TakesAHundredThousandPathsWithManyRepeated)
{
    // A check of each path against all the others would make 10^10
    // comparisons here: longer than the 30 s this test may run
    // (tests/CMakeLists.txt).
    PathCollection collection;
    juce::StringArray paths;

    // The modulo spreads the files over 1000 folders of 100 each; folder 5 gets 5, 1005, ...
    // 99005.
    for (int i = 0; i < 100000; ++i)
        paths.add ("/nonexistent-lintwick/" + juce::String (i % 1000) + "/" + juce::String (i) + ".jpg");

    EXPECT_TRUE (collection.add (paths));
    EXPECT_FALSE (collection.add (paths));

    paths.add ("/nonexistent-lintwick/5");
    EXPECT_TRUE (collection.add (paths)) << "a folder around a hundred of them";
    // The folder replaces the 100 files it holds and adds itself, which leaves 99901 paths.
    EXPECT_EQ (collection.getPaths().size(), 100000 - 100 + 1);
    EXPECT_EQ (collection.getPaths()[0], "/nonexistent-lintwick/0/0.jpg");
    EXPECT_EQ (collection.getPaths()[collection.getPaths().size() - 1], "/nonexistent-lintwick/5");
}
