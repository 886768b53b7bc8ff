// The method editor on a method list in memory: read-only built-in methods, new methods and
// their passes, the hex field, the two checks of OK, deleting methods down to none.
#include "qt_print.h"
#include "ui/frmpatterneditor.h"
#include "wizard_support.h"

#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace purgix::ui {
namespace {

using test::BoxRecorder;

// Each test gets its own method list, loaded from the method file, and a BoxRecorder. SetUp
// asserts that the load succeeded, so a failed load ends the test before any form is built on an
// empty list.
class MethodEditor : public testing::Test {
protected:
    // Collects every message box the form raises, with its text, caption, kind and buttons. Its
    // answers list decides what a Yes/No question returns.
    BoxRecorder boxes_;
    // The list the forms are built on. The tests compare f.Algo() and f.Pattern() with addresses
    // inside it, so the form shows entries of this very list.
    TWipeAlgorithms algos_;

    // ASSERT inside SetUp aborts the test body as well, not only SetUp.
    void SetUp() override { ASSERT_TRUE(algos_.LoadFromXML(MethodFilePath())); }

    // The controls that change a method; all of them are off for a read-only method.
    static std::vector<QWidget*> EditingControls(TfrmPatternEditorForm& f) {
        // Ten controls. The read-only test and the no-method test expect each one disabled, and
        // the objectName in the failure message names any control that is not.
        return {f.btn_deletealgo, f.edt_name,  f.btn_Add,        f.btn_Delete, f.rb_fixedpattern,
                f.rb_random,      f.rb_invert, f.edt_fixedvalue, f.sp_len,     f.lbl_len};
    }

