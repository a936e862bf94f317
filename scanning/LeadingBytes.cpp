#include "LeadingBytes.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LeadingBytesOfFile::LeadingBytesOfFile (const std::string& path)
{
    struct stat info {};

    // Checked before opening: opening a FIFO or a device can block or act.
    if (path.empty() || ::stat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
        return;

    descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (descriptor < 0)
        return;

    // The path may have been replaced since; the open file is what counts.
    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (descriptor);
        descriptor = -1;
        return;
    }

    size = (std::uint64_t) info.st_size;
}

LeadingBytesOfFile::~LeadingBytesOfFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

const unsigned char* LeadingBytesOfFile::first (size_t count)
{
    if (descriptor < 0 || count > size)
        return nullptr;

    if (count <= loaded)
        return buffer.data();

    // Read ahead of what was asked for, so that a reader creeping forward
    // costs a few reads and not one per step.
    constexpr size_t chunk = 64 * 1024;
    const auto wanted = loaded == 0 ? std::max (count, firstReadSize)
                                    : (count + chunk - 1) / chunk * chunk;
    const auto target = (size_t) std::min<std::uint64_t> (wanted, size);

    buffer.resize (target);

    while (loaded < target)
    {
        const auto got = ::pread (descriptor, buffer.data() + loaded, target - loaded, (off_t) loaded);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break; // an error, or the file shrank since it was opened

        loaded += (size_t) got;
    }

    return count <= loaded ? buffer.data() : nullptr;
}
