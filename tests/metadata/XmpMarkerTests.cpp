/*
 * Tests the search that tells from a file's raw bytes whether it may hold XMP, and the reading of
 * packets that depends on the answer. The same question is put in two ways, to an open descriptor
 * read in chunks and to bytes already in memory, and the answers are compared with each other,
 * with exiv2's own read and with a plain search for each marker. Corpus files give real input,
 * while small files built by hand put markers at chosen places. Tests that have exiv2 read
 * metadata call ExivLibrary::initialise first. The last test turns to the keys exiv2 gives, which
 * must not depend on packets read earlier.
 */
#include "support/TestSupport.h"

#include "metadata/ExivLibrary.h"
#include "support/PngTestChunks.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

/*  Whether a file may hold XMP decides how its reads are locked; the
    streamed look at an open file must answer as the look at its bytes. */
namespace
{
    // Asks through a descriptor that this helper opens and closes itself. The chunk size is a
    // parameter so that tests can force borders into awkward places; it must not affect the
    // answer.
    bool mayHoldXmpStreamed (const juce::File& file, size_t chunkSize)
    {
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE (fd, 0) << file.getFullPathName();
        const auto result = ExivLibrary::mayHoldXmp (fd, chunkSize);
        ::close (fd);
        return result;
    }

    // Copies the block into a vector, since the block is gone when the function returns.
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
        // One mebibyte takes many files in a single chunk, so the 4096-byte run below differs from
        // it in where the borders fall.
        const auto streamed = mayHoldXmpStreamed (file, 1 << 20);
        holdingXmp += inBytes ? 1 : 0;

        EXPECT_EQ (mayHoldXmpStreamed (file, 4096), streamed) << file.getFileName() << ": the chunk size changed the answer";

        // A JPEG is searched up to its image data only.
        const auto isJpeg = bytesOf (file).size() > 2 && (unsigned char) bytesOf (file)[0] == 0xff && (unsigned char) bytesOf (file)[1] == 0xd8;
        // The two looks may differ in one direction only: a JPEG whose bytes hold a marker while
        // the streamed look says no. A streamed yes against a no from the bytes fails for any
        // file.
        EXPECT_TRUE (streamed == inBytes || (isJpeg && ! streamed)) << file.getFileName();
        jpegsCutShort += streamed != inBytes ? 1 : 0;

        // Only a no is checked against exiv2. A yes for a file without XMP is allowed, because the
        // answer means "may hold".
        if (! streamed)
        {
            Exiv2::Image::AutoPtr image;

            try
            {
                image = ExivLibrary::openFile (file.getFullPathName().toStdString());

                if (image.get() == nullptr) // not an image (the corpus's notes)
                    continue;

                // Passes true although the search said no, so that exiv2 does decode any XMP the
                // search missed and the check below can see it.
                ExivLibrary::readMetadata (*image, true);
            }
            catch (const Exiv2::AnyError&)
            {
                // A file exiv2 cannot read gives no XMP to compare, so it is passed over and not
                // counted as a failure.
                continue;
            }

            EXPECT_TRUE (image->xmpData().empty()) << file.getFileName() << ": exiv2 reads XMP the search did not see";
        }
    }

    // Both bounds are needed: with no file holding XMP, or with all of them holding it, a search
    // that gave one fixed answer could pass.
    EXPECT_GT (holdingXmp, 0) << "no corpus file holds XMP: the comparison proves little";
    EXPECT_LT (holdingXmp, files.size()) << "every corpus file holds XMP: the comparison proves little";
    std::cout << jpegsCutShort << " JPEGs hold a marker only after their image data starts\n";
}

