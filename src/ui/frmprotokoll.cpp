/*
 * Builds the log viewer: a white window with a browser showing the HTML and a bottom bar holding
 * Save and Close. The constructor keeps its own copy of the text in FHtml, so Save writes the text
 * as it was given rather than what the browser shows. SaveTo does the writing, while the click
 * handler only picks the file and reports a failure. Close accepts the dialog, and ShowReport runs
 * the viewer modally as a stack object.
 */
#include "ui/frmprotokoll.h"

#include "app/frame.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QSaveFile>
#include <QVBoxLayout>

namespace purgix::ui {

Tfmprotokoll::Tfmprotokoll(const QString& html, QWidget* parent) : QDialog(parent), FHtml(html) {
    setObjectName("fmprotokoll");
    setWindowTitle(tr("Report"));
    setAutoFillBackground(true);
    // The window palette turns white and autofill paints it, so the bar under the browser shares
    // that background.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    EmbeddedWB1 = new QTextBrowser(this);
    EmbeddedWB1->setObjectName("EmbeddedWB1");
    EmbeddedWB1->setAccessibleName(tr("Report"));
    // Links in the report are handed to the desktop instead of being followed inside the viewer.
    EmbeddedWB1->setOpenExternalLinks(true);
    EmbeddedWB1->setHtml(html);

    pn_navigation = new QFrame(this);
    pn_navigation->setObjectName("pn_navigation");
    pn_navigation->setFixedHeight(44);
    auto* buttons = new QHBoxLayout(pn_navigation);
    buttons->setContentsMargins(12, 8, 12, 8);
    buttons->addStretch();
    btn_wizdeletefiles_next = new QPushButton(tr("Save"), pn_navigation);
    btn_wizdeletefiles_next->setObjectName("btn_wizdeletefiles_next");
    btn_wizdeletefiles_cancel = new QPushButton(tr("Close"), pn_navigation);
    btn_wizdeletefiles_cancel->setObjectName("btn_wizdeletefiles_cancel");
    for (QPushButton* button : {btn_wizdeletefiles_next, btn_wizdeletefiles_cancel}) {
        button->setCursor(Qt::PointingHandCursor);
        // With autoDefault off, neither button becomes the default, so Enter presses neither of
        // them.
        button->setAutoDefault(false);
        button->setMinimumWidth(90);
        buttons->addWidget(button);
    }
    connect(btn_wizdeletefiles_next, &QPushButton::clicked, this,
            &Tfmprotokoll::btn_wizdeletefiles_nextClick);
    // Close accepts rather than rejects; ShowReport ignores the result either way.
    connect(btn_wizdeletefiles_cancel, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(EmbeddedWB1, 1);
    layout->addWidget(pn_navigation);
    resize(590, 347);
}

void Tfmprotokoll::keyPressEvent(QKeyEvent* event) {
    // Esc belongs to neither button: the window stays until "Close" or its close box.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool Tfmprotokoll::SaveTo(const QString& fileName, QString& error) const {
    QSaveFile file(fileName);
    // QSaveFile replaces the target only on commit, so a failed write leaves any existing file as
    // it was; the chain stops at the first failure, and errorString then describes it.
    if (!file.open(QIODevice::WriteOnly) || file.write(FHtml.toUtf8()) < 0 || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

void Tfmprotokoll::btn_wizdeletefiles_nextClick() {
    QFileDialog dialog(this);
    dialog.setObjectName("SaveDialog1");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(tr("HTML files (*.htm *.html)"));
    // A name typed without a suffix gets .htm, e.g. "log" is saved as "log.htm".
    dialog.setDefaultSuffix("htm");
    // Cancel, or an empty selection, returns without any message.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString error;
    // Only the first selected file is written; on failure the error text is shown in an error box
    // and the viewer stays open.
    if (!SaveTo(dialog.selectedFiles().front(), error))
        app::MessageBox(this, {platform::TNoticeKind::Error,
                               app::ProgramTitle(),
                               error, platform::TNoticeButtons::Ok});
}

void ShowReport(const QString& html, QWidget* parent) {
    // The dialog lives on the stack, so it is destroyed as soon as exec returns.
    Tfmprotokoll window(html, parent);
    window.exec();
}

} // namespace purgix::ui
