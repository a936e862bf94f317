/*
 * Checks the search for XMP markers in three ways. Over the corpus, the streamed answer is
 * compared with the answer for the whole bytes and with what exiv2 really reads; small built JPEGs
 * pin down where the search stops; and markers moved through a short file test the borders between
 * chunks. A wrong yes is tolerated, but a no must mean that exiv2 finds no XMP.
 */
#include "support/TestSupport.h"

#include "metadata/ExivLibrary.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <iostream>

#include <fcntl.h>
#include <unistd.h>

/*  Whether a file may hold XMP decides how its reads are locked; the
    streamed look at an open file must answer as the look at its bytes. */
namespace
{
    bool mayHoldXmpStreamed (const juce::File& file, size_t chunkSize)
    {
        // A new descriptor for each call, so each search begins at the start of the file.
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE (fd, 0) << file.getFullPathName();
        const auto result = ExivLibrary::mayHoldXmp (fd, chunkSize);
        ::close (fd);
        return result;
    }

    std::vector<char> bytesOf (const juce::File& file)
    {
        const auto block = TestSupport::bytesOf (file);
        const auto* data = static_cast<const char*> (block.getData());
        return { data, data + block.getSize() };
    }
}

TEST (XmpMarker, AnOpenFileSaysNoOnlyWhereExiv2ReadsNoXmp)
{
    ExivLibrary::initialise();
    auto files = TestSupport::corpusFiles();
    files.addArray (TestSupport::corpusFolder().getSiblingFile ("formats").findChildFiles (juce::File::findFiles, false));
    int holdingXmp = 0, jpegsCutShort = 0;

    for (const auto& file : files)
    {
        const auto inBytes = ExivLibrary::mayHoldXmp (bytesOf (file));
        const auto streamed = mayHoldXmpStreamed (file, 1 << 20);
        holdingXmp += inBytes ? 1 : 0;

        EXPECT_EQ (mayHoldXmpStreamed (file, 4096), streamed) << file.getFileName() << ": the chunk size changed the answer";

        // A JPEG is searched up to its image data only.
        const auto isJpeg = bytesOf (file).size() > 2 && (unsigned char) bytesOf (file)[0] == 0xff && (unsigned char) bytesOf (file)[1] == 0xd8;
        // The two may differ in one direction only: a JPEG whose marker stands behind the start of
        // its image data gives yes for the bytes and no for the stream.
        EXPECT_TRUE (streamed == inBytes || (isJpeg && ! streamed)) << file.getFileName();
        jpegsCutShort += streamed != inBytes ? 1 : 0;

        if (! streamed)
        {
            Exiv2::Image::AutoPtr image;

            try
            {
                image = ExivLibrary::openFile (file.getFullPathName().toStdString());

                if (image.get() == nullptr) // not an image (the corpus's notes)
                    continue;

                ExivLibrary::readMetadata (*image, true);
            }
            catch (const Exiv2::AnyError&)
            {
                // A file that exiv2 cannot read yields no XMP to compare with, so it does not
                // count against the search.
                continue;
            }

            EXPECT_TRUE (image->xmpData().empty()) << file.getFileName() << ": exiv2 reads XMP the search did not see";
        }
    }

    // Both answers must occur in the corpus, or a search that always said the same could pass.
    EXPECT_GT (holdingXmp, 0) << "no corpus file holds XMP: the comparison proves little";
    EXPECT_LT (holdingXmp, files.size()) << "every corpus file holds XMP: the comparison proves little";
    std::cout << jpegsCutShort << " JPEGs hold a marker only after their image data starts\n";
}

TEST (XmpMarker, AJpegIsSearchedUpToItsImageDataOnly)
{
    TestSupport::TemporaryFolder temp;
    const std::string start ("\xff\xd8", 2), end ("\xff\xd9", 2);
    // The segment length 0x000b is 11: its own 2 bytes and the 9 of the marker. The explicit size
    // 4 keeps the zero byte, which would otherwise end the string.
    const std::string packetSegment = std::string ("\xff\xe1\x00\x0b", 4) + "x:xmpmeta";
    const std::string imageData = std::string ("\xff\xda\x00\x02", 4) + "....x:xmpmeta....";

    struct Case { const char* name; std::string bytes; bool mayHold; };

    // In the last case the length is 1, less than the 2 bytes of the length field itself, so the
    // segments cannot be followed further. The answer must then be yes, not a no drawn from an
    // unfinished walk.
    for (const auto& c : { Case { "in a segment", start + packetSegment + imageData + end, true },
                           Case { "in the image data", start + imageData + end, false },
                           Case { "after a walk that breaks", start + std::string ("\xff\xe1\x00\x01", 4) + "x:xmpmeta", true } })
    {
        const auto file = temp / "photo.jpg";
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        EXPECT_EQ (mayHoldXmpStreamed (file, 4096), c.mayHold) << c.name;
    }
}

TEST (XmpMarker, IsFoundAcrossEveryChunkBorder)
{
    TestSupport::TemporaryFolder temp;
    // Shorter than the shortest marker (9 bytes), so every marker crosses a border wherever it
    // stands. At 7, "x:xmpmeta" has 1 byte in the first chunk and 8 in the second; the 21 bytes of
    // "ns.adobe.com/xap/1.0/" touch at least three chunks.
    constexpr size_t chunkSize = 8;

    for (const std::string marker : { "x:xmpmeta", "xmp:xmpmeta", "x:xapmeta", "22-rdf-syntax-ns#", "ns.adobe.com/xap/1.0/", "com.adobe.xmp" })
    {
        for (size_t at = 0; at + marker.size() <= 40; ++at)
        {
            std::string bytes (40, '.');
            bytes.replace (at, marker.size(), marker);
            const auto file = temp / "file";
            ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

            EXPECT_TRUE (mayHoldXmpStreamed (file, chunkSize)) << marker << " at " << at;

            // One letter short of the marker is not the marker.
            bytes[at + marker.size() - 1] = '.';
            ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
            EXPECT_FALSE (mayHoldXmpStreamed (file, chunkSize)) << marker << " cut short at " << at;
        }
    }
}
