// The method editor: a modal dialog in which the user creates, renames, changes and deletes
// wipe methods. It works directly on the main window's method list; built-in (read-only)
// methods are shown but cannot be changed.
#pragma once

#include "wipe/patternclass.h"

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include <string>

namespace purgix::ui {

class TfrmPatternEditorForm : public QDialog {
    Q_OBJECT

public:
    // Works on `algos`, which the form does not own and which must outlive it.
    explicit TfrmPatternEditorForm(TWipeAlgorithms& algos, QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Label2;
    QComboBox* cbb_name;
    QToolButton* btn_newalgo;
    QToolButton* btn_deletealgo;
    QLabel* lbl1;
    QLineEdit* edt_name;
    QTreeWidget* ListView1;
    QPushButton* btn_Add;
    QPushButton* btn_Delete;
    QGroupBox* GroupBox1;
    QRadioButton* rb_fixedpattern;
    QLineEdit* edt_fixedvalue;
    QRadioButton* rb_random;
    QLabel* lbl_len;
    QSpinBox* sp_len;
    QRadioButton* rb_invert;
    QPushButton* btn_ok;
    QPushButton* btn_cancel;

    // The method shown (null only when the list has no method left) and the pass selected.
    TWipeAlgorithm* Algo() const noexcept { return FAlgo; }
    TWipePattern* Pattern() const noexcept { return FPattern; }

    // Fills the method box and shows the method whose GUID equals `selectedguid` without regard
    // to case (the last of several), else the first one.
    void UpdateAlgoBox(const std::string& selectedguid);
    void SetAlgo(TWipeAlgorithm* algo);
    void SetPattern(QTreeWidgetItem* Item);

    void rb_Click();
    void btn_AddClick();
    void btn_DeleteClick();
    void btn_newalgoClick();
    void btn_deletealgoClick();
    void btn_okClick();

protected:
    // F1: help for the editor.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    void ListView1SelectItem();
    void edt_fixedvalueChange();
    void sp_lenChange();
    void edt_nameChange();
    void cbb_nameChange(int index);
    void SelectPass(const TWipePattern* pass);
    void ShowNoMethod();

    TWipeAlgorithms& Falgos;
    TWipeAlgorithm* FAlgo = nullptr;
    TWipePattern* FPattern = nullptr;
    // Set while the form itself fills its controls: their change handlers then stay quiet.
    bool FUpdating = false;
};

// Runs the method editor modally on `algos`, showing the method of `guid` (the DoD method when
// empty). On OK `guid` becomes the GUID of the method shown then. Returns QDialog::Accepted or
// QDialog::Rejected.
int ShowPatternEditor(TWipeAlgorithms& algos, std::string& guid, QWidget* parent = nullptr);

} // namespace purgix::ui
