#include "support/TestSupport.h"

#include <gtest/gtest.h>

/* A file whose XMP copy of the caption goes must come out with the same
   bytes whatever else the process read before it: exiv2 keeps one table of
   namespace prefixes for the whole process, filled by every packet it
   parses, so anything that let exiv2 encode the packet again would name the
   namespaces differently in a fresh run than after other files. Each run is
   a fresh lintwick-cli process. */

namespace
{
    using TestSupport::shellQuote;

    /** Files with many XMP namespaces, read before the file in the second run. */
    const char* const xmpHeavyFiles[] { "camera-samples/jpg/xmp/no_exif.jpg", "formats/DNG.dng", "formats/Photoshop.psd",
                                        "camera-samples/jpg/xmp/BlueSquare.jpg" };

    juce::File corpusFile (const char* path)
    {
        return TestSupport::corpusFolder().getParentDirectory().getChildFile (path);
    }

    /** A camera's JPEG to which exiftool added the description as XMP
        dc:description, as an editor's export does: the copy goes in place. */
    juce::File withXmpCopyByExiftool (const juce::File& folder)
    {
        const auto file = folder.getChildFile ("Konica_Minolta_DiMAGE_Z3.jpg");
        EXPECT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg").copyFileTo (file));
        file.setReadOnly (false);
        int status = -1;
        TestSupport::run ("exiftool -q -q -overwrite_original '-XMP-dc:Description<ImageDescription' " + shellQuote (file.getFullPathName()) + " 2>&1",
                          &status);
        EXPECT_EQ (status, 0);
        return file;
    }

    /** Copies the files into folder under names that sort as given, so a run
        reads them in that order, and removes their descriptions with a fresh
        process; returns the last file's bytes afterwards. */
    juce::MemoryBlock lastFileAfterARunOver (const juce::Array<juce::File>& files, const juce::File& folder)
    {
        folder.createDirectory();
        juce::File last;

        for (int i = 0; i < files.size(); ++i)
        {
            last = folder.getChildFile (juce::String (i) + "-" + files[i].getFileName());
            EXPECT_TRUE (files[i].copyFileTo (last)) << files[i].getFullPathName();
            last.setReadOnly (false);
        }

        int exitCode = -1;
        const auto output = TestSupport::run (shellQuote (LINTWICK_CLI_BINARY) + " remove " + shellQuote (folder.getFullPathName()) + " 2>&1",
                                              &exitCode);
        EXPECT_EQ (exitCode, 0) << output;
        return TestSupport::bytesOf (last);
    }

    juce::String xmpDescriptionOf (const juce::File& file)
    {
        return TestSupport::run ("exiv2 -q -g Xmp.dc.description -Pv " + shellQuote (file.getFullPathName()) + " 2>&1").trim();
    }
}

TEST (CaptionCopyDeterminism, AFileComesOutTheSameWhateverTheRunReadBeforeIt)
{
    TestSupport::TemporaryFolder temp;

    // BlueSquare's copies sit in XMP and IPTC, so exiv2's writer writes it
    // (with the edited packet); the other's sit in XMP only and go in place.
    struct Case { juce::File file; bool keepsItsLength; };
    const Case cases[] { { corpusFile ("camera-samples/jpg/xmp/BlueSquare.jpg"), false },
                         { withXmpCopyByExiftool (temp.get()), true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        ASSERT_TRUE (xmpDescriptionOf (c.file).isNotEmpty()) << "the file holds no XMP copy";

        const auto alone = lastFileAfterARunOver ({ c.file }, temp / (c.file.getFileName() + "-alone"));

        juce::Array<juce::File> afterOthers;

        for (const auto* other : xmpHeavyFiles)
            if (corpusFile (other) != c.file)
                afterOthers.add (corpusFile (other));

        afterOthers.add (c.file);
        const auto afterTheOthers = lastFileAfterARunOver (afterOthers, temp / (c.file.getFileName() + "-after-others"));

        EXPECT_TRUE (alone == afterTheOthers) << "the bytes depend on the files read before";

        if (c.keepsItsLength)
            EXPECT_EQ ((juce::int64) alone.getSize(), c.file.getSize());
        else
            EXPECT_LE ((juce::int64) alone.getSize(), c.file.getSize());

        // The copy did go: the run was not a no-op that is trivially the same.
        const auto written = temp / (c.file.getFileName() + "-written");
        ASSERT_TRUE (written.replaceWithData (alone.getData(), alone.getSize()));
        EXPECT_EQ (xmpDescriptionOf (written), "");
    }
}
