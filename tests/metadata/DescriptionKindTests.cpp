/*
 * Checks how image descriptions are sorted into camera text, blanks and a person's own words, from
 * bare strings up to files on disk. The string tests hand a text and its Make, Model and Software
 * to DescriptionClassifier, mostly through tables whose rows pair an input with the expected
 * answer. The CameraTexts tests parse the tab-separated list from which known texts are
 * recognised. The last three tests go through DescriptionScan on JPEG files, so that reading the
 * tags and judging the text are tested together. Those run the exiv2 or exiftool program, to write
 * tags or to compare with, and they change copies in a temporary folder, leaving the camera
 * samples as they are.
 */
#include "support/TestSupport.h"

#include "BinaryData.h"
#include "scanning/DescriptionScan.h"
#include "metadata/DescriptionKind.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
    // Takes the length explicitly because the table's texts hold NUL characters: a string built
    // from the pointer alone would end at the first one, so "\0\0 \0" would arrive as an empty
    // text instead of four characters. The size must count the NULs written out in the literal, as
    // in "SONY DSC\0\0\0" with 8 + 3 = 11.
    std::string bytes (const char* text, size_t size) { return std::string (text, size); }

    // The list's raw bytes as embedded in the program. The view copies nothing and takes its
    // length from the size constant, so it does not depend on a closing NUL.
    std::string_view builtInData()
    {
        return { BinaryData::cameratexts_tsv, (size_t) BinaryData::cameratexts_tsvSize };
    }
}

// The Make is the one tag given here, so a row can be recognised by the known texts and their
// makers but not by a Model or a Software name. Rows that must stay written stand beside those
// that must not, since calling a person's caption camera text is as much a failure as missing a
// camera's.
TEST (DescriptionKind, ClassifiesKnownTextsByWholeTrimmedTextAndMake)
{
    // The description is a std::string, not a plain pointer, because a pointer carries no length
    // and would lose what follows a NUL.
    struct Case { std::string description; const char* make; DescriptionKind expected; };

    const auto camera = DescriptionKind::cameraText;
    const auto blank = DescriptionKind::blank;
    const auto written = DescriptionKind::written;

    // Without a Model or Software, as the list alone decides these.
    const Case cases[] = {
        // Known texts, padded as cameras pad them, in any case of letters.
        { "OLYMPUS DIGITAL CAMERA         ",        "",                        camera },
        { "olympus digital camera",                 "",                        camera },
        { bytes ("SONY DSC\0\0\0", 11),             "",                        camera },
        { bytes ("\0 KODAK Digital Still Camera ", 29), "",                      camera },
        { "Exif_JPEG_PICTURE",                      "Canon",                   camera },
        { "MEDION DIGITAL CAMERA",                  "",                        camera },

        // A listed text followed by a version only.
        { "Intel(R) JPEG Library, version [1.51.12.44]", "",                   camera },
        { "LEAD Technologies V1.01",                "",                        camera },
        { "SONY DSC2",                              "",                        written },
        { "Intel(R) JPEG Library, version 2 beta",  "",                        written },

        // Only the whole text counts; what a person wrote around it stays theirs.
        { "OLYMPUS DIGITAL CAMERA at the lake",     "",                        written },
        { "My OLYMPUS DIGITAL CAMERA",              "",                        written },
        { "A witty caption",                        "OLYMPUS IMAGING CORP.",   written },

        // Short codes count only for the makers that write them.
        { "hdr",                                    "HUAWEI",                  camera },
        { "HDR ",                                   "huawei",                  camera },
        { "smart",                                  "HUAWEI TECHNOLOGIES",     camera },
        { "mon",                                    "HONOR",                   camera },
        { "hdr",                                    "Apple",                   written },
        { "hdr",                                    "",                        written },
        { "hdr",                                    "NOTHUAWEI",               written },
        { "mon",                                    "Canon",                   written },
        { "My beautiful picture",                   "Medion",                  camera },
        { "My beautiful picture",                   "Canon",                   written },

        // Blanks: spaces and NULs only, however many.
        { std::string (31, ' '),                    "NIKON",                   blank },
        { bytes ("\0\0 \0", 4),                     "",                        blank },
        { "",                                       "",                        blank },
        { "\t",                                     "",                        written },
        { ".",                                      "",                        written },
    };

    for (const auto& c : cases)
    {
        // The view spans the string's full length, so padding NULs reach the classifier and the
        // trimming is its own work. "SONY DSC" with three NULs arrives as 11 characters and must
        // still match the 8 of the listed text.
        const auto found = DescriptionClassifier::classify (std::string_view (c.description), MakerTags { c.make, {}, {} });
        EXPECT_EQ (found.kind, c.expected) << "\"" << c.description << "\" made by \"" << c.make << "\"";

        // The kind alone would not show which rule answered. Asking for knownText as well makes a
        // camera row fail when another rule happens to give the same kind.
        if (c.expected == camera)
        {
            EXPECT_EQ (found.source, KindSource::knownText) << c.description;
        }
    }

    // The window's strings give the same answers.
    EXPECT_EQ (DescriptionClassifier::classify (juce::String ("OLYMPUS DIGITAL CAMERA   "), MakerTags { "OLYMPUS", {}, {} }).kind, camera);
    // The two escaped bytes are a capital O with an umlaut in UTF-8, so this also sends a
    // character outside ASCII through the juce::String overload. CharPointer_UTF8 is needed
    // because juce::String takes a plain char pointer as ASCII.
    EXPECT_EQ (DescriptionClassifier::classify (juce::String (juce::CharPointer_UTF8 ("\xc3\x96lympus")), MakerTags()).kind, written);
}

