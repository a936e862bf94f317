#pragma once

/** Makes a plain X server (Xvfb, with no window manager) fit for JUCE's
    windows. JUCE only uses the window manager's atoms if they already exist;
    on a bare server it would hand the server atom 0 and be killed by the
    error. Interning them first makes Xvfb behave like a desktop. Does nothing
    where there is no X server to talk to. */
namespace BareXServer
{
    void createWindowManagerAtoms();
}