    // One string per pass row: column 0 (the number) and column 1 (the description) joined by a
    // space, for example "1 Overwriting with random data". Expected rows are compared as a whole
    // QStringList, so the order and count of rows matter.
    static QStringList Rows(TfrmPatternEditorForm& f) {
        QStringList rows;
        for (int i = 0; i < f.ListView1->topLevelItemCount(); ++i)
            rows << f.ListView1->topLevelItem(i)->text(0) + " " +
                        f.ListView1->topLevelItem(i)->text(1);
        return rows;
    }
};

TEST_F(MethodEditor, OpenedWithoutAGuidShowsTheDodMethodReadOnly) {
    std::string guid;
    int result = -1;
    // WithModal runs the first lambda, which blocks inside the modal ShowPatternEditor, and runs
    // the second lambda on the open form. The click on Cancel ends the modal loop, and only then
    // is result assigned.
    test::WithModal<TfrmPatternEditorForm>(
        [&] { result = ShowPatternEditor(algos_, guid); },
        [&](TfrmPatternEditorForm& f) {
            EXPECT_EQ(f.windowTitle(), "Define own method");
            EXPECT_EQ(f.Algo(), algos_.GetAlgorithmFromGUID(GUID_DOD));
            EXPECT_EQ(f.cbb_name->currentText(), "DoD 5220.22-M E (3 Passes)");
            // The name box holds one entry for each method in the list, loaded ones included.
            EXPECT_EQ(f.cbb_name->count(), algos_.Count());
            EXPECT_EQ(f.edt_name->text(), "DoD 5220.22-M E (3 Passes)");
            for (QWidget* w : EditingControls(f))
                EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
            EXPECT_EQ(f.GroupBox1->title(), "Configure action (read only)");
            EXPECT_TRUE(f.btn_newalgo->isEnabled());
            EXPECT_TRUE(f.btn_ok->isEnabled());
            EXPECT_EQ(Rows(f), (QStringList{"1 Overwriting with a constant value",
                                            "2 Overwriting with a constant value",
                                            "3 Overwriting with random data"}));
            // The passes can be looked at; showing one changes nothing.
            f.ListView1->setCurrentItem(f.ListView1->topLevelItem(1));
            EXPECT_TRUE(f.rb_fixedpattern->isChecked());
            EXPECT_EQ(f.edt_fixedvalue->text(), "FF");
            EXPECT_FALSE(f.edt_fixedvalue->isEnabled());
            f.ListView1->setCurrentItem(f.ListView1->topLevelItem(2));
            EXPECT_TRUE(f.rb_random->isChecked());
            EXPECT_EQ(f.sp_len->value(), 65536);
            EXPECT_FALSE(f.sp_len->isEnabled());
            QTest::mouseClick(f.btn_cancel, Qt::LeftButton);
        });
    // Even after Cancel the guid reference holds the GUID of the method that was shown, here the
    // fallback DoD.
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(guid, GUID_DOD);
    // Pass 2 still holds "FF", so browsing a read-only method left it unchanged.
    EXPECT_EQ(algos_.GetAlgorithmFromGUID(GUID_DOD)->Items(1).Pattern(), "FF");
}

TEST_F(MethodEditor, NewMethodStartsWithRandomDataOf4096Bytes) {
    TfrmPatternEditorForm f(algos_);
    // Starting from DoD places the new method after all loaded ones, so before, the old count, is
    // also the new method's index.
    f.UpdateAlgoBox(std::string(GUID_DOD));
    f.show();
    const int before = algos_.Count();
    QTest::mouseClick(f.btn_newalgo, Qt::LeftButton);
    ASSERT_EQ(algos_.Count(), before + 1);
    TWipeAlgorithm& mine = algos_.Items(before);
    EXPECT_EQ(f.Algo(), &mine);
    EXPECT_EQ(mine.Name(), "(no name)");
    EXPECT_FALSE(mine.Readonly());
    EXPECT_EQ(f.edt_name->text(), "(no name)");
    // The whole default name is selected, so the first keystroke replaces it.
    EXPECT_EQ(f.edt_name->selectedText(), "(no name)");
    EXPECT_EQ(f.cbb_name->currentText(), "(no name)");
    // The new method has no passes yet, but the pass controls already show the settings a new pass
    // takes: random data with length 4096.
    EXPECT_EQ(f.ListView1->topLevelItemCount(), 0);
    EXPECT_TRUE(f.rb_random->isChecked());
    EXPECT_EQ(f.sp_len->value(), 4096);
    EXPECT_TRUE(f.sp_len->isEnabled());
    EXPECT_FALSE(f.edt_fixedvalue->isEnabled());
    EXPECT_FALSE(f.rb_invert->isEnabled());
    EXPECT_FALSE(f.btn_Delete->isEnabled());
    EXPECT_TRUE(f.btn_deletealgo->isEnabled());
    EXPECT_EQ(f.GroupBox1->title(), "Configure action");

    // Add appends a pass built from the settings shown and makes it the current one.
    QTest::mouseClick(f.btn_Add, Qt::LeftButton);
    ASSERT_EQ(mine.Count(), 1);
    EXPECT_EQ(mine.Items(0).PatternType(), pt_random);
    EXPECT_EQ(mine.Items(0).RandomLen(), 4096);
    EXPECT_EQ(Rows(f), QStringList{"1 Overwriting with random data"});
    EXPECT_EQ(f.Pattern(), &mine.Items(0));
    EXPECT_TRUE(f.btn_Delete->isEnabled());
    // The complement can never be chosen for the first pass.
    EXPECT_FALSE(f.rb_invert->isEnabled());

    // A second pass takes the shown settings; as the second it may be the complement.
    QTest::mouseClick(f.btn_Add, Qt::LeftButton);
    ASSERT_EQ(mine.Count(), 2);
    // Each added pass becomes the current row, which is why the complement is offered now.
    EXPECT_EQ(f.ListView1->currentItem(), f.ListView1->topLevelItem(1));
    EXPECT_TRUE(f.rb_invert->isEnabled());
    QTest::mouseClick(f.rb_invert, Qt::LeftButton);
    EXPECT_EQ(mine.Items(1).PatternType(), pt_invert);
    EXPECT_EQ(Rows(f), (QStringList{"1 Overwriting with random data",
                                    "2 Overwriting with the complement of the previous run"}));
    EXPECT_EQ(f.Pattern(), &mine.Items(1));
    // The length only applies to random passes, so it is off while the complement pass is shown.
    EXPECT_FALSE(f.sp_len->isEnabled());

    // The length field edits the selected random pass and refuses a length below 1.
    f.ListView1->setCurrentItem(f.ListView1->topLevelItem(0));
    EXPECT_FALSE(f.rb_invert->isEnabled());
    // The spin box writes into the selected pass as soon as its value changes. No separate apply
    // step exists.
    f.sp_len->setValue(512);
    EXPECT_EQ(mine.Items(0).RandomLen(), 512);
    // The spin box minimum of 1 turns 0 into 1, and the stored length follows the clamped value,
    // not the one asked for.
    f.sp_len->setValue(0);
    EXPECT_EQ(f.sp_len->value(), 1);
    EXPECT_EQ(mine.Items(0).RandomLen(), 1);
    EXPECT_EQ(f.sp_len->maximum(), kMaxRandomLen);

    // Deleting the first pass leaves the complement first; the editor accepts that.
    QTest::mouseClick(f.btn_Delete, Qt::LeftButton);
    ASSERT_EQ(mine.Count(), 1);
    EXPECT_EQ(mine.Items(0).PatternType(), pt_invert);
    // After the deletion the current pass moves to the one that remains, now at index 0.
    EXPECT_EQ(f.Pattern(), &mine.Items(0));
    EXPECT_TRUE(f.rb_invert->isChecked());
}

TEST_F(MethodEditor, HexFieldKeepsUpperCaseHexDigitsAndStoresWholeBytes) {
    TfrmPatternEditorForm f(algos_);
    // An empty GUID is enough here, because a new method is created and shown right after.
    f.UpdateAlgoBox({});
    f.show();
    QTest::mouseClick(f.btn_newalgo, Qt::LeftButton);
    QTest::mouseClick(f.btn_Add, Qt::LeftButton);
    // A reference to the single pass of the new method. Every case below edits this same pass.
    TWipePattern& pass = f.Algo()->Items(0);
    QTest::mouseClick(f.rb_fixedpattern, Qt::LeftButton);
    EXPECT_EQ(pass.PatternType(), pt_fixed);
    EXPECT_TRUE(f.edt_fixedvalue->isEnabled());
    EXPECT_FALSE(f.sp_len->isEnabled());
    // Switching to a constant value stores whatever the hex field already held, here 32 hex
    // digits, that is 16 bytes.
    EXPECT_EQ(pass.Pattern(), "000102030405060708090A0B0C0D0E0F"); // what the field showed

    // typed is the keys sent, field is what the field keeps, stored is the pattern the pass ends
    // up with.
    struct Case {
        QString typed;
        QString field;
        std::string stored;
    };
    // Traced cases. In "0x1g2" the x and g are dropped, leaving "012", and only whole bytes are
    // stored, so "01". "deadBEEF" becomes upper case with 8 digits, all stored. A lone "7" is half
    // a byte, so nothing is stored. "zz" leaves nothing at all.
    for (const Case& c : std::vector<Case>{{"0x1g2", "012", "01"},
                                           {"deadBEEF", "DEADBEEF", "DEADBEEF"},
                                           {"7", "7", ""},
                                           {"zz", "", ""}}) {
        SCOPED_TRACE(c.typed.toStdString());
        // Clearing first means each case starts from an empty field rather than adding to the last
        // one.
        f.edt_fixedvalue->clear();
        QTest::keyClicks(f.edt_fixedvalue, c.typed);
        EXPECT_EQ(f.edt_fixedvalue->text(), c.field);
        EXPECT_EQ(pass.Pattern(), c.stored);
        // Even input that leaves nothing stored keeps the pass a constant-value pass.
        EXPECT_EQ(pass.PatternType(), pt_fixed);
    }
    // Choosing the constant value with an empty field puts in "00".
    QTest::mouseClick(f.rb_random, Qt::LeftButton);
    EXPECT_EQ(pass.PatternType(), pt_random);
    // The field is cleared while the pass is random, so the switch back finds an empty field.
    f.edt_fixedvalue->clear();
    QTest::mouseClick(f.rb_fixedpattern, Qt::LeftButton);
    EXPECT_EQ(f.edt_fixedvalue->text(), "00");
    EXPECT_EQ(pass.Pattern(), "00");
}

TEST_F(MethodEditor, OkChecksTheNameAndThePasses) {
    TfrmPatternEditorForm f(algos_);
    f.UpdateAlgoBox({});
    f.show();
    QTest::mouseClick(f.btn_newalgo, Qt::LeftButton);

    // The name is still the default "(no name)", which OK counts as missing. It shows a warning
    // with an OK button and the form stays open.
    QTest::mouseClick(f.btn_ok, Qt::LeftButton);
    EXPECT_TRUE(f.isVisible());
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, "Please enter a name for your method.");
    EXPECT_EQ(boxes_.boxes[0].kind, platform::TNoticeKind::Warning);
    EXPECT_EQ(boxes_.boxes[0].buttons, platform::TNoticeButtons::Ok);

