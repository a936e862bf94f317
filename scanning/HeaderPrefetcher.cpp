#include "HeaderPrefetcher.h"

#include "safefile/FileDescriptorIo.h"
#include "safefile/HeldPath.h"
#include "safefile/NativePath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

HeaderPrefetcher::HeaderPrefetcher (int threadCount, size_t bytes)
    : bytesPerFile (bytes),
      queue (threadCount, [this] (const juce::String& path) { adviseReadAhead (path, bytesPerFile); })
{
}

HeaderPrefetcher::~HeaderPrefetcher() = default;

void HeaderPrefetcher::prefetch (const std::vector<juce::String>& paths)
{
    queue.pushAll (paths);
}

void HeaderPrefetcher::adviseReadAhead (const juce::String& path, size_t bytes)
{
    // Opened as the scan's reader opens a named file: only a regular file,
    // without blocking on anything else or making a terminal its own.
    struct stat info {};
    const FileDescriptorIo::FileDescriptor file (HeldPath::openFileForReading (NativePath::toBytes (path), info));

    if (! file.isValid())
        return;

    const auto descriptor = file.get();

   #if JUCE_LINUX
    ::posix_fadvise (descriptor, 0, (off_t) bytes, POSIX_FADV_WILLNEED);
   #elif JUCE_MAC
    radvisory advice {};
    advice.ra_offset = 0;
    advice.ra_count = (int) bytes;
    ::fcntl (descriptor, F_RDADVISE, &advice);
   #else
    juce::ignoreUnused (bytes, descriptor);
   #endif
}
