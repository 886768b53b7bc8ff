/*
 * Sends the run's progress to the launcher icon without repeats. Show clamps the value and sends
 * only when the percentage changes; Hide sends one hidden update and resets FShown to -1, so the
 * next Show sends again. Send does nothing on an unconnected bus, which is what the default
 * constructor gets when no session bus is offered.
 */
#include "ui/launcherprogress.h"

#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

#include <algorithm>

namespace purgix::ui {

namespace {

// The user's session bus, when its address is known or its socket lies in the runtime folder;
// never a bus started on demand.
QDBusConnection SessionBusIfOffered() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // With no address and no socket, a connection under a name that was never opened is returned;
    // it stays unconnected, so Send stays silent.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"))))
        return QDBusConnection(QStringLiteral("purgix-no-session-bus"));
    return QDBusConnection::sessionBus();
}

} // namespace

TLauncherProgress::TLauncherProgress() : FBus(SessionBusIfOffered()) {}

TLauncherProgress::TLauncherProgress(const QDBusConnection& bus) : FBus(bus) {}

void TLauncherProgress::Show(int percent) {
    // Clamping comes before the comparison, so 120 sent after 100 counts as the same value and
    // sends nothing.
    percent = std::clamp(percent, 0, 100);
    if (percent == FShown)
        return;
    FShown = percent;
    Send(percent, true);
}

void TLauncherProgress::Hide() {
    if (FShown < 0)
        return;
    FShown = -1;
    Send(0, false);
}

void TLauncherProgress::Send(int percent, bool visible) {
    if (!FBus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/kestrelon/purgix/launcher"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    // The launcher takes a fraction, so 45 percent is sent as 0.45.
    const QVariantMap properties{{QStringLiteral("progress"), percent / 100.0},
                                 {QStringLiteral("progress-visible"), visible}};
    // The signal's arguments are the app URI, followed by the property map.
    signal << QString::fromLatin1(kLauncherAppUri) << properties;
    FBus.send(signal);
}

} // namespace purgix::ui
