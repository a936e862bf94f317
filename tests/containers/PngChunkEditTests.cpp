/*
 * Builds small PNG files in memory, has them edited, and parses the results again to see that the
 * wanted chunk changed and its neighbours did not. The first group works on single chunks:
 * replacing text, refusing files, copying chunks that are not edited. The second covers the raw
 * profile, a hex form of binary metadata kept in text chunks. The third puts both together and
 * removes the description from the Exif inside a PNG, with or without an XMP change. Later helpers
 * build on earlier ones: a TIFF block becomes a raw profile, that a chunk, and that part of a
 * file.
 */
#include "containers/DescriptionEntryEraser.h"
#include "containers/PngChunkEdit.h"
#include "containers/PngMetadataEdit.h"
#include "containers/PngRawProfile.h"

#include "support/PngTestChunks.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace
{
    using Bytes = std::vector<char>;
    using PngTestChunks::chunk;
    using PngTestChunks::parse;

    //==========================================================================
    // PNG files built here, with zlib's own CRC and deflate, so that the
    // editor's are checked against another implementation.

    Bytes bytesOf (std::string_view text) { return { text.begin(), text.end() }; }

    Bytes operator+ (Bytes a, const Bytes& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    // compressBound gives the largest size the stream could take, and compress sets length to the
    // size it did take. Without the final cut, unused bytes would follow the stream in the chunk.
    Bytes deflated (const Bytes& text)
    {
        auto length = compressBound ((uLong) text.size());
        Bytes out (length);
        EXPECT_EQ (compress (reinterpret_cast<Bytef*> (out.data()), &length, reinterpret_cast<const Bytef*> (text.data()), (uLong) text.size()), Z_OK);
        out.resize (length);
        return out;
    }

    // The output buffer is fixed at 1 MiB, as a zlib stream does not say how long its text is. A
    // longer text would fail the expectation.
    Bytes inflated (const Bytes& data)
    {
        Bytes out (1 << 20);
        auto length = (uLongf) out.size();
        EXPECT_EQ (uncompress (reinterpret_cast<Bytef*> (out.data()), &length, reinterpret_cast<const Bytef*> (data.data()), (uLong) data.size()), Z_OK);
        out.resize (length);
        return out;
    }

    // Ends keywords and language tags, and also serves as compression method 0. It is added by
    // itself, since bytesOf given a plain literal stops at the first zero byte.
    const Bytes nul { '\0' };

    // 33 bytes long: 8 of signature, then IHDR with 13 bytes of data and 12 of length, type and
    // CRC. Some tests count on this and use 33 as the offset of the chunk that follows. The image
    // is one 8-bit grey pixel.
    Bytes header() { return bytesOf ("\x89PNG\r\n\x1a\n") + chunk ("IHDR", bytesOf (std::string ("\0\0\0\1\0\0\0\1\x08\0\0\0\0", 13))); }
    Bytes imageData() { return chunk ("IDAT", deflated ({ '\0', '\x7f' })); }
    Bytes end() { return chunk ("IEND", {}); }

    // The chunks in middle come right after IHDR, so middle[i] is chunk i + 1 in a walk or a
    // parse. IDAT and IEND bring the count to the size of middle plus 3.
    Bytes png (const std::vector<Bytes>& middle)
    {
        auto file = header();

        for (const auto& c : middle)
            file = file + c;

        return file + imageData() + end();
    }

    // Counts which down only on a type match, so 0 means the first such chunk and 1 the second. If
    // none is found the test is marked failed, yet goes on with offset 0.
    std::uint64_t startOfChunk (const Bytes& file, const std::string& type, int which = 0)
    {
        for (const auto& c : parse (file))
            if (c.type == type && which-- == 0)
                return c.start;

        ADD_FAILURE() << "no " << type << " chunk";
        return 0;
    }

    //==========================================================================
    struct ReplacementCase
    {
        const char* name;
        std::string type;
        Bytes fields;       ///< what precedes the text in the chunk's data, kept
        bool compressed;
        // Both uncompressed; the test deflates text where the chunk stores it that way, and hands
        // newText to the editor as it is.
        Bytes text, newText;
    };

    class PngChunkReplacement : public ::testing::TestWithParam<ReplacementCase> {};

    TEST_P (PngChunkReplacement, GivesTheChunkItsNewContentAndKeepsEveryOtherByte)
    {
        const auto& c = GetParam();
        const auto stored = c.compressed ? deflated (c.text) : c.text;
        // The edited chunk is number 2. The tEXt chunk has to come after it: in the case that
        // edits a tEXt chunk, startOfChunk returns the first one.
        const auto before = png ({ chunk ("iCCP", bytesOf (std::string ("sRGB\0\0", 6)) + deflated (Bytes (300, 'p'))),
                                   chunk (c.type, c.fields + stored),
                                   chunk ("tEXt", bytesOf (std::string ("Comment\0after", 13))) });
        const auto source = MemoryByteSource (before);
        const auto start = startOfChunk (before, c.type);

        // The editor reads the text as it was.
        const auto walk = PngChunkEdit::chunksOf (source);
        ASSERT_EQ (walk.problem, "");
        ASSERT_EQ (walk.chunks.size(), 6u);
        const auto& edited = walk.chunks[2];
        ASSERT_EQ (edited.start, start);

        if (edited.isText())
        {
            const auto text = PngChunkEdit::textOf (source, edited);
            EXPECT_EQ (text.problem, "");
            EXPECT_EQ (text.text, c.text);
            EXPECT_EQ (text.compressed, c.compressed);
        }

        const auto result = PngChunkEdit::withReplacements (source, { { start, c.newText } });
        ASSERT_TRUE (result.succeeded()) << result.problem;

        const auto chunksBefore = parse (before), chunksAfter = parse (result.bytes);
        ASSERT_EQ (chunksAfter.size(), chunksBefore.size());

        for (size_t i = 0; i < chunksBefore.size(); ++i)
        {
            SCOPED_TRACE (chunksBefore[i].type);
            EXPECT_EQ (chunksAfter[i].type, chunksBefore[i].type);
            EXPECT_TRUE (chunksAfter[i].crcRight);

            if (i != 2)
            {
                EXPECT_EQ (chunksAfter[i].whole, chunksBefore[i].whole);
            }
        }

        // The fields before the text stay; the text is stored as before.
        const auto& data = chunksAfter[2].data;
        ASSERT_GE (data.size(), c.fields.size());
        EXPECT_EQ (Bytes (data.begin(), data.begin() + (long) c.fields.size()), c.fields);
        const Bytes storedAfter (data.begin() + (long) c.fields.size(), data.end());
        // Compressed text is compared after inflating, because two deflate implementations may
        // pack the same text into different bytes.
        EXPECT_EQ (c.compressed ? inflated (storedAfter) : storedAfter, c.newText);
    }

    const auto exifKeyword = bytesOf ("Raw profile type exif") + nul;

    // The fields follow the chunk layouts. tEXt has a keyword and a zero; zTXt adds a method byte.
    // iTXt has a keyword, a compression flag, a method, a language and a translated keyword, with
    // a zero after each of the three strings. The five zeros in iTXtPlain are thus the keyword's
    // end, flag 0, method 0 and two empty strings. iTXtCompressed sets the flag to 1.
    // iTXtWithLanguage gets an empty new text, which has to be accepted.
    INSTANTIATE_TEST_SUITE_P (Chunks, PngChunkReplacement, ::testing::Values (
        ReplacementCase { "tEXt", "tEXt", bytesOf ("Title") + nul, false, bytesOf ("A title"), bytesOf ("Another, longer title") },
        ReplacementCase { "zTXt", "zTXt", exifKeyword + nul, true, Bytes (500, 'a'), Bytes (480, 'b') },
        ReplacementCase { "iTXtPlain", "iTXt", bytesOf ("XML:com.adobe.xmp") + Bytes (5, '\0'), false, bytesOf ("<x/>"), bytesOf ("<y/>") },
        ReplacementCase { "iTXtWithLanguage", "iTXt", bytesOf ("Description") + nul + Bytes { 0, 0 } + bytesOf ("de") + nul + bytesOf ("Beschreibung") + nul,
                          false, bytesOf ("Ein Bild"), bytesOf ("") },
        ReplacementCase { "iTXtCompressed", "iTXt", bytesOf ("XML:com.adobe.xmp") + nul + Bytes { 1, 0 } + bytesOf ("en") + nul + nul,
                          true, Bytes (2000, ' ') + bytesOf ("<x/>"), Bytes (2000, '\t') + bytesOf ("<y/>") },
        ReplacementCase { "eXIf", "eXIf", {}, false, bytesOf ("MM\0*tiff"), bytesOf ("II*\0other") }),
        [] (const ::testing::TestParamInfo<ReplacementCase>& c) { return std::string (c.param.name); });

    //==========================================================================
    struct RefusalCase
    {
        const char* name;
        std::function<Bytes()> file;
        // Gets the finished file, because the offsets to name depend on what was built.
        std::function<std::vector<PngChunkEdit::Replacement> (const Bytes&)> replacements;
        const char* problem;
        // True where the file itself is broken: a wrong CRC in the chunk to edit, a chunk past the
        // end, no IEND. False where the file has a form the editor does not take or the request
        // does not fit.
        bool damaged;
    };

    class PngChunkEditRefusal : public ::testing::TestWithParam<RefusalCase> {};

    TEST_P (PngChunkEditRefusal, GivesAReasonAndNoFile)
    {
        const auto& c = GetParam();
        const auto file = c.file();
        const auto result = PngChunkEdit::withReplacements (MemoryByteSource (file), c.replacements (file));

        EXPECT_FALSE (result.succeeded());
        EXPECT_TRUE (result.bytes.empty());
        EXPECT_NE (result.problem.find (c.problem), std::string::npos) << result.problem;
        EXPECT_EQ (result.damaged, c.damaged) << result.problem;
    }

    // Flips the lowest bit, so the byte is sure to change and the length stays. The copy leaves
    // the caller's file alone; at must lie inside it.
    Bytes withByteFlipped (Bytes file, size_t at)
    {
        file[at] = (char) (file[at] ^ 0x01);
        return file;
    }

    const auto commentChunk = chunk ("tEXt", bytesOf ("Comment") + nul + bytesOf ("text"));
    const auto replaceComment = [] (const Bytes& file) { return std::vector<PngChunkEdit::Replacement> { { startOfChunk (file, "tEXt"), bytesOf ("new") } }; };

    // Offsets count from the chunk's start. Its size minus 1 is the last CRC byte; 10 is the third
    // data byte, after 4 of length and 4 of type, so the m of Comment turns into l while the CRC
    // stays. ChunkRunsPastTheEnd cuts 57 bytes to 54, inside the CRC of the chunk at 33.
    // NoChunkStartsThere points 4 bytes in, at the type field: an offset has to be a chunk's exact
    // start.
    INSTANTIATE_TEST_SUITE_P (Files, PngChunkEditRefusal, ::testing::Values (
        RefusalCase { "WrongCrcInTheChunkToEdit",
                      [] { auto f = png ({ commentChunk }); return withByteFlipped (f, startOfChunk (f, "tEXt") + commentChunk.size() - 1); },
                      replaceComment, "wrong CRC", true },
        RefusalCase { "ChangedTextUnderItsCrc",
                      [] { auto f = png ({ commentChunk }); return withByteFlipped (f, startOfChunk (f, "tEXt") + 10); },
                      replaceComment, "wrong CRC", true },
        RefusalCase { "ChunkRunsPastTheEnd",
                      [] { auto f = header() + commentChunk; f.resize (f.size() - 3); return f; },
                      [] (const Bytes&) { return std::vector<PngChunkEdit::Replacement> { { 33, {} } }; },
                      "runs past the end", true },
        RefusalCase { "NoEndChunk",
                      [] { return header() + commentChunk + imageData(); },
                      replaceComment, "without an IEND", true },
        RefusalCase { "BytesAfterTheEndChunk",
                      [] { return png ({ commentChunk }) + Bytes (16, '\0'); },
                      replaceComment, "bytes follow", false },
        RefusalCase { "NotAPng",
                      [] { auto f = png ({ commentChunk }); f[1] = 'X'; return f; },
                      replaceComment, "not a PNG", false },
        RefusalCase { "TypeThatIsNotLetters",
                      [] { return png ({ chunk ("t3Xt", {}), commentChunk }); },
                      replaceComment, "not four letters", false },
        RefusalCase { "NoChunkStartsThere",
                      [] { return png ({ commentChunk }); },
                      [] (const Bytes& file) { return std::vector<PngChunkEdit::Replacement> { { startOfChunk (file, "tEXt") + 4, {} } }; },
                      "no PNG chunk starts", false },
        RefusalCase { "PartOfTheImage",
                      [] { return png ({ commentChunk }); },
                      [] (const Bytes& file) { return std::vector<PngChunkEdit::Replacement> { { startOfChunk (file, "IDAT"), {} } }; },
                      "part of the image", false },
        RefusalCase { "TheSameChunkTwice",
                      [] { return png ({ commentChunk }); },
                      [] (const Bytes& file) { return std::vector<PngChunkEdit::Replacement> { { startOfChunk (file, "tEXt"), {} }, { startOfChunk (file, "tEXt"), {} } }; },
                      "twice", false },
        RefusalCase { "TextWithoutKeyword",
                      [] { return png ({ chunk ("tEXt", bytesOf ("no keyword's end")) }); },
                      replaceComment, "no keyword", false },
        RefusalCase { "UnknownCompression",
                      [] { return png ({ chunk ("zTXt", bytesOf ("Comment") + nul + Bytes { 1 } + deflated (bytesOf ("text"))) }); },
                      [] (const Bytes& file) { return std::vector<PngChunkEdit::Replacement> { { startOfChunk (file, "zTXt"), {} } }; },
                      "not compressed with zlib", false }),
        [] (const ::testing::TestParamInfo<RefusalCase>& c) { return std::string (c.param.name); });

    // A wrong CRC stops an edit only in the chunk that is edited, where a new CRC would hide the
    // damage. In another chunk it is copied along with the bytes and stays wrong in the result.
    TEST (PngChunkEdit, CopiesAnotherChunkWithAWrongCrcAsItIs)
    {
        const auto other = chunk ("zTXt", bytesOf ("Comment") + nul + nul + deflated (bytesOf ("text")));
        auto file = png ({ other, commentChunk });
        // Size minus 2 is the third of the four CRC bytes, so the chunk's data stay intact.
        file = withByteFlipped (file, startOfChunk (file, "zTXt") + other.size() - 2);

        const auto result = PngChunkEdit::withReplacements (MemoryByteSource (file), replaceComment (file));
        ASSERT_TRUE (result.succeeded()) << result.problem;

        const auto after = parse (result.bytes);
        EXPECT_EQ (after[1].whole, parse (file)[1].whole);
        EXPECT_FALSE (after[1].crcRight);
        EXPECT_TRUE (after[2].crcRight);
        EXPECT_EQ (after[2].data, bytesOf ("Comment") + nul + bytesOf ("new"));
    }

    // The bad streams sit in chunks whose CRC is right, since it is computed over the bytes given.
    // textOf therefore has to report a problem but not damage.
    TEST (PngChunkEdit, ReadsOnlyCompressedTextThatEndsWithTheChunk)
    {
        // The stream ends in a 4-byte checksum, so cutting 3 bytes keeps the deflated text whole
        // but leaves it unverifiable.
        const auto compressed = deflated (bytesOf ("some text to squeeze"));
        const struct
        {
            const char* name;
            Bytes stored;
        } cases[] = {
            { "cut short", Bytes (compressed.begin(), compressed.end() - 3) },
            { "bytes after the stream", compressed + bytesOf ("junk") },
            { "not deflate at all", bytesOf ("plain text") },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto file = png ({ chunk ("zTXt", bytesOf ("Comment") + nul + nul + c.stored) });
            const auto walk = PngChunkEdit::chunksOf (MemoryByteSource (file));
            ASSERT_EQ (walk.chunks.size(), 4u);

            const auto text = PngChunkEdit::textOf (MemoryByteSource (file), walk.chunks[1]);
            EXPECT_NE (text.problem.find ("cannot be read"), std::string::npos) << text.problem;
            EXPECT_FALSE (text.damaged);
        }
    }

    //==========================================================================
    /** A raw profile written as exiv2 and ImageMagick write it: a newline, the
        name, a newline, the length padded to 8 characters, then 36 bytes a
        line in lower-case hex. */
    std::string rawProfile (const Bytes& bytes, const std::string& name = "exif")
    {
        static const char digits[] = "0123456789abcdef";
        auto length = std::to_string (bytes.size());
        // The min keeps the subtraction from wrapping below zero for lengths of more than 8
        // digits. For 100 bytes this gives five spaces and 100.
        std::string text = "\n" + name + "\n" + std::string (8 - std::min<size_t> (8, length.size()), ' ') + length;

        for (size_t i = 0; i < bytes.size(); ++i)
        {
            // True at byte 0 too, which ends the length line. 100 bytes give lines of 36, 36 and
            // 28 bytes.
            if (i % 36 == 0)
                text += '\n';

            // Cast to unsigned first: where char is signed, 0xff would shift to -1 and index
            // outside digits.
            text += digits[(unsigned char) bytes[i] >> 4];
            text += digits[(unsigned char) bytes[i] & 0x0f];
        }

        return text + "\n";
    }

    TEST (PngRawProfile, RewritesOnlyTheDigitsOfTheBytesThatChange)
    {
        Bytes bytes (100);

        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (char) (i * 37);

        const auto text = bytesOf (rawProfile (bytes));
        const auto decoded = PngRawProfile::decode (text);
        ASSERT_EQ (decoded.problem, "");
        EXPECT_EQ (decoded.bytes, bytes);

        auto changed = bytes;
        changed[0] = 0;         // first of the first line
        // The digits of byte 35 start at offset 85 of the text and those of byte 36 at 88, past
        // the newline, so a count of digits that forgot the line breaks would go wrong here.
        changed[35] = '\xff';   // last of a line
        changed[36] = 'A';      // first of the next
        changed[99] = '\x10';   // the very last

        const auto newText = PngRawProfile::withBytes (text, decoded, changed);
        // The full comparison shows that the name, the padded length and the line breaks were
        // kept.
        EXPECT_EQ (std::string (newText.begin(), newText.end()), rawProfile (changed));
        EXPECT_EQ (PngRawProfile::decode (newText).bytes, changed);
    }

    // The good text decodes, so the failures come from what the cases change in it. The last
    // length has 20 digits and is more than 64 bits can hold; it has to be refused as too large
    // and not wrap around to a small number.
    TEST (PngRawProfile, ReadsOnlyTheFormItWrites)
    {
        const Bytes bytes { 'E', 'x', 'i', 'f', 0, 0, 1, 2 };
        const auto good = rawProfile (bytes);
        const struct
        {
            const char* name;
            std::string text;
            const char* problem;
        } cases[] = {
            { "no newline first", good.substr (1), "does not start with a newline" },
            { "upper-case digits", "\nexif\n       8\n4578696600000A0B\n", "not a lower-case hex digit" },
            { "a stray character", "\nexif\n       8\n45786966=000010b\n", "not a lower-case hex digit" },
            { "no length", "\nexif\n\n4578696600000102\n", "not a number on a line of its own" },
            { "length and digits on one line", "\nexif\n8 4578696600000102\n", "not a number on a line of its own" },
            { "fewer digits than the length", "\nexif\n       9\n4578696600000102\n", "ends before its length" },
            { "more after the digits", good + "00", "goes on after its length" },
            { "a length beyond the text", "\nexif\n99999999999999999999\n00\n", "larger than its text" },
        };

        EXPECT_EQ (PngRawProfile::decode (bytesOf (good)).bytes, bytes);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto decoded = PngRawProfile::decode (bytesOf (c.text));
            EXPECT_NE (decoded.problem.find (c.problem), std::string::npos) << decoded.problem;
        }
    }

    //==========================================================================
    Bytes describedTiff (const std::string& description)
    {
        const auto block = TestSupport::tiffWithDescription (description);
        return { static_cast<const char*> (block.getData()), static_cast<const char*> (block.getData()) + block.getSize() };
    }

    // The 6 bytes that stand before the TIFF block in a raw profile; an eXIf chunk holds the block
    // without them.
    const Bytes exifHeader { 'E', 'x', 'i', 'f', 0, 0 };

    // Only zTXt gets the method byte and deflated text. Any other type gets the hex text as it is,
    // which fits tEXt but not the extra fields of iTXt.
    Bytes rawProfileChunk (const std::string& type, const Bytes& profile)
    {
        const auto text = bytesOf (rawProfile (profile));
        return chunk (type, exifKeyword + (type == "zTXt" ? nul + deflated (text) : text));
    }

    /** The description exiv2 would read from a TIFF block: none once the
        eraser finds no entry left to erase. */
    bool holdsDescriptionEntry (const Bytes& tiff)
    {
        // A plan that fails for another reason also gives false, so a caller has to see true on
        // the untouched block before a later false means anything.
        return DescriptionEntryEraser::planErasure (MemoryByteSource (tiff), ContainerKind::tiff).succeeded();
    }

    // The same TIFF block is put into four places; the edit has to find it, erase the entry inside
    // and repack the chunk. The empty second argument means that no XMP is to change.
    TEST (PngMetadataEdit, ErasesTheDescriptionInsideTheChunkThatHoldsTheExif)
    {
        const auto tiff = describedTiff ("OLYMPUS DIGITAL CAMERA");
        ASSERT_TRUE (holdsDescriptionEntry (tiff));

        const struct
        {
            const char* name;
            Bytes exifChunk;
        } cases[] = {
            { "eXIf", chunk ("eXIf", tiff) },
            { "tEXt raw profile", rawProfileChunk ("tEXt", exifHeader + tiff) },
            { "zTXt raw profile", rawProfileChunk ("zTXt", exifHeader + tiff) },
            { "raw profile with bytes before the Exif header", rawProfileChunk ("zTXt", Bytes (10, 'x') + exifHeader + tiff) },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto before = png ({ c.exifChunk, commentChunk });
            const auto result = PngMetadataEdit::withoutDescription (MemoryByteSource (before), {});
            ASSERT_TRUE (result.succeeded()) << result.problem;

            const auto chunksBefore = parse (before), chunksAfter = parse (result.bytes);
            ASSERT_EQ (chunksAfter.size(), chunksBefore.size());

            for (size_t i = 0; i < chunksBefore.size(); ++i)
                if (i != 1)
                {
                    EXPECT_EQ (chunksAfter[i].whole, chunksBefore[i].whole) << chunksBefore[i].type;
                }

            EXPECT_TRUE (chunksAfter[1].crcRight);

            // The block inside, found the test's own way, has lost the entry.
            Bytes block;

            if (chunksAfter[1].type == "eXIf")
            {
                block = chunksAfter[1].data;
            }
            else
            {
                // Undoes rawProfileChunk: first the keyword goes, for zTXt also the method byte
                // and the compression, then the hex.
                auto stored = Bytes (chunksAfter[1].data.begin() + (long) exifKeyword.size(), chunksAfter[1].data.end());
                const auto text = chunksAfter[1].type == "zTXt" ? inflated (Bytes (stored.begin() + 1, stored.end())) : stored;
                const auto profile = PngRawProfile::decode (text).bytes;
                // Searched for and not taken at offset 0, because the last case puts 10 bytes in
                // front of it. The TIFF block starts 6 bytes further on.
                const auto at = std::search (profile.begin(), profile.end(), exifHeader.begin(), exifHeader.end());
                ASSERT_NE (at, profile.end());
                block.assign (at + 6, profile.end());
            }

            // Erasing must not change the block's size, as TIFF entries point at their data by
            // offset.
            EXPECT_EQ (block.size(), tiff.size());
            EXPECT_FALSE (holdsDescriptionEntry (block));
            EXPECT_EQ (std::search (block.begin(), block.end(), std::begin ("OLYMPUS"), std::end ("OLYMPUS") - 1), block.end())
                << "the text is still there";
        }
    }

    TEST (PngMetadataEdit, ReplacesTheXmpPacketAfterWhatPrecedesIt)
    {
        const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>old</x:xmpmeta>";
        const std::string edited = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>   </x:xmpmeta>";
        const auto xmpKeyword = bytesOf ("XML:com.adobe.xmp") + Bytes (5, '\0');
        // The Exif needs a description too, as the call removes that along with the XMP change.
        // Chunk 1 is the Exif and chunk 2 the XMP.
        const auto before = png ({ rawProfileChunk ("zTXt", exifHeader + describedTiff ("Caption")),
                                   chunk ("iTXt", xmpKeyword + bytesOf ("garbage ") + bytesOf (packet)) });

        const auto result = PngMetadataEdit::withoutDescription (MemoryByteSource (before), PngMetadataEdit::XmpChange { packet, edited });
        ASSERT_TRUE (result.succeeded()) << result.problem;

        const auto after = parse (result.bytes);
        ASSERT_EQ (after.size(), 5u);
        // The bytes ahead of the packet are kept: the match is made on the packet, not on the
        // whole text.
        EXPECT_EQ (after[2].data, xmpKeyword + bytesOf ("garbage ") + bytesOf (edited));
        EXPECT_TRUE (after[2].crcRight);
    }

    TEST (PngMetadataEdit, RefusesWhatItCannotTellApart)
    {
        // The XMP cases bring an Exif chunk that could be edited, so what is refused there is the
        // XMP.
        const auto exif = rawProfileChunk ("zTXt", exifHeader + describedTiff ("Caption"));
        const auto xmpKeyword = bytesOf ("XML:com.adobe.xmp") + Bytes (5, '\0');
        const std::string packet = "<x:xmpmeta/>";
        const PngMetadataEdit::XmpChange change { packet, "<x:xmpmeta/>" };

        // The last packet means the same to an XML parser as the one asked for but is spelled
        // otherwise, so the comparison has to be by bytes. In the CRC case, 33 + exif.size() - 1
        // is the last byte of the Exif chunk, which begins right after the header.
        const struct
        {
            const char* name;
            Bytes file;
            bool changeXmp;
            const char* problem;
            bool damaged;
        } cases[] = {
            { "Exif in two chunks", png ({ exif, chunk ("eXIf", describedTiff ("Other")) }), false, "more than one chunk", false },
            { "no Exif", png ({ commentChunk }), false, "no Exif chunk", false },
            { "no Exif header in the profile", png ({ rawProfileChunk ("tEXt", describedTiff ("Caption")) }), false, "no Exif header", false },
            { "Exif chunk with a wrong CRC", withByteFlipped (png ({ exif }), 33 + exif.size() - 1), false, "wrong CRC", true },
            { "XMP in two chunks", png ({ exif, chunk ("iTXt", xmpKeyword + bytesOf (packet)), chunk ("iTXt", xmpKeyword + bytesOf (packet)) }),
              true, "more than one chunk", false },
            { "XMP as a raw profile", png ({ exif, chunk ("tEXt", bytesOf ("Raw profile type xmp") + nul + bytesOf (rawProfile (bytesOf (packet), "xmp"))) }),
              true, "raw profile", false },
            { "XMP chunk holding another packet", png ({ exif, chunk ("iTXt", xmpKeyword + bytesOf ("<x:xmpmeta></x:xmpmeta>")) }),
              true, "not the packet that was read", false },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto result = PngMetadataEdit::withoutDescription (MemoryByteSource (c.file),
                                                                     c.changeXmp ? std::optional (change) : std::nullopt);
            EXPECT_FALSE (result.succeeded());
            EXPECT_NE (result.problem.find (c.problem), std::string::npos) << result.problem;
            EXPECT_EQ (result.damaged, c.damaged);
        }
    }
}
