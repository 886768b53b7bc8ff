/*
 * Edits the wipe methods of a TWipeAlgorithms list in place, in a modal dialog: a combo picks a
 * method, a tree lists its runs, and a group box configures the selected run. UpdateAlgoBox fills
 * the combo and calls SetAlgo, which rebuilds the rows; selecting a row reaches SetPattern, which
 * loads the group, and the change handlers write straight into the shown method and pass. Combo
 * items and rows hold raw addresses of objects inside the list, so they are rebuilt after every
 * add or delete. FUpdating silences the handlers while code fills controls, and ShowPatternEditor
 * runs the dialog and hands back the chosen GUID.
 */
#include "ui/frmpatterneditor.h"

#include "app/frame.h"
#include "app/help.h"

#include <QKeyEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace purgix::ui {

namespace {


// The icon of the theme, else a drawn one: a sheet with a plus, or a red cross.
QIcon ButtonIcon(const char* themeName, bool plus) {
    QIcon icon = QIcon::fromTheme(themeName);
    if (!icon.isNull())
        return icon;
    // Without a theme icon a 16 by 16 pixmap is drawn on a transparent ground: a sheet with a
    // green plus for `plus`, else a red cross.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (plus) {
        painter.setPen(QColor(96, 96, 96));
        painter.setBrush(Qt::white);
        painter.drawRect(2, 1, 10, 13);
        painter.setPen(QPen(QColor(46, 140, 30), 2));
        painter.drawLine(11, 6, 11, 14);
        painter.drawLine(7, 10, 15, 10);
    } else {
        painter.setPen(QPen(QColor(190, 30, 30), 2.5));
        painter.drawLine(3, 3, 13, 13);
        painter.drawLine(13, 3, 3, 13);
    }
    return QIcon(pixmap);
}

// Only the hexadecimal digits of `text`, upper case, in their order.
QString HexDigitsOnly(const QString& text) {
    QString digits;
    // Upper-casing first lets lower-case digits through: "0a-ff z" gives "0AFF".
    for (const QChar c : text.toUpper())
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))
            digits.append(c);
    return digits;
}

// The digits as a pattern: a trailing odd digit is no byte and is dropped.
std::string EvenPattern(const QString& digits) {
    // The size is rounded down to even: "ABC" (3) keeps "AB", "AB" stays, and an empty string
    // stays empty.
    return digits.left(digits.size() - digits.size() % 2).toStdString();
}

// The untranslated placeholder name; btn_okClick rejects it as well as its translation, so a new
// method must be renamed before OK.
const QString kNoName = QStringLiteral("(no name)");

} // namespace

