// The About window.
#pragma once

#include "app/frame.h"

#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>

namespace purgix::ui {

class TfrmInfo_fw : public app::TFormwrightBorderlessForm {
    Q_OBJECT

public:
    // `credit` is rich text shown in the text area.
    explicit TfrmInfo_fw(const QString& credit, QWidget* parent = nullptr);

    // Shows the window modally; returns when it was closed.
    void ShowModal();

    app::TGradientPanel* pn_header;
    QLabel* img_logo;
    QLabel* img_corner;
    QLabel* lbl_header;
    QPushButton* btn_close;
    QLabel* lbl_product;
    QLabel* lbl_version;
    app::TKLGradientLine* line_top;
    app::TKLGradientLine* line_bottom;
    QTextBrowser* html_credit;

protected:
    void closeEvent(QCloseEvent* event) override;

signals:
    void closed();
};

// Creates the About window with `credit`, shows it modally and frees it.
void ShowInfoWindow(const QString& credit, QWidget* parent = nullptr);

} // namespace purgix::ui