// Covers the rules that weigh a text against the file's own tags. The same text can go either way:
// "Created with GIMP" is a program's default when Software says "GIMP 2.10.30", and stays written
// when Software is empty. When a rule is widened, the noRule rows show whether it has begun to
// swallow captions.
TEST (DescriptionKind, TellsCameraTextByTheFilesOwnTags)
{
    struct Case
    {
        const char* description;
        // Make, Model and Software, in that order. An empty string stands for a tag that says
        // nothing.
        MakerTags tags;
        KindSource expected; ///< noRule: stays written
    };

    const Case cases[] = {
        // A maker's name that the list does not know, with generic camera words.
        { "NIKON DIGITAL CAMERA",             { "NIKON CORPORATION", "NIKON D70", "Ver.1.00" }, KindSource::makeAndModel },
        { "PENTAX Digital Camera",            { "PENTAX Corporation", "PENTAX Optio S", "" },    KindSource::makeAndModel },
        { "CASIO  DIGITAL  CAMERA.",          { "CASIO COMPUTER CO.,LTD.", "EX-Z750", "" },      KindSource::makeAndModel },
        { "SONY DSC",                         { "SONY", "DSC-W55", "" },                         KindSource::knownText },
        // The model's own name, with a generic word, or alone (a game's photo mode).
        { "DSC-W55 DIGITAL STILL CAMERA",     { "SONY", "DSC-W55", "" },                         KindSource::makeAndModel },
        { "Gran Turismo 5",                   { "Polyphony Digital Inc.", "Gran Turismo 5", "PMB Service Uploader" }, KindSource::makeAndModel },
        { "WWL",                              { "WWL", "ION230", "" },                           KindSource::knownText },
        // The Make alone is the file's own name for its maker, even where it is a word.
        { "Apple",                            { "Apple", "iPhone 12", "14.4" },                  KindSource::makeAndModel },
        // The program the Software tag names.
        { "GIMP",                             { "", "", "GIMP 2.4.5" },                          KindSource::software },
        { "Picasa 3.0",                       { "", "", "Picasa" },                              KindSource::software },
        // A folder on the camera's card.
        { "DCIM\\100OLYMP\\P1010001.JPG",     { "OLYMPUS", "E-P3", "" },                         KindSource::cardPath },
        { "A:\\DCIM\\101MSDCF",                { "", "", "" },                                    KindSource::cardPath },
        { "DCIM/100CANON",                    { "", "", "" },                                    KindSource::cardPath },
        // A camera standard and its version.
        { "Exif 2.2",                         { "", "", "" },                                    KindSource::cameraStandard },
        { "DCF Version 1.0",                  { "", "", "" },                                    KindSource::cameraStandard },
        // A program's default text, the program named in Software.
        { "Created with GIMP",                { "", "", "GIMP 2.10.30" },                        KindSource::programDefault },
        { "Created with The GIMP",            { "", "", "GIMP 2.4.5" },                          KindSource::programDefault },
        { "Saved with darktable 4.2.1",       { "", "", "darktable 4.2.1" },                     KindSource::programDefault },
        { "CREATOR: gd-jpeg v1.0",            { "", "", "gd-jpeg v1.0" },                        KindSource::programDefault },
        { "Converted PNM file",               { "", "", "" },                                    KindSource::programDefault },

        // Captions that mention the camera stay written.
        { "OLYMPUS DIGITAL CAMERA - Dad's new toy", { "OLYMPUS IMAGING CORP.", "E-P3", "Version 1.3" }, KindSource::noRule },
        { "hdr",                              { "Canon", "Canon EOS 40D", "Firmware Version 1.0.3" }, KindSource::noRule },
        { "My new NIKON",                     { "NIKON CORPORATION", "NIKON D70", "" },          KindSource::noRule },
        { "El cielo sobre Berlin (Heaven above Berlin)", { "Canon", "Canon PowerShot G9", "GIMP 2.6.11" }, KindSource::noRule },
        // One word of a model or program is not its name.
        { "Galaxy",                           { "samsung", "Galaxy S21 Ultra", "" },             KindSource::noRule },
        { "Classic",                          { "", "", "Adobe Photoshop Lightroom Classic 12.4 (Windows)" }, KindSource::noRule },
        { "Company",                          { "EASTMAN KODAK COMPANY", "KODAK Z740", "" },     KindSource::noRule },
        // Generic camera words alone, with no name, are the list's to tell.
        { "Digital photo",                    { "", "", "" },                                    KindSource::noRule },
        { "Exif",                             { "", "", "" },                                    KindSource::noRule },
        // Not a card path: spaces, or no folder below DCIM.
        { "DCIM\\100 trip to Rome",            { "", "", "" },                                    KindSource::noRule },
        { "DCIM",                             { "", "", "" },                                    KindSource::noRule },
        { "DCIMX\\100",                        { "", "", "" },                                    KindSource::noRule },
        // A program's opening with words of one's own, or no program named.
        { "Created with love",                { "", "", "GIMP 2.10.30" },                        KindSource::noRule },
        { "Created with GIMP",                { "", "", "" },                                    KindSource::noRule },
        { "Converted my old file",            { "", "", "" },                                    KindSource::noRule },
    };

    for (const auto& c : cases)
    {
        const auto found = DescriptionClassifier::classify (std::string_view (c.description), c.tags);
        // The kind follows from the source, so a row states the source alone: "GIMP" with Software
        // "GIMP 2.4.5" expects cameraText from software, while "Company" expects written from
        // noRule. This holds for the sources in this table; yourList can go with either kind, as
        // the origin note test shows, and would need a kind of its own in the row.
        const auto expectedKind = c.expected == KindSource::noRule ? DescriptionKind::written : DescriptionKind::cameraText;
        // Compares kind and source together, so the right kind reached by the wrong rule fails
        // too. The parentheses around the braced value keep the preprocessor from splitting the
        // macro's arguments at its comma.
        EXPECT_EQ (found, (Classification { expectedKind, c.expected }))
            << "\"" << c.description << "\" by " << c.tags.make << " / " << c.tags.model << " / " << c.tags.software
            << ": source " << (int) found.source;
    }
}

