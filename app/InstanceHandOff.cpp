#include "InstanceHandOff.h"

#if JUCE_LINUX
 #include <fcntl.h>
 #include <poll.h>
 #include <sys/socket.h>
 #include <sys/stat.h>
 #include <sys/un.h>
 #include <unistd.h>

 #include <cerrno>
 #include <cstring>
 #include <thread>
#endif

juce::StringArray InstanceHandOff::pathsFromArguments (const juce::StringArray& arguments)
{
    juce::StringArray paths;
    const auto here = juce::File::getCurrentWorkingDirectory();

    // An absolute argument replaces the current folder and a relative one is resolved against it.
    // An empty one is skipped, as it would otherwise name the current folder itself.
    for (const auto& argument : arguments)
        if (argument.isNotEmpty())
            paths.add (here.getChildFile (argument).getFullPathName());

    return paths;
}

#if JUCE_LINUX

namespace
{
    /** Marks the start of a message, so that a stray client is told apart. */
    constexpr char greeting[] = "lintwick-paths-1";
    constexpr char acknowledgement = 'K';
    // 16 MiB; readAll() gives up once a message grows past it.
    constexpr size_t largestMessage = 16 << 20;
    constexpr int replyTimeoutMs = 5000;

    /** A client has this long to send its whole message: one that is silent
        or trickles its bytes would hold up every later start. */
    constexpr int messageTimeoutMs = 1000;

    constexpr int fallbackFolders = 4;

    /** A folder that exists, belongs to this user and no one else can enter. */
    bool isPrivateFolder (const juce::String& path)
    {
        // lstat() does not follow a symbolic link, so a link to a folder is refused. The mask 077
        // covers all group and other permissions: mode 0700 leaves 0 and passes, 0750 leaves 050
        // and fails.
        struct stat info {};
        return ::lstat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode)
            && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
    }

    /** $XDG_RUNTIME_DIR, else the first of a few folders named for this
        user in the temporary folder that is (or can be made) its own and
        closed to others. Another user who made such a folder first only
        moves the hand-off to the next name; with all of them taken, every
        start opens a window of its own. */
    juce::String privateFolder()
    {
        if (const auto* runtime = ::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && isPrivateFolder (runtime))
            return runtime;

        const auto* temporary = ::getenv ("TMPDIR");
        const juce::String base (temporary != nullptr && *temporary == '/' ? temporary : "/tmp");
        const auto stem = base + "/lintwick-" + juce::String ((int) ::getuid());

        for (int attempt = 0; attempt < fallbackFolders; ++attempt)
        {
            const auto folder = attempt == 0 ? stem : stem + "-" + juce::String (attempt);
            ::mkdir (folder.toRawUTF8(), 0700);

            if (isPrivateFolder (folder))
                return folder;
        }

        return {};
    }

    /** One listener per display: a window on another screen is another session. */
    juce::String displayName()
    {
        const auto* display = ::getenv ("DISPLAY");

        if (display == nullptr || *display == 0)
            display = ::getenv ("WAYLAND_DISPLAY");

        juce::String name (display != nullptr ? display : "");
        juce::String safe;

        // Replacing everything else, slashes included, keeps the result a single part of a file
        // name: ":0" becomes "_0".
        for (auto c : name)
            safe << (juce::CharacterFunctions::isLetterOrDigit (c) || c == '.' || c == '-' ? c : '_');

        return safe.isEmpty() ? "none" : safe;
    }

    bool addressOf (const juce::String& path, sockaddr_un& address)
    {
        std::memset (&address, 0, sizeof (address));
        address.sun_family = AF_UNIX;
        const auto* bytes = path.toRawUTF8();

        // A length equal to the array's size is refused too, since the terminating zero needs a
        // place. This check is what lets the strcpy() below fit.
        if (path.isEmpty() || std::strlen (bytes) >= sizeof (address.sun_path))
            return false;

        std::strcpy (address.sun_path, bytes);
        return true;
    }

    // The user the kernel recorded for the other end, or (uid_t) -1 when that cannot be read,
    // which then fails the comparison with getuid().
    uid_t peerUser (int fd)
    {
        ucred credentials {};
        socklen_t size = sizeof (credentials);
        return ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 ? credentials.uid : (uid_t) -1;
    }

    // True also when the other end has hung up or failed; the read that follows tells these apart.
    // A signal restarts the wait with the full timeout.
    bool waitFor (int fd, short events, int timeoutMs)
    {
        pollfd polled { fd, events, 0 };

        for (;;)
        {
            const auto ready = ::poll (&polled, 1, timeoutMs);

            if (ready < 0 && errno == EINTR)
                continue;

            return ready > 0;
        }
    }

    // send() may take only part of the data, so this goes on from where it stopped. MSG_NOSIGNAL
    // turns a closed connection into an error return instead of a signal that would end the
    // process.
    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::send (fd, data, size, MSG_NOSIGNAL);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            data += written;
            size -= (size_t) written;
        }

        return true;
    }

    /** Reads until the other end stops writing; false on an error, a
        message too long, or when the whole of it takes longer than
        timeoutMs. */
    bool readAll (int fd, std::string& into, int timeoutMs)
    {
        char buffer[4096];
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        for (;;)
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (now >= deadline || ! waitFor (fd, POLLIN, (int) (deadline - now)))
                return false;

            const auto got = ::recv (fd, buffer, sizeof (buffer), 0);

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
                return false;

            if (got == 0)
                return true;

            into.append (buffer, (size_t) got);

            if (into.size() > largestMessage)
                return false;
        }
    }

    // Returns a connected socket that the caller must close, or -1. An empty path, as from a
    // missing private folder, also ends here as -1.
    int connectTo (const juce::String& path)
    {
        sockaddr_un address {};

        if (! addressOf (path, address))
            return -1;

        const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return -1;

        if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            ::close (fd);
            return -1;
        }

        return fd;
    }
}

