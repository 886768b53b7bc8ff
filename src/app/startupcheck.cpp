/*
 * Keeps the per-process instance state (lock, listener, colour scheme, options) in a
 * function-local static and drives the start-up with it. StartupCheck takes the instance lock,
 * stops without administrator rights, forwards the arguments when another instance exists, and
 * otherwise shows the splash around the update check. SetStartupOptions only affects a
 * StartupCheck that runs after it. AttachMainWindow does something only after StartupCheck
 * returned true, and ReleaseInstance stops the listener before dropping the lock.
 */
#include "app/startupcheck.h"

#include "app/GlobalSettings.h"
#include "app/frame.h"
#include "app/splash.h"
#include "app/updatecheck.h"
#include "platform/instance.h"
#include "platform/product.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <memory>
#include <vector>

namespace purgix::app {

namespace {

struct TInstance {
    std::unique_ptr<platform::TInstanceLock> lock;
    std::unique_ptr<platform::TInstanceListener> listener;
    int colorScheme = 6;
    TStartupOptions options;
};

TInstance& Instance() {
    static TInstance instance;
    return instance;
}

} // namespace

bool StartupCheck(bool administratorRequired, const std::string& windowClass,
                  const std::string& guid, int colorScheme) {
    TInstance& instance = Instance();
    QApplication::setApplicationName(QStringLiteral("purgix"));
    instance.colorScheme = colorScheme;

    // The lock is taken before the rights check; on every false return it stays held until
    // ReleaseInstance, which main calls in both branches.
    instance.lock = std::make_unique<platform::TInstanceLock>(guid);
    const bool existed = instance.lock->ExistedAlready();

    if (administratorRequired && !HasAdministratorRights()) {
        MessageBox(nullptr,
                   {platform::TNoticeKind::Error, QApplication::translate("StartupCheck", "Error"),
                    QApplication::translate("StartupCheck",
                                            "This application requires Administrator Privileges!"),
                    platform::TNoticeButtons::Ok});
        return false;
    }

    // One instance: a second start hands its arguments to the first and ends.
    const std::string socketName = platform::InstanceSocketName(guid, windowClass);
    if (!existed)
        instance.listener = std::make_unique<platform::TInstanceListener>(socketName);
    // A listener that failed to listen is treated like an existing instance: the arguments are
    // sent to the socket name and this process ends.
    if (existed || !instance.listener->Listening()) {
        instance.listener.reset();
        std::vector<std::string> args;
        const QStringList arguments = QApplication::arguments();
        // Index 0, the program path, is left out.
        for (qsizetype i = 1; i < arguments.size(); ++i)
            args.push_back(arguments[i].toStdString());
        platform::SendStartParams(socketName, args);
        return false;
    }

    // The first instance: the splash, and the update check while it shows.
    const QString graphics = QString::fromStdString(GraphicsFolder());
    // "splashpro.png" is used when the graphics folder holds it, else "splash.png".
    ShowSplash(GetCurrentLanguage(), QFileInfo::exists(graphics + QStringLiteral("splashpro.png"))
                                         ? QStringLiteral("splashpro.png")
                                         : QStringLiteral("splash.png"));
    bool restart = false;
    if (instance.options.updateCheck)
        RunUpdateCheck(restart);
    CloseSplash(instance.options.splashMinimumMs);
    // The lock and the listener are let go before the new process starts, so the started copy does
    // not meet this one as a running instance.
    if (restart) {
        // The installed update runs in this one's place, with the same arguments.
        ReleaseInstance();
        QProcess::startDetached(QApplication::applicationFilePath(),
                                QApplication::arguments().mid(1));
        return false;
    }
    return true;
}

void SetStartupOptions(const TStartupOptions& options) {
    Instance().options = options;
}

int CurrentColorScheme() {
    return Instance().colorScheme;
}

void AttachMainWindow(platform::TMessageTarget& window) {
    // Without a listener, as in a process that stopped at the checks, nothing is attached.
    if (Instance().listener)
        Instance().listener->Attach(window);
}

void ReleaseInstance() {
    TInstance& instance = Instance();
    // Stop runs before the reset. A second call does nothing because both pointers are null by
    // then.
    if (instance.listener)
        instance.listener->Stop();
    instance.listener.reset();
    instance.lock.reset();
}

} // namespace purgix::app
