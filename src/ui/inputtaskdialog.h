// A modal question that asks the user to type an answer: a caption, a bold instruction, a text,
// an icon, one edit field, OK and Cancel.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

namespace purgix::ui {

class TInputTaskDialog : public QDialog {
    Q_OBJECT

public:
    TInputTaskDialog(const QString& caption, const QString& instruction, const QString& text,
                     QWidget* parent = nullptr);

    QLabel* img_icon;
    QLabel* lbl_instruction;
    QLabel* lbl_text;
    QLineEdit* edt_input; // starts empty; named by the text for screen readers
    QPushButton* btn_ok;
    QPushButton* btn_cancel;
};

} // namespace purgix::ui
