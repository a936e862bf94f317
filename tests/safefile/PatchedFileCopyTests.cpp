/*
 * Checks copying a file, patching the copy, and verifying the copy against the original, on real
 * files and through plain descriptors. Each way of copying is forced in turn through the options,
 * over sizes around the chunk borders and with failures brought about by limits, full file systems
 * and wrong open modes. The patch tests share a small file with spans placed at its edges and at
 * chunk borders, then damage one byte or the size and expect the same message for every chunk
 * size. Writing the patched copy in one pass is held to the same results as copying first and
 * patching afterwards.
 */
#include "metadata/RemovalTestSupport.h"

#include "safefile/PatchedFileCopy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace RemovalTestSupport;
using PatchedFileCopy::CopyMethod;
using PatchedFileCopy::Patch;
using TestSupport::TemporaryFolder;

namespace
{
    using Bytes = std::vector<char>;

    /** Small chunks, so that small files already span several of them. */
    constexpr std::size_t smallChunk = 4096;

    // A failed assertion leaves only this helper and not the calling test, which then goes on with
    // an unchanged file.
    void flipByte (const juce::File& file, std::uint64_t offset)
    {
        auto bytes = readFile (file);
        ASSERT_LT (offset, bytes.size());
        // Inverting all bits gives a different value whatever the byte was, so the change cannot
        // cancel itself out.
        bytes[(std::size_t) offset] = (char) ~bytes[(std::size_t) offset];
        writeFile (file, bytes);
    }

    void resize (const juce::File& file, std::uint64_t size)
    {
        auto bytes = readFile (file);
        // Growing appends 'x' bytes, shrinking cuts off the end. The bytes that stay keep their
        // values.
        bytes.resize ((std::size_t) size, 'x');
        writeFile (file, bytes);
    }

    /** A descriptor closed with the object. */
    struct OpenFile
    {
        OpenFile (const juce::File& file, int flags)
            : fd (::open (file.getFullPathName().toRawUTF8(), flags | O_CLOEXEC, 0600)) {}
        ~OpenFile() { if (fd >= 0) ::close (fd); }

        // A copied object would close the same descriptor twice, and the second close could hit a
        // file opened in between.
        OpenFile (const OpenFile&) = delete;
        OpenFile& operator= (const OpenFile&) = delete;

        int fd;
    };

    /** The copy methods, each reached by turning off those before it. */
    enum class Method { fastest, kernelCopy, streamedCopy };

    // The result becomes part of test names, which may hold only letters, digits and underscores.
    const char* nameOf (Method method)
    {
        switch (method)
        {
            case Method::fastest:      return "Fastest";
            case Method::kernelCopy:   return "KernelCopy";
            case Method::streamedCopy: return "StreamedCopy";
        }

        return "Unknown";
    }

    PatchedFileCopy::CopyOptions optionsFor (Method method)
    {
        PatchedFileCopy::CopyOptions options;
        // Fastest leaves both shortcuts on, kernelCopy turns off only the reflink, and
        // streamedCopy turns off both, which leaves reading and writing in chunks.
        options.allowReflink = method == Method::fastest;
        options.allowKernelCopy = method != Method::streamedCopy;
        options.chunkSize = smallChunk;
        return options;
    }

    /** Copies source's first size bytes into a new file destination. */
    PatchedFileCopy::Status copy (const juce::File& source, const juce::File& destination, std::uint64_t size,
                                  Method method, CopyMethod* used = nullptr)
    {
        const OpenFile from (source, O_RDONLY);
        // O_EXCL makes the open fail if the destination exists, so a test that copies twice to one
        // place must delete the first copy.
        const OpenFile to (destination, O_WRONLY | O_CREAT | O_EXCL);

        if (from.fd < 0 || to.fd < 0)
            return { "cannot open the test files", errno };

        return PatchedFileCopy::copyContents (from.fd, to.fd, size, optionsFor (method), used);
    }

