#include "support/TestSupport.h"

#include "imagelist/ImageListModel.h"
#include "metadata/RemovalEngine.h"
#include "threads/UsableCores.h"
#include "threads/WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>

namespace
{
    using Entries = std::vector<DescribedImage>;

    /** An XMP packet with a description, written the way current programs
        write it: the XMP basic namespace under its usual prefix "xmp", with
        a few Exif and TIFF properties that exiv2 converts as well. */
    juce::String currentPacket (const juce::String& description)
    {
        return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
               "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
               "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
               " <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
               "  <dc:description><rdf:Alt><rdf:li xml:lang='x-default'>" + description + "</rdf:li></rdf:Alt></dc:description>\n"
               " </rdf:Description>\n"
               " <rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/'>\n"
               "  <exif:ExposureTime>1/5</exif:ExposureTime>\n"
               "  <exif:FNumber>14/5</exif:FNumber>\n"
               "  <exif:ISOSpeedRatings><rdf:Seq><rdf:li>64</rdf:li></rdf:Seq></exif:ISOSpeedRatings>\n"
               "  <exif:SubjectArea><rdf:Seq><rdf:li>1632</rdf:li><rdf:li>1224</rdf:li></rdf:Seq></exif:SubjectArea>\n"
               "  <exif:UserComment><rdf:Alt><rdf:li xml:lang='x-default'/></rdf:Alt></exif:UserComment>\n"
               " </rdf:Description>\n"
               " <rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>\n"
               "  <tiff:Make>Konica Minolta Camera, Inc.</tiff:Make>\n"
               "  <tiff:Orientation>1</tiff:Orientation>\n"
               " </rdf:Description>\n"
               " <rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n"
               "  <xmp:CreateDate>2004-11-18T23:14:58</xmp:CreateDate>\n"
               "  <xmp:ModifyDate>2004-11-18T23:14:58</xmp:ModifyDate>\n"
               " </rdf:Description>\n"
               "</rdf:RDF>\n"
               "</x:xmpmeta>\n"
               "<?xpacket end='w'?>\n";
    }

    /** The same namespace under the prefix "xap", as older Photoshop and
        other programs of its time wrote it. exiv2's XMP toolkit parsing one of
        these while another thread parses a current packet made that packet
        fail ("Schema namespace URI and prefix mismatch"), so a sidecar lost
        its description in some scans and not in others. */
    juce::String olderPacket (const juce::String& description)
    {
        const juce::String describing = description.isEmpty() ? juce::String() :
               " <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
               "  <dc:description><rdf:Alt><rdf:li xml:lang='x-default'>" + description + "</rdf:li></rdf:Alt></dc:description>\n"
               " </rdf:Description>\n";

        return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
               "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
               "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
               " <rdf:Description rdf:about='' xmlns:xap='http://ns.adobe.com/xap/1.0/'>\n"
               "  <xap:CreateDate>2004-11-18T23:14:58</xap:CreateDate>\n"
               " </rdf:Description>\n"
               + describing +
               "</rdf:RDF>\n"
               "</x:xmpmeta>\n"
               "<?xpacket end='w'?>\n";
    }

