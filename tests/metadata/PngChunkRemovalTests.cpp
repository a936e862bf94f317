/*
 * Tests taking a caption out of PNG files chunk by chunk and putting it back from the journal.
 * Each fixture is made by a Python script, described by exiv2 or exiftool and then reshaped by
 * further script steps, so that the Exif and XMP data sit in the chunk forms under test. The main
 * test compares the chunks, what both readers report and the pixels before and after the removal,
 * then restores the file and compares it with the start. Two more tests cover an Exif chunk with a
 * wrong CRC, which must stop the removal, and a file that goes to exiv2's writer instead.
 */
#include "RemovalTestSupport.h"

#include "metadata/DescriptionRemoval.h"
#include "metadata/DescriptionRestore.h"
#include "safefile/Sha256.h"
#include "support/PngTestChunks.h"

#include <gtest/gtest.h>

using namespace RemovalTestSupport;
using TestSupport::TemporaryFolder;
using TestSupport::shellQuote;

namespace
{
    // Goes into the Exif description of each fixture, and an XMP copy counts as a copy of the
    // caption only if it equals this text.
    const juce::String boilerplate = "OLYMPUS DIGITAL CAMERA";

    /** Steps that make the fixtures: a small PNG from PIL, optionally with an
        ICC profile (an iCCP chunk), and changes to the chunks that exiv2
        and exiftool wrote, made with Python's zlib. exiv2 writes its text
        chunks right after IHDR, where its writer would write them again: a
        fixture that must show chunks left in their place has them moved. */
    const char* fixtureScript = R"(
import struct, sys, zlib
from PIL import Image, ImageCms

def chunks(data):
    pos, out = 8, []
    while pos < len(data):
        length, = struct.unpack('>I', data[pos:pos + 4])
        out.append([data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length], data[pos + 8 + length:pos + 12 + length]])
        pos += 12 + length
    return out

def whole(kind, body, crc=None):
    crc = crc if crc is not None else struct.pack('>I', zlib.crc32(kind + body))
    return struct.pack('>I', len(body)) + kind + body + crc

def rewrite(path, change):
    data = open(path, 'rb').read()
    out = data[:8]
    for kind, body, crc in chunks(data):
        kind, body, crc = change(kind, body, crc)
        out += whole(kind, body, crc)
    open(path, 'wb').write(out)

def holds_exif(kind, body):
    return kind == b'eXIf' or (kind in (b'tEXt', b'zTXt', b'iTXt') and body.startswith(b'Raw profile type exif'))

step, path = sys.argv[1], sys.argv[2]

if step == 'make':
    image = Image.new('RGB', (24, 16), (200, 120, 40))
    if len(sys.argv) > 3:
        image.save(path, icc_profile=ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())
    else:
        image.save(path)
elif step in ('uncompress-exif', 'exif-in-itxt'):
    # The zTXt raw profile's text, uncompressed, in a tEXt chunk or an iTXt
    # chunk (no compression, no language, no translated keyword).
    new_kind, fields = (b'tEXt', b'\0') if step == 'uncompress-exif' else (b'iTXt', b'\0\0\0\0\0')
    def change(kind, body, crc):
        if kind == b'zTXt' and holds_exif(kind, body):
            keyword, _, rest = body.partition(b'\0')
            return new_kind, keyword + fields + zlib.decompress(rest[1:]), None
        return kind, body, crc
    rewrite(path, change)
elif step == 'compress-xmp':
    def change(kind, body, crc):
        prefix = b'XML:com.adobe.xmp\0\0\0\0\0'
        if kind == b'iTXt' and body.startswith(prefix):
            return kind, b'XML:com.adobe.xmp\0\1\0\0\0' + zlib.compress(body[len(prefix):]), None
        return kind, body, crc
    rewrite(path, change)
elif step == 'text-after-image':
    # Where other writers put text, and exiv2's writer does not.
    data = open(path, 'rb').read()
    parts = chunks(data)
    text = [c for c in parts if c[0] in (b'tEXt', b'zTXt', b'iTXt')]
    rest = [c for c in parts if c not in text]
    open(path, 'wb').write(data[:8] + b''.join(whole(*c) for c in rest[:-1] + text + rest[-1:]))
elif step == 'bytes-after-end':
    open(path, 'ab').write(b'\0' * 64)