    PatchedFileCopy::Status verify (const juce::File& original, const juce::File& copy, std::uint64_t size,
                                    const Patch& patch, std::size_t chunkSize)
    {
        // Both files are opened anew and only for reading, so the check does not depend on the
        // descriptors or file positions used for writing. The same file may be given twice.
        const OpenFile a (original, O_RDONLY);
        const OpenFile b (copy, O_RDONLY);

        if (a.fd < 0 || b.fd < 0)
            return { "cannot open the test files", errno };

        return PatchedFileCopy::verifyPatchedCopy (a.fd, b.fd, size, patch, chunkSize);
    }

    std::uint64_t freeBytesIn (const juce::File& folder)
    {
        struct statvfs info {};
        ::statvfs (folder.getFullPathName().toRawUTF8(), &info);
        // f_bavail counts blocks of f_frsize bytes. Widening it first keeps the product in 64
        // bits.
        return (std::uint64_t) info.f_bavail * info.f_frsize;
    }
}

//==============================================================================
class CopyContents : public testing::TestWithParam<std::tuple<Method, std::uint64_t>> {};

TEST_P (CopyContents, MakesAnExactCopyWithTheMethodAsked)
{
    const auto [method, size] = GetParam();
    TemporaryFolder temp;
    const auto bytes = randomBytes ((std::size_t) size, 1);
    const auto source = writeFile (temp / "source", bytes);
    const auto destination = temp / "copy";

    // Starts as none, so the method compared below must have been reported by the copy, even for
    // an empty file.
    auto used = CopyMethod::none;
    const auto status = copy (source, destination, size, method, &used);

    ASSERT_TRUE (status.succeeded()) << status.describe();
    EXPECT_TRUE (readFile (destination) == bytes);
    EXPECT_TRUE (readFile (source) == bytes);

    if (method == Method::streamedCopy)
        EXPECT_EQ (used, CopyMethod::streamedCopy);
    else if (method == Method::kernelCopy)
        EXPECT_EQ (used, CopyMethod::kernelCopy) << "every Linux file system copies inside the kernel";
    else
        EXPECT_NE (used, CopyMethod::streamedCopy) << "the fastest copy passed through this process";
}

std::string nameOfCopyCase (const testing::TestParamInfo<CopyContents::ParamType>& info)
{
    // Gives names such as KernelCopy_4097Bytes. Method and size together keep each one unique,
    // which the test framework requires.
    return std::string (nameOf (std::get<0> (info.param))) + "_" + std::to_string (std::get<1> (info.param)) + "Bytes";
}

// Every method with every size, 3 times 7 cases. The sizes are empty, one byte, one below, at and
// above a chunk (4095, 4096, 4097), several chunks with a rest (12305), and one beyond two chunks
// of the default size.
INSTANTIATE_TEST_SUITE_P (MethodsAndSizes, CopyContents,
                          testing::Combine (testing::Values (Method::fastest, Method::kernelCopy, Method::streamedCopy),
                                            testing::Values (0, 1, smallChunk - 1, smallChunk, smallChunk + 1,
                                                             3 * smallChunk + 17,
                                                             2 * PatchedFileCopy::defaultChunkSize + 5)),
                          nameOfCopyCase);

//==============================================================================
/** A copy that cannot be completed. */
enum class CopyFault
{
    sourceShorterThanAsked,  ///< the file shrank since its size was taken
    fileSizeLimit,           ///< RLIMIT_FSIZE below the file's size
    fileSystemFull,
    destinationNotWritable
};

struct CopyFaultCase
{
    CopyFault fault;
    Method method;
};

class FailedCopy : public testing::TestWithParam<CopyFaultCase> {};

