// The window program: settings, start-up checks, the main window and its event loop.
#include "app/GlobalSettings.h"
#include "app/frame.h"
#include "app/startupcheck.h"
#include "platform/notify.h"
#include "platform/product.h"
#include "ui/frmmain.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <string>

namespace {

// The texts of the language chosen at the last start (English is built in).
void LoadTranslations(QApplication& app, QTranslator& own, QTranslator& qt) {
    const QString language = QString::fromStdString(purgix::app::GetCurrentLanguage()).toLower();
    if (language == "en")
        return;
    if (own.load(":/i18n/purgix_" + language + ".qm"))
        QApplication::installTranslator(&own);
    if (qt.load("qtbase_" + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qt);
    (void)app;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    purgix::InitializeGlobalConfig();
    QTranslator own;
    QTranslator qt;
    LoadTranslations(app, own, qt);

    // Notices of the engine and the jobs are message boxes of the window.
    purgix::platform::ScopedNotifier notifier([](const purgix::platform::TNotice& notice) {
        return purgix::app::MessageBox(
            QApplication::activeWindow(),
            {notice.kind,
             QString::fromUtf8(purgix::ProductTitle.data(),
                               static_cast<int>(purgix::ProductTitle.size())),
             QString::fromStdString(purgix::platform::Render(notice.text, [](std::string_view english) {
                 return QApplication::translate("Notice", std::string(english).c_str()).toStdString();
             })),
             notice.buttons});
    });

    int result = 0;
    if (purgix::app::StartupCheck(true, "TfmMain", std::string(purgix::ApplicationGUID), 6)) {
        purgix::ui::TfmMain window;
        purgix::app::AttachMainWindow(window.MessageTarget());
        window.show();
        result = QApplication::exec();
        purgix::app::ReleaseInstance();
    } else {
        purgix::app::ReleaseInstance();
    }
    purgix::FinalizeGlobalConfig();
    return result;
}
