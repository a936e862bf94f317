/*
 * Hands command-line paths from a newly started process to a window that already runs, over a Unix
 * domain socket, and checks who may connect, what arrives and what a leftover or taken name does.
 * An InstanceHandOff object is the listening end and the static handToRunningInstance() the
 * sending end; the tests run the message loop until the listener's callback has fired. The
 * socket's path depends on the environment, so each Linux test builds a guard struct that
 * redirects it before the first hand-off call. The last test turns arguments into paths without a
 * socket and so stands outside the Linux block.
 */
#include "support/TestSupport.h"

#include "MainComponentFixture.h"
#include "app/InstanceHandOff.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#if JUCE_LINUX
 #include <sys/socket.h>
 #include <sys/stat.h>
 #include <sys/un.h>
 #include <sys/wait.h>

 #include <grp.h>

 #include <pwd.h>

 #include <atomic>
 #include <cstring>
 #include <thread>
 #include <unistd.h>

namespace
{
    /** A private runtime folder and display of the test's own, so that no
        running window hears it. */
    struct PrivateSession
    {
        PrivateSession()
        {
            ::chmod (folder.get().getFullPathName().toRawUTF8(), 0700);
            ::setenv ("XDG_RUNTIME_DIR", folder.get().getFullPathName().toRawUTF8(), 1);
            ::setenv ("DISPLAY", ":handoff-test", 1);
        }

        // The body runs before the members are destroyed, so the environment no longer names the
        // folder by the time the folder object goes.
        ~PrivateSession()
        {
            restore ("XDG_RUNTIME_DIR", oldRuntime);
            restore ("DISPLAY", oldDisplay);
        }

        // A variable that was unset is unset again rather than set to an empty text, which getenv
        // would report as present.
        static void restore (const char* name, const std::optional<std::string>& value)
        {
            if (value)
                ::setenv (name, value->c_str(), 1);
            else
                ::unsetenv (name);
        }

        // Copies the text, because the pointer getenv returns may go stale at the next setenv of
        // the same name.
        static std::optional<std::string> valueOf (const char* name)
        {
            const auto* value = ::getenv (name);
            return value != nullptr ? std::optional<std::string> (value) : std::nullopt;
        }

        // Initialised before the constructor's body runs, so these hold the values from before the
        // body overwrites them.
        std::optional<std::string> oldRuntime = valueOf ("XDG_RUNTIME_DIR"), oldDisplay = valueOf ("DISPLAY");
        TestSupport::TemporaryFolder folder;
    };

    /** No runtime folder: the hand-off falls back to the temporary folder,
        here one of the test's own that anyone may write to, as /tmp. */
    struct SharedTemporaryFolder
    {
        // Mode 01777 lets anyone create entries, while the sticky bit keeps users from removing or
        // renaming each other's.
        SharedTemporaryFolder()
        {
            ::chmod (folder.get().getFullPathName().toRawUTF8(), 01777);
            ::unsetenv ("XDG_RUNTIME_DIR");
            ::setenv ("TMPDIR", folder.get().getFullPathName().toRawUTF8(), 1);
            ::setenv ("DISPLAY", ":handoff-test", 1);
        }

        ~SharedTemporaryFolder()
        {
            PrivateSession::restore ("XDG_RUNTIME_DIR", oldRuntime);
            PrivateSession::restore ("TMPDIR", oldTemporary);
            PrivateSession::restore ("DISPLAY", oldDisplay);
        }

        std::optional<std::string> oldRuntime = PrivateSession::valueOf ("XDG_RUNTIME_DIR"),
                                   oldTemporary = PrivateSession::valueOf ("TMPDIR"),
                                   oldDisplay = PrivateSession::valueOf ("DISPLAY");
        TestSupport::TemporaryFolder folder;
    };
}