TEST_P (FailedCopy, SaysWhyAndLeavesTheSourceAlone)
{
    const auto [fault, method] = GetParam();
    constexpr std::uint64_t size = 300 * 1024;

    TemporaryFolder temp;
    // Declared after temp and therefore destroyed before it. It stays empty for the other faults.
    std::unique_ptr<SmallFileSystem> smallFileSystem;
    auto folder = temp.get();

    if (fault == CopyFault::fileSystemFull)
    {
        smallFileSystem = std::make_unique<SmallFileSystem> (512);

        if (! smallFileSystem->isMounted())
            GTEST_SKIP() << "cannot mount a tmpfs here";

        folder = smallFileSystem->get();
    }

    const auto bytes = randomBytes ((std::size_t) size, 2);
    // Written before the switch below sets a limit or fills the file system, since otherwise
    // preparing the source would fail instead of the copy.
    const auto source = writeFile (folder.getChildFile ("source"), bytes);
    const auto destination = folder.getChildFile ("copy");
    auto sizeAsked = size;
    auto expectedError = 0;
    std::unique_ptr<FileSizeLimit> sizeLimit;

    switch (fault)
    {
        case CopyFault::sourceShorterThanAsked:
            // Asks for 307300 bytes of a file that has 307200, so the copy meets the end too
            // early. No system call fails, and the expected error number stays 0.
            sizeAsked = size + 100;
            break;

        case CopyFault::fileSizeLimit:
            // Half of the size is 153600 bytes, so the copy is stopped on the way and not at its
            // start.
            sizeLimit = std::make_unique<FileSizeLimit> ((rlim_t) size / 2);
            expectedError = EFBIG;
            break;

        case CopyFault::fileSystemFull:
            // Leaves about 100 KiB for a copy of 300 KiB, so space runs out during the copy. The
            // fill comes after the source has been written.
            ASSERT_TRUE (smallFileSystem->fillLeaving (size / 3));
            expectedError = ENOSPC;
            break;

        case CopyFault::destinationNotWritable:
            // The file has to exist already, because it is opened below for reading only and
            // without O_CREAT. Writing to such a descriptor gives EBADF.
            ASSERT_TRUE (destination.create());
            expectedError = EBADF;
            break;
    }

    auto used = CopyMethod::none;
    PatchedFileCopy::Status status;

    // The copy helper opens its destination for writing and insists on a new file, so this fault
    // needs descriptors of its own.
    if (fault == CopyFault::destinationNotWritable)
    {
        const OpenFile from (source, O_RDONLY);
        const OpenFile to (destination, O_RDONLY);
        status = PatchedFileCopy::copyContents (from.fd, to.fd, sizeAsked, optionsFor (method), &used);
    }
    else
    {
        status = copy (source, destination, sizeAsked, method, &used);
    }

    // RLIMIT_FSIZE holds for the whole process. Ending it here keeps it from touching whatever is
    // written while the results are checked and reported.
    sizeLimit.reset();

    EXPECT_FALSE (status.succeeded()) << "copied with " << PatchedFileCopy::nameOf (used);
    EXPECT_EQ (status.errorNumber, expectedError) << status.describe();

    // Only a short source points to a change of the original. The other faults lie with the
    // destination and must not be blamed on the file being copied.
    EXPECT_EQ (status.originalChanged, fault == CopyFault::sourceShorterThanAsked) << status.describe();

    if (fault == CopyFault::sourceShorterThanAsked)
    {
        EXPECT_EQ (status.problem, "the file changed while it was copied");
    }

    EXPECT_TRUE (readFile (source) == bytes);
}

std::vector<CopyFaultCase> everyCopyFault()
{
    // Four faults with three methods each give 12 cases, since each method makes its own system
    // calls and could report a failure differently.
    std::vector<CopyFaultCase> cases;

    for (const auto fault : { CopyFault::sourceShorterThanAsked, CopyFault::fileSizeLimit,
                              CopyFault::fileSystemFull, CopyFault::destinationNotWritable })
        for (const auto method : { Method::fastest, Method::kernelCopy, Method::streamedCopy })
            cases.push_back ({ fault, method });

    return cases;
}