TfrmPatternEditorForm::TfrmPatternEditorForm(TWipeAlgorithms& algos, QWidget* parent)
    : QDialog(parent), Falgos(algos) {
    setObjectName("frmPatternEditorForm");
    setWindowTitle(tr("Define own method"));
    setModal(true);
    // Controls are built before the flags and the size, which adjustSize takes from the finished
    // layout.
    BuildControls();
    // A fixed dialog frame, centred on the screen.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    adjustSize();
    // The dialog cannot be resized and is at least 520 pixels wide: a hint of 480 by 400 becomes
    // 520 by 400, one 600 wide keeps 600.
    setFixedSize(sizeHint().expandedTo(QSize(520, 0)));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmPatternEditorForm::BuildControls() {
    // Creates every control, arranges them in nested layouts, fixes the tab order and connects the
    // handlers; no method is shown until UpdateAlgoBox is called.
    Label1 = new QLabel(tr("Define your own methods by linking runs with actions."), this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);

    Label2 = new QLabel(tr("Method:"), this);
    Label2->setObjectName("Label2");
    cbb_name = new QComboBox(this);
    cbb_name->setObjectName("cbb_name");
    // Not editable: a method's name is changed in edt_name, and the combo follows through
    // UpdateAlgoBox.
    cbb_name->setEditable(false);
    cbb_name->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbb_name->setMinimumContentsLength(30);
    Label2->setBuddy(cbb_name);
    btn_newalgo = new QToolButton(this);
    btn_newalgo->setObjectName("btn_newalgo");
    btn_newalgo->setIcon(ButtonIcon("document-new", true));
    btn_newalgo->setAccessibleName(tr("New method"));
    btn_newalgo->setToolTip(tr("New method"));
    btn_deletealgo = new QToolButton(this);
    btn_deletealgo->setObjectName("btn_deletealgo");
    btn_deletealgo->setIcon(ButtonIcon("edit-delete", false));
    btn_deletealgo->setAccessibleName(tr("Delete method"));
    btn_deletealgo->setToolTip(tr("Delete method"));
    // Off until SetAlgo shows a method that is not read-only.
    btn_deletealgo->setEnabled(false);
    for (QToolButton* b : {btn_newalgo, btn_deletealgo}) {
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::StrongFocus);
    }

    lbl1 = new QLabel(tr("Name of Method:"), this);
    lbl1->setObjectName("lbl1");
    edt_name = new QLineEdit(this);
    edt_name->setObjectName("edt_name");
    lbl1->setBuddy(edt_name);
    edt_name->setAccessibleName(lbl1->text());

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName("ListView1");
    ListView1->setAccessibleName(tr("Runs"));
    ListView1->setColumnCount(2);
    ListView1->setHeaderLabels({tr("Run"), tr("Action")});
    ListView1->setColumnWidth(0, 100);
    ListView1->setRootIsDecorated(false);
    // Single selection means ListView1SelectItem sees at most one row.
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setMinimumHeight(150);
    btn_Add = new QPushButton(tr("Add"), this);
    btn_Add->setObjectName("btn_Add");
    btn_Delete = new QPushButton(tr("Delete"), this);
    btn_Delete->setObjectName("btn_Delete");

    GroupBox1 = new QGroupBox(tr("Configure action"), this);
    GroupBox1->setObjectName("GroupBox1");
    rb_fixedpattern = new QRadioButton(tr("Given value (HEX)"), GroupBox1);
    rb_fixedpattern->setObjectName("rb_fixedpattern");
    rb_fixedpattern->setChecked(true);
    edt_fixedvalue = new QLineEdit(QStringLiteral("000102030405060708090A0B0C0D0E0F"), GroupBox1);
    edt_fixedvalue->setObjectName("edt_fixedvalue");
    edt_fixedvalue->setAccessibleName(rb_fixedpattern->text());
    rb_random = new QRadioButton(tr("Random values"), GroupBox1);
    rb_random->setObjectName("rb_random");
    lbl_len = new QLabel(tr("Length:"), GroupBox1);
    lbl_len->setObjectName("lbl_len");
    sp_len = new QSpinBox(GroupBox1);
    sp_len->setObjectName("sp_len");
    // A random pass needs at least one byte and at most the largest block a wipe accepts.
    sp_len->setRange(1, kMaxRandomLen);
    lbl_len->setBuddy(sp_len);
    sp_len->setAccessibleName(lbl_len->text());
    // Inverting needs a previous run, so ListView1SelectItem enables this choice only for rows
    // after the first.
    rb_invert = new QRadioButton(tr("Invert previous run"), GroupBox1);
    rb_invert->setObjectName("rb_invert");

    btn_ok = new QPushButton(tr("&OK"), this);
    btn_ok->setObjectName("btn_ok");
    btn_ok->setDefault(true);
    btn_cancel = new QPushButton(tr("&Cancel"), this);
    btn_cancel->setObjectName("btn_cancel");

    auto* methodRow = new QHBoxLayout;
    methodRow->addWidget(Label2);
    methodRow->addWidget(cbb_name, 1);
    methodRow->addWidget(btn_newalgo);
    methodRow->addWidget(btn_deletealgo);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(lbl1);
    nameRow->addWidget(edt_name, 1);
    auto* passButtons = new QVBoxLayout;
    passButtons->addWidget(btn_Add);
    passButtons->addWidget(btn_Delete);
    passButtons->addStretch();
    auto* passRow = new QHBoxLayout;
    passRow->addWidget(ListView1, 1);
    passRow->addLayout(passButtons);
    auto* group = new QGridLayout(GroupBox1);
    group->addWidget(rb_fixedpattern, 0, 0);
    group->addWidget(edt_fixedvalue, 0, 1, 1, 2);
    group->addWidget(rb_random, 1, 0);
    group->addWidget(lbl_len, 1, 1);
    group->addWidget(sp_len, 1, 2);
    group->addWidget(rb_invert, 2, 0);
    group->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btn_ok);
    buttons->addWidget(btn_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addLayout(methodRow);
    layout->addLayout(nameRow);
    layout->addLayout(passRow, 1);
    layout->addWidget(GroupBox1);
    layout->addLayout(buttons);

    setTabOrder(cbb_name, btn_newalgo);
    setTabOrder(btn_newalgo, btn_deletealgo);
    setTabOrder(btn_deletealgo, edt_name);
    setTabOrder(edt_name, ListView1);
    setTabOrder(ListView1, btn_Add);
    setTabOrder(btn_Add, btn_Delete);
    setTabOrder(btn_Delete, rb_fixedpattern);
    setTabOrder(rb_fixedpattern, edt_fixedvalue);
    setTabOrder(edt_fixedvalue, rb_random);
    setTabOrder(rb_random, sp_len);
    setTabOrder(sp_len, rb_invert);
    setTabOrder(rb_invert, btn_ok);
    setTabOrder(btn_ok, btn_cancel);

    // Each change handler returns early while FUpdating is set, so filling controls from code does
    // not write back into the method.
    connect(cbb_name, &QComboBox::currentIndexChanged, this, &TfrmPatternEditorForm::cbb_nameChange);
    connect(btn_newalgo, &QToolButton::clicked, this, &TfrmPatternEditorForm::btn_newalgoClick);
    connect(btn_deletealgo, &QToolButton::clicked, this, &TfrmPatternEditorForm::btn_deletealgoClick);
    connect(edt_name, &QLineEdit::textChanged, this, &TfrmPatternEditorForm::edt_nameChange);
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this,
            &TfrmPatternEditorForm::ListView1SelectItem);
    connect(btn_Add, &QPushButton::clicked, this, &TfrmPatternEditorForm::btn_AddClick);
    connect(btn_Delete, &QPushButton::clicked, this, &TfrmPatternEditorForm::btn_DeleteClick);
    for (QRadioButton* rb : {rb_fixedpattern, rb_random, rb_invert})
        connect(rb, &QRadioButton::clicked, this, &TfrmPatternEditorForm::rb_Click);
    connect(edt_fixedvalue, &QLineEdit::textChanged, this,
            &TfrmPatternEditorForm::edt_fixedvalueChange);
    connect(sp_len, &QSpinBox::valueChanged, this, &TfrmPatternEditorForm::sp_lenChange);
    connect(btn_ok, &QPushButton::clicked, this, &TfrmPatternEditorForm::btn_okClick);
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Refills the combo with every method, each item carrying the method's address as data, and picks
// the one whose GUID matches case-insensitively: with several matches the last wins, with none the
// first method, and an empty list shows the no-method state. FUpdating keeps clear and addItem
// from reaching cbb_nameChange while the combo is half filled.
void TfrmPatternEditorForm::UpdateAlgoBox(const std::string& selectedguid) {
    const QString wanted = QString::fromStdString(selectedguid);
    TWipeAlgorithm* chosen = nullptr;
    FUpdating = true;
    cbb_name->clear();
    for (std::int32_t i = 0; i < Falgos.Count(); ++i) {
        TWipeAlgorithm& method = Falgos.Items(i);
        cbb_name->addItem(QString::fromStdString(method.Name()),
                          QVariant::fromValue(reinterpret_cast<quintptr>(&method)));
        if (QString::fromStdString(method.GUID()).compare(wanted, Qt::CaseInsensitive) == 0)
            chosen = &method;
    }
    FUpdating = false;
    if (chosen == nullptr && Falgos.Count() > 0)
        chosen = &Falgos.Items(0);
    if (chosen == nullptr)
        ShowNoMethod();
    else
        SetAlgo(chosen);
}