TEST (InstanceHandOff, ASecondStartHandsItsPathsToTheListener)
{
    PrivateSession session;
    std::vector<juce::StringArray> received;

    EXPECT_FALSE (InstanceHandOff::handToRunningInstance ({ "/a" })) << "nobody listens yet";

    {
        // Scoped so that the listener is destroyed at the closing brace, ahead of the checks that
        // its socket is gone. The callback captures `received` by reference, so that vector is
        // declared outside and outlives it.
        InstanceHandOff first ([&] (const juce::StringArray& paths) { received.push_back (paths); });
        ASSERT_TRUE (first.isListening());
        EXPECT_TRUE (InstanceHandOff::socketPath().startsWith (session.folder.get().getFullPathName()));

        struct stat info {};
        ASSERT_EQ (::stat (InstanceHandOff::socketPath().toRawUTF8(), &info), 0);
        // The mask keeps the group and other bits: 0700 leaves 0, while 0755 would leave 055 and
        // fail.
        EXPECT_EQ (info.st_mode & 077, 0u) << "only its user may connect";

        // A second window does not take over the listener.
        InstanceHandOff second ([&] (const juce::StringArray&) { ADD_FAILURE() << "the second listener heard paths"; });
        EXPECT_FALSE (second.isListening());

        // A newline, a two-byte UTF-8 character and a blank would each show up a message that is
        // split or re-encoded on the way.
        const juce::StringArray paths { "/photos/2021", "/photos/with\nnewline and \xc3\xa9", "/photos/a b.jpg" };
        // Runs on the test's own thread, so the hand-off has to succeed before the message loop
        // gets a turn; the callback is waited for afterwards.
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
    // bind() creates the name in the file system and close() does not remove it, which leaves the
    // same trace as a killed process.
    const auto fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy (address.sun_path, path.toRawUTF8());
    ASSERT_EQ (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
    ::close (fd);
    ASSERT_TRUE (juce::File (path).exists());

    // The file exists but nobody accepts on it, so the name alone must not count as a running
    // window.
    EXPECT_FALSE (InstanceHandOff::handToRunningInstance ({ "/a" }));

    std::vector<juce::StringArray> received;
    InstanceHandOff next ([&] (const juce::StringArray& paths) { received.push_back (paths); });
    ASSERT_TRUE (next.isListening());
    EXPECT_TRUE (InstanceHandOff::handToRunningInstance ({ "/a" }));
    EXPECT_TRUE (TestSupport::runMessageLoopUntil ([&] { return received.size() == 1; }));
}

TEST (InstanceHandOff, AnotherUserCannotHandPaths)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";

    PrivateSession session;
    std::vector<juce::StringArray> received;
    InstanceHandOff listener ([&] (const juce::StringArray& paths) { received.push_back (paths); });
    ASSERT_TRUE (listener.isListening());

    // fork() copies the calling thread alone, so the child has the listener object but no other
    // thread of the parent's.
    const auto pid = ::fork();
    ASSERT_GE (pid, 0);

    // The group changes first, since a process that has given up root may no longer change it. The
    // child ends with 0 if refused, 1 if its paths were taken and 2 if it could not switch user.
    // _exit skips destructors, so the child's copy of the listener does not remove the parent's
    // socket.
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
    // There is no condition to wait for when nothing should arrive, so the loop runs for a fixed
    // time in which a wrong delivery would show.
    TestSupport::runMessageLoopFor (200);
    EXPECT_TRUE (received.empty());
}
// Each round lets the intruder occupy the owner's folder name, then acts as the owner. The open
// folder is given its mode again by chmod because the umask trims what mkdir is given, for example
// 0777 to 0755.
TEST (InstanceHandOff, AFolderAnotherUserMadeFirstNeitherStopsNorCatchesTheHandOff)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to make two users";

    SharedTemporaryFolder shared;
    const TestSupport::TemporaryUser owner, intruder;
    ASSERT_TRUE (owner.isValid() && intruder.isValid());

    const auto base = shared.folder.get().getFullPathName();
    // Has to match the folder name the hand-off uses for this uid, such as "/lintwick-1001";
    // otherwise the takeovers would occupy a name nobody wants and prove nothing.
    const auto ownersFolder = base + "/lintwick-" + juce::String ((int) owner.uid());

    // Each way the intruder can take the owner's folder name first.
    const std::vector<std::pair<const char*, std::function<int()>>> takeovers {
        { "an open folder of the intruder's", [&] { return ::mkdir (ownersFolder.toRawUTF8(), 0777) == 0 && ::chmod (ownersFolder.toRawUTF8(), 0777) == 0 ? 0 : 1; } },
        { "a closed folder of the intruder's", [&] { return ::mkdir (ownersFolder.toRawUTF8(), 0700) == 0 ? 0 : 1; } },
        { "a link to the intruder's folder", [&]
          {
              const auto target = base + "/intruders";
              return ::mkdir (target.toRawUTF8(), 0700) == 0 && ::symlink (target.toRawUTF8(), ownersFolder.toRawUTF8()) == 0 ? 0 : 1;
          } },
    };

    for (const auto& [what, takeOver] : takeovers)
    {
        ASSERT_EQ (intruder.runAs (takeOver), 0) << what;

        // The owner's window listens elsewhere, a second start of the owner's
        // reaches it, and the intruder's folder holds no socket.
        const auto status = owner.runAs ([&]
        {
            const auto socket = InstanceHandOff::socketPath();
            InstanceHandOff first ([] (const juce::StringArray&) {});

            if (! first.isListening())
                return 1;

            // The slash matters: a socket in "lintwick-1001-1/" is outside "lintwick-1001/" and
            // passes, though the two names share a prefix. It must still lie under the shared
            // folder.
            if (socket.startsWith (ownersFolder + "/") || ! socket.startsWith (base + "/"))
                return 2;

            return InstanceHandOff::handToRunningInstance ({ "/photos" }) ? 0 : 3;
        });

        EXPECT_EQ (status, 0) << what << " (1: no listener, 2: its socket in the taken folder, 3: not handed over)";
        EXPECT_TRUE (juce::File (ownersFolder).findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty()) << what;

        // The next round creates the same names, and mkdir and symlink fail on one that exists.
        // Removing a link leaves its target, so the target is removed by its own name.
        TestSupport::run ("rm -rf " + TestSupport::shellQuote (ownersFolder) + " " + TestSupport::shellQuote (base + "/intruders")
                          + " " + TestSupport::shellQuote (ownersFolder + "-1"));
    }
}

