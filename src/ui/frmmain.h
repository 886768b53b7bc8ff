// The main window: header bar, start page, log signature page and navigation bar.
#pragma once

#include "app/frame.h"
#include "platform/messages.h"
#include "ui/qtmessagetarget.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QToolButton>

#include <cstdint>

namespace purgix::ui {

// The task the window works on.
enum TJobType { jt_drive, jt_file, jt_freespace, jt_complete, jt_signature };

// Splits the start parameters of a second start at every CR LF; the piece after the last one is
// an element too (empty when the text ends with CR LF).
QStringList SplitStartParams(const QString& text);

class TfmMain : public app::TFormwrightBorderlessForm {
    Q_OBJECT

public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // Where workers and the second start send their messages.
    platform::TMessageTarget& MessageTarget() noexcept { return *FMessages; }

    // Header bar.
    app::TGradientPanel* AdvSmoothPanel3;
    QLabel* img_logo;
    QLabel* lbl_tagline;
    QToolButton* img_en;
    QToolButton* img_de;
    QPushButton* btn_info;
    QPushButton* AdvGlowButton1;
    QPushButton* AdvGlowButton4;
    QPushButton* btn_close;

    // Page host with the start page and the log signature page.
    QStackedWidget* pn_host;
    QWidget* pn_start;
    QLabel* lbl_start_heading;
    QLabel* lbl_start_text;
    QLabel* img_start;
    app::TTile* start_completewipe;
    app::TTile* start_drive;
    app::TTile* start_filefolder;
    app::TTile* start_freespace;
    app::TTile* start_CheckSignature;

    QWidget* pn_Signature;
    QLabel* lbl_Signature_heading;
    QLabel* lbl_Signature_text;
    QLabel* lbl_LogFile;
    QLineEdit* edt_LogFile;
    QToolButton* btn_LogFileBrowse;
    QPushButton* cmd_CheckLogFile;
    QFrame* pnl_SignatureOK;
    QFrame* pnl_SignatureErr;

    // Navigation bar.
    QFrame* pn_navigation;
    QPushButton* btn_wizdeletefiles_back;
    QPushButton* btn_wizdeletefiles_next;
    QPushButton* btn_wizdeletefiles_cancel;
    QPushButton* btn_startboot;

    TJobType JobType() const noexcept { return FJobType; }
    // The start parameters received from the last second start, as one text.
    const QString& CurrentStartParams() const noexcept { return FCurrentStartParams; }

    void ShowStartPage();
    void start_CheckSignatureClick();
    void cmd_CheckLogFileClick();
    void ProcessStartParams(const QStringList& params);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    std::intptr_t HandleMessage(const platform::TMessage& message);
    std::intptr_t WMCopyData(const platform::TMessage& message);
    void WMCheckStartParams();
    void WMReadCommandLine();
    void BuildHeader();
    void BuildStartPage();
    void BuildSignaturePage();
    void BuildNavigation();
    void btn_LogFileBrowseClick();
    void btn_wizdeletefiles_cancelClick();
    void btn_infoClick();
    void AdvGlowButton1Click();
    void img_enClick();
    void img_deClick();
    void LanguageChanged(const char* code, QToolButton* show, QToolButton* hide);
    void ShowNavigation(bool back, bool next, bool cancel);

    TQtMessageTarget* FMessages;
    TJobType FJobType = jt_drive;
    QString FCurrentStartParams;
    QString FLocalHelpFile;
    bool FShownOnce = false;
};

} // namespace purgix::ui
