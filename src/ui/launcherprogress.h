// The run's progress on the desktop's launcher icon: the LauncherEntry "Update" signal on the
// user's session bus, which docks and task bars that know it draw as a bar over the icon.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace purgix::ui {

class TLauncherProgress {
public:
    // Sends on the user's session bus when one is offered (a root program started through
    // pkexec usually has none; then nothing is sent).
    TLauncherProgress();
    // Sends on `bus` (tests use a bus of their own).
    explicit TLauncherProgress(const QDBusConnection& bus);

    // Shows `percent` (0 to 100) on the icon; a value equal to the one shown sends nothing.
    void Show(int percent);
    // Takes the bar off the icon (once).
    void Hide();

private:
    void Send(int percent, bool visible);

    QDBusConnection FBus;
    int FShown = -1; // the percentage on the icon, -1 for none
};

// The identity the launcher knows the program by: its desktop entry.
inline constexpr const char* kLauncherAppUri = "application://purgix.desktop";

} // namespace purgix::ui