// The note needs both halves of a classification: yourList appears once as camera text and once as
// written, and the wording must tell them apart. A text that no rule matched gets an empty note.
TEST (DescriptionKind, SaysWhereAKindCameFrom)
{
    EXPECT_EQ (DescriptionClassifier::originNote ({ DescriptionKind::cameraText, KindSource::makeAndModel }), "camera text: Make and model");
    EXPECT_EQ (DescriptionClassifier::originNote ({ DescriptionKind::cameraText, KindSource::yourList }), "camera text: your list");
    EXPECT_EQ (DescriptionClassifier::originNote ({ DescriptionKind::written, KindSource::yourList }), "written: your list");
    EXPECT_EQ (DescriptionClassifier::originNote ({ DescriptionKind::written, KindSource::noRule }), "");
}

// Pins the matching that keeps short codes to their makers. The maker may offer alternatives split
// by "|", letter case does not matter, and the maker's words must stand in the Make whole and in
// order: "HONOR" is not found in "HONORABLE", nor "KONICA MINOLTA" in "MINOLTA KONICA". Further
// words in the Make do no harm, as in "Samsung Techwin". An empty Make or an empty maker gives no
// match.
TEST (DescriptionKind, MakeNamesAMakerByWholeWords)
{
    struct Case { const char* make; const char* maker; bool expected; };

    const Case cases[] = {
        { "HUAWEI",                  "HUAWEI",         true },
        { "Samsung Techwin",         "SAMSUNG",        true },
        { "MEDION OPTICAL CO,LTD",   "MEDION",         true },
        { "KONICA MINOLTA ",         "KONICA MINOLTA", true },
        { "HONOR",                   "HUAWEI|HONOR",   true },
        { "HUAWEI",                  "HUAWEI|HONOR",   true },
        { "HONORABLE",               "HUAWEI|HONOR",   false },
        { "SAMSUNGX",                "SAMSUNG",        false },
        { "MINOLTA KONICA",          "KONICA MINOLTA", false },
        { "",                        "HUAWEI",         false },
        { "HUAWEI",                  "",               false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (DescriptionClassifier::makeNames (c.make, c.maker), c.expected) << c.make << " / " << c.maker;
}

// One blank takes the singular, which a label built from the number and a fixed word would get
// wrong.
TEST (DescriptionKind, BlankLabelCountsTheBlanks)
{
    EXPECT_EQ (DescriptionClassifier::blankLabel (juce::String::repeatedString (" ", 31)), "(31 blanks)");
    EXPECT_EQ (DescriptionClassifier::blankLabel (" "), "(1 blank)");
}

// Guards the data rather than the code: an edit to the list that breaks a row, repeats one or
// drops a widely known text fails here.
TEST (CameraTexts, TheBuiltInListIsWellFormedAndSourced)
{
    juce::StringArray problems;
    // Parses the embedded bytes afresh, as this call hands back the list of problems. The count is
    // then compared with builtIn(), so the list the program uses must hold as many texts as this
    // parse.
    const auto texts = CameraTexts::parse (builtInData(), &problems);

    EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString ("\n");
    EXPECT_EQ (texts.getTexts().size(), CameraTexts::builtIn().getTexts().size());

    // Pairs of text and maker already met, in lower case. The maker belongs to the key because one
    // text may be listed for several makers; two rows that differ in nothing but letter case count
    // as a repeat.
    std::set<std::pair<juce::String, juce::String>> seen;

    for (const auto& text : texts.getTexts())
    {
        // A source field may name several pages split by semicolons, with spaces around them. An
        // empty field gives no tokens and so no check in this loop; the parser covers that case,
        // as it reports a row without a source as a problem.
        for (const auto& source : juce::StringArray::fromTokens (juce::String (text.source), ";", ""))
            EXPECT_TRUE (source.trim().startsWith ("https://")) << "line " << text.line << ": " << source;

        const auto key = std::make_pair (juce::String (text.text).toLowerCase(), juce::String (text.maker).toLowerCase());
        // insert() returns false in its second part when the pair was there already, which is how
        // a repeat shows itself.
        EXPECT_TRUE (seen.insert (key).second) << "line " << text.line << " repeats \"" << text.text << "\"";
    }

    // The texts that the photo managers agree on are all there.
    for (const auto* known : { "OLYMPUS DIGITAL CAMERA", "SONY DSC", "MINOLTA DIGITAL CAMERA", "KONICA MINOLTA DIGITAL CAMERA",
                               "SAMSUNG CAMERA PICTURES", "KODAK Digital Still Camera", "DIGITAL CAMERA",
                               "MEDION DIGITAL CAMERA", "Exif_JPEG_PICTURE" })
        EXPECT_EQ (DescriptionClassifier::classify (std::string_view (known), MakerTags()).kind, DescriptionKind::cameraText) << known;
}

// A bad row must cost no more than itself: the rows after it are still read, and a message says
// where it stands.
TEST (CameraTexts, RowsThatCannotBeUsedAreReportedAndSkipped)
{
    const std::string data = "# a comment\n"
                             "\n"
                             "GOOD TEXT\t\thttps://example.org/good\r\n"
                             "NO SOURCE\t\t \n"
                             "TWO FIELDS\thttps://example.org/two\n"
                             " PADDED\t\thttps://example.org/padded\n"
                             "\t\thttps://example.org/empty\n"
                             "short\tACME\thttps://example.org/short\n";

    juce::StringArray problems;
    const auto texts = CameraTexts::parse (data, &problems);

    // Stops the test on a wrong count, as the lines after it index the first two texts.
    ASSERT_EQ (texts.getTexts().size(), 2u);
    EXPECT_EQ (texts.getTexts()[0].text, "GOOD TEXT");
    EXPECT_EQ (texts.getTexts()[0].source, "https://example.org/good") << "a CRLF line ending is not part of the source";
    EXPECT_EQ (texts.getTexts()[1].maker, "ACME");
    EXPECT_EQ (problems.size(), 4) << problems.joinIntoString ("\n");
    EXPECT_TRUE (problems[0].startsWith ("line 4: ")) << problems[0];

    EXPECT_TRUE (texts.contains ("good text", ""));
    // The lookup ignores letter case in the text and in the maker, and "ACME" is found as a whole
    // word of "Acme Corp.". A skipped row, such as "NO SOURCE", must not be found at all.
    EXPECT_TRUE (texts.contains ("short", "Acme Corp."));
    EXPECT_FALSE (texts.contains ("short", "Other"));
    EXPECT_FALSE (texts.contains ("NO SOURCE", ""));
}

// Scans the whole folder of camera samples once and then looks up a few files in the result, so it
// also covers the tags that the scan hands to the classifier.
TEST (DescriptionKind, TheScanClassifiesTheCameraSamples)
{
    std::vector<DescribedImage> entries;
    ASSERT_TRUE (DescriptionScan::scanPaths ({ TestSupport::corpusFolder().getFullPathName() }, entries, [] { return true; }));

    // Keyed by the path below the samples folder, such as "jpg/Nikon_COOLPIX_P1.jpg", to match the
    // table. The pointers lead into entries, which must not grow or be reordered while the map is
    // in use.
    std::map<juce::String, const DescribedImage*> byName;

    for (const auto& entry : entries)
        byName[entry.path.fromFirstOccurrenceOf (TestSupport::corpusFolder().getFullPathName() + "/", false, false)] = &entry;

    struct Case { const char* file; DescriptionKind expected; };

    const Case cases[] = {
        { "jpg/Konica_Minolta_DiMAGE_Z3.jpg",  DescriptionKind::cameraText },
        { "jpg/exif-org/olympus-c960.jpg",     DescriptionKind::cameraText },
        { "jpg/exif-org/sanyo-vpcg250.jpg",    DescriptionKind::cameraText },
        { "jpg/Samsung_Digimax_i50_MP3.jpg",   DescriptionKind::cameraText },
        { "jpg/WWL_(Polaroid)_ION230.jpg",     DescriptionKind::cameraText },
        { "jpg/Nikon_COOLPIX_P1.jpg",          DescriptionKind::blank },
        { "jpg/hdr/canon_hdr_NO.jpg",          DescriptionKind::blank },
        { "jpg/long_description.jpg",          DescriptionKind::written },
        { "jpg/tests/33-type_error.jpg",       DescriptionKind::written },
        { "jpg/tests/45-gps_ifd.jpg",          DescriptionKind::cameraText }, // "Gran Turismo 5", also its Model
    };

    for (const auto& c : cases)
    {
        const auto found = byName.find (c.file);
        // Must stop the test here: the lines below dereference the iterator. A sample that the
        // scan did not list at all ends up here rather than as a wrong kind.
        ASSERT_NE (found, byName.end()) << c.file;
        EXPECT_EQ (found->second->kind, c.expected) << c.file << ": \"" << found->second->description << "\"";

        // The tags as the exiv2 tool reads them, blanks aside.
        const auto tagOf = [&] (const char* key)
        {
            // Starts one exiv2 process for each tag asked for. Errors and warnings are thrown
            // away, so a tag that the file lacks comes back as an empty string, the same as an
            // empty tag from the scan.
            return TestSupport::run ("exiv2 -q -K " + juce::String (key) + " -Pv " + TestSupport::shellQuote (found->second->path) + " 2>/dev/null").trim();
        };

        EXPECT_EQ (found->second->tags.make.trim(), tagOf ("Exif.Image.Make")) << c.file;
        EXPECT_EQ (found->second->tags.model.trim(), tagOf ("Exif.Image.Model")) << c.file;
        EXPECT_EQ (found->second->tags.software.trim(), tagOf ("Exif.Image.Software")) << c.file;
    }
}

// The two files carry the same description, "hdr", and differ in their Make. If the scan
// classified the text without passing on the Make it had read, the HUAWEI file would come out as
// written.
TEST (DescriptionKind, TheScanReadsTheMakeThatAShortCodeNeeds)
{
    TestSupport::TemporaryFolder temp;

    struct Case { const char* make; DescriptionKind expected; };
    const Case cases[] = { { "HUAWEI", DescriptionKind::cameraText }, { "Canon", DescriptionKind::written } };

    for (const auto& c : cases)
    {
        // A fresh copy for each maker, so the tags set for one cannot reach the other.
        const auto file = temp / (juce::String (c.make) + ".jpg");
        ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Canon_40D.jpg").copyFileTo (file));

        int status = -1;
        // Single quotes keep each set command together as one argument, since it contains spaces.
        // The Make is pasted inside them, so a new row must not have a single quote in it.
        TestSupport::run ("exiv2 -M'set Exif.Image.ImageDescription hdr' -M'set Exif.Image.Make " + juce::String (c.make) + "' "
                              + TestSupport::shellQuote (file.getFullPathName()),
                          &status);
        ASSERT_EQ (status, 0);

        const auto entry = DescriptionScan::readImage (file.getFullPathName());
        EXPECT_EQ (entry.description, "hdr");
        EXPECT_EQ (entry.tags.make, c.make);
        EXPECT_EQ (entry.kind, c.expected) << c.make;
    }
}

// Takes the tag rules through real files and both ways of reading them. The rows repeat much of
// the string table on purpose: here the texts and tags must first survive being written to and
// read from Exif.
TEST (DescriptionKind, TheScanTellsEachRuleFromFilesWithTheirOwnTags)
{
    struct Case
    {
        const char* description;
        const char* make;
        const char* model;
        const char* software;
        KindSource expected; ///< noRule: stays written
    };

    // Each kind of boilerplate, and captions beside it that must stay
    // written, written into a photo with exiftool as a camera would.
    const Case cases[] = {
        { "PENTAX DIGITAL CAMERA",                    "PENTAX Corporation",   "PENTAX Optio S",  "",                     KindSource::makeAndModel },
        { "CASIO DIGITAL CAMERA",                     "CASIO COMPUTER CO.,LTD.", "EX-Z750",      "1.00",                 KindSource::makeAndModel },
        { "Gran Turismo 5",                           "Polyphony Digital Inc.", "Gran Turismo 5", "PMB Service Uploader", KindSource::makeAndModel },
        { "DSC-W55 Digital Still Camera",             "SONY",                 "DSC-W55",         "",                     KindSource::makeAndModel },
        { "DCIM\\100OLYMP\\P1010001.JPG",             "OLYMPUS IMAGING CORP.", "E-P3",           "Version 1.3",          KindSource::cardPath },
        { "Exif 2.21",                                "",                     "",                "",                     KindSource::cameraStandard },
        { "Created with GIMP",                        "",                     "",                "GIMP 2.10.30",         KindSource::programDefault },
        { "Converted PNM file",                       "",                     "",                "",                     KindSource::programDefault },
        { "Picasa",                                   "Canon",                "Canon EOS 40D",   "Picasa",               KindSource::software },
        { "Intel(R) JPEG Library, version [1.51.12.44]", "",                  "",                "",                     KindSource::knownText },
        { "mon",                                      "HONOR",                "BKL-L09",         "",                     KindSource::knownText },

        { "OLYMPUS DIGITAL CAMERA - Dad's new toy",   "OLYMPUS IMAGING CORP.", "E-P3",           "Version 1.3",          KindSource::noRule },
        { "hdr",                                      "Canon",                "Canon EOS 40D",   "Firmware Version 1.0.3", KindSource::noRule },
        { "mon",                                      "Canon",                "Canon EOS 40D",   "",                     KindSource::noRule },
        { "Gran Turismo 5 with my brother",           "Polyphony Digital Inc.", "Gran Turismo 5", "",                    KindSource::noRule },
        { "Galaxy",                                   "samsung",              "Galaxy S21 Ultra", "",                    KindSource::noRule },
        { "Created with love by Grandma",             "",                     "",                "GIMP 2.10.30",         KindSource::noRule },
        { "DCIM\\100 holiday",                        "",                     "",                "",                     KindSource::noRule },
        { "Exif and I at the lake",                   "",                     "",                "",                     KindSource::noRule },
    };

    TestSupport::TemporaryFolder temp;

    // Every other file without a maker note, which the quick reader settles
    // by itself; the Canon's maker note sends the others to exiv2's decoder.
    const auto withNote = temp / "with-note.jpg";
    const auto withoutNote = temp / "without-note.jpg";
    ASSERT_TRUE (TestSupport::corpusFolder().getChildFile ("jpg/Canon_40D.jpg").copyFileTo (withNote));
    // Copied before the stripping below, so the two files start out the same and withNote keeps
    // its maker note.
    ASSERT_TRUE (withNote.copyFileTo (withoutNote));

    int status = -1;
    TestSupport::run ("exiftool -q -overwrite_original -MakerNotes:all= -XMP:all= " + TestSupport::shellQuote (withoutNote.getFullPathName()), &status);
    ASSERT_EQ (status, 0);

    // The arguments for all files in one list, and the files in the order of the cases, so that
    // files[i] belongs to cases[i] when the results are checked.
    juce::StringArray arguments;
    std::vector<juce::File> files;

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        files.push_back (temp / ("case-" + juce::String ((int) i) + ".jpg"));
        // Even rows get the maker note and odd rows do not: row 0 (PENTAX) has it, row 1 (CASIO)
        // has none. Adding or removing a row in the middle therefore changes which reader settles
        // the rows after it.
        ASSERT_TRUE ((i % 2 == 0 ? withNote : withoutNote).copyFileTo (files.back()));

        // An empty value makes exiftool delete the tag, so the Canon sample's own Make and Model
        // do not linger in rows that leave them blank. The -execute ends one file's command, which
        // is why the options are given again for the next.
        arguments.addArray ({ "-q", "-m", "-overwrite_original",
                              "-Exif:ImageDescription=" + juce::String (c.description), "-Exif:Make=" + juce::String (c.make),
                              "-Exif:Model=" + juce::String (c.model), "-Exif:Software=" + juce::String (c.software),
                              files.back().getFullPathName(), "-execute" });
    }

    // One exiftool for all of them: each argument a line of its file.
    const auto argumentFile = temp / "arguments";
    // Exiftool takes each line of the file as one argument without a shell in between, so the
    // spaces, apostrophes and backslashes in the descriptions need no quoting. A description with
    // a line break in it would fall apart into two arguments.
    ASSERT_TRUE (argumentFile.replaceWithText (arguments.joinIntoString ("\n") + "\n"));
    TestSupport::run ("exiftool -@ " + TestSupport::shellQuote (argumentFile.getFullPathName()), &status);
    ASSERT_EQ (status, 0);

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        const auto expected = Classification { c.expected == KindSource::noRule ? DescriptionKind::written : DescriptionKind::cameraText, c.expected };

        const auto scanned = DescriptionScan::readImage (files[i].getFullPathName());
        // Reads the same file through exiv2 regardless of its maker note, to hold against what the
        // usual way found.
        const auto byExiv2 = DescriptionScan::readImageWithExiv2 (files[i].getFullPathName());

        EXPECT_EQ (scanned.description, c.description);
        // Compared without trimming, unlike the samples above, as these values were written by the
        // test itself. A tag that was deleted must read as an empty string: the "Exif 2.21" row
        // expects all three empty.
        EXPECT_EQ (scanned.tags, (MakerTags { c.make, c.model, c.software })) << c.description;
        EXPECT_EQ (scanned.classification(), expected) << "\"" << c.description << "\": source " << (int) scanned.kindSource;
        // Compared with the scan's answer rather than the table's, so a failure here means that
        // the two readers disagree, whichever of them is right.
        EXPECT_EQ (byExiv2.classification(), scanned.classification()) << c.description;
    }
}
