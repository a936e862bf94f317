/*
 * Checks how copies of an image's Exif description in XMP and IPTC are found, compared, removed
 * and put back. The first tests call the decoding and comparing functions directly; the reading
 * tests write files with CaptionFixtures::write and compare what DescriptionScan reports with
 * expected lines. The parameterised test dumps a file's metadata, removes the description under a
 * journal, dumps again and then restores, so its snapshots must come before the removal and its
 * checks before the restore. It judges the result by the dumps of exiv2 and exiftool as well as by
 * the outcome the removal reports. The last test covers a file whose copy has to stay.
 */
#include "CaptionFixtures.h"
#include "RemovalTestSupport.h"

#include "metadata/CaptionCopies.h"
#include "metadata/DescriptionRemoval.h"
#include "metadata/DescriptionRestore.h"
#include "metadata/RemovalJournal.h"
#include "scanning/DescriptionScan.h"

#include <gtest/gtest.h>

using CaptionFixtures::Captions;
using TestSupport::TemporaryFolder;
using TestSupport::shellQuote;
using namespace RemovalTestSupport;

namespace
{
    // The expected lines further down spell this text out and give its length of 22 characters, so
    // a change here has to be made there too.
    constexpr const char* boilerplate = "OLYMPUS DIGITAL CAMERA";

    /** Each copy the scan found, as "PLACE same" or "PLACE other: TEXT". */
    juce::StringArray linesOf (const CaptionCopies& copies)
    {
        juce::StringArray lines;

        // The text is added only for a copy that differs: a German caption gives "XMP
        // dc:description (de) other: Ein Boot", while a matching one just ends in "same". The
        // lines keep the order of the scan, so the expected lists depend on that order.
        for (const auto& copy : copies.copies)
            lines.add (CaptionCopies::nameOf (copy) + (copy.sameAsExif ? " same" : " other: " + copy.text));

        return lines;
    }

    //==========================================================================
    TEST (CaptionCopies, IptcTextIsDecodedByItsDeclaredCharacterSet)
    {
        // The same word in two encodings: the accented letter takes two bytes in UTF-8 (c3 a9) and
        // one in Latin-1 (e9). A lone e9 at the end is not valid UTF-8, which is what lets
        // undeclared Latin-1 be told from undeclared UTF-8.
        const std::string utf8 = "Caf\xc3\xa9", latin1 = "Caf\xe9";
        const juce::String cafe (juce::CharPointer_UTF8 ("Caf\xc3\xa9"));

        struct Case { const char* name; std::string bytes, characterSet; bool declared; juce::String expected; };
        // A declared set wins over what the bytes look like. UTF-8 bytes declared as Latin-1 are
        // read one by one, so c3 a9 turns into two characters, in UTF-8 c3 83 and c2 a9. The
        // Latin-1 byte e9 declared as UTF-8 turns into the replacement character U+FFFD, which is
        // ef bf bd. Without a declaration both spellings must give the same word.
        const Case cases[] {
            { "UTF-8, declared",                 utf8,   "\x1b%G", true,  cafe },
            { "UTF-8, undeclared",               utf8,   "",       false, cafe },
            { "Latin-1, undeclared",             latin1, "",       false, cafe },
            { "Latin-1, declared as Latin-1",    latin1, "\x1b.A", true,  cafe },
            { "UTF-8 bytes declared as Latin-1", utf8,   "\x1b.A", true,  juce::String (juce::CharPointer_UTF8 ("Caf\xc3\x83\xc2\xa9")) },
            { "Latin-1 bytes declared as UTF-8", latin1, "\x1b%G", true,  juce::String (juce::CharPointer_UTF8 ("Caf\xef\xbf\xbd")) },
        };

        for (const auto& c : cases)
            EXPECT_EQ (CaptionCopies::decodeIptcText (c.bytes, c.characterSet, c.declared), c.expected) << c.name;
    }