void TfrmPatternEditorForm::ShowNoMethod() {
    // The list has no method left: only a new method can be made, or the editor left.
    FAlgo = nullptr;
    FPattern = nullptr;
    FUpdating = true;
    ListView1->clear();
    edt_name->clear();
    FUpdating = false;
    // All editing is off, and so is OK, which btn_okClick also refuses without a method; only New
    // and Cancel stay usable.
    for (QWidget* w : std::initializer_list<QWidget*>{
             cbb_name, btn_deletealgo, edt_name, ListView1, btn_Add, btn_Delete, rb_fixedpattern,
             rb_random, rb_invert, edt_fixedvalue, sp_len, lbl_len, btn_ok})
        w->setEnabled(false);
    btn_newalgo->setEnabled(true);
    btn_cancel->setEnabled(true);
    GroupBox1->setTitle(tr("Configure action"));
}

// Shows `algo`: selects its combo item by address, sets what may be edited and rebuilds the rows
// of its passes. A read-only method can be looked at but its controls stay off; in an editable one
// Delete needs a pass and Invert waits for a row to be picked.
void TfrmPatternEditorForm::SetAlgo(TWipeAlgorithm* algo) {
    if (algo == nullptr) {
        ShowNoMethod();
        return;
    }
    FAlgo = algo;
    FUpdating = true;
    const int index = cbb_name->findData(QVariant::fromValue(reinterpret_cast<quintptr>(algo)));
    // An address not in the combo gives -1, which leaves the combo with no current item.
    cbb_name->setCurrentIndex(index);
    for (QWidget* w : std::initializer_list<QWidget*>{cbb_name, ListView1, btn_ok})
        w->setEnabled(true);
    if (algo->Readonly()) {
        for (QWidget* w : std::initializer_list<QWidget*>{
                 btn_deletealgo, edt_name, btn_Add, btn_Delete, rb_fixedpattern, rb_random,
                 rb_invert, edt_fixedvalue, sp_len, lbl_len})
            w->setEnabled(false);
        GroupBox1->setTitle(tr("Configure action (read only)"));
    } else {
        for (QWidget* w : std::initializer_list<QWidget*>{btn_deletealgo, btn_Add, edt_name,
                                                          rb_fixedpattern, rb_random})
            w->setEnabled(true);
        btn_Delete->setEnabled(algo->Count() > 0);
        edt_fixedvalue->setEnabled(rb_fixedpattern->isChecked());
        sp_len->setEnabled(rb_random->isChecked());
        lbl_len->setEnabled(rb_random->isChecked());
        rb_invert->setEnabled(false);
        GroupBox1->setTitle(tr("Configure action"));
    }
    // Only a different text is put in, so that typing in the field keeps its cursor.
    const QString name = QString::fromStdString(algo->Name());
    if (edt_name->text() != name)
        edt_name->setText(name);

    // The rows are rebuilt: no pass stays selected from before.
    FPattern = nullptr;
    ListView1->clear();
    for (std::int32_t i = 0; i < algo->Count(); ++i) {
        TWipePattern& pass = algo->Items(i);
        QString action;
        switch (pass.PatternType()) {
        case pt_fixed:
            action = tr("Overwriting with a constant value");
            break;
        case pt_random:
            action = tr("Overwriting with random data");
            break;
        case pt_invert:
            action = tr("Overwriting with the complement of the previous run");
            break;
        }
        // Runs are numbered from 1, and each row keeps its pass's address for SetPattern and
        // SelectPass.
        auto* row = new QTreeWidgetItem(ListView1, {QString::number(i + 1), action});
        row->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&pass)));
    }
    FUpdating = false;
    // With FUpdating cleared, making the first row current raises itemSelectionChanged, so
    // ListView1SelectItem loads that pass; a method without passes shows the defaults of
    // SetPattern(nullptr).
    if (algo->Count() > 0)
        ListView1->setCurrentItem(ListView1->topLevelItem(0));
    else
        SetPattern(nullptr);
}