TEST (XmpMarker, AJpegIsSearchedUpToItsImageDataOnly)
{
    TestSupport::TemporaryFolder temp;
    const std::string start ("\xff\xd8", 2), end ("\xff\xd9", 2);
    // The length field 0x000b is 11: two bytes for the field itself and nine for "x:xmpmeta". The
    // string's size is given because its bytes include a zero, which would otherwise end it.
    const std::string packetSegment = std::string ("\xff\xe1\x00\x0b", 4) + "x:xmpmeta";
    const std::string imageData = std::string ("\xff\xda\x00\x02", 4) + "....x:xmpmeta....";

    struct Case { const char* name; std::string bytes; bool mayHold; };

    // The third case gives a segment length of 1, less than the two bytes the length field itself
    // takes, so the next segment cannot be located. The answer must then be yes for the marker
    // that follows, not a no from giving up early.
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
    // Shorter than the shortest marker here, which has nine bytes, so no chunk can hold a whole
    // one. The longest, with 21 bytes, touches four chunks when it starts at offset 7.
    constexpr size_t chunkSize = 8;

    for (const std::string marker : { "x:xmpmeta", "xmp:xmpmeta", "x:xapmeta", "22-rdf-syntax-ns#", "ns.adobe.com/xap/1.0/", "com.adobe.xmp",
                                      "Raw profile type" })
    {
        // Slides the marker through every start in a 40-byte file, for nine bytes from 0 to 31, so
        // it also ends exactly at the end of the file.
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

TEST (XmpMarker, TheOnePassSearchFindsWhatASearchForEachMarkerFinds)
{
    // The search looks around each 'a' of the bytes; this one looks for
    // each marker on its own, as the search did before.
    const std::vector<std::string> markers { "xmpmeta", "xapmeta", "22-rdf-syntax-ns#", "ns.adobe.com/xap/1.0/", "com.adobe.xmp",
                                             "Raw profile type" };
    // The slow but obvious reference: a yes if any marker occurs anywhere in the bytes.
    const auto searchedOneByOne = [&] (const std::string& bytes)
    {
        return std::any_of (markers.begin(), markers.end(), [&] (const std::string& marker)
                            { return std::search (bytes.begin(), bytes.end(), marker.begin(), marker.end()) != bytes.end(); });
    };

    std::vector<std::string> inputs { "", "a", "aaaa" };

    for (const auto& marker : markers)
    {
        // The near misses matter as much as the hits. A cut marker followed by a whole one, such
        // as "xmpmetxmpmeta", catches a search that skips too far after a failed match.
        const auto cut = marker.substr (0, marker.size() - 1);
        inputs.insert (inputs.end(), { marker, "a" + marker, marker + "a", "aaa" + marker + "aaa", cut, "a" + cut, cut + "a",
                                       cut + marker, marker.substr (1), std::string (marker.rbegin(), marker.rend()) });
    }

    for (const auto& file : TestSupport::corpusFiles())
    {
        const auto bytes = bytesOf (file);
        inputs.emplace_back (bytes.begin(), bytes.end());
    }

    int found = 0;

    for (const auto& bytes : inputs)
    {
        const auto expected = searchedOneByOne (bytes);
        found += expected ? 1 : 0;
        EXPECT_EQ (ExivLibrary::mayHoldXmp (reinterpret_cast<const unsigned char*> (bytes.data()), bytes.size()), expected)
            << bytes.substr (0, 40);
    }

    // Each of the six markers gives at least five inputs that hold it, 30 in all, which is above
    // the bound of 24 even without the corpus.
    EXPECT_GT (found, (int) markers.size() * 4);
    EXPECT_LT (found, (int) inputs.size());
}

TEST (XmpMarker, APngsRawProfileIsOneEvenCompressed)
{
    // ImageMagick keeps a packet as hex digits in a text chunk, which may
    // be compressed: no mark of the packet is left in the file's bytes.
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                               "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:description><rdf:Alt>"
                               "<rdf:li xml:lang='x-default'>In a raw profile</rdf:li></rdf:Alt></dc:description></rdf:Description>"
                               "</rdf:RDF></x:xmpmeta>";
    // The number in the profile's header counts the packet's bytes, not the hex digits, which are
    // twice as many.
    std::string profile = "\nxmp\n" + std::to_string (packet.size()) + "\n";

    for (size_t i = 0; i < packet.size(); ++i)
        profile += juce::String::toHexString ((int) (unsigned char) packet[i]).paddedLeft ('0', 2).toStdString() + (i % 36 == 35 ? "\n" : "");

    // compressBound gives the largest size the result can have. compress then writes the real size
    // back into the same variable, and the buffer is cut to it so that no padding ends up in the
    // chunk.
    uLongf compressedSize = compressBound ((uLong) profile.size());
    PngTestChunks::Bytes compressed (compressedSize);
    ASSERT_EQ (compress (reinterpret_cast<Bytef*> (compressed.data()), &compressedSize,
                         reinterpret_cast<const Bytef*> (profile.data()), (uLong) profile.size()), Z_OK);
    compressed.resize (compressedSize);

    const std::string keyword ("Raw profile type xmp\0\0", 22); // the keyword, its NUL and the compression method
    PngTestChunks::Bytes text (keyword.begin(), keyword.end());
    text.insert (text.end(), compressed.begin(), compressed.end());

    const std::string signature ("\x89PNG\r\n\x1a\n", 8);
    std::vector<char> png (signature.begin(), signature.end());

    // A one-pixel greyscale image without image data is enough, since only metadata is read from
    // it.
    for (const auto& chunk : { PngTestChunks::chunk ("IHDR", { 0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0 }),
                               PngTestChunks::chunk ("zTXt", text),
                               PngTestChunks::chunk ("IEND", {}) })
        png.insert (png.end(), chunk.begin(), chunk.end());

    // The packet's first 20 characters already include "x:xmpmeta". Their absence shows that a yes
    // further down does not come from the packet in clear text.
    ASSERT_EQ (std::search (png.begin(), png.end(), packet.begin(), packet.begin() + 20), png.end()) << "the packet shows in the file";

    ExivLibrary::initialise();
    auto image = ExivLibrary::openInMemory (png);
    ASSERT_NE (image.get(), nullptr);
    ExivLibrary::readMetadata (*image, true);
    ASSERT_EQ (image->xmpData().count(), 1) << "exiv2 decodes no packet from the profile: the case proves nothing";

    EXPECT_TRUE (ExivLibrary::mayHoldXmp (png));
}

TEST (XmpReading, APacketsKeysComeFromItsOwnPrefixesWhateverWasReadBefore)
{
    // exiv2 names a namespace it does not know by the prefix of the first
    // packet it met it in, and would name it so in every later packet.
    const auto sidecar = [] (const std::string& prefix)
    {
        // Only the prefix varies; the namespace address stays the same, which is what makes two
        // sidecars compete for one name.
        const auto text = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                          "<rdf:Description rdf:about='' xmlns:" + prefix + "='http://example.com/lintwick/tests/1.0/'>"
                          "<" + prefix + ":Rating>3</" + prefix + ":Rating></rdf:Description></rdf:RDF></x:xmpmeta>";
        return std::vector<char> (text.begin(), text.end());
    };

    const auto keysOf = [] (const std::vector<char>& bytes)
    {
        auto image = ExivLibrary::openInMemory (bytes);
        EXPECT_NE (image.get(), nullptr);
        ExivLibrary::readMetadata (*image, ExivLibrary::mayHoldXmp (bytes));
        std::string keys;

        for (const auto& datum : image->xmpData())
            keys += datum.key() + " ";

        return keys;
    };

    ExivLibrary::initialise();

    for (const auto& [prefix, other] : { std::pair<std::string, std::string> { "first", "second" }, { "second", "first" } })
    {
        const auto alone = keysOf (sidecar (prefix));
        // The literal key is checked too, since comparing two reads alone would pass if both were
        // wrong in the same way. In the second round this read already follows packets that used
        // the other prefix.
        EXPECT_EQ (alone, "Xmp." + prefix + ".Rating ");
        // The keys are dropped: this read is made only for what it may leave behind in the
        // toolkit.
        keysOf (sidecar (other));
        EXPECT_EQ (keysOf (sidecar (prefix)), alone) << "after a packet that names the namespace " << other;
    }
}