    TEST (CaptionCopies, TextsAreTheSameOnceSpacesAndNulsAreTrimmedFromTheirEnds)
    {
        struct Case { juce::String a, b; bool same; };
        // Three trailing or two leading spaces make no difference, but letter case, a doubled
        // space between words and a closing full stop do. This is stricter than
        // DescriptionClassifier, which knows a camera's text in any case of letters.
        const Case cases[] {
            { "OLYMPUS DIGITAL CAMERA", "OLYMPUS DIGITAL CAMERA   ", true },
            { "  OLYMPUS DIGITAL CAMERA", "OLYMPUS DIGITAL CAMERA", true },
            { "OLYMPUS DIGITAL CAMERA", "olympus digital camera", false },
            { "OLYMPUS  DIGITAL CAMERA", "OLYMPUS DIGITAL CAMERA", false },
            { "OLYMPUS DIGITAL CAMERA", "OLYMPUS DIGITAL CAMERA.", false },
        };

        for (const auto& c : cases)
            EXPECT_EQ (CaptionCopies::sameText (c.a, c.b), c.same) << "\"" << c.a << "\" / \"" << c.b << "\"";
    }

    //==========================================================================
    struct ReadingCase
    {
        const char* name;
        const char* container;
        Captions captions;
        // One line per copy in the form linesOf gives, in the scan's order; empty when the file
        // holds the Exif description alone.
        juce::StringArray expected;
        bool digest = false;
        // The note names each standard once, however many of its places match, and leaves out one
        // whose copies all differ. Two matching XMP places and an IPTC one give "also in XMP,
        // IPTC"; no match gives an empty note.
        const char* alsoIn = "";
    };