//==============================================================================
class InstanceHandOff::Listener
{
public:
    // Takes over the listening socket and the bound name; the destructor closes the one and
    // removes the other. The thread starts in the body, once every member is initialised.
    Listener (PathsHandler handler, int listeningSocket, juce::String boundPath)
        : onPaths (std::move (handler)), listenFd (listeningSocket), path (std::move (boundPath))
    {
        if (::pipe2 (wakePipe, O_CLOEXEC) != 0)
            wakePipe[0] = wakePipe[1] = -1;

        thread = std::thread ([this] { run(); });
    }

    ~Listener()
    {
        // The order matters. Dropping the token first makes paths already posted find no listener;
        // the byte then wakes poll(), and the descriptors are closed only after the thread that
        // uses them has ended.
        liveToken.reset();
        const char stop = 0;
        [[maybe_unused]] const auto ignored = ::write (wakePipe[1], &stop, 1);
        thread.join();

        ::close (listenFd);
        ::close (wakePipe[0]);
        ::close (wakePipe[1]);

        // Only the name this process bound: a later listener has its own.
        ::unlink (path.toRawUTF8());
    }

private:
    void run()
    {
        for (;;)
        {
            pollfd polled[] = { { listenFd, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };

            if (::poll (polled, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;

                return;
            }

            // Looked at before the listening socket, so a stop wins over a connection that is
            // waiting.
            if (polled[1].revents != 0)
                return;

            const auto client = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);

            if (client >= 0)
            {
                serve (client);
                ::close (client);
            }
        }
    }

    void serve (int client)
    {
        // The folder already keeps others out; this says so again.
        if (peerUser (client) != ::getuid())
            return;

        std::string message;

        if (! readAll (client, message, messageTimeoutMs))
            return;

        const std::string expected (greeting, sizeof (greeting));

        if (message.compare (0, expected.size(), expected) != 0)
            return;

        juce::StringArray paths;
        size_t start = expected.size();

        while (start < message.size())
        {
            auto end = message.find ('\0', start);

            if (end == std::string::npos)
                end = message.size();

            if (end > start)
                paths.add (juce::String::fromUTF8 (message.data() + start, (int) (end - start)));

            start = end + 1;
        }

        juce::MessageManager::callAsync ([token = weakToken, paths]
        {
            if (const auto self = token.lock())
                if ((*self)->onPaths != nullptr)
                    (*self)->onPaths (paths);
        });

        writeAll (client, &acknowledgement, 1);
    }

    PathsHandler onPaths;
    const int listenFd;
    const juce::String path;
    int wakePipe[2] { -1, -1 };
    std::shared_ptr<Listener*> liveToken = std::make_shared<Listener*> (this);
    const std::weak_ptr<Listener*> weakToken { liveToken }; // copied by the thread: never reassigned
    std::thread thread;
};

//==============================================================================
juce::String InstanceHandOff::socketPath()
{
    const auto folder = privateFolder();
    return folder.isEmpty() ? juce::String() : folder + "/lintwick-" + displayName() + ".socket";
}

bool InstanceHandOff::handToRunningInstance (const juce::StringArray& paths)
{
    const auto fd = connectTo (socketPath());

    if (fd < 0)
        return false;

    std::string message (greeting, sizeof (greeting));

    for (const auto& path : paths)
    {
        message += path.toStdString();
        message += '\0';
    }

    std::string reply;
    const auto delivered = peerUser (fd) == ::getuid()
                        && writeAll (fd, message.data(), message.size())
                        && ::shutdown (fd, SHUT_WR) == 0
                        && readAll (fd, reply, replyTimeoutMs)
                        && reply.size() == 1 && reply[0] == acknowledgement;
    ::close (fd);
    return delivered;
}

// Any early return leaves listener null, which isListening() reports as false.
InstanceHandOff::InstanceHandOff (PathsHandler onPaths)
{
    const auto path = socketPath();
    sockaddr_un address {};

    if (! addressOf (path, address))
        return;

    // A listener that answers is another window's; a name nobody answers
    // on is left over from a process that died.
    if (const auto other = connectTo (path); other >= 0)
    {
        ::close (other);
        return;
    }

    ::unlink (path.toRawUTF8());

    const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return;

    // The folder keeps others out already; the socket itself says so too.
    const auto bound = ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;

    // The mode is set before listen(), so no connection can be made until it is in place.
    if (! bound || ::chmod (path.toRawUTF8(), 0600) != 0 || ::listen (fd, 8) != 0)
    {
        ::close (fd);
        return;
    }

    listener = std::make_unique<Listener> (std::move (onPaths), fd, path);
}

#else

// The type must be complete where the destructor below deletes it through the unique_ptr, even
// though none is created here.
class InstanceHandOff::Listener {};

juce::String InstanceHandOff::socketPath()                                   { return {}; }
bool InstanceHandOff::handToRunningInstance (const juce::StringArray&)       { return false; }
InstanceHandOff::InstanceHandOff (PathsHandler)                              {}

#endif

InstanceHandOff::~InstanceHandOff() = default;

bool InstanceHandOff::isListening() const noexcept
{
    return listener != nullptr;
}