void TfrmPatternEditorForm::ListView1SelectItem() {
    if (FUpdating || FAlgo == nullptr)
        return;
    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    if (selected.isEmpty())
        return; // a deselection
    QTreeWidgetItem* row = selected.front();
    // Inverting needs a previous run, so the first row (index 0) never offers it, nor does any row
    // of a read-only method.
    rb_invert->setEnabled(ListView1->indexOfTopLevelItem(row) > 0 && !FAlgo->Readonly());
    SetPattern(row);
}

// Loads the group from the pass stored in `Item`; with nullptr no pass is current and the group
// shows Random with a length of 4096.
void TfrmPatternEditorForm::SetPattern(QTreeWidgetItem* Item) {
    // Showing a pass never changes it: the change handlers stay quiet meanwhile.
    FUpdating = true;
    if (Item != nullptr) {
        FPattern = reinterpret_cast<TWipePattern*>(Item->data(0, Qt::UserRole).value<quintptr>());
        switch (FPattern->PatternType()) {
        case pt_fixed:
            rb_fixedpattern->setChecked(true);
            edt_fixedvalue->setText(QString::fromStdString(FPattern->Pattern()));
            edt_fixedvalue->setEnabled(true);
            sp_len->setEnabled(false);
            break;
        case pt_random:
            rb_random->setChecked(true);
            sp_len->setEnabled(true);
            edt_fixedvalue->setEnabled(false);
            sp_len->setValue(FPattern->RandomLen());
            break;
        case pt_invert:
            rb_invert->setChecked(true);
            sp_len->setEnabled(false);
            edt_fixedvalue->setEnabled(false);
            break;
        }
    } else {
        FPattern = nullptr;
        rb_random->setChecked(true);
        sp_len->setValue(4096);
        sp_len->setEnabled(true);
        edt_fixedvalue->setEnabled(false);
    }
    // A read-only method, or none, keeps both value fields off whatever the pass type.
    if (FAlgo == nullptr || FAlgo->Readonly()) {
        edt_fixedvalue->setEnabled(false);
        sp_len->setEnabled(false);
    }
    lbl_len->setEnabled(sp_len->isEnabled());
    FUpdating = false;
}

