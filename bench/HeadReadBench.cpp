// The physical limit of a scan: walks the folders, and for every regular file
// opens it, reads its first bytes and closes it, parsing nothing. Prints one
// line of figures, so that bench/run.sh can set the scans beside it.
//
// Usage: lintwick-head-read-bench [--threads N] [--bytes B] FOLDER...
//
// With one thread it measures what a single reader can do; with more it
// shows how far more reads in flight get on a cold disk.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    void collectFiles (const std::string& folder, std::vector<std::string>& files)
    {
        auto* dir = ::opendir (folder.c_str());

        if (dir == nullptr)
            return;

        while (auto* entry = ::readdir (dir))
        {
            if (std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
                continue;

            const auto path = folder + "/" + entry->d_name;

            if (entry->d_type == DT_REG)
                files.push_back (path);
            else if (entry->d_type == DT_DIR)
                collectFiles (path, files);
        }

        ::closedir (dir);
    }
}

int main (int argc, char** argv)
{
    int threads = 1;
    size_t bytes = 4096;
    std::vector<std::string> folders;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument (argv[i]);

        if (argument == "--threads" && i + 1 < argc)
            threads = std::max (1, std::atoi (argv[++i]));
        else if (argument == "--bytes" && i + 1 < argc)
            bytes = (size_t) std::max (1, std::atoi (argv[++i]));
        else
            folders.push_back (argument);
    }

    if (folders.empty())
    {
        std::cerr << "Usage: lintwick-head-read-bench [--threads N] [--bytes B] FOLDER...\n";
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();

    // The walk is timed too: a scan has to list the folders as well.
    std::vector<std::string> files;

    for (const auto& folder : folders)
        collectFiles (folder, files);

    std::atomic<size_t> next { 0 }, bytesRead { 0 };

    const auto work = [&]
    {
        std::vector<char> buffer (bytes);

        for (;;)
        {
            const auto index = next.fetch_add (1);

            if (index >= files.size())
                return;

            const auto descriptor = ::open (files[index].c_str(), O_RDONLY | O_CLOEXEC);

            if (descriptor < 0)
                continue;

            const auto got = ::pread (descriptor, buffer.data(), bytes, 0);

            if (got > 0)
                bytesRead += (size_t) got;

            ::close (descriptor);
        }
    };

    std::vector<std::thread> pool;

    for (int i = 1; i < threads; ++i)
        pool.emplace_back (work);

    work();

    for (auto& thread : pool)
        thread.join();

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    std::cout << "files " << files.size()
              << " threads " << threads
              << " bytes_each " << bytes
              << " seconds " << seconds
              << " files_per_second " << (seconds > 0 ? (double) files.size() / seconds : 0.0)
              << " mib_read " << (double) bytesRead.load() / (1024.0 * 1024.0) << "\n";
    return 0;
}
