// The main window's log signature page: a saved wipe log picked and its signature checked.
#include "app/frame.h"
#include "ui/frmmain.h"

#include "wipe/wipelog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>

#include <exception>

namespace purgix::ui {

namespace {

// Builds a frame that paints `fill` behind one bold 11-point label drawn in `ink`, padded 16 by 8
// pixels; the label is named after the panel plus "_text", so "pnl_SignatureOK" gives
// "pnl_SignatureOK_text". The panel starts hidden and is shown only once a check has a result.
QFrame* ResultPanel(const QString& name, const QString& text, const QColor& fill, const QColor& ink,
                    QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    // Without auto-fill the frame would not paint its Window colour, and the parent's background
    // would show through.
    panel->setAutoFillBackground(true);
    QPalette colours = panel->palette();
    colours.setColor(QPalette::Window, fill);
    colours.setColor(QPalette::WindowText, ink);
    panel->setPalette(colours);
    auto* label = new QLabel(text, panel);
    label->setObjectName(name + "_text");
    QFont bold = label->font();
    bold.setBold(true);
    bold.setPointSize(11);
    label->setFont(bold);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->addWidget(label);
    panel->hide();
    return panel;
}

} // namespace

// Widgets sit at fixed pixel positions on the page from AddPage, not in a layout. Both result
// panels take the same rectangle, so the handlers below hide both before showing at most one.
void TfmMain::BuildSignaturePage() {
    pn_Signature = AddPage("pn_Signature");

    lbl_Signature_heading =
        PageHeading(tr("Check Wipe-Log Signature"), pn_Signature, "lbl_Signature_heading");
    lbl_Signature_heading->setGeometry(28, 20, 660, 30);

    lbl_Signature_text = PageText(
        tr("Every wipe creates a LogFile which is digitally signed. Here you can check if the "
           "signature of the Log-File is still valid or if someone has modified the LogFile."),
        pn_Signature, "lbl_Signature_text");
    lbl_Signature_text->setGeometry(28, 60, 660, 50);

    lbl_LogFile = new QLabel(tr("LogFile:"), pn_Signature);
    lbl_LogFile->setObjectName("lbl_LogFile");
    lbl_LogFile->setGeometry(28, 130, 70, 26);

    edt_LogFile = new QLineEdit(pn_Signature);
    edt_LogFile->setObjectName("edt_LogFile");
    edt_LogFile->setGeometry(100, 130, 520, 26);
    lbl_LogFile->setBuddy(edt_LogFile);
    // The field is named by its label for screen readers.
    edt_LogFile->setAccessibleName(lbl_LogFile->text());

    btn_LogFileBrowse = new QToolButton(pn_Signature);
    btn_LogFileBrowse->setObjectName("btn_LogFileBrowse");
    btn_LogFileBrowse->setText(QStringLiteral("..."));
    btn_LogFileBrowse->setAccessibleName(tr("Browse"));
    btn_LogFileBrowse->setToolTip(tr("Browse"));
    btn_LogFileBrowse->setCursor(Qt::PointingHandCursor);
    btn_LogFileBrowse->setGeometry(624, 130, 64, 26);
    connect(btn_LogFileBrowse, &QToolButton::clicked, this, &TfmMain::btn_LogFileBrowseClick);

    cmd_CheckLogFile = new QPushButton(tr("Check LogFile"), pn_Signature);
    cmd_CheckLogFile->setObjectName("cmd_CheckLogFile");
    cmd_CheckLogFile->setCursor(Qt::PointingHandCursor);
    cmd_CheckLogFile->setGeometry(100, 170, 160, 30);
    connect(cmd_CheckLogFile, &QPushButton::clicked, this, &TfmMain::cmd_CheckLogFileClick);

    pnl_SignatureOK = ResultPanel("pnl_SignatureOK", tr("Signature is valid!"),
                                  QColor(226, 240, 203), QColor(46, 94, 14), pn_Signature);
    pnl_SignatureOK->setGeometry(100, 220, 588, 44);
    pnl_SignatureErr = ResultPanel("pnl_SignatureErr", tr("Signature invalid!"),
                                   QColor(250, 222, 222), QColor(160, 20, 20), pn_Signature);
    pnl_SignatureErr->setGeometry(100, 220, 588, 44);
}

// Setting jt_signature makes the navigation Cancel return straight to the start page; both
// verdicts are hidden so that none from an earlier check is left on the page.
void TfmMain::start_CheckSignatureClick() {
    FJobType = jt_signature;
    SetHelpContext(110);
    pn_host->setCurrentWidget(pn_Signature);
    ShowNavigation(false, false, true);
    pnl_SignatureOK->hide();
    pnl_SignatureErr->hide();
    edt_LogFile->setFocus();
}

void TfmMain::btn_LogFileBrowseClick() {
    // The dialog opens in the folder of what the field holds: that folder itself when the text
    // names a directory, else the folder of the named file.
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(tr("Log Files (*.htm)"));
    dialog.setDefaultSuffix("htm");
    const QFileInfo current(edt_LogFile->text());
    dialog.setDirectory(current.isDir() ? current.filePath() : current.path());
    // The field changes only when a file is accepted; cancelling the dialog keeps its text.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        edt_LogFile->setText(dialog.selectedFiles().front());
}

void TfmMain::cmd_CheckLogFileClick() {
    // Both verdicts are hidden first, so an empty field or a failed check leaves neither shown;
    // otherwise exactly one panel shows the result of CheckLogSignature.
    pnl_SignatureOK->hide();
    pnl_SignatureErr->hide();
    if (edt_LogFile->text().isEmpty())
        return;
    try {
        // The path is passed on as a UTF-8 std::string.
        const bool valid = CheckLogSignature(edt_LogFile->text().toStdString());
        (valid ? pnl_SignatureOK : pnl_SignatureErr)->show();
    } catch (const std::exception& e) {
        // The check itself failed (the crypto library): no verdict about the log.
        app::MessageBox(this, {platform::TNoticeKind::Error, app::ProgramTitle(),
                               QString::fromUtf8(e.what()), platform::TNoticeButtons::Ok});
    }
}

} // namespace purgix::ui