std::string nameOfCopyFault (const testing::TestParamInfo<CopyFaultCase>& info)
{
    // Indexed with the enum's value, so the order must stay that of CopyFault and a new fault
    // needs a name here.
    static const char* const faults[] = { "SourceShorterThanAsked", "FileSizeLimit", "FileSystemFull", "DestinationNotWritable" };
    return std::string (faults[(int) info.param.fault]) + "_" + nameOf (info.param.method);
}

INSTANTIATE_TEST_SUITE_P (Faults, FailedCopy, testing::ValuesIn (everyCopyFault()), nameOfCopyFault);

//==============================================================================
TEST (CopyContents, ASourceThatGrewIsCopiedUpToTheSizeAsked)
{
    ReflinkFileSystem xfs;
    TemporaryFolder temp;
    const auto bytes = randomBytes (3 * smallChunk + 17, 3);

    for (const auto method : { Method::fastest, Method::kernelCopy, Method::streamedCopy })
    {
        for (const auto& folder : { temp.get(), xfs.get() })
        {
            // Without the XFS image the test still runs in the temporary folder instead of being
            // skipped as a whole.
            if (folder == xfs.get() && ! xfs.isMounted())
                continue;

            SCOPED_TRACE (juce::String (nameOf (method)) + " in " + folder.getFullPathName());
            const auto source = writeFile (folder.getChildFile ("source"), bytes);
            const auto destination = folder.getChildFile ("copy");
            // The three methods use the same folder, and the copy helper refuses a destination
            // left by the round before.
            destination.deleteFile();

            // Asks for 11305 of 12305 bytes, an end in the middle of a chunk. A clone of the whole
            // file would be 1000 bytes too long, which the comparison below would notice.
            const auto status = copy (source, destination, bytes.size() - 1000, method);

            ASSERT_TRUE (status.succeeded()) << status.describe();
            EXPECT_TRUE (readFile (destination) == Bytes (bytes.begin(), bytes.end() - 1000));
        }
    }
}

TEST (CopyContents, OnAFileSystemWithReflinksTheCopySharesTheOriginalsBlocks)
{
    ReflinkFileSystem xfs;

    if (! xfs.isMounted())
        GTEST_SKIP() << "cannot make and mount an XFS image here (mkfs.xfs, loop devices)";

    // 64 MiB, large enough for a real copy to stand out clearly from the file system's own
    // bookkeeping.
    constexpr std::size_t size = 64 << 20;
    const auto bytes = randomBytes (size, 4);
    const auto source = writeFile (xfs.get().getChildFile ("source"), bytes);
    const auto destination = xfs.get().getChildFile ("copy");
    ::sync();
    // Measured after a sync, because blocks may be allocated only when data is written out. The
    // source's blocks would otherwise be counted as used by the copy.
    const auto freeBefore = freeBytesIn (xfs.get());

    auto used = CopyMethod::none;
    const auto status = copy (source, destination, size, Method::fastest, &used);
    ::sync();

    ASSERT_TRUE (status.succeeded()) << status.describe();
    EXPECT_EQ (used, CopyMethod::reflink);
    const auto freeAfter = freeBytesIn (xfs.get());
    // Free space may also have grown, and the unsigned difference would then wrap around. Taking
    // the smaller value makes it 0 instead. Up to 4 MiB may go to bookkeeping, while a copy with
    // blocks of its own would take about 64 MiB.
    EXPECT_LT (freeBefore - std::min (freeBefore, freeAfter), (std::uint64_t) size / 16) << "the copy took its own blocks";
    EXPECT_TRUE (readFile (destination) == bytes);

    // Patching the copy leaves the shared original as it was.
    {
        // Opened without O_TRUNC, so the patch overwrites bytes in place. The enclosing block
        // closes the descriptor before the files are read again.
        const OpenFile to (destination, O_WRONLY);
        ASSERT_TRUE (PatchedFileCopy::applyPatch (to.fd, { { size / 2, Bytes (10, 'p'), {} } }).succeeded());
    }

    // The two files share blocks, so this shows that the write went to new blocks of the copy
    // alone.
    EXPECT_TRUE (readFile (source) == bytes);
    EXPECT_TRUE (verify (source, destination, size, { { size / 2, Bytes (10, 'p'), {} } }, PatchedFileCopy::defaultChunkSize)
                     .succeeded());
}

