// The start-up sequence: administrator rights, one instance per user, the hand-over of a second
// start's arguments to the first instance.
#pragma once

#include "platform/messages.h"

#include <string>

namespace purgix::app {

// Runs the start-up checks. True: this process is the first instance and goes on to create its
// main window (after its splash has shown while the update check ran). False: the program ends
// without a window, because administrator rights are required and missing (after the message
// box "This application requires Administrator Privileges!"), because another instance runs
// (its main window of class `windowClass` has been handed this process's arguments), or because
// an update was installed and the new program has been started in its place.
bool StartupCheck(bool administratorRequired, const std::string& windowClass,
                  const std::string& guid, int colorScheme);

// What the first instance does while its splash shows: the splash stays at least
// `splashMinimumMs`, and the update check runs unless switched off. The window program keeps the
// defaults; tests shorten the wait.
struct TStartupOptions {
    int splashMinimumMs = 5000;
    bool updateCheck = true;
};
void SetStartupOptions(const TStartupOptions& options);

// The colour scheme that StartupCheck was given.
int CurrentColorScheme();

// The main window: the arguments of later starts go to it as WM_COPYDATA from now on.
void AttachMainWindow(platform::TMessageTarget& window);

// Ends the hand-over and releases the instance lock (after the message loop, while the main
// window still exists).
void ReleaseInstance();

} // namespace purgix::app