// Enables the field of the chosen radio; then, when a pass is current in an editable method,
// writes the chosen type into it and rebuilds the rows so the action text follows. A read-only
// method only has its editing controls turned off.
void TfrmPatternEditorForm::rb_Click() {
    if (FUpdating)
        return;
    edt_fixedvalue->setEnabled(rb_fixedpattern->isChecked());
    sp_len->setEnabled(rb_random->isChecked());
    lbl_len->setEnabled(rb_random->isChecked());
    if (FPattern == nullptr || FAlgo == nullptr)
        return;
    if (FAlgo->Readonly()) {
        for (QWidget* w : std::initializer_list<QWidget*>{edt_name, sp_len, edt_fixedvalue,
                                                          lbl_len, btn_Add, btn_Delete})
            w->setEnabled(false);
        return;
    }
    for (QWidget* w : std::initializer_list<QWidget*>{edt_name, btn_Add, btn_Delete})
        w->setEnabled(true);
    TWipePattern* pass = FPattern;
    if (rb_random->isChecked()) {
        pass->SetPatternType(pt_random);
        pass->SetPattern({}); // a random pass draws its block when it is written
        pass->SetRandomLen(sp_len->value());
    } else if (rb_fixedpattern->isChecked()) {
        // An empty field becomes "00" so that a fixed pass has at least one byte; FUpdating keeps
        // edt_fixedvalueChange out of that change.
        if (edt_fixedvalue->text().isEmpty()) {
            FUpdating = true;
            edt_fixedvalue->setText(QStringLiteral("00"));
            FUpdating = false;
        }
        pass->SetPatternType(pt_fixed);
        pass->SetPattern(EvenPattern(edt_fixedvalue->text()));
    } else if (rb_invert->isChecked()) {
        // Invert changes only the type; the pass keeps its earlier pattern and length.
        pass->SetPatternType(pt_invert);
    }
    // SetAlgo selects the first row again, so SelectPass moves the selection back to the edited
    // pass.
    SetAlgo(FAlgo);
    SelectPass(pass);
}

