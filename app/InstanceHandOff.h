#pragma once

#include <juce_events/juce_events.h>

#include <memory>

/** Passes the paths of a second start to the window that is already open,
    so that "Open With" a folder adds it to that window instead of opening
    another.

    On Linux the first window listens on a Unix-domain socket in a folder
    only its user can enter ($XDG_RUNTIME_DIR, else $TMPDIR/lintwick-<uid>
    or /tmp/lintwick-<uid>, used only while it is the user's own and mode
    0700, with a few numbered names after it for when another user took
    that one), one per user and display; a connection from another user is
    refused, a client that has not sent its whole message within 1 s is
    dropped, and a later start checks that the listener is its own user's
    before handing anything over. Elsewhere it does nothing: the platform's
    own mechanism serves there.
*/
class InstanceHandOff
{
public:
    using PathsHandler = std::function<void (const juce::StringArray& paths)>;

    /** Starts listening, unless another process of this user and display
        already does; onPaths runs on the message thread. */
    explicit InstanceHandOff (PathsHandler onPaths);
    ~InstanceHandOff();

    bool isListening() const noexcept;

    /** Gives the paths to the listening process. True once that process has
        taken them; false when none listens or it did not answer. */
    static bool handToRunningInstance (const juce::StringArray& paths);

    /** Where the listener of this user and display is found; empty when no
        private folder can be had. */
    static juce::String socketPath();

    /** The arguments of a start as absolute paths (relative ones taken from
        the current folder), as a drop would deliver them. */
    static juce::StringArray pathsFromArguments (const juce::StringArray& arguments);

private:
    class Listener;
    std::unique_ptr<Listener> listener;

    JUCE_DECLARE_NON_COPYABLE (InstanceHandOff)
};
