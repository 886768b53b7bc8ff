/*
 * Builds the question dialog's widgets and layout: the warning icon sits to the left of a column
 * holding the instruction, the text and the edit field, and OK and Cancel sit right-aligned below.
 * OK accepts and Cancel rejects, and the typed answer stays in edt_input.
 */
#include "ui/inputtaskdialog.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

namespace purgix::ui {

TInputTaskDialog::TInputTaskDialog(const QString& caption, const QString& instruction,
                                   const QString& text, QWidget* parent)
    : QDialog(parent) {
    setObjectName("InputTaskDialog");
    setWindowTitle(caption);
    setModal(true);

    img_icon = new QLabel(this);
    img_icon->setObjectName("img_icon");
    // The current style's warning icon, drawn at 32 by 32 pixels and pinned to the top so it stays
    // beside the instruction when the text wraps.
    img_icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    img_icon->setAlignment(Qt::AlignTop);

    lbl_instruction = new QLabel(instruction, this);
    lbl_instruction->setObjectName("lbl_instruction");
    QFont bold = lbl_instruction->font();
    bold.setBold(true);
    // Two points larger than the label's own font, e.g. 9 becomes 11.
    bold.setPointSize(bold.pointSize() + 2);
    lbl_instruction->setFont(bold);

    lbl_text = new QLabel(text, this);
    lbl_text->setObjectName("lbl_text");
    lbl_text->setWordWrap(true);

    edt_input = new QLineEdit(this);
    edt_input->setObjectName("edt_input");
    edt_input->setAccessibleName(text);
    // As buddy, the field receives focus through a mnemonic in the text.
    lbl_text->setBuddy(edt_input);

    btn_ok = new QPushButton(tr("OK"), this);
    btn_ok->setObjectName("btn_ok");
    // As the default button, OK is pressed by Enter in the field.
    btn_ok->setDefault(true);
    btn_cancel = new QPushButton(tr("Cancel"), this);
    btn_cancel->setObjectName("btn_cancel");
    connect(btn_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* content = new QVBoxLayout;
    content->addWidget(lbl_instruction);
    content->addWidget(lbl_text);
    content->addWidget(edt_input);
    auto* top = new QHBoxLayout;
    top->addWidget(img_icon);
    top->addLayout(content, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btn_ok);
    buttons->addWidget(btn_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setMinimumWidth(400);
    // Focus starts in the field so the user can type at once.
    edt_input->setFocus();
}

} // namespace purgix::ui
