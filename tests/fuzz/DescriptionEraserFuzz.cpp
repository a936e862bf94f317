// libFuzzer target for the in-place description eraser: any bytes, taken as
// the file type exiv2 sees in them, must be planned on without a crash, leak,
// hang or undefined behaviour; the planned patch must keep the file's size and
// know the bytes it replaces; and where the eraser says it succeeded, exiv2
// must read the patched bytes as the same kind of image with every datum as
// before but the first Exif.Image.ImageDescription, which it must have read.
// A PNG also goes through the chunk editor, whose result must hold the same
// chunks in the same order, all but the Exif chunk byte for byte, and read
// back the same way.

#include "FuzzCheck.h"
#include "containers/DescriptionEntryEraser.h"
#include "containers/PngMetadataEdit.h"
#include "metadata/ExivContainerKind.h"
#include "metadata/MetadataComparison.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace
{
    using Bytes = DescriptionEntryEraser::Bytes;

    /** The image as exiv2 reads it from memory; null when it cannot. */
    std::unique_ptr<Exiv2::Image> read (const Bytes& bytes)
    {
        try
        {
            auto image = Exiv2::ImageFactory::open (reinterpret_cast<const Exiv2::byte*> (bytes.data()), (long) bytes.size());

            if (image.get() == nullptr)
                return {};

            image->readMetadata();
            return std::unique_ptr<Exiv2::Image> (image.release());
        }
        catch (...)
        {
            return {};
        }
    }

    /** The video containers, whose exiv2 readers the application never runs. */
    bool isVideoContainer (int type)
    {
        return type == 20 || type == 21 || type == 22 || type == 24;
    }

    /** How often each property was put to the test, printed at exit. */
    struct Counts
    {
        unsigned long images = 0, erased = 0, compared = 0, pngsEdited = 0, pngsCompared = 0;

        ~Counts()
        {
            std::fprintf (stderr, "eraser: %lu inputs exiv2 types, %lu erasures planned, %lu compared with exiv2's reading; "
                                  "%lu PNG chunk edits, %lu compared\n",
                          images, erased, compared, pngsEdited, pngsCompared);
        }
    };

    Counts counts;

    /** exiv2 reads after as it read before, but for the first description. */
    void checkReadsAsBefore (const Exiv2::Image& before, const Exiv2::Image& after, const std::string& keyWithoutValue)
    {
        MetadataComparison::Options options;
        options.withoutFirstDescription = true;
        options.keyWithoutValue = keyWithoutValue;
        const auto expected = MetadataComparison::snapshotOf (before, options);

        options.withoutFirstDescription = false;
        const auto found = MetadataComparison::snapshotOf (after, options);

        if (found != expected)
            std::fprintf (stderr, "%s", MetadataComparison::differences (expected, found).c_str());

        check (found == expected, "exiv2 reads every datum but the first description as before");
    }

    void checkPngChunkEdit (const Bytes& input)
    {
        const auto result = PngMetadataEdit::withoutDescription (MemoryByteSource (input), {});
        check (result.succeeded() != result.bytes.empty(), "an edit gives a file or a reason");

        if (! result.succeeded())
            return;

        ++counts.pngsEdited;
        const auto chunksBefore = PngChunkEdit::chunksOf (MemoryByteSource (input));
        const auto chunksAfter = PngChunkEdit::chunksOf (MemoryByteSource (result.bytes));
        check (chunksAfter.problem.empty() && chunksAfter.chunks.size() == chunksBefore.chunks.size(), "the edited PNG holds as many chunks");

        int changed = 0;

        for (size_t i = 0; i < chunksBefore.chunks.size(); ++i)
        {
            const auto& a = chunksBefore.chunks[i];
            const auto& b = chunksAfter.chunks[i];
            check (a.type == b.type, "the chunks keep their order");

            const auto same = a.length == b.length
                           && std::equal (input.begin() + (std::ptrdiff_t) a.start, input.begin() + (std::ptrdiff_t) a.end(),
                                          result.bytes.begin() + (std::ptrdiff_t) b.start);

            if (! same)
            {
                ++changed;
                check (PngChunkEdit::dataOf (MemoryByteSource (result.bytes), b).problem.empty(), "the chunk edited has a right CRC");
            }
        }

        check (changed == 1, "the Exif chunk changes, and only it");

        const auto before = read (input);

        if (before == nullptr)
            return;

        ++counts.pngsCompared;
        const auto after = read (result.bytes);
        check (after != nullptr && after->imageType() == before->imageType(), "exiv2 reads the edited PNG as a PNG");
        checkReadsAsBefore (*before, *after, {});
    }

    struct Setup
    {
        Setup()
        {
            Exiv2::XmpParser::initialize();
            Exiv2::LogMsg::setLevel (Exiv2::LogMsg::mute);
            Exiv2::enableBMFF (true);
        }
    };
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const Setup setup;

    const Bytes input (reinterpret_cast<const char*> (data), reinterpret_cast<const char*> (data) + size);

    int type = Exiv2::ImageType::none;

    try
    {
        type = Exiv2::ImageFactory::getType (data, (long) size);
    }
    catch (...)
    {
        return 0;
    }

    if (type == Exiv2::ImageType::none || isVideoContainer (type))
        return 0;

    ++counts.images;

    if (type == Exiv2::ImageType::png)
        checkPngChunkEdit (input);

    const auto plan = DescriptionEntryEraser::planErasure (MemoryByteSource (input), ExivLibrary::containerKindOf (type));

    check (plan.succeeded() || plan.changes.empty(), "a failed plan has no changes");

    std::uint64_t previousEnd = 0;

    for (const auto& change : plan.changes)
    {
        check (change.offset >= previousEnd, "changes are in order and do not overlap");
        check (change.offset <= size && change.newBytes.size() <= size - change.offset, "changes lie inside the file");
        check (change.oldBytes.size() == change.newBytes.size(), "each change knows the bytes it replaces");
        check (std::equal (change.oldBytes.begin(), change.oldBytes.end(), input.begin() + (std::ptrdiff_t) change.offset),
               "the bytes a change replaces are the file's");
        previousEnd = change.offset + change.newBytes.size();
    }

    auto output = input;
    DescriptionEntryEraser::apply (plan, output);
    check (output.size() == input.size(), "the output has the input's size");

    if (! plan.succeeded())
        return 0;

    ++counts.erased;
    const auto before = read (input);

    // Nothing to compare with when exiv2 cannot read the input at all.
    if (before == nullptr)
        return 0;

    check (before->exifData().findKey (Exiv2::ExifKey ("Exif.Image.ImageDescription")) != before->exifData().end(),
           "exiv2 reads a description where the eraser erased one");

    ++counts.compared;
    const auto after = read (output);
    check (after != nullptr, "exiv2 reads the output");
    check (after->imageType() == before->imageType(), "the output is the same kind of image");

    checkReadsAsBefore (*before, *after, plan.containerKey);
    return 0;
}
