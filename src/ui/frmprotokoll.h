// The log viewer: shows an HTML text (the error log of a run) and saves it to a file.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPushButton>
#include <QString>
#include <QTextBrowser>

namespace purgix::ui {

class Tfmprotokoll : public QDialog {
    Q_OBJECT

public:
    // `html` is the text shown and the text that "Save" writes.
    explicit Tfmprotokoll(const QString& html, QWidget* parent = nullptr);

    QTextBrowser* EmbeddedWB1;
    QFrame* pn_navigation;
    QPushButton* btn_wizdeletefiles_next;   // "Save"
    QPushButton* btn_wizdeletefiles_cancel; // "Close"

    // Writes the document as it was given (UTF-8); false with `error` set when it cannot.
    bool SaveTo(const QString& fileName, QString& error) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void btn_wizdeletefiles_nextClick();

    QString FHtml;
};

// Shows `html` in a modal log viewer, freed when it closes.
void ShowReport(const QString& html, QWidget* parent = nullptr);

} // namespace purgix::ui
