/*  The steps of a patched copy, timed one by one on one file: what the
    removal of a big photo's description spends its time on.

        lintwick-copy-bench FILE [kernel|streamed]

    Copies FILE to a new file beside it (the fastest way the file system
    allows, or the one asked for), writes a 16-byte patch into the middle,
    flushes the copy to disk, checks it against FILE in chunks, and deletes
    it. Prints one line: the method, then the seconds of each step. */

#include "safefile/PatchedFileCopy.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    double secondsSince (std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    int fail (const char* step, const PatchedFileCopy::Status& status)
    {
        std::fprintf (stderr, "%s: %s\n", step, status.describe().toRawUTF8());
        return 1;
    }
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s FILE [kernel|streamed]\n", argv[0]);
        return 2;
    }

    PatchedFileCopy::CopyOptions options;

    if (argc > 2)
    {
        options.allowReflink = false;
        options.allowKernelCopy = std::strcmp (argv[2], "kernel") == 0;
    }

    const std::string source (argv[1]);
    const auto copyPath = source + ".copy-bench";
    const auto original = ::open (source.c_str(), O_RDONLY | O_CLOEXEC);
    const auto copy = ::open (copyPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    struct stat info {};

    if (original < 0 || copy < 0 || ::fstat (original, &info) != 0)
    {
        std::perror ("open");
        return 1;
    }

    const auto size = (std::uint64_t) info.st_size;
    const PatchedFileCopy::Patch patch { { size / 2, std::vector<char> (16, 'p'), {} } };
    auto method = PatchedFileCopy::CopyMethod::none;
    int exitCode = 0;

    auto start = std::chrono::steady_clock::now();
    const auto copied = PatchedFileCopy::copyContents (original, copy, size, options, &method);
    const auto copySeconds = secondsSince (start);

    start = std::chrono::steady_clock::now();
    const auto patched = PatchedFileCopy::applyPatch (copy, patch);
    const auto patchSeconds = secondsSince (start);

    start = std::chrono::steady_clock::now();
    const auto flushed = ::fsync (copy) == 0;
    const auto flushSeconds = secondsSince (start);

    start = std::chrono::steady_clock::now();
    const auto checked = PatchedFileCopy::verifyPatchedCopy (original, copy, size, patch);
    const auto checkSeconds = secondsSince (start);

    if (! copied)
        exitCode = fail ("copy", copied);
    else if (! patched)
        exitCode = fail ("patch", patched);
    else if (! flushed)
        exitCode = fail ("fsync", { "cannot flush", errno });
    else if (! checked)
        exitCode = fail ("check", checked);
    else
        std::printf ("%s\t%.3f\t%.3f\t%.3f\t%.3f\n", PatchedFileCopy::nameOf (method),
                     copySeconds, patchSeconds, flushSeconds, checkSeconds);

    ::close (copy);
    ::close (original);
    ::unlink (copyPath.c_str());
    return exitCode;
}