    // Each keystroke renames the method at once, and its entry in the name box changes with it.
    f.edt_name->selectAll();
    QTest::keyClicks(f.edt_name, "Mine");
    EXPECT_EQ(f.Algo()->Name(), "Mine");
    EXPECT_EQ(f.cbb_name->currentText(), "Mine");
    QTest::mouseClick(f.btn_ok, Qt::LeftButton);
    EXPECT_TRUE(f.isVisible());
    ASSERT_EQ(boxes_.boxes.size(), 2u);
    EXPECT_EQ(boxes_.boxes[1].text, "Please define at least one run.");

    // With a name and one pass, OK closes the form with Accepted and raises no further box.
    QTest::mouseClick(f.btn_Add, Qt::LeftButton);
    QTest::mouseClick(f.btn_ok, Qt::LeftButton);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(boxes_.boxes.size(), 2u);
}

TEST_F(MethodEditor, DeletingMethodsDownToNone) {
    // A list built in code instead of the fixture's file: two editable methods, each with one
    // random pass.
    TWipeAlgorithms algos;
    for (const char* name : {"First", "Second"}) {
        TWipeAlgorithm& m = algos.Add();
        m.SetName(name);
        m.Add().SetPatternType(pt_random);
    }
    TfrmPatternEditorForm f(algos);
    // Opening on the second method's GUID shows it first, so the delete is aimed at "Second".
    f.UpdateAlgoBox(algos.Items(1).GUID());
    f.show();
    EXPECT_EQ(f.cbb_name->currentText(), "Second");

    // No keeps the method.
    boxes_.answers = {platform::TNoticeAnswer::No};
    // The question is a Yes/No warning captioned "Confirm delete" that quotes the method's name.
    // The No answer leaves both methods in place.
    QTest::mouseClick(f.btn_deletealgo, Qt::LeftButton);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].caption, "Confirm delete");
    EXPECT_EQ(boxes_.boxes[0].kind, platform::TNoticeKind::Warning);
    EXPECT_EQ(boxes_.boxes[0].buttons, platform::TNoticeButtons::YesNo);
    EXPECT_EQ(boxes_.boxes[0].text,
              QString::fromUtf8("Möchten Sie das Verfahren \"Second\" wirklich löschen?"));
    EXPECT_EQ(algos.Count(), 2);

    // Yes removes it and shows the first method.
    boxes_.answers = {platform::TNoticeAnswer::Yes};
    QTest::mouseClick(f.btn_deletealgo, Qt::LeftButton);
    // After Yes the form moves to the first remaining method and the name box shrinks to one
    // entry.
    ASSERT_EQ(algos.Count(), 1);
    EXPECT_EQ(f.Algo(), &algos.Items(0));
    EXPECT_EQ(f.cbb_name->count(), 1);
    EXPECT_EQ(f.edt_name->text(), "First");

    // The last one: only a new method or leaving remain.
    boxes_.answers = {platform::TNoticeAnswer::Yes};
    QTest::mouseClick(f.btn_deletealgo, Qt::LeftButton);
    // With the last method gone, no method or pass is current, and the box and the rows are empty.
    // Every control except New and Cancel is disabled, OK included.
    EXPECT_EQ(algos.Count(), 0);
    EXPECT_EQ(f.Algo(), nullptr);
    EXPECT_EQ(f.Pattern(), nullptr);
    EXPECT_EQ(f.cbb_name->count(), 0);
    EXPECT_EQ(f.ListView1->topLevelItemCount(), 0);
    for (QWidget* w : EditingControls(f))
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(f.cbb_name->isEnabled());
    EXPECT_FALSE(f.btn_ok->isEnabled());
    EXPECT_TRUE(f.btn_newalgo->isEnabled());
    EXPECT_TRUE(f.btn_cancel->isEnabled());

    // A new method turns OK, Add and the name box back on.
    QTest::mouseClick(f.btn_newalgo, Qt::LeftButton);
    ASSERT_EQ(algos.Count(), 1);
    EXPECT_TRUE(f.btn_ok->isEnabled());
    EXPECT_TRUE(f.btn_Add->isEnabled());
    EXPECT_TRUE(f.cbb_name->isEnabled());
}

