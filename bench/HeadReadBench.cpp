// The physical limit of a scan: walks the folders, and for every regular file
// opens it, reads its first bytes and closes it, parsing nothing. Prints one
// line of figures, so that bench/run.sh can set the scans beside it.
//
// Every thread opens what is next: a file is read, a folder listed for more.
//
// Usage: lintwick-head-read-bench [--threads N] [--bytes B] FOLDER...
//
// With one thread it measures what a single reader can do; with more it
// shows how far more reads in flight get on a cold disk.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    /** The paths still to open, shared by the threads: a folder opened is
        listed into it, so that a file system whose listing gives no file
        types (FUSE, some NFS servers) costs one open per entry here too, on
        every thread at once. */
    class Work
    {
    public:
        explicit Work (const std::vector<std::string>& roots) : queue (roots.begin(), roots.end()), unfinished (roots.size()) {}

        /** The next few paths, or false once every path is done. A thread
            takes its share of what waits in one go, up to a few dozen
            paths: one lock a path held the bench's own threads up on 15
            cores, not the file system. While few paths wait, as at the
            start of a walk, a thread takes one at a time, so that every
            thread finds work. */
        bool next (std::vector<std::string>& paths, size_t threads)
        {
            std::unique_lock<std::mutex> hold (lock);
            changed.wait (hold, [this] { return ! queue.empty() || unfinished == 0; });

            if (queue.empty())
                return false;

            const auto count = std::clamp (queue.size() / (4 * std::max ((size_t) 1, threads)), (size_t) 1, (size_t) 32);
            paths.assign (std::make_move_iterator (queue.end() - (std::ptrdiff_t) count), std::make_move_iterator (queue.end()));
            queue.resize (queue.size() - count);
            return true;
        }

        void add (std::vector<std::string>&& paths)
        {
            if (paths.empty())
                return;

            const std::lock_guard<std::mutex> hold (lock);
            unfinished += paths.size();
            queue.insert (queue.end(), std::make_move_iterator (paths.begin()), std::make_move_iterator (paths.end()));
            changed.notify_all();
        }

        void done (size_t count)
        {
            const std::lock_guard<std::mutex> hold (lock);
            unfinished -= count;

            if (unfinished == 0)
                changed.notify_all();
        }

    private:
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> queue;
        size_t unfinished;
    };

    std::vector<std::string> entriesOf (int descriptor, const std::string& folder)
    {
        std::vector<std::string> entries;
        auto* dir = ::fdopendir (::dup (descriptor));

        if (dir == nullptr)
            return entries;

        while (auto* entry = ::readdir (dir))
        {
            if (std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
                continue;

            if (entry->d_type == DT_REG || entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
                entries.push_back (folder + "/" + entry->d_name);
        }

        ::closedir (dir);
        return entries;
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
    Work queue (folders);
    std::atomic<size_t> filesRead { 0 }, bytesRead { 0 };

    const auto readHead = [&] (const std::string& path, std::vector<char>& buffer)
    {
        const auto descriptor = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat info {};

        if (descriptor >= 0 && ::fstat (descriptor, &info) == 0)
        {
            if (S_ISDIR (info.st_mode))
            {
                queue.add (entriesOf (descriptor, path));
            }
            else if (S_ISREG (info.st_mode))
            {
                const auto got = ::pread (descriptor, buffer.data(), bytes, 0);

                if (got > 0)
                    bytesRead += (size_t) got;

                ++filesRead;
            }
        }

        if (descriptor >= 0)
            ::close (descriptor);
    };

    const auto work = [&]
    {
        std::vector<char> buffer (bytes);
        std::vector<std::string> paths;

        while (queue.next (paths, (size_t) threads))
        {
            for (const auto& path : paths)
                readHead (path, buffer);

            queue.done (paths.size());
        }
    };

    std::vector<std::thread> pool;

    for (int i = 1; i < threads; ++i)
        pool.emplace_back (work);

    work();

    for (auto& thread : pool)
        thread.join();

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    std::cout << "files " << filesRead.load()
              << " threads " << threads
              << " bytes_each " << bytes
              << " seconds " << seconds
              << " files_per_second " << (seconds > 0 ? (double) filesRead.load() / seconds : 0.0)
              << " mib_read " << (double) bytesRead.load() / (1024.0 * 1024.0) << "\n";
    return 0;
}
