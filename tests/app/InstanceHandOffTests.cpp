/*
 * Checks that a second start can pass its paths through a Unix domain socket to the instance
 * already listening, and how arguments turn into absolute paths. Each socket test first makes a
 * PrivateSession, which moves the runtime folder and display to values of its own, because the
 * socket's path follows from the environment. An InstanceHandOff then listens,
 * handToRunningInstance sends, and the test runs the message loop to let the callback receive the
 * paths. The socket tests are built on Linux only.
 */
#include "support/TestSupport.h"

#include "app/InstanceHandOff.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#if JUCE_LINUX
 #include <sys/socket.h>
 #include <sys/stat.h>
 #include <sys/un.h>
 #include <sys/wait.h>

 #include <cstring>
 #include <unistd.h>

namespace
{
    /** A private runtime folder and display of the test's own, so that no
        running window hears it. */
    struct PrivateSession
    {
        // The members are initialised before this body runs, so the old values are already saved
        // when setenv overwrites them.
        PrivateSession()
        {
            ::chmod (folder.get().getFullPathName().toRawUTF8(), 0700);
            ::setenv ("XDG_RUNTIME_DIR", folder.get().getFullPathName().toRawUTF8(), 1);
            ::setenv ("DISPLAY", ":handoff-test", 1);
        }

        // The environment is put back before the members are destroyed, so the variables no longer
        // name the temporary folder when it goes.
        ~PrivateSession()
        {
            restore ("XDG_RUNTIME_DIR", oldRuntime);
            restore ("DISPLAY", oldDisplay);
        }

        // A variable that was absent is unset again instead of being set to an empty string, since
        // getenv tells the two apart.
        static void restore (const char* name, const std::optional<std::string>& value)
        {
            if (value)
                ::setenv (name, value->c_str(), 1);
            else
                ::unsetenv (name);
        }

        // Copies the text at once, because the pointer from getenv may become invalid with a later
        // setenv.
        static std::optional<std::string> valueOf (const char* name)
        {
            const auto* value = ::getenv (name);
            return value != nullptr ? std::optional<std::string> (value) : std::nullopt;
        }

        std::optional<std::string> oldRuntime = valueOf ("XDG_RUNTIME_DIR"), oldDisplay = valueOf ("DISPLAY");
        TestSupport::TemporaryFolder folder;
    };
}

TEST (InstanceHandOff, ASecondStartHandsItsPathsToTheListener)
{
    // Declared first so that it is destroyed last: the listeners below go while the runtime folder
    // still exists.
    PrivateSession session;
    std::vector<juce::StringArray> received;

    EXPECT_FALSE (InstanceHandOff::handToRunningInstance ({ "/a" })) << "nobody listens yet";

    {
        InstanceHandOff first ([&] (const juce::StringArray& paths) { received.push_back (paths); });
        ASSERT_TRUE (first.isListening());
        EXPECT_TRUE (InstanceHandOff::socketPath().startsWith (session.folder.get().getFullPathName()));

        struct stat info {};
        ASSERT_EQ (::stat (InstanceHandOff::socketPath().toRawUTF8(), &info), 0);
        // The mask 077 keeps the group and other permission bits. A mode of 0600 gives 0, while
        // 0755 would give 055 and fail.
        EXPECT_EQ (info.st_mode & 077, 0u) << "only its user may connect";

        // A second window does not take over the listener.
        InstanceHandOff second ([&] (const juce::StringArray&) { ADD_FAILURE() << "the second listener heard paths"; });
        EXPECT_FALSE (second.isListening());

        // The newline, the space and the two-byte character would each expose a transfer that
        // splits on separators or changes the encoding.
        const juce::StringArray paths { "/photos/2021", "/photos/with\nnewline and \xc3\xa9", "/photos/a b.jpg" };
        EXPECT_TRUE (InstanceHandOff::handToRunningInstance (paths));
        ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return received.size() == 1; }));
        EXPECT_EQ (received[0], paths);
    }

    // The listener gone, its socket is too; a start after it listens again.
    EXPECT_FALSE (juce::File (InstanceHandOff::socketPath()).exists());
    EXPECT_FALSE (InstanceHandOff::handToRunningInstance ({ "/a" }));
    InstanceHandOff again ([] (const juce::StringArray&) {});
    EXPECT_TRUE (again.isListening());
}

TEST (InstanceHandOff, ASocketLeftByADeadProcessIsTakenOver)
{
    PrivateSession session;

    // What a killed window leaves: the socket's name, with no one behind it.
    const auto path = InstanceHandOff::socketPath();
    // Closing a bound socket does not remove the name that bind made in the file system, so the
    // path exists afterwards but a connection to it is refused.
    const auto fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy (address.sun_path, path.toRawUTF8());
    ASSERT_EQ (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
    ::close (fd);
    ASSERT_TRUE (juce::File (path).exists());

    // The file's mere presence must not count as a running instance, or the paths would be lost.
    EXPECT_FALSE (InstanceHandOff::handToRunningInstance ({ "/a" }));

    std::vector<juce::StringArray> received;
    InstanceHandOff next ([&] (const juce::StringArray& paths) { received.push_back (paths); });
    ASSERT_TRUE (next.isListening());
    EXPECT_TRUE (InstanceHandOff::handToRunningInstance ({ "/a" }));
    EXPECT_TRUE (TestSupport::runMessageLoopUntil ([&] { return received.size() == 1; }));
}

TEST (InstanceHandOff, AnotherUserCannotHandPaths)
{
    // Only root may change to another user id, so the test is skipped for ordinary users.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";

    PrivateSession session;
    std::vector<juce::StringArray> received;
    InstanceHandOff listener ([&] (const juce::StringArray& paths) { received.push_back (paths); });
    ASSERT_TRUE (listener.isListening());

    const auto pid = ::fork();
    ASSERT_GE (pid, 0);

    // The group changes first, since a process that has given up root can no longer change it. The
    // exit code carries the result to the parent: 0 for refused, 1 for taken, 2 when the identity
    // could not be changed. _exit skips the destructors and the test framework's shutdown, which
    // would otherwise delete the parent's folder from the child.
    if (pid == 0)
    {
        // nobody: the private folder keeps it out, and so would the listener.
        if (::setgid (65534) != 0 || ::setuid (65534) != 0)
            ::_exit (2);

        ::_exit (InstanceHandOff::handToRunningInstance ({ "/etc" }) ? 1 : 0);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    EXPECT_EQ (WEXITSTATUS (status), 0) << "the other user's paths were taken";
    // Nothing signals that paths did not arrive, so the loop runs for a fixed 200 ms to give a
    // wrongly accepted message time to reach the callback.
    TestSupport::runMessageLoopFor (200);
    EXPECT_TRUE (received.empty());
}
#endif

TEST (InstanceHandOff, ArgumentsBecomeAbsolutePaths)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    // Four arguments give three paths. With /home/u as the working directory they are
    // /home/u/photos, /abs/folder and /home/up: the empty one is dropped and the dots are
    // resolved.
    const auto paths = InstanceHandOff::pathsFromArguments ({ "photos", "/abs/folder", "", "../up" });

    juce::StringArray expected;
    expected.add (here.getChildFile ("photos").getFullPathName());
    expected.add ("/abs/folder");
    expected.add (here.getParentDirectory().getChildFile ("up").getFullPathName());
    EXPECT_EQ (paths, expected);
}
