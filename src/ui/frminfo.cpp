/*
 * Builds a fixed-size borderless About dialog and shows it modally. The constructor lays out every
 * child at absolute positions: a gradient header holding the logo, the title and a close button
 * (the header, logo and title also drag the window), then the product title, the version, and the
 * credit rich text between two gradient lines, with a corner picture. The window is centred on the
 * primary screen. ShowModal runs a local event loop until closeEvent emits closed. ShowInfoWindow
 * keeps the window on its own stack, so the window is freed once that loop ends.
 */
#include "app/frame.h"
#include "ui/frminfo.h"

#include "platform/product.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>

namespace purgix::ui {

TfrmInfo_fw::TfrmInfo_fw(const QString& credit, QWidget* parent)
    : app::TFormwrightBorderlessForm(parent, Qt::Dialog) {
    setObjectName("frmInfo_fw");
    setWindowTitle(tr("Information"));
    resize(574, 456);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    pn_header = new app::TGradientPanel(this);
    pn_header->setObjectName("pn_header");
    pn_header->setGeometry(0, 0, 574, 60);
    app::ApplyColorScheme(pn_header);
    app::MakeDragHandle(pn_header, this);

    img_logo = new QLabel(pn_header);
    img_logo->setObjectName("img_logo");
    app::LoadHeaderImage(img_logo);
    app::MakeDragHandle(img_logo, this);

    lbl_header = new QLabel(tr("About this Product"), pn_header);
    lbl_header->setObjectName("lbl_header");
    QFont headerFont = lbl_header->font();
    headerFont.setPointSize(12);
    headerFont.setBold(true);
    lbl_header->setFont(headerFont);
    QPalette headerText = lbl_header->palette();
    headerText.setColor(QPalette::WindowText, Qt::white);
    lbl_header->setPalette(headerText);
    // Without a logo picture the title starts at 28, the same left margin as the body labels.
    // Otherwise it starts 16 pixels right of the logo, so a logo at x 10 that is 100 wide puts the
    // title at 126.
    lbl_header->setGeometry(img_logo->pixmap().isNull() ? 28 : img_logo->x() + img_logo->width() + 16,
                            0, 380, 60);
    app::MakeDragHandle(lbl_header, this);

    // The button face is only a glyph, so the accessible name and tooltip below give it a readable
    // name.
    btn_close = new QPushButton(QString::fromUtf8("\u2715"), pn_header);
    btn_close->setObjectName("btn_close");
    btn_close->setAccessibleName(tr("Close"));
    btn_close->setToolTip(tr("Close"));
    btn_close->setFlat(true);
    btn_close->setCursor(Qt::PointingHandCursor);
    btn_close->setPalette(headerText);
    // 574 - 40 = 534, so the 32-wide button ends at 566 and leaves 8 pixels to the right edge.
    btn_close->setGeometry(574 - 40, 8, 32, 28);
    // close() goes through closeEvent, which emits closed and ends the loop in ShowModal.
    connect(btn_close, &QPushButton::clicked, this, &QWidget::close);

    img_corner = new QLabel(this);
    img_corner->setObjectName("img_corner");
    app::LoadCornerImage(img_corner);
    // At 454, 336 the 120 by 120 picture ends exactly at the 574 by 456 corner.
    img_corner->setGeometry(574 - 120, 456 - 120, 120, 120);

    lbl_product = new QLabel(app::ProgramTitle(), this);
    lbl_product->setObjectName("lbl_product");
    QFont productFont = lbl_product->font();
    productFont.setPointSize(14);
    productFont.setBold(true);
    lbl_product->setFont(productFont);
    lbl_product->setGeometry(28, 80, 500, 30);

    // The translated text keeps a literal %s, which is replaced here by plain text substitution.
    lbl_version = new QLabel(tr("Version %s").replace("%s", app::ProgramVersion()), this);
    lbl_version->setObjectName("lbl_version");
    lbl_version->setGeometry(28, 112, 500, 22);

    line_top = new app::TKLGradientLine(this);
    line_top->setObjectName("line_top");
    line_top->setGeometry(28, 148, 518, 1);

    html_credit = new QTextBrowser(this);
    html_credit->setObjectName("html_credit");
    html_credit->setAccessibleName(tr("Credits"));
    html_credit->setFrameShape(QFrame::NoFrame);
    // Links in the credit text open outside the program instead of replacing the shown text.
    html_credit->setOpenExternalLinks(true);
    html_credit->setHtml(credit);
    // The text area spans y 160 to 380, between the lines at 148 and 392.
    html_credit->setGeometry(28, 160, 518, 220);

    line_bottom = new app::TKLGradientLine(this);
    line_bottom->setObjectName("line_bottom");
    line_bottom->setGeometry(28, 392, 518, 1);

    setTabOrder(btn_close, html_credit);
    LockFormSizing();
    // Without a primary screen the window keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmInfo_fw::ShowModal() {
    // Modality is set before show() so that the other windows are blocked while the window is
    // open.
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    // The connection is made before show(), so a close can never happen before the loop is
    // listening.
    connect(this, &TfrmInfo_fw::closed, &loop, &QEventLoop::quit);
    show();
    loop.exec();
}

void TfrmInfo_fw::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Only an accepted close ends the modal loop. An ignored close leaves the window open and
    // ShowModal still waiting.
    if (event->isAccepted())
        emit closed();
}

void ShowInfoWindow(const QString& credit, QWidget* parent) {
    // The window lives on this stack, and ShowModal blocks until it closes, so it is destroyed
    // right after it closes.
    TfrmInfo_fw window(credit, parent);
    window.ShowModal();
}

} // namespace purgix::ui
