// The update check at start-up and the server's notices.
//
// The update information at "<server>/updates/?productid=...&installguid=...&versionid=110" is a
// short text of "name=value" lines: "version" (the newest version, dotted numbers), "url" (the
// package, absolute or relative to the update address) and "sha256" (the package's digest in
// hexadecimal), and last "signature=": the hexadecimal Ed25519 signature of all the lines in
// front of it under the maker's key built into the program. Information whose signature does
// not hold offers nothing. A newer version is downloaded, checked against the digest, and handed to the
// installer command; when that succeeds, the program restarts.
#pragma once

#include <QDialog>
#include <QString>

#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;

namespace purgix::app {

// The update progress window: shown when the first download starts, at the right edge of the
// screen and 30 pixels above its bottom.
class TfrmUpdate_fw : public QDialog {
    Q_OBJECT

public:
    explicit TfrmUpdate_fw(QWidget* parent = nullptr);

    QLabel* Label1;
    QProgressBar* pb_Status;
    bool GLOBAL_needrestart = false;
    QString FCountryCode;

    // Shows the window in its place (once) and the progress of the current file in percent.
    void ShowProgress(int percent);
};

// The notice window: the server's page, its title as the caption.
class TfrmHTMLNotify_fw : public QDialog {
    Q_OBJECT

public:
    explicit TfrmHTMLNotify_fw(QWidget* parent = nullptr);

    QTextBrowser* wb;
    QPushButton* btn_OK;
};

// The addresses the start-up check uses, with the "&AID=" suffix where the local machine's
// program key holds "AID".
QString UpdateAddress();
QString NoticeAddress(const std::string& language);

// Replaces the maker's public key (32 raw bytes) that update information must be signed with.
void SetTrustedUpdateKey(const QByteArray& rawPublicKey);

// Newer than this program: dotted numbers compared part by part ("1.10" > "1.9").
bool IsNewerVersion(const QString& offered, const QString& current);

// 0: the server cannot be reached; 1: no newer version; 2: a newer one exists. Without
// `checkOnly` a newer version is downloaded and installed (`restartPending` then says whether
// the program should restart). When no restart is pending, the notice at `noticeAddress` is
// shown (ShowNotice).
int RunWebUpdate(const QString& updateAddress, const QString& onlineCheckAddress,
                 const std::string& registryKey, const QString& noticeAddress, bool checkOnly,
                 const std::string& language, bool& restartPending);

// Shows the server's notice once: not when the server cannot be reached, the page is missing
// (404) or empty or an image ("GIF..."), or it is the page shown last (its MD5 digest in
// "IHash"). True when it was shown.
bool ShowNotice(const QString& noticeAddress, const std::string& registryKey);

// The start-up check: asks the server, shows its notice, and offers a newer version ("Yes"
// installs it). Returns the result of the check (as RunWebUpdate); `restartPending` is set
// when an installed update wants the program restarted.
int RunUpdateCheck(bool& restartPending);

} // namespace purgix::app