TEST_F(MethodEditor, ChoosingAMethodInTheBoxShowsIt) {
    TfrmPatternEditorForm f(algos_);
    f.UpdateAlgoBox("{e2dece20-5101-49db-bd6e-7ab9bbcb2e35}"); // without regard to case
    f.show();
    EXPECT_EQ(f.cbb_name->currentText(), "Bruce Schneier (7 Passes)");
    // Bruce Schneier is shown with seven rows, one per pass.
    EXPECT_EQ(f.ListView1->topLevelItemCount(), 7);
    // Choosing another entry in the box shows that method and makes its first pass current, whose
    // constant value "00" appears in the hex field.
    f.cbb_name->setCurrentIndex(f.cbb_name->findText("VSITR (7 Passes)"));
    EXPECT_EQ(f.Algo(), algos_.GetAlgorithmFromGUID(GUID_VSITR));
    EXPECT_EQ(f.Pattern(), &f.Algo()->Items(0)); // the first pass is selected
    EXPECT_EQ(f.edt_fixedvalue->text(), "00");
    // An unknown GUID shows the first method.
    f.UpdateAlgoBox("{nothing}");
    // The fallback for an unknown GUID is the list's first entry.
    EXPECT_EQ(f.Algo(), &algos_.Items(0));
}

} // namespace
} // namespace purgix::ui