    TEST (CaptionCopies, TheScanReadsEveryCopyOfAListedFile)
    {
        // Exif gets the UTF-8 form and IPTC the Latin-1 form, so the stored bytes differ. A result
        // of "same" therefore shows that the IPTC copy is decoded before it is compared.
        const std::string latin1 = "Caf\xe9 au lait", utf8 = "Caf\xc3\xa9 au lait";

        // The inner braces fill Captions by position: Exif text, dc:description alternatives,
        // tiff:ImageDescription, IPTC bytes, IPTC character set, digest. Empty braces leave that
        // place out of what is written, and they are needed as placeholders in front of any later
        // value.
        const ReadingCase cases[] {
            { "all three the same", "jpg",
              { boilerplate, { { "x-default", boilerplate } }, std::string (boilerplate), std::string (boilerplate) },
              { "XMP dc:description (x-default) same", "XMP tiff:ImageDescription (x-default) same", "IPTC Caption-Abstract same" },
              false, "also in XMP, IPTC" },
            { "XMP with another text", "tif",
              { boilerplate, { { "x-default", "Sunset over the lake" } }, {}, std::string (boilerplate) },
              { "XMP dc:description (x-default) other: Sunset over the lake", "IPTC Caption-Abstract same" },
              false, "also in IPTC" },
            { "IPTC in Latin-1 without a character set", "jpg",
              { utf8, {}, {}, latin1 },
              { "IPTC Caption-Abstract same" }, false, "also in IPTC" },
            { "IPTC in Latin-1 declared as such", "jpg",
              { utf8, {}, {}, latin1, std::string ("\x1b.A") },
              { "IPTC Caption-Abstract same" }, false, "also in IPTC" },
            { "several languages, one the same", "png",
              { boilerplate, { { "x-default", boilerplate }, { "de", "Ein Boot" } } },
              { "XMP dc:description (x-default) same", "XMP dc:description (de) other: Ein Boot" },
              false, "also in XMP" },
            { "trailing blanks in the Exif text", "webp",
              { std::string (boilerplate) + "    ", { { "x-default", boilerplate } } },
              { "XMP dc:description (x-default) same" }, false, "also in XMP" },
            { "a digest beside the IPTC copy", "jpg",
              { boilerplate, {}, {}, std::string (boilerplate), {}, true },
              { "IPTC Caption-Abstract same" }, true, "also in IPTC" },
            { "a sidecar", "xmp",
              { boilerplate, { { "x-default", boilerplate } } },
              { "XMP dc:description (x-default) same" }, false, "also in XMP" },
            { "no copy at all", "dng",
              { boilerplate },
              {}, false, "" },
        };

        TemporaryFolder folder;
        // Gives the files the names reading0, reading1 and so on; without it, rows with the same
        // container would write over each other in the shared folder.
        int index = 0;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto file = CaptionFixtures::write (c.container, c.captions, folder.get(), "reading" + juce::String (index++));
            ASSERT_TRUE (file.existsAsFile());

            const auto image = DescriptionScan::readImage (file.getFullPathName());
            // Trailing blanks are cut on both sides because one row pads its Exif text with four
            // spaces. The test leaves open whether the scan keeps them.
            EXPECT_EQ (image.description.trimEnd(), juce::String (juce::CharPointer_UTF8 (c.captions.exif.c_str())).trimEnd());
            EXPECT_EQ (linesOf (image.copies).joinIntoString ("\n"), c.expected.joinIntoString ("\n"));
            EXPECT_EQ (image.copies.hasIptcDigest, c.digest);
            EXPECT_EQ (image.copies.alsoInNote(), c.alsoIn);

            // Both readers see the same: the quick one hands such files on.
            EXPECT_EQ (linesOf (DescriptionScan::readImageWithExiv2 (file.getFullPathName()).copies), linesOf (image.copies));
        }
    }

    TEST (CaptionCopies, AFileWithoutADescriptionIsNotListedWhateverItsCopiesHold)
    {
        // The fixture's Exif text is empty while XMP and IPTC both hold a caption. The scan goes
        // by the Exif description, so those copies alone must not bring the file into the list.
        TemporaryFolder folder;
        const auto file = CaptionFixtures::write ("jpg", { "", { { "x-default", boilerplate } }, {}, std::string (boilerplate) },
                                                  folder.get(), "no-exif");
        ASSERT_TRUE (file.existsAsFile());

        std::vector<DescribedImage> listed;
        // The result is asserted first, so that a scan that failed cannot pass for one that found
        // nothing. The callback answers true each time, which lets the scan run to its end.
        ASSERT_TRUE (DescriptionScan::scanPaths ({ folder.get().getFullPathName() }, listed, [] { return true; }));
        EXPECT_TRUE (listed.empty());
    }

    //==========================================================================
    const juce::StringArray captionKeys { "Exif.Image.ImageDescription", "Xmp.dc.description",
                                          "Xmp.tiff.ImageDescription", "Iptc.Application2.Caption" };

    bool isCaptionLine (const juce::String& line)
    {
        // The whole key, up to the first space, is looked up, so a key that merely begins like one
        // of the four does not count as a caption.
        return captionKeys.contains (line.upToFirstOccurrenceOf (" ", false, false));
    }

    /** exiv2's dump, split into the caption lines (spaces collapsed) and the
        rest (as they are). */
    std::pair<juce::StringArray, juce::StringArray> captionAndOtherLines (const juce::File& file)
    {
        juce::StringArray captions, others;

        for (const auto& line : metadataDump (file))
        {
            // A TIFF's tags that hold the XMP packet and the IPTC block
            // change with them; their data are compared line by line.
            if (line.startsWith ("Exif.Image.XMLPacket ") || line.startsWith ("Exif.Image.IPTCNAA ")
                || line.startsWith ("Exif.Image.ImageResources "))
                continue;

            if (isCaptionLine (line))
            {
                // Runs of spaces produce empty tokens, and dropping them leaves single spaces, so
                // the expected lines can be written without the dump's column padding. Runs of
                // spaces inside a caption shrink in the same way.
                auto tokens = juce::StringArray::fromTokens (line, " ", "");
                tokens.removeEmptyStrings();
                captions.add (tokens.joinIntoString (" "));
            }
            else
            {
                // exiv2's writer moves the directories when the description
                // goes; where they point is not metadata.
                const auto key = line.upToFirstOccurrenceOf (" ", false, false);
                // The values of these tags are positions in the file. The key still goes into the
                // list, so a tag that is lost or added counts as a difference while a moved
                // directory does not.
                const juce::StringArray positions { "Exif.Image.ExifTag", "Exif.Photo.InteroperabilityTag", "Exif.Image.GPSTag",
                                                    "Exif.Thumbnail.JPEGInterchangeFormat", "Exif.Image.SubIFDs", "Exif.MakerNote.Offset" };
                // Matching the end of the key covers strip and tile offsets in whichever directory
                // they occur.
                const auto isPosition = positions.contains (key) || key.endsWith (".StripOffsets") || key.endsWith (".TileOffsets");
                others.add (isPosition ? key + " " + juce::StringArray::fromTokens (line, " ", "")[1] : line);
            }
        }

        return { captions, others };
    }

    juce::String exiftool (const juce::String& arguments, const juce::File& file)
    {
        // The arguments reach the shell as they stand, so the caller has to quote values that
        // contain spaces; only the path is quoted here. Error output is merged into the result, so
        // a warning from exiftool makes a comparison fail instead of going unnoticed.
        return TestSupport::run ("exiftool " + arguments + " " + shellQuote (file.getFullPathName()) + " 2>&1").trim();
    }

    /** exiftool's own lines for every place a caption can sit. */
    juce::StringArray exiftoolCaptionLines (const juce::File& file)
    {
        juce::StringArray lines;

        // The options keep duplicate tags (-a), put the specific group such as [XMP-dc] in front
        // (-G1) and print tag names (-s). exiftool shows a further language as a tag of its own,
        // such as Description-de, which the substring test catches as well.
        for (const auto& line : juce::StringArray::fromLines (exiftool ("-a -G1 -s", file)))
            if (line.startsWith ("[IFD0]") || line.startsWith ("[XMP-dc]") || line.startsWith ("[XMP-tiff]") || line.startsWith ("[IPTC]"))
                if (line.contains ("Description") || line.contains ("Caption-Abstract"))
                    lines.add (line);

        return lines;
    }

    struct RemovalCase
    {
        // Becomes the last part of the test's name, so it has to be unique and may hold only
        // letters, digits and underscores.
        const char* name;
        const char* container;
        Captions captions;
        juce::StringArray captionLinesAfter; ///< exiv2's dump of the caption keys afterwards
        const char* mwgDescription;          ///< exiftool's MWG:Description afterwards
        // Switches removeMatchingCopies off, so the copies must survive although their text
        // matches.
        bool exifOnly = false;
        const char* sample = ""; ///< a camera sample to start from instead of the container's usual one
    };

    class CaptionCopiesRemoval : public ::testing::TestWithParam<RemovalCase> {};

    TEST_P (CaptionCopiesRemoval, TakesOutExactlyTheMatchingCopiesAndRestoresTheFileByteForByte)
    {
        const auto& c = GetParam();
        TemporaryFolder folder;
        const auto file = CaptionFixtures::write (c.container, c.captions, folder.get(), "captions", c.sample);
        ASSERT_TRUE (file.existsAsFile());

        const auto bytesBefore = readFile (file);
        // These are not const because the sidecar branch further down takes lines out of both
        // lists of other metadata.
        auto [captionsBefore, othersBefore] = captionAndOtherLines (file);
        // Asked before the removal, because only a file that had a digest to begin with can be
        // left with a stale one.
        const auto hadDigest = exiftool ("-s3 -IPTCDigest", file).isNotEmpty();

        // exiftool's view, worked out from its own reading before: the Exif
        // description goes, and unless told otherwise every caption that
        // holds the same text.
        const auto exifText = juce::String (juce::CharPointer_UTF8 (c.captions.exif.c_str())).trim();
        const auto sidecar = juce::String (c.container) == "xmp";
        juce::StringArray exiftoolExpected;
        bool anIptcCopyGoes = false;

        for (const auto& line : exiftoolCaptionLines (file))
        {
            // The fixture puts a sidecar's description into tiff:ImageDescription, so that line is
            // the description itself and is due to go whatever copies are kept.
            const auto isTheDescription = line.startsWith ("[IFD0]") || (sidecar && line.startsWith ("[XMP-tiff]"));
            // The value starts after the first ": ", so a colon inside a caption does no harm. In
            // jpgXmpDifferent the IPTC line equals the Exif text and is dropped, while "Sunset
            // over the lake" stays among the expected lines.
            const auto isACopy = ! c.exifOnly && line.fromFirstOccurrenceOf (": ", false, false).trim() == exifText;
            anIptcCopyGoes |= isACopy && line.startsWith ("[IPTC]");

            if (! isTheDescription && ! isACopy)
                exiftoolExpected.add (line);
        }

        // The copies go in place where no chunk CRC covers the packet, and
        // IPTC copies where the IPTC block sits in Photoshop image resources.
        const juce::String container (c.container);
        // tifXmpTheSame loses only XMP copies and must keep its exact size. tifAllTheSame also
        // loses an IPTC copy, so it is only forbidden to grow. jpgAllTheSame loses an IPTC copy
        // too, yet must keep its size because of its container.
        const auto changedInPlace = ! sidecar && container != "png"
                                 && (! anIptcCopyGoes || container == "jpg" || container == "psd");

        // The journal takes the removal's record and is read again by the restore at the end, so
        // it has to outlive both. The run must have begun before the file is touched.
        RemovalJournal journal (folder / "journal");
        ASSERT_TRUE (journal.beginRun());
        DescriptionRemoval::Options options;
        options.journal = &journal;
        options.removeMatchingCopies = ! c.exifOnly;

        const auto result = DescriptionRemoval::removeFrom (file.getFullPathName(), nullptr, options);
        ASSERT_EQ (result.outcome, DescriptionRemoval::Outcome::removed) << result.reason;
        EXPECT_LE (file.getSize(), (juce::int64) bytesBefore.size()) << "the file grew";

        if (changedInPlace)
        {
            EXPECT_EQ (file.getSize(), (juce::int64) bytesBefore.size()) << "the copies did not go in place";
        }

        auto [captionsAfter, othersAfter] = captionAndOtherLines (file);

        // exiv2 declares UTF-8 for the IPTC it translates a sidecar's XMP
        // into, and none once there is nothing to translate.
        if (sidecar)
            for (auto* lines : { &othersBefore, &othersAfter })
                for (int i = lines->size(); --i >= 0;)
                    if (lines->getReference (i).startsWith ("Iptc.Envelope.CharacterSet "))
                        lines->remove (i);
        // An empty expected list means that none of the four caption keys is left in the dump. The
        // captions from before are printed on a mismatch, to show what there was to remove.
        EXPECT_EQ (captionsAfter.joinIntoString ("\n"), c.captionLinesAfter.joinIntoString ("\n"))
            << "before:\n" << captionsBefore.joinIntoString ("\n");
        EXPECT_TRUE (othersAfter == othersBefore) << "other metadata changed:\n" << differences (othersBefore, othersAfter);

        // Both lists come from the same exiftool command, so the lines can be compared as printed,
        // and the order of the surviving captions counts too.
        EXPECT_EQ (exiftoolCaptionLines (file).joinIntoString ("\n"), exiftoolExpected.joinIntoString ("\n"));
        EXPECT_EQ (exiftool ("-s3 -use MWG -MWG:Description", file), c.mwgDescription);

        // Where no IPTC data is left there is nothing to compare the digest with.
        if (hadDigest && exiftool ("-s3 -CurrentIPTCDigest", file).isNotEmpty())
        {
            // IPTCDigest is the value stored in the file, and exiftool works out CurrentIPTCDigest
            // from the IPTC data now there. They agree only if the digest was renewed along with
            // the data.
            EXPECT_EQ (exiftool ("-s3 -IPTCDigest", file), exiftool ("-s3 -CurrentIPTCDigest", file)) << "the IPTC digest is stale";
        }

        // One file was changed in one run, so the journal must give exactly one result. This step
        // comes last because it undoes what the checks above look at.
        const auto restored = DescriptionRestore::restore (journal, {}, {});
        ASSERT_EQ (restored.size(), 1u);
        EXPECT_EQ (restored[0].outcome, DescriptionRestore::Outcome::restored) << restored[0].reason;
        EXPECT_EQ (restored[0].reason, "");
        EXPECT_TRUE (readFile (file) == bytesBefore) << "the restored file is not the original, byte for byte";
    }

    const std::string sameEverywhere = boilerplate;

    // The expected dumps carry counts: "LangAlt 1" means one language is left, "String 15" is the
    // length of "Another caption", and "Ascii 11" is the ten characters of "Ein Reiher" plus the
    // closing NUL. An empty list followed by an empty string means that neither tool finds a
    // caption any more.
    INSTANTIATE_TEST_SUITE_P (Containers, CaptionCopiesRemoval, ::testing::Values (
        RemovalCase { "jpgAllTheSame", "jpg", { boilerplate, { { "x-default", boilerplate } }, sameEverywhere, sameEverywhere }, {}, "" },
        RemovalCase { "tifAllTheSame", "tif", { boilerplate, { { "x-default", boilerplate } }, sameEverywhere, sameEverywhere }, {}, "" },
        RemovalCase { "pngAllTheSame", "png", { boilerplate, { { "x-default", boilerplate } }, sameEverywhere, sameEverywhere }, {}, "" },
        RemovalCase { "pngXmpTheSame", "png", { boilerplate, { { "x-default", boilerplate } } }, {}, "" },
        RemovalCase { "tifXmpTheSame", "tif", { boilerplate, { { "x-default", boilerplate } }, sameEverywhere }, {}, "" },
        RemovalCase { "webpXmpTheSame", "webp", { boilerplate, { { "x-default", boilerplate } }, sameEverywhere }, {}, "" },
        RemovalCase { "dngAllTheSame", "dng", { boilerplate, { { "x-default", boilerplate } }, {}, sameEverywhere }, {}, "" },
        RemovalCase { "jpgXmpDifferent", "jpg", { boilerplate, { { "x-default", "Sunset over the lake" } }, {}, sameEverywhere },
                      { "Xmp.dc.description LangAlt 1 lang=\"x-default\" Sunset over the lake" }, "Sunset over the lake" },
        RemovalCase { "jpgIptcLatin1Undeclared", "jpg", { "Caf\xc3\xa9 au lait", {}, {}, std::string ("Caf\xe9 au lait") }, {}, "" },
        RemovalCase { "jpgIptcLatin1Declared", "jpg", { "Caf\xc3\xa9 au lait", {}, {}, std::string ("Caf\xe9 au lait"), std::string ("\x1b.A") }, {}, "" },
        RemovalCase { "jpgOneOfSeveralLanguages", "jpg", { boilerplate, { { "x-default", boilerplate }, { "de", "Ein Boot" } } },
                      { "Xmp.dc.description LangAlt 1 lang=\"de\" Ein Boot" }, "" },
        RemovalCase { "jpgDigestPresent", "jpg", { boilerplate, {}, {}, sameEverywhere, {}, true }, {}, "" },
        RemovalCase { "jpgDigestAndOtherIptc", "jpg", { boilerplate, {}, {}, std::string ("Another caption"), {}, true },
                      { "Iptc.Application2.Caption String 15 Another caption" }, "Another caption" },
        // exiv2's writer would lay out this camera's maker note anew, which
        // the check refuses: only an edit in place takes the IPTC copy out.
        RemovalCase { "jpgMakerNoteExiv2WouldRewrite", "jpg", { boilerplate, { { "x-default", boilerplate } }, {}, sameEverywhere, {}, true },
                      {}, "", false, "jpg/Canon_PowerShot_S40.jpg" },
        RemovalCase { "psdAllTheSame", "psd", { boilerplate, { { "x-default", boilerplate } }, {}, sameEverywhere, {}, true }, {}, "" },
        RemovalCase { "psdIptcDifferent", "psd", { boilerplate, {}, {}, std::string ("Another caption"), {}, true },
                      { "Iptc.Application2.Caption String 15 Another caption" }, "Another caption" },
        RemovalCase { "tifDigestPresent", "tif", { boilerplate, {}, {}, sameEverywhere, {}, true }, {}, "" },
        RemovalCase { "sidecar", "xmp", { boilerplate, { { "x-default", boilerplate } } }, {}, "" },
        // exiv2 reads the German caption as the sidecar's description once
        // the rest is gone; it stays, and is listed again.
        RemovalCase { "sidecarOtherLanguage", "xmp", { boilerplate, { { "x-default", boilerplate }, { "de", "Ein Reiher" } } },
                      { "Exif.Image.ImageDescription Ascii 11 Ein Reiher", "Iptc.Application2.Caption String 10 Ein Reiher",
                        "Xmp.dc.description LangAlt 1 lang=\"de\" Ein Reiher" }, "" },
        RemovalCase { "jpgExifOnly", "jpg", { boilerplate, { { "x-default", boilerplate } }, {}, sameEverywhere },
                      { "Iptc.Application2.Caption String 22 OLYMPUS DIGITAL CAMERA",
                        "Xmp.dc.description LangAlt 1 lang=\"x-default\" OLYMPUS DIGITAL CAMERA" },
                      "OLYMPUS DIGITAL CAMERA", true }),
        [] (const ::testing::TestParamInfo<RemovalCase>& testCase) { return std::string (testCase.param.name); });

    TEST (CaptionCopies, WhereExiv2sWriterWouldChangeMoreTheExifDescriptionGoesAloneAndTheNoteSaysWhy)
    {
        // exiv2's writer, the only way to a CR2's IPTC, lays out its Canon
        // maker note anew: the check refuses that rewrite.
        TemporaryFolder folder;
        const auto file = folder / "raw.cr2";
        TestSupport::copyTree (TestSupport::corpusFolder().getSiblingFile ("formats").getChildFile ("CanonRaw.cr2"), file);
        ASSERT_TRUE (file.setReadOnly (false));
        // Both places get the same text, so the IPTC caption counts as a matching copy. With -q -q
        // and -m exiftool stays silent unless something serious goes wrong, which is why the
        // answer must be empty.
        ASSERT_EQ (exiftool ("-q -q -m -overwrite_original -IPTC:Caption-Abstract=\"Same text\" -EXIF:ImageDescription=\"Same text\"", file), "");

        const auto result = DescriptionRemoval::removeFrom (file.getFullPathName(), nullptr, {});
        // Keeping a copy does not make the removal a failure: the outcome is still "removed", and
        // keptCopies carries the reason. The two checks at the end confirm that the Exif text is
        // gone and the IPTC text is still there.
        ASSERT_EQ (result.outcome, DescriptionRemoval::Outcome::removed) << result.reason;
        EXPECT_EQ (result.keptCopies, "the copies with the same text stay: rewriting the file would change other metadata");

        EXPECT_EQ (TestSupport::exiv2CliDescription (file), "");
        EXPECT_EQ (exiftool ("-s3 -IPTC:Caption-Abstract", file), "Same text");
    }
}