// Makes current the row that holds the address of `pass`; if no row does, the selection stays
// where it was.
void TfrmPatternEditorForm::SelectPass(const TWipePattern* pass) {
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ListView1->topLevelItem(i);
        if (row->data(0, Qt::UserRole).value<quintptr>() == reinterpret_cast<quintptr>(pass)) {
            ListView1->setCurrentItem(row);
            return;
        }
    }
}

void TfrmPatternEditorForm::edt_fixedvalueChange() {
    // Strips the field to its hex digits and stores them in the current pass, dropping an odd last
    // digit there while the field keeps it: typing "ABC" stores "AB".
    if (FUpdating)
        return;
    const QString text = edt_fixedvalue->text();
    const QString digits = HexDigitsOnly(text);
    if (digits != text) {
        // The cursor stays behind the same digits it was behind.
        const int kept = HexDigitsOnly(text.left(edt_fixedvalue->cursorPosition())).size();
        FUpdating = true;
        edt_fixedvalue->setText(digits);
        edt_fixedvalue->setCursorPosition(kept);
        FUpdating = false;
    }
    if (FPattern != nullptr)
        FPattern->SetPattern(EvenPattern(digits));
}

void TfrmPatternEditorForm::sp_lenChange() {
    if (FUpdating)
        return;
    // The spin box range already keeps the length between 1 and kMaxRandomLen.
    if (FPattern != nullptr)
        FPattern->SetRandomLen(sp_len->value());
}

void TfrmPatternEditorForm::edt_nameChange() {
    if (FUpdating || FAlgo == nullptr)
        return;
    // The name goes into the method at each keystroke; UpdateAlgoBox then shows it in the combo
    // and, through SetAlgo, rebuilds the rows, which leaves the first row selected.
    FAlgo->SetName(edt_name->text().toStdString());
    UpdateAlgoBox(FAlgo->GUID());
}

void TfrmPatternEditorForm::cbb_nameChange(int index) {
    // Index -1 comes when the combo is emptied and is ignored.
    if (FUpdating || index < 0)
        return;
    SetAlgo(reinterpret_cast<TWipeAlgorithm*>(cbb_name->itemData(index).value<quintptr>()));
}

void TfrmPatternEditorForm::btn_AddClick() {
    if (FAlgo == nullptr || FAlgo->Readonly())
        return;
    // The pass is appended after the last run; its start values are replaced at once by rb_Click,
    // so with Random and a length of 4096 in the group it becomes a 4096-byte random pass.
    TWipePattern& pass = FAlgo->Add();
    pass.SetPatternType(pt_fixed);
    pass.SetPattern({});
    pass.SetRandomLen(0);
    FPattern = &pass;
    // The new pass takes the settings the group shows; that rebuilds the rows and selects it.
    rb_Click();
}