//==============================================================================
namespace
{
    /** A file of three small chunks and a bit, and spans at its edges and
        across and against the chunks' borders. */
    constexpr std::uint64_t patchedFileSize = 3 * smallChunk + 100;

    Patch patchAtTheEdges (const Bytes& original)
    {
        // Makes a span of one repeated letter and stores the bytes it replaces, which lets a later
        // check notice a change of the original inside a span.
        const auto span = [&original] (std::uint64_t offset, std::size_t length, char fill)
        {
            const auto from = original.begin() + (std::ptrdiff_t) offset;
            return PatchedFileCopy::Span { offset, Bytes (length, fill), Bytes (from, from + (std::ptrdiff_t) length) };
        };

        // With chunks of 4096 and a size of 12388 the spans cover bytes 0 to 2, 4090 to 4101, 8192
        // to 8196, 12284 to 12287, and 12387. They are in order and do not overlap, as a patch
        // must be.
        return { span (0, 3, 'a'),                              // the first bytes
                 span (smallChunk - 6, 12, 'b'),                // across a border
                 span (2 * smallChunk, 5, 'c'),                 // from a border
                 span (3 * smallChunk - 4, 4, 'd'),             // up to a border
                 span (patchedFileSize - 1, 1, 'e') };          // the last byte
    }

    /** The patched bytes, made in memory. */
    Bytes patched (Bytes bytes, const Patch& patch)
    {
        // Works on its own copy of the bytes, taken by value, so the caller's original stays
        // available for comparison.
        for (const auto& span : patch)
            std::copy (span.bytes.begin(), span.bytes.end(), bytes.begin() + (std::ptrdiff_t) span.offset);

        return bytes;
    }

    /** An original and its patched copy, made as the removal makes them. */
    struct PatchedPair
    {
        PatchedPair()
            : bytes (randomBytes ((std::size_t) patchedFileSize, 5)),
              patch (patchAtTheEdges (bytes)),
              original (writeFile (temp / "original", bytes)),
              copy (temp / "copy")
        {
            // Both descriptors are closed when the constructor ends, so tests can change or reopen
            // the files afterwards.
            const OpenFile from (original, O_RDONLY);
            const OpenFile to (copy, O_RDWR | O_CREAT | O_EXCL);
            const auto copied = PatchedFileCopy::copyContents (from.fd, to.fd, patchedFileSize);
            const auto applied = PatchedFileCopy::applyPatch (to.fd, patch);
            // The constructor cannot use the ASSERT macros, because they return from the function.
            // A failed setup is therefore recorded but does not stop the test.
            EXPECT_TRUE (copied.succeeded()) << copied.describe();
            EXPECT_TRUE (applied.succeeded()) << applied.describe();
        }

        // Members are initialised in this order, whatever the constructor lists: the patch takes
        // its old bytes from bytes, and the files need the folder, so moving a member can break
        // the setup.
        TemporaryFolder temp;
        Bytes bytes;
        Patch patch;
        juce::File original, copy;
    };

    // Chunks of 1 byte put a border after every byte. Chunks of 7 do not divide 4096, so their
    // borders fall at shifting places, and the 12-byte span reaches over at least two of them.
    const std::size_t chunkSizes[] = { 1, 7, smallChunk, PatchedFileCopy::defaultChunkSize };
}