    /** Sidecars of both kinds and described photos that carry such packets,
        mixed in one folder so that every batch of the parallel reader holds
        all of them. */
    void makeXmpCorpus (const juce::File& folder)
    {
        ASSERT_TRUE (folder.createDirectory());

        const auto withOlderPacket = folder.getChildFile ("photo-0-older.jpg");
        const auto withCurrentPacket = folder.getChildFile ("photo-0-current.jpg");
        const auto packetFile = folder.getParentDirectory().getChildFile ("packet.xmp");

        for (const auto& [photo, packet] : { std::pair { withOlderPacket, olderPacket ("photo, older packet") },
                                             std::pair { withCurrentPacket, currentPacket ("photo, current packet") } })
        {
            ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Konica_Minolta_DiMAGE_Z3.jpg").copyFileTo (photo));
            ASSERT_TRUE (packetFile.replaceWithText (packet));

            int status = -1;
            TestSupport::run ("exiftool -q -overwrite_original " + TestSupport::shellQuote ("-xmp<=" + packetFile.getFullPathName())
                                  + " " + TestSupport::shellQuote (photo.getFullPathName()),
                              &status);
            ASSERT_EQ (status, 0) << "exiftool could not embed the packet";
        }

        for (int i = 0; i < 40; ++i)
        {
            const auto number = juce::String (i);
            ASSERT_TRUE (folder.getChildFile ("current-" + number + ".xmp").replaceWithText (currentPacket ("current sidecar " + number)));
            ASSERT_TRUE (folder.getChildFile ("older-" + number + ".xmp").replaceWithText (olderPacket ("older sidecar " + number)));

            if (i > 0 && i % 4 == 0)
            {
                ASSERT_TRUE (withOlderPacket.copyFileTo (folder.getChildFile ("photo-" + number + "-older.jpg")));
                ASSERT_TRUE (withCurrentPacket.copyFileTo (folder.getChildFile ("photo-" + number + "-current.jpg")));
            }
        }

        // A described camera sample without XMP, and a sidecar without a description.
        ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Nikon_COOLPIX_P1.jpg")
                         .copyFileTo (folder.getChildFile ("camera.jpg")));
        ASSERT_TRUE (folder.getChildFile ("undescribed.xmp").replaceWithText (olderPacket ({})));
    }

    /** What mixed_xmp_photos.py wrote into each photo. */
    struct MixedPhoto
    {
        juce::String caption;
        bool iptcCopy = false;
    };

    /** Thousands of small photos whose XMP exiv2 decodes inside its read of
        the file, each reader its own way: AVIF (an XMP item), JPEG XL (an
        xml box, after brob boxes or alone), TIFF (the XMLPacket tag) and
        JPEGs with Photoshop segments beside their packets, some of which
        write the XMP basic namespace as "xmp" and some as "xap". Each photo
        has a caption of its own in Exif, in XMP dc:description and, for the
        JPEGs, in IPTC. Keyed by file name. */
    std::map<juce::String, MixedPhoto> makeMixedXmpPhotos (const juce::File& folder, int count)
    {
        int status = -1;
        const auto listing = TestSupport::run ("/usr/bin/python3 -B " + TestSupport::shellQuote (LINTWICK_MIXED_XMP_PHOTOS_SCRIPT)
                                                   + " " + TestSupport::shellQuote (TestSupport::corpusFolder().getSiblingFile ("formats").getFullPathName())
                                                   + " " + TestSupport::shellQuote (TestSupport::corpusFolder().getFullPathName())
                                                   + " " + TestSupport::shellQuote (folder.getFullPathName()) + " " + juce::String (count),
                                               &status);
        EXPECT_EQ (status, 0) << "mixed_xmp_photos.py failed";

        std::map<juce::String, MixedPhoto> photos;

        for (const auto& line : juce::StringArray::fromLines (listing.trim()))
        {
            const auto fields = juce::StringArray::fromTokens (line, "\t", {});

            if (fields.size() == 3)
                photos[fields[0]] = { fields[1], fields[2] == "xmp,iptc" };
        }

        EXPECT_EQ ((int) photos.size(), count);
        return photos;
    }

    /** A copy as people read it, for messages. */
    juce::String describe (const CaptionCopies::Copy& copy)
    {
        return CaptionCopies::nameOf (copy) + (copy.sameAsExif ? " = " : " != ") + copy.text;
    }

    std::map<juce::String, juce::String> asMap (const Entries& entries)
    {
        std::map<juce::String, juce::String> map;

        for (const auto& entry : entries)
            map[entry.path] = entry.description;

        return map;
    }
}

TEST (ScanDeterminism, XmpPacketsAndSidecarsGiveTheSameAnswerInFiftyParallelScans)
{
    TestSupport::TemporaryFolder temp;
    const auto folder = temp / "xmp";
    makeXmpCorpus (folder);

    if (testing::Test::HasFatalFailure())
        return;

    // What exiv2's own tool reads, one process per file.
    std::map<juce::String, juce::String> expected;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (const auto description = TestSupport::exiv2CliDescription (file); description.isNotEmpty())
            expected[file.getFullPathName()] = description;

    ASSERT_EQ (expected.size(), 2u * 40u + 2u * 10u + 1u) << "every sidecar, every photo and the camera sample";
    ASSERT_EQ (expected[folder.getChildFile ("older-7.xmp").getFullPathName()], "older sidecar 7");

    // More readers than cores, so that reads overlap however the threads are scheduled.
    WorkerPool pool (4);
    Entries first;

    for (int scan = 0; scan < 50; ++scan)
    {
        Entries entries;
        ASSERT_TRUE (DescriptionScan::scanPaths (juce::StringArray (folder.getFullPathName()), entries,
                                                [] { return true; }, pool.starter(), 3));

        if (scan == 0)
        {
            first = entries;
            EXPECT_EQ (asMap (first), expected);
            continue;
        }

        ASSERT_EQ (entries.size(), first.size()) << "scan " << scan;

        for (size_t i = 0; i < entries.size(); ++i)
        {
            ASSERT_EQ (entries[i].path, first[i].path) << "scan " << scan << ", entry " << i;
            ASSERT_EQ (entries[i].description, first[i].description) << "scan " << scan << ", " << entries[i].path;
        }
    }
}

