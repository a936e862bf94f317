#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>

/** Loads the picture of one file at a time on a thread of its own: the
    preview exiv2 finds embedded in the file when there is one (the photo is
    not decoded), else the file decoded and scaled down. Only the latest
    request counts; one asked for while another loads waits for it, and the
    older one's result is never delivered. The thread sleeps when there is
    nothing to load.
*/
class PreviewLoader : private juce::Thread
{
public:
    /** Message thread: hears the picture of the file asked for last, or an
        invalid image when it cannot be shown. */
    using Callback = std::function<void (const juce::String& path, const juce::Image& picture)>;

    explicit PreviewLoader (Callback onLoaded);
    ~PreviewLoader() override;

    /** Message thread. Loads the file's picture; an empty path cancels what
        was asked before. */
    void load (const juce::String& path);

    /** Any thread. The picture of a file, from its embedded preview or
        decoded, at most maxSide pixels on its longer side; invalid when the
        file cannot be shown. */
    static juce::Image pictureOf (const juce::String& path, int maxSide = 512);

private:
    void run() override;

    Callback onLoaded;
    std::mutex lock;
    juce::String requestedPath;
    std::uint64_t requested = 0;
    juce::WaitableEvent wake;

    /** Expires with the loader, so that a result posted just before it went
        away is dropped. */
    std::shared_ptr<PreviewLoader*> liveToken;
    const std::weak_ptr<PreviewLoader*> weakToken { liveToken }; // the worker's copy source: never reassigned

    JUCE_DECLARE_NON_COPYABLE (PreviewLoader)
};