TEST (InstanceHandOff, ASilentOrTricklingClientIsDroppedAndTheNextStartServed)
{
    PrivateSession session;
    std::vector<juce::StringArray> received;
    InstanceHandOff listener ([&] (const juce::StringArray& paths) { received.push_back (paths); });
    ASSERT_TRUE (listener.isListening());

    // One client that says nothing, and one that sends a byte every 300 ms:
    // each would hold the listener for as long as it likes.
    const auto connectRaw = []
    {
        const auto fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy (address.sun_path, InstanceHandOff::socketPath().toRawUTF8());
        return ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0 ? fd : -1;
    };

    // Both connect before the real start does, so they are ahead of it in the queue.
    const auto silent = connectRaw();
    const auto trickler = connectRaw();
    ASSERT_GE (silent, 0);
    ASSERT_GE (trickler, 0);

    std::atomic<bool> tricklerDropped { false };
    std::thread trickle ([&]
    {
        const char greeting[] = "lintwick-paths-1";

        // Bounded at 100 sends of 300 ms, about 30 s, so the thread ends and can be joined even if
        // the listener never drops it. The greeting has 16 characters, so i = 15 sends its last
        // and i = 16 starts over, leaving out the closing null.
        for (int i = 0; i < 100; ++i)
        {
            // Without MSG_NOSIGNAL, writing to a connection the listener has closed would raise
            // SIGPIPE and end the whole test process.
            if (::send (trickler, greeting + (i % 16), 1, MSG_NOSIGNAL) != 1)
            {
                tricklerDropped = true;
                return;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (300));
        }
    });

    // An EXPECT and not an ASSERT: returning here would destroy a thread that is still joinable,
    // which terminates the program.
    EXPECT_TRUE (InstanceHandOff::handToRunningInstance ({ "/photos/next" })) << "served after the two are dropped";
    trickle.join();
    EXPECT_TRUE (tricklerDropped.load()) << "the trickling client was kept for its 30 s";

    char byte = 0;
    // 0 means the other end closed without sending anything; 1 would mean it had answered.
    EXPECT_EQ (::recv (silent, &byte, 1, 0), 0) << "the silent client is closed without an answer";
    ::close (silent);
    ::close (trickler);

    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return received.size() == 1; }));
    EXPECT_EQ (received[0], juce::StringArray ("/photos/next"));
}
using HandOffToTheWindow = MainComponentFixture;

TEST_F (HandOffToTheWindow, AHundredThousandPathsAreListedOnceEach)
{
    // A check of each new path against all the paths before it took 3.8 s
    // for 20,000, and so a minute and a half for these: longer than the
    // 30 s this test may run (tests/CMakeLists.txt).
    PrivateSession session;
    InstanceHandOff listener ([&] (const juce::StringArray& paths) { component->getDropComponent().addPaths (paths); });
    ASSERT_TRUE (listener.isListening());

    TestSupport::TemporaryFolder temp;
    juce::StringArray paths;

    // Nothing creates "gone", so none of these files exists. The index i makes each path differ,
    // spread over 100 folder names with 1,000 paths each.
    for (int i = 0; i < 100000; ++i)
        paths.add (temp.get().getFullPathName() + "/gone/" + juce::String (i % 100) + "/" + juce::String (i) + ".jpg");

    paths.add (paths[0]);                 // named twice
    // Gives ".../gone/1/1.jpg/../1.jpg", which resolves to ".../gone/1/1.jpg", the path already at
    // index 1.
    paths.add (paths[1] + "/../1.jpg");   // by another name, the same once ".." is resolved

    ASSERT_TRUE (InstanceHandOff::handToRunningInstance (paths));
    // Waiting for "at least" lets a list with repeats end the wait too, so the next line reports
    // its size instead of a timeout.
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return component->getDropComponent().getPathList().size() >= 100000; }, 120000));
    EXPECT_EQ (component->getDropComponent().getPathList().size(), 100000);
    EXPECT_EQ (model().getPathsOfLatestScan().size(), 100000);
    // The paths were taken into the list, but the scan finds no file behind them and so makes no
    // entries.
    ASSERT_TRUE (TestSupport::runMessageLoopUntil ([&] { return ! model().isScanning(); }, 120000));
    EXPECT_TRUE (model().getEntries().empty());
}
#endif

TEST (InstanceHandOff, ArgumentsBecomeAbsolutePaths)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    // The empty argument is dropped and the others keep their order. From /home/x/build, "../up"
    // becomes /home/x/up, with the ".." resolved.
    const auto paths = InstanceHandOff::pathsFromArguments ({ "photos", "/abs/folder", "", "../up" });

    juce::StringArray expected;
    expected.add (here.getChildFile ("photos").getFullPathName());
    expected.add ("/abs/folder");
    expected.add (here.getParentDirectory().getChildFile ("up").getFullPathName());
    EXPECT_EQ (paths, expected);
}