TEST (PatchedCopy, HoldsThePatchAndOtherwiseTheOriginalForEveryChunkSize)
{
    PatchedPair pair;

    ASSERT_TRUE (PatchedFileCopy::checkPatch (pair.patch, patchedFileSize).succeeded());
    EXPECT_TRUE (readFile (pair.copy) == patched (pair.bytes, pair.patch));
    EXPECT_TRUE (readFile (pair.original) == pair.bytes);

    for (const auto chunkSize : chunkSizes)
    {
        // What the check reads, it shows: both files whole, in order.
        Bytes originalSeen, copySeen;
        const OpenFile a (pair.original, O_RDONLY);
        const OpenFile b (pair.copy, O_RDONLY);
        // The callback gets the matching pieces of both files with one common length. Appending
        // them shows whether a chunk was left out, repeated or passed on in the wrong order.
        const auto status = PatchedFileCopy::verifyPatchedCopy (a.fd, b.fd, patchedFileSize, pair.patch, chunkSize,
                                                                [&] (const char* original, const char* copied, std::size_t length)
                                                                {
                                                                    originalSeen.insert (originalSeen.end(), original, original + length);
                                                                    copySeen.insert (copySeen.end(), copied, copied + length);
                                                                });

        EXPECT_TRUE (status.succeeded()) << "chunks of " << chunkSize << ": " << status.describe();
        EXPECT_TRUE (originalSeen == pair.bytes) << "chunks of " << chunkSize;
        EXPECT_TRUE (copySeen == patched (pair.bytes, pair.patch)) << "chunks of " << chunkSize;
    }

    // An empty patch asks for a plain copy.
    {
        TemporaryFolder temp;
        const auto plainCopy = temp / "plain";
        ASSERT_TRUE (copy (pair.original, plainCopy, patchedFileSize, Method::fastest).succeeded());
        EXPECT_TRUE (verify (pair.original, plainCopy, patchedFileSize, {}, smallChunk).succeeded());
        // The patched copy must fail against an empty patch, which shows that differences are
        // accepted only where the given patch has a span.
        EXPECT_FALSE (verify (pair.original, pair.copy, patchedFileSize, {}, smallChunk).succeeded());
    }
}

/** One thing wrong with the copy or the original after the patch. */
struct VerificationFault
{
    const char* name;
    bool inOriginal;          ///< the original changed, not the copy
    std::int64_t flipAt;      ///< the byte turned over, or -1
    std::int64_t resizeTo;    ///< the new size, or -1
    const char* expected;     ///< what the check must say
};

class PatchedCopyFault : public testing::TestWithParam<VerificationFault> {};

std::string nameOfVerificationFault (const testing::TestParamInfo<VerificationFault>& info)
{
    return info.param.name;
}

TEST_P (PatchedCopyFault, IsFoundAtTheRightByteWhateverTheChunkSize)
{
    const auto& fault = GetParam();
    PatchedPair pair;
    // The damage is done after the pair was copied and patched correctly, so it is the only thing
    // the check can find.
    const auto& changed = fault.inOriginal ? pair.original : pair.copy;

    if (fault.flipAt >= 0)
        flipByte (changed, (std::uint64_t) fault.flipAt);

    if (fault.resizeTo >= 0)
        resize (changed, (std::uint64_t) fault.resizeTo);

    for (const auto chunkSize : chunkSizes)
    {
        const auto status = verify (pair.original, pair.copy, patchedFileSize, pair.patch, chunkSize);
        EXPECT_EQ (status.problem, fault.expected) << "chunks of " << chunkSize;
        // The flag has to agree with the message. A byte changed in the original outside the spans
        // is reported as a difference of the new file, because the patch holds no old bytes there
        // to tell which side changed.
        EXPECT_EQ (status.originalChanged, juce::String (fault.expected).startsWith ("the file was changed"));
    }
}

// Signed, because the table uses -1 for a change that is not made.
constexpr auto size = (std::int64_t) patchedFileSize;
constexpr auto chunk = (std::int64_t) smallChunk;

