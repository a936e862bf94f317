#include "support/TestSupport.h"

#include "metadata/ExivLibrary.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

/*  Whether a file may hold XMP decides how its reads are locked; the
    streamed look at an open file must answer as the look at its bytes. */
namespace
{
    bool mayHoldXmpStreamed (const juce::File& file, size_t chunkSize)
    {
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

TEST (XmpMarker, AnOpenFileReadInChunksAnswersAsItsBytesForEveryCorpusFile)
{
    auto files = TestSupport::corpusFiles();
    files.addArray (TestSupport::corpusFolder().getSiblingFile ("formats").findChildFiles (juce::File::findFiles, false));
    int holdingXmp = 0;

    for (const auto& file : files)
    {
        const auto expected = ExivLibrary::mayHoldXmp (bytesOf (file));
        holdingXmp += expected ? 1 : 0;

        for (const size_t chunkSize : { (size_t) 4096, (size_t) 1 << 20 })
            EXPECT_EQ (mayHoldXmpStreamed (file, chunkSize), expected) << file.getFileName() << ", chunks of " << chunkSize;
    }

    EXPECT_GT (holdingXmp, 0) << "no corpus file holds XMP: the comparison proves little";
    EXPECT_LT (holdingXmp, files.size()) << "every corpus file holds XMP: the comparison proves little";
}

TEST (XmpMarker, IsFoundAcrossEveryChunkBorder)
{
    TestSupport::TemporaryFolder temp;
    constexpr size_t chunkSize = 8;

    for (const std::string marker : { "x:xmpmeta", "x:xapmeta", "com.adobe.xmp" })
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