elif step == 'break-exif-crc':
    def change(kind, body, crc):
        if holds_exif(kind, body):
            return kind, body, bytes([crc[0] ^ 1]) + crc[1:]
        return kind, body, crc
    rewrite(path, change)
)";

    // With -c Python sees the step as argv[1] and the path as argv[2]. extra is passed unquoted,
    // so an empty one adds no argument; the make step only asks whether a third is there, not what
    // it says.
    bool runFixtureStep (const juce::String& step, const juce::File& file, const juce::String& extra = {})
    {
        // Starts as a failure, so a status that is never filled in does not pass for success.
        int status = -1;
        const auto output = TestSupport::run ("/usr/bin/python3 -c " + shellQuote (fixtureScript) + " " + step + " "
                                                  + shellQuote (file.getFullPathName()) + " " + extra + " 2>&1",
                                              &status);
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and the result tells the caller to stop.
        EXPECT_EQ (status, 0) << step << ": " << output;
        return status == 0;
    }

    enum class Writer { exiv2, exiftool };

    struct Fixture
    {
        // Serves as the file name and, for the parameterised rows, as the test name too, so it
        // should hold only letters and digits.
        const char* name;
        bool withIcc;
        Writer writer;
        const char* xmpCopy;              ///< dc:description's x-default text; none when null
        // Each step rewrites the file that the one before it left, so the order counts.
        std::vector<const char*> steps;   ///< further fixture steps, in order
    };

    /** A PNG described by exiv2 (Exif as a zTXt raw profile) or by exiftool
        (Exif as an eXIf chunk), both writing XMP to an iTXt chunk. */
    juce::File makeFixture (const Fixture& f, const juce::File& folder)
    {
        const auto file = folder.getChildFile (juce::String (f.name) + ".png");

        // An empty File does not exist as a file, so the check that each test makes on the result
        // stops it there.
        if (! runFixtureStep ("make", file, f.withIcc ? "icc" : ""))
            return {};

        const auto path = shellQuote (file.getFullPathName());
        const auto text = boilerplate;
        juce::String command;

        if (f.writer == Writer::exiv2)
        {
            // The Make and Software entries are there to survive: they share the Exif block with
            // the description, and a removal that threw away the whole block would lose them.
            command = "exiv2 -q -M" + shellQuote ("set Exif.Image.ImageDescription " + text) + " -M'set Exif.Image.Make Acme'"
                    + " -M'set Exif.Image.Software Lintwick tests'";

            if (f.xmpCopy != nullptr)
                command << " -M" << shellQuote ("set Xmp.dc.description lang=x-default " + juce::String (f.xmpCopy));
        }
        else
        {
            // Without -overwrite_original exiftool would leave a second file, with _original added
            // to its name, in the folder.
            command = "exiftool -q -overwrite_original -IFD0:ImageDescription=" + shellQuote (text) + " -IFD0:Make=Acme"
                    + " -IFD0:Software='Lintwick tests'";

            if (f.xmpCopy != nullptr)
                command << " -XMP-dc:Description=" << shellQuote (f.xmpCopy);
        }

        int status = -1;
        const auto output = TestSupport::run (command + " " + path + " 2>&1", &status);
        EXPECT_EQ (status, 0) << output;

        for (const auto* step : f.steps)
            if (! runFixtureStep (step, file))
                return {};

        return file;
    }

    // The keyword of a raw profile is 21 characters long, which is why that many bytes are
    // compared; min keeps a shorter chunk from being read past its end. IDAT is ruled out because
    // it holds image data and has no keyword.
    bool holdsExif (const PngTestChunks::Chunk& chunk)
    {
        const std::string start (chunk.data.begin(), chunk.data.begin() + (long) std::min<size_t> (21, chunk.data.size()));
        return chunk.type == "eXIf" || (chunk.type != "IDAT" && start == "Raw profile type exif");
    }

    // Compares the 17 characters of the XMP keyword only. What follows it, such as the compression
    // flag, is not looked at, so a compressed packet is recognised as well.
    bool holdsXmp (const PngTestChunks::Chunk& chunk)
    {
        const std::string start (chunk.data.begin(), chunk.data.begin() + (long) std::min<size_t> (17, chunk.data.size()));
        return chunk.type == "iTXt" && start == "XML:com.adobe.xmp";
    }

    juce::StringArray typesOf (const std::vector<PngTestChunks::Chunk>& chunks)
    {
        juce::StringArray types;

        for (const auto& chunk : chunks)
            types.add (chunk.type);

        return types;
    }

    /** The dump without the lines of the keys that go. */
    juce::StringArray without (juce::StringArray dump, const juce::StringArray& keys)
    {
        // Goes from the end so that taking a line out does not move the ones still to be visited.
        // The whole first word has to equal a key, so Exif.Image.Make does not take a longer key
        // that begins the same way with it.
        for (int i = dump.size(); --i >= 0;)
            if (keys.contains (dump[i].upToFirstOccurrenceOf (" ", false, false)))
                dump.remove (i);

        return dump;
    }

    class PngChunkRemoval : public ::testing::TestWithParam<Fixture> {};

    // Looks at the result from several sides: the chunks themselves, the metadata as exiv2 and
    // exiftool read it, the pixels, and last the file as the journal brings it back. What must
    // change follows from the fixture, by way of copyGoes.
    TEST_P (PngChunkRemoval, ChangesOnlyTheChunksThatHoldTheCaptionAndRestoresTheFile)
    {
        const auto& f = GetParam();
        TemporaryFolder folder;
        const auto file = makeFixture (f, folder.get());
        ASSERT_TRUE (file.existsAsFile());
        // Shows that the fixture really carries the caption, without which the check for an empty
        // description later would prove nothing.
        ASSERT_EQ (TestSupport::exiv2CliDescription (file), boilerplate);

        const auto bytesBefore = readFile (file);
        const auto chunksBefore = PngTestChunks::parse (bytesBefore);
        const auto dumpBefore = metadataDump (file);
        const auto pixelsBefore = pixelDigest (file);
        // The XMP text goes only if it repeats the Exif caption. For "A caption someone wrote"
        // this is false, and the XMP chunk then has to stay as it was. The null check comes first
        // because a fixture may have no XMP text to compare.
        const auto copyGoes = f.xmpCopy != nullptr && boilerplate == f.xmpCopy;

        if (f.withIcc)
        {
            // A PIL without colour management could leave the profile out, and the case would then
            // no longer show that an iCCP chunk is kept.
            ASSERT_TRUE (typesOf (chunksBefore).contains ("iCCP"));
        }

        if (f.xmpCopy != nullptr)
        {
            ASSERT_TRUE (dumpBefore.joinIntoString ("\n").contains ("Xmp.dc.description"));
        }

        // options holds only a pointer to the journal, so the journal has to outlive the removal;
        // the restore at the end reads from the same object.
        RemovalJournal journal (folder / "journal");
        ASSERT_TRUE (journal.beginRun());
        DescriptionRemoval::Options options;
        options.journal = &journal;

        const auto result = DescriptionRemoval::removeFrom (file.getFullPathName(), nullptr, options);
        ASSERT_EQ (result.outcome, DescriptionRemoval::Outcome::removed) << result.reason;

        // The same chunks in the same order; only the Exif chunk, and the
        // XMP chunk where its copy went, have other bytes, with right CRCs.
        const auto bytesAfter = readFile (file);
        const auto chunksAfter = PngTestChunks::parse (bytesAfter);
        // Unlike the types and order of the chunks, their lengths may change, so the file may
        // shrink but not grow.
        EXPECT_LE (bytesAfter.size(), bytesBefore.size()) << "the file grew";
        // Must stop the test on a difference, since the loop below uses the old chunks' index for
        // the new ones as well.
        ASSERT_EQ (typesOf (chunksAfter).joinIntoString (" "), typesOf (chunksBefore).joinIntoString (" "));

        for (size_t i = 0; i < chunksBefore.size(); ++i)
        {
            const auto& before = chunksBefore[i];
            SCOPED_TRACE (before.type + " at " + std::to_string (before.start));
            // Asked of each chunk, changed or not: one rewritten with its old CRC would otherwise
            // pass as changed.
            EXPECT_TRUE (chunksAfter[i].crcRight);

            // A chunk expected to change must really differ, and any other must match in all its
            // bytes. With another text in the XMP, copyGoes is false and the iTXt chunk falls into
            // the second group.
            if (holdsExif (before) || (copyGoes && holdsXmp (before)))
            {
                EXPECT_NE (chunksAfter[i].whole, before.whole) << "the chunk did not change";
            }
            else
            {
                EXPECT_EQ (chunksAfter[i].whole, before.whole) << "the chunk changed";
            }
        }

        // exiv2 reads no description, and everything else as before.
        EXPECT_EQ (TestSupport::exiv2CliDescription (file), "");
        // The keys expected to be missing from the new dump. The XMP key joins them only when its
        // text was a copy, so an XMP text that was wrongly removed shows as a missing line.
        juce::StringArray gone { "Exif.Image.ImageDescription" };

        if (copyGoes)
            gone.add ("Xmp.dc.description");

        const auto dumpAfter = metadataDump (file);
        EXPECT_EQ (dumpAfter, without (dumpBefore, gone)) << differences (without (dumpBefore, gone), dumpAfter);
        EXPECT_EQ (pixelDigest (file), pixelsBefore);

        // exiftool, reading on its own, agrees.
        const auto mwg = TestSupport::run ("exiftool -s3 -use MWG -MWG:Description " + shellQuote (file.getFullPathName())).trim();
        // The MWG description is drawn from Exif, IPTC and XMP together, so a copy left in one of
        // them would show here. It is empty when there was no XMP text or when that went too;
        // otherwise the other text comes through.
        EXPECT_EQ (mwg, copyGoes || f.xmpCopy == nullptr ? juce::String() : juce::String (f.xmpCopy));
        // Make sits in the same directory as the description did, so this shows that exiftool can
        // still read the rewritten Exif.
        EXPECT_EQ (TestSupport::run ("exiftool -s3 -IFD0:Make " + shellQuote (file.getFullPathName())).trim(), "Acme");

        const auto restored = DescriptionRestore::restore (journal, {}, {});
        // One file was changed in this run, so one result is due; the check must stop the test
        // before the first element is used.
        ASSERT_EQ (restored.size(), 1u);
        EXPECT_EQ (restored[0].outcome, DescriptionRestore::Outcome::restored) << restored[0].reason;
        // The restored file must match in each byte, including the chunks that were compressed
        // anew by the removal.
        EXPECT_EQ (sha256Of (readFile (file)), sha256Of (bytesBefore));
    }

    // The rows vary where the Exif sits (zTXt, tEXt, iTXt or eXIf), whether the XMP is compressed,
    // and whether an ICC profile is present. Only one row has an XMP text that differs from the
    // caption and must therefore survive.
    INSTANTIATE_TEST_SUITE_P (Fixtures, PngChunkRemoval, ::testing::Values (
        Fixture { "ExifInZtxtRawProfile", false, Writer::exiv2, nullptr, {} },
        Fixture { "ExifInTextRawProfile", false, Writer::exiv2, nullptr, { "uncompress-exif" } },
        Fixture { "ExifInItxtRawProfileWithXmpCopy", false, Writer::exiv2, "OLYMPUS DIGITAL CAMERA", { "exif-in-itxt", "text-after-image" } },
        Fixture { "ExifInZtxtRawProfileWithIccProfile", true, Writer::exiv2, nullptr, { "text-after-image" } },
        Fixture { "ExifInZtxtRawProfileWithXmpCopy", true, Writer::exiv2, "OLYMPUS DIGITAL CAMERA", { "text-after-image" } },
        Fixture { "ExifInZtxtRawProfileWithXmpOfAnotherText", true, Writer::exiv2, "A caption someone wrote", { "text-after-image" } },
        Fixture { "ExifInTextRawProfileWithCompressedXmpCopy", false, Writer::exiv2, "OLYMPUS DIGITAL CAMERA", { "uncompress-exif", "compress-xmp" } },
        Fixture { "ExifInExifChunkWithXmpCopyAndIccProfile", true, Writer::exiftool, "OLYMPUS DIGITAL CAMERA", {} }),
        [] (const ::testing::TestParamInfo<Fixture>& fixture) { return std::string (fixture.param.name); });

    TEST (PngChunkRemoval, AnExifChunkWithAWrongCrcIsLeftAloneWithAReason)
    {
        // The step flips one bit of the stored CRC and leaves the chunk's data alone, so the
        // caption can still be read although the chunk no longer matches its checksum.
        const Fixture fixtures[] = {
            { "RawProfile", false, Writer::exiv2, nullptr, { "break-exif-crc" } },
            { "RawProfileWithXmpCopy", true, Writer::exiv2, "OLYMPUS DIGITAL CAMERA", { "break-exif-crc" } },
            { "ExifChunk", false, Writer::exiftool, nullptr, { "break-exif-crc" } },
        };

        for (const auto& f : fixtures)
        {
            SCOPED_TRACE (f.name);
            TemporaryFolder folder;
            const auto file = makeFixture (f, folder.get());
            ASSERT_TRUE (file.existsAsFile());
            ASSERT_EQ (TestSupport::exiv2CliDescription (file), boilerplate) << "exiv2 reads the chunk all the same";

            const auto bytesBefore = readFile (file);
            // Kept to tell a file that was left alone from one replaced by a copy with the same
            // bytes.
            const auto inode = statOf (file).st_ino;

            const auto result = DescriptionRemoval::removeFrom (file.getFullPathName());
            // The outcome is failed and not skipped: there is a caption to remove, but its chunk
            // cannot be relied on.
            EXPECT_EQ (result.outcome, DescriptionRemoval::Outcome::failed);
            EXPECT_EQ (result.failure, DescriptionRemoval::Failure::unreadable) << result.reason;
            EXPECT_TRUE (result.reason.contains ("wrong CRC")) << result.reason;

            // In the row with an XMP copy the XMP chunk has a right CRC, and yet it must stay too:
            // the removal does all of its work on a file or none.
            EXPECT_TRUE (readFile (file) == bytesBefore) << "the file changed";
            EXPECT_EQ (statOf (file).st_ino, inode);
            EXPECT_TRUE (temporaryLeftovers (folder.get()).isEmpty());
        }
    }

    TEST (PngChunkRemoval, AFileTheChunkEditorDoesNotTakeApartGoesToExiv2sWriter)
    {
        // Bytes after the IEND chunk are not part of the chunk sequence;
        // exiv2's writer leaves them out.
        const Fixture f { "BytesAfterTheEnd", true, Writer::exiv2, "OLYMPUS DIGITAL CAMERA", { "text-after-image", "bytes-after-end" } };
        TemporaryFolder folder;
        const auto file = makeFixture (f, folder.get());
        ASSERT_TRUE (file.existsAsFile());
        ASSERT_EQ (TestSupport::exiv2CliDescription (file), boilerplate);

        const auto bytesBefore = readFile (file);
        // Taken while the extra bytes are still there; exiv2 reads the metadata in spite of them.
        const auto dumpBefore = metadataDump (file);

        RemovalJournal journal (folder / "journal");
        ASSERT_TRUE (journal.beginRun());
        DescriptionRemoval::Options options;
        options.journal = &journal;

        const auto result = DescriptionRemoval::removeFrom (file.getFullPathName(), nullptr, options);
        ASSERT_EQ (result.outcome, DescriptionRemoval::Outcome::removed) << result.reason;

        // exiv2's writer puts its text chunks right after IHDR.
        const auto typesAfter = typesOf (PngTestChunks::parse (readFile (file))).joinIntoString (" ");
        // The fixture had its text chunks moved behind the image data, so finding a zTXt chunk
        // directly after IHDR shows that the file was written anew and not edited chunk by chunk.
        EXPECT_TRUE (typesAfter.startsWith ("IHDR zTXt")) << typesAfter;
        EXPECT_EQ (TestSupport::exiv2CliDescription (file), "");
        // The XMP text equals the caption here, so both keys go on this path as well.
        const auto expected = without (dumpBefore, { "Exif.Image.ImageDescription", "Xmp.dc.description" });
        EXPECT_EQ (metadataDump (file), expected) << differences (expected, metadataDump (file));

        const auto restored = DescriptionRestore::restore (journal, {}, {});
        ASSERT_EQ (restored.size(), 1u);
        EXPECT_EQ (restored[0].outcome, DescriptionRestore::Outcome::restored) << restored[0].reason;
        // The 64 bytes after IEND, which the rewrite dropped, have to be back as well, so the
        // journal must have kept what is needed for the whole file and not just for its chunks.
        EXPECT_EQ (sha256Of (readFile (file)), sha256Of (bytesBefore));
    }
}