// The positions lie right beside or inside the spans. chunk - 7 is 4089, just before the span at
// 4090, and chunk + 6 is 4102, just after its last byte 4101. 3 * chunk - 1 is 12287, the last
// byte of the fourth span. The byte named must be the position in the file and not in the chunk.
INSTANTIATE_TEST_SUITE_P (Faults, PatchedCopyFault, testing::Values (
    VerificationFault { "FirstByteAfterASpan",      false, 3,             -1, "the new file differs from the original at byte 3" },
    VerificationFault { "ByteBeforeASpan",          false, chunk - 7,     -1, "the new file differs from the original at byte 4089" },
    VerificationFault { "ByteAfterASpan",           false, chunk + 6,     -1, "the new file differs from the original at byte 4102" },
    VerificationFault { "ByteAtAChunkBorder",       false, 2 * chunk - 1, -1, "the new file differs from the original at byte 8191" },
    VerificationFault { "ByteBeforeTheLast",        false, size - 2,      -1, "the new file differs from the original at byte 12386" },
    VerificationFault { "SpanAcrossABorder",        false, chunk,         -1, "the new file does not hold the patch at byte 4096" },
    VerificationFault { "SpanUpToABorder",          false, 3 * chunk - 1, -1, "the new file does not hold the patch at byte 12287" },
    VerificationFault { "LastByteInASpan",          false, size - 1,      -1, "the new file does not hold the patch at byte 12387" },
    VerificationFault { "CopyOneByteShort",         false, -1,      size - 1, "the new file has another size than the original" },
    VerificationFault { "CopyOneByteLong",          false, -1,      size + 1, "the new file has another size than the original" },
    VerificationFault { "OriginalChangedInASpan",   true,  2 * chunk + 2, -1, "the file was changed by another program meanwhile at byte 8194" },
    VerificationFault { "OriginalChangedElsewhere", true,  5000,          -1, "the new file differs from the original at byte 5000" },
    VerificationFault { "OriginalGrew",             true,  -1,      size + 1, "the file was changed by another program meanwhile" }),
    nameOfVerificationFault);

TEST (PatchedCopy, WrittenInOnePassHoldsThePatchAndShowsBothVersionsForEveryChunkSize)
{
    PatchedPair pair;
    const auto expected = patched (pair.bytes, pair.patch);

    for (const auto chunkSize : chunkSizes)
    {
        // Each chunk size writes a file of its own, since O_EXCL refuses one that exists.
        const auto written = pair.temp / ("one-pass-" + juce::String ((juce::int64) chunkSize));
        Bytes originalSeen, copySeen;
        auto used = CopyMethod::none;
        PatchedFileCopy::CopyOptions options;
        // Only the reflink is turned off, and the result must still be a streamed copy: the
        // callback has to see every byte, which a copy inside the kernel would not pass through
        // this process.
        options.allowReflink = false;
        options.chunkSize = chunkSize;

        const OpenFile from (pair.original, O_RDONLY);
        const OpenFile to (written, O_RDWR | O_CREAT | O_EXCL);
        const auto status = PatchedFileCopy::writePatchedCopy (from.fd, to.fd, patchedFileSize, pair.patch, options,
                                                               [&] (const char* original, const char* copied, std::size_t length)
                                                               {
                                                                   originalSeen.insert (originalSeen.end(), original, original + length);
                                                                   copySeen.insert (copySeen.end(), copied, copied + length);
                                                               },
                                                               &used);

        EXPECT_TRUE (status.succeeded()) << "chunks of " << chunkSize << ": " << status.describe();
        EXPECT_EQ (used, CopyMethod::streamedCopy);
        EXPECT_TRUE (readFile (written) == expected) << "chunks of " << chunkSize;
        EXPECT_TRUE (originalSeen == pair.bytes) << "chunks of " << chunkSize;
        // The second buffer shown must already hold the patch, so the callback sees what is
        // written and not what was read.
        EXPECT_TRUE (copySeen == expected) << "chunks of " << chunkSize;
        EXPECT_TRUE (readFile (pair.original) == pair.bytes) << "the original is only read";
    }
}

