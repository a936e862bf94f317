// libFuzzer target for the scan's quick JPEG reader, run differentially:
// whatever the bytes, the quick reader must not crash or misbehave, must
// decide the same from a file as from memory, and wherever it decides, it
// must list exactly what a full exiv2 read of the same file lists (the
// description, the tags and kind that go with it, and the copies of the
// caption in the XMP packet it vouched for); where it leaves the
// answer to exiv2's decoding of the Exif block alone, that decoding must. The
// scan's entry point, which hands exiv2 the bytes it has read, must always
// list what exiv2's read of the file lists, the caption's copies included.

#include "metadata/ExivLibrary.h"
#include "scanning/DescriptionScan.h"
#include "scanning/LeadingBytes.h"
#include "scanning/QuickDescriptionReader.h"

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
    int memoryFile = -1;
    juce::String memoryFilePath;

    void check (bool condition)
    {
        if (! condition)
            __builtin_trap();
    }

    /** What the listing takes from a file: the description and, for a
        described file, its tags, kind and the copies of the caption. */
    bool sameEntry (const DescribedImage& a, const DescribedImage& b)
    {
        return a.description == b.description
            && (a.description.isEmpty() || (a.tags == b.tags && a.kind == b.kind && a.kindSource == b.kindSource && a.copies.copies == b.copies.copies && a.copies.hasIptcDigest == b.copies.hasIptcDigest));
    }

    /** What the verdict lists on its own, or where the Exif block decides,
        from exiv2's decoding of that block alone. */
    DescribedImage listed (const QuickDescriptionReader::Verdict& verdict, const uint8_t* data)
    {
        DescribedImage image;

        if (verdict.outcome == QuickDescriptionReader::Outcome::exifBlockDecides)
        {
            check (verdict.exifStart + verdict.exifSize >= verdict.exifStart);
            ExivLibrary::guarded ([&]
                                  {
                                      const auto exifData = ExivLibrary::decodeJpegExifBlock (data + verdict.exifStart, (size_t) verdict.exifSize);
                                      image.description = ExivLibrary::descriptionOf (exifData);
                                      image.tags = ExivLibrary::makerTagsOf (exifData);
                                      image.setClassification (DescriptionClassifier::classify (image.description, image.tags));
                                      image.copies = CaptionCopies::ofPlainXmp (verdict.xmpCaptions, image.description);
                                      return true;
                                  },
                                  [&] (ExivLibrary::Thrown, const juce::String&) { image = {}; return false; });
        }
        else if (verdict.outcome == QuickDescriptionReader::Outcome::description)
        {
            image.description = ExivLibrary::decodeText (verdict.text.data(), verdict.text.size());
            const auto decoded = [] (const std::string& text) { return ExivLibrary::decodeText (text.data(), text.size()); };
            image.tags = { decoded (verdict.make), decoded (verdict.model), decoded (verdict.software) };
            image.setClassification (DescriptionClassifier::classify (image.description, image.tags));
            image.copies = CaptionCopies::ofPlainXmp (verdict.xmpCaptions, image.description);
        }

        return image;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    ExivLibrary::initialise();

    // exiv2 reads files by name: a file in memory, named through /proc.
    memoryFile = ::memfd_create ("lintwick-scan-fuzz", MFD_CLOEXEC);
    check (memoryFile >= 0);
    memoryFilePath = "/proc/self/fd/" + juce::String (memoryFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    check (::ftruncate (memoryFile, 0) == 0);
    check (size == 0 || ::pwrite (memoryFile, data, size, 0) == (ssize_t) size);

    MemoryByteSource inMemory (reinterpret_cast<const char*> (data), size);
    const auto verdict = QuickDescriptionReader::read (inMemory);

    LeadingBytesOfFile inFile (memoryFilePath.toStdString());
    check (inFile.isOpen());
    const auto fromFile = QuickDescriptionReader::read (inFile);
    check (fromFile.outcome == verdict.outcome && fromFile.text == verdict.text && fromFile.make == verdict.make && fromFile.model == verdict.model && fromFile.software == verdict.software
           && fromFile.exifStart == verdict.exifStart && fromFile.exifSize == verdict.exifSize
           && fromFile.xmpCaptions.size() == verdict.xmpCaptions.size());
    check (verdict.outcome != QuickDescriptionReader::Outcome::exifBlockDecides || verdict.exifStart + verdict.exifSize <= size);

    const auto exiv2 = DescriptionScan::readImageWithExiv2 (memoryFilePath);

    if (verdict.outcome != QuickDescriptionReader::Outcome::askExiv2)
        check (sameEntry (listed (verdict, data), exiv2));

    check (sameEntry (DescriptionScan::readImage (memoryFilePath), exiv2));
    return 0;
}
