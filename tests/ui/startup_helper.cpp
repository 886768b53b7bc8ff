// A program start for the start-up tests: StartupCheck as the window program runs it, with the
// application GUID taken from PURGIX_TEST_GUID and administrator rights required when
// PURGIX_TEST_ADMIN is "1". Message boxes are printed ("BOX kind|caption|text") and answered.
// Exit status: 10 when StartupCheck said no window, 20 when this process would open the window.
#include "app/frame.h"
#include "app/startupcheck.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    purgix::app::ScopedMessageBoxHandler answer([](const purgix::app::TMessageBoxRequest& r) {
        std::printf("BOX %d|%s|%s\n", static_cast<int>(r.kind), r.caption.toUtf8().constData(),
                    r.text.toUtf8().constData());
        return purgix::platform::TNoticeAnswer::Ok;
    });
    // No splash wait and no update check: these starts are about rights and the one instance.
    purgix::app::SetStartupOptions({0, false});
    const char* guid = std::getenv("PURGIX_TEST_GUID");
    const char* admin = std::getenv("PURGIX_TEST_ADMIN");
    const bool window = purgix::app::StartupCheck(admin != nullptr && std::string(admin) == "1",
                                                  "TfmMain", guid != nullptr ? guid : "", 6);
    purgix::app::ReleaseInstance();
    std::fflush(stdout);
    return window ? 20 : 10;
}