TEST (RemovalDeterminism, XmpPacketsAndSidecarsGiveTheSameResultInEveryParallelRemoval)
{
    // Two packets decoded at once can break one of them: a file whose
    // packet broke fails its check in one run and not in the next.
    TestSupport::TemporaryFolder temp;
    const auto source = temp / "xmp";
    makeXmpCorpus (source);

    if (testing::Test::HasFatalFailure())
        return;

    struct Run
    {
        std::vector<juce::String> lines;
        std::vector<juce::MemoryBlock> bytes;
    };

    const auto removeFromCopy = [&] (int number)
    {
        const auto folder = temp / ("run-" + juce::String (number));
        EXPECT_TRUE (source.copyDirectoryTo (folder));

        std::vector<juce::String> paths;

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
            paths.push_back (file.getFullPathName());

        std::sort (paths.begin(), paths.end());

        // More workers than cores, so that reads overlap however the threads are scheduled.
        RemovalEngine::Options options;
        options.workers = 8;
        options.filesPerBatch = 16;

        Run run;
        RemovalEngine (options).run (paths, [&] (size_t index, const DescriptionRemoval::Result& result)
        {
            const auto outcome = result.outcome == DescriptionRemoval::Outcome::removed ? "removed"
                               : result.outcome == DescriptionRemoval::Outcome::skipped ? "skipped" : "failed";
            run.lines.push_back (juce::File (paths[index]).getFileName() + ": " + outcome + " " + result.reason);
        });

        for (const auto& path : paths)
        {
            juce::MemoryBlock bytes;
            juce::File (path).loadFileAsData (bytes);
            run.bytes.push_back (bytes);
        }

        return run;
    };

    const auto first = removeFromCopy (0);
    ASSERT_EQ (first.lines.size(), 2u * 40u + 2u * 10u + 2u);

    for (const auto& line : first.lines)
        EXPECT_TRUE (line.contains (": removed") || line.startsWith ("undescribed.xmp: skipped")) << line;

    for (int number = 1; number < 10; ++number)
    {
        const auto run = removeFromCopy (number);
        ASSERT_EQ (run.lines, first.lines) << "run " << number;

        for (size_t i = 0; i < run.bytes.size(); ++i)
            EXPECT_TRUE (run.bytes[i] == first.bytes[i]) << "run " << number << ": " << run.lines[i];
    }
}

TEST (ScanDeterminism, MixedPhotosWithXmpGiveTheSameListAndCopiesInEveryScanOnEveryCore)
{
    // exiv2's XMP toolkit keeps one table of namespace prefixes for the
    // process, which each packet's parse rewrites with its own: two packets
    // decoded at once made one of them come out empty, and a photo lost its
    // XMP copies in one scan and not in the next. The AVIF, JPEG XL and TIFF
    // readers decode their packets without keeping the text, so nothing
    // afterwards could tell.
    TestSupport::TemporaryFolder temp;
    const auto folder = temp / "mixed";
    const auto photos = makeMixedXmpPhotos (folder, 2400);

    if (testing::Test::HasFailure())
        return;

    WorkerPool pool;
    Entries first;

    for (int scan = 0; scan < 5; ++scan)
    {
        Entries entries;
        ASSERT_TRUE (DescriptionScan::scanPaths (juce::StringArray (folder.getFullPathName()), entries,
                                                [] { return true; }, pool.starter(), pool.getNumThreads()));

        if (scan == 0)
        {
            first = entries;
            ASSERT_EQ (first.size(), photos.size()) << "every photo is described";

            for (const auto& entry : first)
            {
                const auto name = juce::File (entry.path).getFileName();
                const auto& photo = photos.at (name);
                SCOPED_TRACE (name.toStdString());
                EXPECT_EQ (entry.description, photo.caption);

                juce::StringArray expected { "XMP dc:description (x-default) = " + photo.caption }, found;

                if (photo.iptcCopy)
                    expected.add ("IPTC Caption-Abstract = " + photo.caption);

                for (const auto& copy : entry.copies.copies)
                    found.add (describe (copy));

                expected.sort (false);
                found.sort (false);
                EXPECT_EQ (found.joinIntoString ("; "), expected.joinIntoString ("; "));
            }

            continue;
        }

        ASSERT_EQ (entries.size(), first.size()) << "scan " << scan;

        for (size_t i = 0; i < entries.size(); ++i)
        {
            ASSERT_EQ (entries[i].path, first[i].path) << "scan " << scan << ", entry " << i;
            EXPECT_EQ (entries[i].description, first[i].description) << "scan " << scan << ", " << entries[i].path;
            EXPECT_TRUE (entries[i].copies.copies == first[i].copies.copies) << "scan " << scan << ", " << entries[i].path;
            EXPECT_EQ (entries[i].copies.hasIptcDigest, first[i].copies.hasIptcDigest) << "scan " << scan << ", " << entries[i].path;
        }
    }
}

