// The window program: settings, start-up checks, the main window and its event loop.
#include "app/GlobalSettings.h"
#include "app/frame.h"
#include "app/startupcheck.h"
#include "platform/fd.h"
#include "platform/notify.h"
#include "platform/product.h"
#include "ui/frmmain.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

namespace {

// SIGTERM, SIGINT and SIGHUP close the window as its close button does, so that the settings are
// saved and the instance is released: the handler only writes a byte to this pipe, which the
// event loop reads.
int g_signalWriteFd = -1;

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalWriteFd, &byte, 1);
}

class TSignalClose {
public:
    explicit TSignalClose(QWidget& window) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        FRead.Reset(fds[0]);
        FWrite.Reset(fds[1]);
        g_signalWriteFd = FWrite.Get();
        FNotifier = std::make_unique<QSocketNotifier>(FRead.Get(), QSocketNotifier::Read);
        QObject::connect(FNotifier.get(), &QSocketNotifier::activated, &window, [this, &window] {
            char byte = 0;
            while (::read(FRead.Get(), &byte, 1) > 0) {
            }
            window.close();
        });
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal : kSignals)
            ::sigaction(signal, &action, nullptr);
    }
    TSignalClose(const TSignalClose&) = delete;
    TSignalClose& operator=(const TSignalClose&) = delete;
    ~TSignalClose() {
        if (!FWrite)
            return;
        for (const int signal : kSignals)
            std::signal(signal, SIG_DFL);
        g_signalWriteFd = -1;
    }

private:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    purgix::platform::UniqueFd FRead;
    purgix::platform::UniqueFd FWrite;
    std::unique_ptr<QSocketNotifier> FNotifier;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    purgix::InitializeGlobalConfig();
    const purgix::app::TLanguage language;

    // Notices of the engine and the jobs are message boxes of the window.
    purgix::platform::ScopedNotifier notifier([](const purgix::platform::TNotice& notice) {
        return purgix::app::MessageBox(QApplication::activeWindow(),
                                       {notice.kind, purgix::app::ProgramTitle(),
                                        purgix::app::RenderedText(notice.text), notice.buttons});
    });

    int result = 0;
    if (purgix::app::StartupCheck(true, "TfmMain", std::string(purgix::ApplicationGUID), 6)) {
        // What a free-space run of a window or command line that died left is undone first.
        purgix::app::ReplayInterruptedWipes(nullptr);
        purgix::ui::TfmMain window;
        purgix::app::AttachMainWindow(window.MessageTarget());
        TSignalClose closeOnSignal(window);
        window.show();
        result = QApplication::exec();
        purgix::app::ReleaseInstance();
    } else {
        purgix::app::ReleaseInstance();
    }
    purgix::FinalizeGlobalConfig();
    return result;
}
