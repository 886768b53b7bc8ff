// The splash window of the start-up: shown while the update check runs, for at least five
// seconds.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <string>

namespace purgix::app {

class TfrmSplash_fw : public QWidget {
    Q_OBJECT

public:
    TfrmSplash_fw(const std::string& language, const QString& image);

    QLabel* img;
    qint64 ShowTime = 0; // milliseconds of a steady clock when it was shown
    QString FLanguage;
    QString FImage;
    // The picture's file, empty when neither place holds it.
    QString FPicture;

protected:
    void showEvent(QShowEvent* event) override;
};

// Shows the splash with `image` ("Splash.png" when empty): from the graphics folder's subfolder
// of `language` when it holds the file, else from the graphics folder (else without a picture).
// Nothing when a splash is shown already.
void ShowSplash(const std::string& language, const QString& image);

// Keeps the event loop running until the splash has been shown `minimumMs` milliseconds, then
// closes it. Nested calls are ignored.
void CloseSplash(int minimumMs = 5000);

// The splash while it is shown; null otherwise.
TfrmSplash_fw* CurrentSplash();

} // namespace purgix::app