TEST (RemovalDeterminism, MixedPhotosWithXmpGiveTheSameOutcomeInEveryRemovalOnEveryCore)
{
    // The removal compares what exiv2 reads before and after: a packet that
    // came out empty on one side made an AVIF or a JPEG XL fail ("rewriting
    // the file would change other metadata: found Xmp...") in one run and
    // not in the next.
    TestSupport::TemporaryFolder temp;
    const auto source = temp / "mixed";
    const auto photos = makeMixedXmpPhotos (source, 2400);

    if (testing::Test::HasFailure())
        return;

    // Each run's lines, and its files kept on disk to compare with the
    // first run's one by one: all of them in memory at once would raise the
    // peak memory of a process that runs many tests.
    struct Run
    {
        std::vector<juce::String> lines;
        std::vector<juce::File> files;
    };

    const auto removeFromCopy = [&] (int number)
    {
        const auto folder = temp / ("run-" + juce::String (number));
        EXPECT_TRUE (source.copyDirectoryTo (folder));

        Run run;

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
            run.files.push_back (file);

        std::sort (run.files.begin(), run.files.end());
        std::vector<juce::String> paths;

        for (const auto& file : run.files)
            paths.push_back (file.getFullPathName());

        RemovalEngine().run (paths, [&] (size_t index, const DescriptionRemoval::Result& result)
        {
            const auto outcome = result.outcome == DescriptionRemoval::Outcome::removed ? "removed"
                               : result.outcome == DescriptionRemoval::Outcome::skipped ? "skipped" : "failed";
            run.lines.push_back (run.files[index].getFileName() + ": " + outcome + " " + result.reason + " " + result.keptCopies);
        });

        return run;
    };

    std::cout << "removing on " << usableCores() << " cores\n";
    const auto first = removeFromCopy (0);
    ASSERT_EQ (first.lines.size(), photos.size());

    for (size_t i = 0; i < first.lines.size(); ++i)
    {
        const auto name = first.files[i].getFileName();
        EXPECT_EQ (first.lines[i].trimEnd(), name + ": removed") << "its copies stay, or it failed";

        // The caption is gone from Exif, XMP and IPTC alike.
        const auto bytes = TestSupport::bytesOf (first.files[i]);
        const auto* start = static_cast<const char*> (bytes.getData());
        const auto caption = photos.at (name).caption.toStdString();
        EXPECT_EQ (std::search (start, start + bytes.getSize(), caption.begin(), caption.end()), start + bytes.getSize())
            << name << " still holds its caption";
    }

    for (int number = 1; number < 3; ++number)
    {
        const auto run = removeFromCopy (number);
        ASSERT_EQ (run.lines.size(), first.lines.size()) << "run " << number;

        for (size_t i = 0; i < run.lines.size(); ++i)
        {
            EXPECT_EQ (run.lines[i], first.lines[i]) << "run " << number;
            EXPECT_TRUE (TestSupport::bytesOf (run.files[i]) == TestSupport::bytesOf (first.files[i])) << "run " << number << ": " << run.lines[i];
        }

        run.files.front().getParentDirectory().deleteRecursively();
    }
}