TEST (PatchedCopy, WrittenInOnePassItFindsTheOriginalChangedWhateverTheChunkSize)
{
    // Only changes inside spans are listed, because there the patch's old bytes can be compared
    // with what is read. Byte 4097 lies in the span from 4090 to 4101, in its part behind the
    // chunk border. A byte changed elsewhere before the pass would simply be copied. Cutting off
    // one byte removes the whole last span, yet the message is about the early end.
    const struct
    {
        const char* name;
        std::int64_t flipAt, resizeTo;
        const char* expected;
    } faults[] = {
        { "in a span",              2 * chunk + 2, -1,       "the file was changed by another program meanwhile at byte 8194" },
        { "in a span across a border", chunk + 1,  -1,       "the file was changed by another program meanwhile at byte 4097" },
        { "shorter",                -1,            size - 1, "the file changed while it was copied" },
        { "longer",                 -1,            size + 1, "the file was changed by another program meanwhile" },
    };

    for (const auto& fault : faults)
    {
        // A new pair for each fault, so the damage of one does not carry over to the next.
        PatchedPair pair;

        if (fault.flipAt >= 0)
            flipByte (pair.original, (std::uint64_t) fault.flipAt);

        if (fault.resizeTo >= 0)
            resize (pair.original, (std::uint64_t) fault.resizeTo);

        for (const auto chunkSize : chunkSizes)
        {
            const auto written = pair.temp / ("one-pass-" + juce::String ((juce::int64) chunkSize));
            PatchedFileCopy::CopyOptions options;
            options.allowReflink = false;
            options.chunkSize = chunkSize;

            const OpenFile from (pair.original, O_RDONLY);
            const OpenFile to (written, O_RDWR | O_CREAT | O_EXCL);
            const auto status = PatchedFileCopy::writePatchedCopy (from.fd, to.fd, patchedFileSize, pair.patch, options);
            EXPECT_EQ (status.problem, fault.expected) << fault.name << ", chunks of " << chunkSize;
            EXPECT_TRUE (status.originalChanged) << fault.name << ", chunks of " << chunkSize;
        }
    }
}

TEST (PatchedCopy, AnUnsoundPatchIsRefused)
{
    // Without a third argument the old bytes stay empty, which a sound patch may do. If they are
    // given, there must be as many as new bytes.
    const auto span = [] (std::uint64_t offset, std::size_t length, std::size_t originalLength = 0)
    {
        return PatchedFileCopy::Span { offset, Bytes (length, 'x'), Bytes (originalLength, 'o') };
    };

    // The file has 100 bytes. A span of 4 at 96 ends exactly there, one at 97 goes a byte too far.
    // The huge offset is 2 below 2 to the power of 64, so adding the length of 4 wraps around to
    // 2, and a plain comparison of that sum with the size would let it pass.
    const struct
    {
        const char* name;
        Patch patch;
        bool sound;
    } cases[] = {
        { "in order, touching",      { span (0, 4), span (4, 4), span (96, 4, 4) }, true },
        { "overlapping",             { span (0, 5), span (4, 4) },                 false },
        { "out of order",            { span (10, 4), span (0, 4) },                false },
        { "empty span",              { span (10, 0) },                             false },
        { "past the end",            { span (97, 4) },                             false },
        { "beyond a huge offset",    { span (~std::uint64_t {} - 1, 4) },          false },
        { "original of another size", { span (10, 4, 3) },                         false },
    };

    TemporaryFolder temp;
    const auto file = writeFile (temp / "file", randomBytes (100, 6));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (PatchedFileCopy::checkPatch (c.patch, 100).succeeded(), c.sound);

        if (! c.sound)
        {
            // The file is compared with itself, so nothing but the patch can be at fault. Only the
            // start of the message is compared, which leaves the rest free to say what is wrong.
            const auto status = verify (file, file, 100, c.patch, smallChunk);
            EXPECT_TRUE (status.problem.startsWith ("the patch is not sound")) << status.problem;
        }
    }
}