void TfrmPatternEditorForm::btn_DeleteClick() {
    if (FAlgo == nullptr || FPattern == nullptr || FAlgo->Readonly())
        return;
    // The current pass is found by address; FPattern is cleared before Delete, so it does not
    // point at a removed pass.
    for (std::int32_t i = 0; i < FAlgo->Count(); ++i) {
        if (&FAlgo->Items(i) == FPattern) {
            FPattern = nullptr;
            FAlgo->Delete(i);
            break;
        }
    }
    // Rebuilding the rows drops the deleted run and renumbers the rest.
    SetAlgo(FAlgo);
}

void TfrmPatternEditorForm::btn_newalgoClick() {
    // A new method is editable and carries the translated placeholder name, which OK refuses; its
    // name is selected so that typing replaces it.
    TWipeAlgorithm& method = Falgos.Add();
    method.SetName(tr("(no name)").toStdString());
    method.SetReadonly(false);
    // UpdateAlgoBox finds the new method by its GUID and shows it.
    UpdateAlgoBox(method.GUID());
    edt_name->selectAll();
    edt_name->setFocus();
}

void TfrmPatternEditorForm::btn_deletealgoClick() {
    // Only an editable method can be deleted, and only after Yes.
    if (FAlgo == nullptr || FAlgo->Readonly())
        return;
    const platform::TNoticeAnswer answer = app::MessageBox(
        this, {platform::TNoticeKind::Warning, tr("Confirm delete"),
               tr("Möchten Sie das Verfahren \"%1\" wirklich löschen?")
                   .arg(QString::fromStdString(FAlgo->Name())),
               platform::TNoticeButtons::YesNo});
    if (answer != platform::TNoticeAnswer::Yes)
        return;
    // FPattern and FAlgo are cleared before the method goes, so neither keeps its address.
    FPattern = nullptr;
    for (std::int32_t i = 0; i < Falgos.Count(); ++i) {
        if (&Falgos.Items(i) == FAlgo) {
            FAlgo = nullptr;
            Falgos.Delete(i);
            break;
        }
    }
    // The first remaining method is shown; with none left an empty GUID matches nothing and
    // UpdateAlgoBox shows the no-method state.
    if (Falgos.Count() > 0) {
        TWipeAlgorithm* first = &Falgos.Items(0);
        SetAlgo(first);
        UpdateAlgoBox(first->GUID());
    } else {
        UpdateAlgoBox({});
    }
}

void TfrmPatternEditorForm::btn_okClick() {
    // OK closes the dialog only for a method with a real name and at least one run; otherwise a
    // warning appears and the dialog stays open.
    if (FAlgo == nullptr)
        return;
    const QString name = QString::fromStdString(FAlgo->Name());
    if (name == kNoName || name == tr("(no name)")) {
        app::MessageBox(this, {platform::TNoticeKind::Warning, app::ProgramTitle(),
                               tr("Please enter a name for your method."),
                               platform::TNoticeButtons::Ok});
        return;
    }
    if (FAlgo->Count() == 0) {
        app::MessageBox(this, {platform::TNoticeKind::Warning, app::ProgramTitle(),
                               tr("Please define at least one run."), platform::TNoticeButtons::Ok});
        return;
    }
    accept();
}

int ShowPatternEditor(TWipeAlgorithms& algos, std::string& guid, QWidget* parent) {
    // An empty `guid` starts on DoD; the dialog opens on the method of `guid`, or the first
    // method, and `guid` changes only when OK closes it with a method shown. The dialog result is
    // returned either way.
    TfrmPatternEditorForm form(algos, parent);
    if (guid.empty())
        guid = std::string(GUID_DOD);
    form.UpdateAlgoBox(guid);
    const int result = form.exec();
    if (result == QDialog::Accepted && form.Algo() != nullptr)
        guid = form.Algo()->GUID();
    return result;
}

void TfrmPatternEditorForm::keyPressEvent(QKeyEvent* event) {
    // F1 without modifiers opens the online help under the dialog's object name; every other key,
    // Escape included, goes to QDialog.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        app::OpenOnlineHelp(objectName(), {}, app::ApplicationHelpFile(), 100);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace purgix::ui
