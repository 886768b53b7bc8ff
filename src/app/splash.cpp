/*
 * Keeps at most one splash window in a function-local owner, picks its picture when it is first
 * shown, and closes it only after a minimum time on a process-wide steady clock. ShowSplash
 * creates it and processes events once so it paints before the start-up work blocks. CloseSplash
 * keeps events flowing until the minimum has passed and then destroys it.
 */
#include "app/splash.h"

#include "app/GlobalSettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

namespace purgix::app {

namespace {

std::unique_ptr<TfrmSplash_fw>& Splash() {
    static std::unique_ptr<TfrmSplash_fw> splash;
    return splash;
}

// The clock starts at the first call, so its values only compare with other values from Now.
qint64 Now() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

} // namespace

TfrmSplash_fw::TfrmSplash_fw(const std::string& language, const QString& image)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      FLanguage(QString::fromStdString(language)),
      FImage(image.isEmpty() ? QStringLiteral("Splash.png") : image) {
    setObjectName(QStringLiteral("frmSplash_fw"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    img = new QLabel(this);
    img->setObjectName(QStringLiteral("img"));
    img->setAccessibleName(QStringLiteral("Purgix"));
    layout->addWidget(img);
    resize(570, 328);
}

void TfrmSplash_fw::showEvent(QShowEvent* event) {
    const QString graphics = QString::fromStdString(GraphicsFolder());
    // The folder text is joined without an added separator; language "DE" and image "splash.png"
    // give the graphics folder followed by "DE/splash.png".
    const QString localized = graphics + FLanguage + QStringLiteral("/") + FImage;
    if (!FLanguage.isEmpty() && QFileInfo::exists(localized))
        FPicture = localized;
    else if (QFileInfo::exists(graphics + FImage))
        FPicture = graphics + FImage;
    const QPixmap picture(FPicture);
    if (!picture.isNull()) {
        img->setPixmap(picture);
        // The window takes the picture's size; without a picture it keeps 570 by 328.
        setFixedSize(picture.size());
    }
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    // Set on every show event, so showing the window again restarts the minimum time.
    ShowTime = Now();
    QWidget::showEvent(event);
}

void ShowSplash(const std::string& language, const QString& image) {
    if (Splash())
        return;
    Splash() = std::make_unique<TfrmSplash_fw>(language, image);
    Splash()->show();
    QApplication::processEvents();
}

void CloseSplash(int minimumMs) {
    // Guards against re-entry from the events processed in the wait loop below.
    static bool closing = false;
    if (closing || !Splash())
        return;
    closing = true;
    // With <= the splash stays at least minimumMs; the 10 ms sleep keeps the wait from spinning at
    // full speed.
    while (Now() - Splash()->ShowTime <= minimumMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    Splash().reset();
    closing = false;
}

TfrmSplash_fw* CurrentSplash() {
    return Splash().get();
}

} // namespace purgix::app
