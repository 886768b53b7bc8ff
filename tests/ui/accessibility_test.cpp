// Every control of the main window, its wizard pages and dialogs, the method editor and the
// About window can be found and used without eyes: each interactive control has an accessible
// name, and Tab walks the controls top to bottom.
#include "app/frame.h"
#include "app/updatecheck.h"
#include "qt_print.h"
#include "ui/frminfo.h"
#include "ui/frmmain.h"
#include "ui/frmpatterneditor.h"
#include "ui/frmprotokoll.h"
#include "ui/inputtaskdialog.h"
#include "wizard_support.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace purgix::ui {
namespace {

bool Interactive(const QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) != 0 || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w);
}

// The viewport and scroll bars of a list or text area, and the text field of a spin box, are
// parts of that control: the control itself carries the name and takes the focus.
// The same holds for everything inside a drop-down list, its pop-up list included.
bool PartOfAControl(const QWidget* w) {
    if (qobject_cast<QAbstractScrollArea*>(w->parentWidget()) != nullptr)
        return true;
    for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget())
        if (qobject_cast<const QAbstractSpinBox*>(p) != nullptr ||
            qobject_cast<const QComboBox*>(p) != nullptr)
            return true;
    return false;
}

// The interactive controls below `root` that have no accessible name, as "objectName (class)".
std::vector<std::string> Unnamed(QWidget* root) {
    std::vector<std::string> unnamed;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (PartOfAControl(w))
            continue;
        if (!Interactive(w))
            continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        const QString name =
            accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
        if (name.trimmed().isEmpty())
            unnamed.push_back(w->objectName().toStdString() + " (" + w->metaObject()->className() +
                              ")");
    }
    return unnamed;
}

QString AccessibleName(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
}

// The controls that Tab reaches from the first one, in order (visible and enabled ones only).
std::vector<QWidget*> TabChain(QWidget* window) {
    std::vector<QWidget*> chain;
    QWidget* w = window;
    for (int guard = 0; guard < 500; ++guard) {
        w = w->nextInFocusChain();
        if (w == window)
            break;
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) != 0 &&
            !PartOfAControl(w))
            chain.push_back(w);
    }
    return chain;
}

// Top to bottom, and left to right within a row.
void ExpectTopToBottom(QWidget* window, const std::vector<QWidget*>& chain) {
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const QRect a(chain[i - 1]->mapTo(window, QPoint(0, 0)), chain[i - 1]->size());
        const QRect b(chain[i]->mapTo(window, QPoint(0, 0)), chain[i]->size());
        const bool sameRow = b.top() < a.bottom() && a.top() < b.bottom();
        EXPECT_TRUE(sameRow ? b.left() > a.left() : b.top() >= a.bottom())
            << chain[i - 1]->objectName().toStdString() << " before "
            << chain[i]->objectName().toStdString();
    }
}

TEST(Accessibility, EveryControlOfTheMainWindowHasANameOnEveryPage) {
    app::ScopedMessageBoxHandler answer(
        [](const app::TMessageBoxRequest&) { return platform::TNoticeAnswer::Ok; });
    TfmMain window;
    window.show();
    EXPECT_EQ(Unnamed(&window), std::vector<std::string>{});

    EXPECT_EQ(AccessibleName(window.AdvGlowButton4), "Minimize");
    EXPECT_EQ(AccessibleName(window.btn_close), "Close");
    EXPECT_EQ(AccessibleName(window.btn_info), "About");
    EXPECT_EQ(AccessibleName(window.AdvGlowButton1), "Help");
    EXPECT_EQ(AccessibleName(window.img_en), "Deutsch");
    EXPECT_EQ(AccessibleName(window.img_de), "English");
    EXPECT_EQ(AccessibleName(window.start_CheckSignature), "Check Wipe-Log Signature");
    EXPECT_EQ(AccessibleName(window.edt_LogFile), "LogFile:");
    EXPECT_EQ(window.lbl_LogFile->buddy(), window.edt_LogFile);

    // Start page, then the signature page.
    const std::vector<QWidget*> start = TabChain(&window);
    ASSERT_FALSE(start.empty());
    EXPECT_EQ(start.front(), window.img_en);
    EXPECT_NE(std::find(start.begin(), start.end(), window.start_CheckSignature), start.end());
    ExpectTopToBottom(&window, start);

    QTest::mouseClick(window.start_CheckSignature, Qt::LeftButton);
    EXPECT_EQ(Unnamed(&window), std::vector<std::string>{});
    const std::vector<QWidget*> signature = TabChain(&window);
    EXPECT_NE(std::find(signature.begin(), signature.end(), window.edt_LogFile), signature.end());
    EXPECT_NE(std::find(signature.begin(), signature.end(), window.btn_wizdeletefiles_cancel),
              signature.end());
    ExpectTopToBottom(&window, signature);

    // The boot medium page, with a volume as the destination and with the CD writer list (empty
    // here): each list reads as its entry, or as its label while it has none.
    window.btn_wizdeletefiles_cancel->click();
    QTest::mouseClick(window.start_completewipe, Qt::LeftButton);
    ASSERT_EQ(window.pn_host->currentWidget(), window.pn_completewipe);
    EXPECT_EQ(Unnamed(&window), std::vector<std::string>{});
    EXPECT_EQ(AccessibleName(window.cbb_media), "USB Stick / Hard Drive");
    EXPECT_EQ(window.lb_burnstep1label->buddy(), window.cbb_media);
    EXPECT_EQ(window.lb_burnstep2label->buddy(), window.drv_drives);
    const std::vector<QWidget*> boot = TabChain(&window);
    EXPECT_NE(std::find(boot.begin(), boot.end(), window.cbb_media), boot.end());
    EXPECT_NE(std::find(boot.begin(), boot.end(), window.btn_startboot), boot.end());
    ExpectTopToBottom(&window, boot);
    window.drv_drives->VolumeSource = [] { return std::vector<std::string>{}; };
    window.cbb_mediaChange();
    EXPECT_EQ(AccessibleName(window.drv_drives), "Destination:");
    window.cbb_media->setCurrentIndex(2);
    EXPECT_EQ(Unnamed(&window), std::vector<std::string>{});
    EXPECT_EQ(window.lb_burnstep2label->buddy(), window.cb_cddrives);
    ExpectTopToBottom(&window, TabChain(&window));
}

TEST(Accessibility, TheWizardPagesAndTheConfirmationAreNamedAndInOrder) {
    app::ScopedMessageBoxHandler answer(
        [](const app::TMessageBoxRequest&) { return platform::TNoticeAnswer::No; });
    TfmMain window;
    window.show();
    window.start_driveClick();
    // Every page of the wizard, the method page last.
    for (TWizardPage* page : window.wiz_job->Pages()) {
        window.wiz_job->SetActivePage(page);
        EXPECT_EQ(Unnamed(&window), std::vector<std::string>{}) << page->objectName().toStdString();
        ExpectTopToBottom(&window, TabChain(&window));
    }
    window.wiz_job->SetActivePage(window.page_method);
    EXPECT_EQ(AccessibleName(window.chk_OwnMethod_Files), "Choose own Method:");
    EXPECT_EQ(AccessibleName(window.lbl_OwnMethod_Files), "(no method selected)");
    const std::vector<QWidget*> chain = TabChain(&window);
    std::vector<QWidget*> page;
    for (QWidget* w : chain)
        if (w->parentWidget() == window.page_method)
            page.push_back(w);
    EXPECT_EQ(page,
              (std::vector<QWidget*>{window.chk_simple, window.chk_dod, window.chk_schneier,
                                     window.chk_vsitr, window.chk_gutmann,
                                     window.chk_OwnMethod_Files, window.lbl_OwnMethod_Files}));
    EXPECT_EQ(chain.back(), window.btn_wizdeletefiles_cancel);
    ExpectTopToBottom(&window, chain);

    // The "PLEASE CONFIRM" dialog: its field has a name of its own.
    TInputTaskDialog confirm("PLEASE CONFIRM", "Please confirm the wipe process.",
                             "Please enter the word \"DELETE\" to proceed.");
    confirm.show();
    EXPECT_EQ(Unnamed(&confirm), std::vector<std::string>{});
    EXPECT_EQ(AccessibleName(confirm.edt_input), "Please enter the word \"DELETE\" to proceed.");
    const std::vector<QWidget*> dialogChain = TabChain(&confirm);
    EXPECT_EQ(dialogChain,
              (std::vector<QWidget*>{confirm.edt_input, confirm.btn_ok, confirm.btn_cancel}));
    ExpectTopToBottom(&confirm, dialogChain);
}

TEST(Accessibility, TheMethodEditorWithAUserMethodIsNamedAndInOrder) {
    purgix::test::TempDir dir;
    std::string guid;
    TWipeAlgorithms algos;
    ASSERT_TRUE(algos.LoadFromXML(ui::test::CopyMethodFile(dir, true, &guid)));
    TfrmPatternEditorForm editor(algos);
    editor.UpdateAlgoBox(guid);
    editor.show();
    EXPECT_EQ(Unnamed(&editor), std::vector<std::string>{});
    EXPECT_EQ(AccessibleName(editor.btn_newalgo), "New method");
    EXPECT_EQ(AccessibleName(editor.btn_deletealgo), "Delete method");
    EXPECT_EQ(AccessibleName(editor.edt_name), "Name of Method:");
    // A drop-down list reads as its current entry; its label names it through the buddy.
    EXPECT_EQ(AccessibleName(editor.cbb_name), "Office disks");
    EXPECT_EQ(editor.Label2->buddy(), editor.cbb_name);
    EXPECT_EQ(AccessibleName(editor.sp_len), "Length:");
    EXPECT_EQ(AccessibleName(editor.edt_fixedvalue), "Given value (HEX)");
    // The first pass is a constant value: the length field is off and out of the Tab order.
    const std::vector<QWidget*> chain = TabChain(&editor);
    EXPECT_EQ(chain, (std::vector<QWidget*>{editor.cbb_name, editor.btn_newalgo,
                                            editor.btn_deletealgo, editor.edt_name,
                                            editor.ListView1, editor.btn_Add, editor.btn_Delete,
                                            editor.rb_fixedpattern, editor.edt_fixedvalue,
                                            editor.rb_random, editor.btn_ok, editor.btn_cancel}));
    ExpectTopToBottom(&editor, chain);
    editor.ListView1->setCurrentItem(editor.ListView1->topLevelItem(1)); // the complement
    EXPECT_TRUE(editor.rb_invert->isEnabled());
    EXPECT_EQ(Unnamed(&editor), std::vector<std::string>{});
    ExpectTopToBottom(&editor, TabChain(&editor));
}

TEST(Accessibility, EveryControlOfTheAboutWindowHasAName) {
    TfrmInfo_fw about("Uses <a href=\"https://example.org/\">something</a>");
    about.show();
    EXPECT_EQ(Unnamed(&about), std::vector<std::string>{});
    EXPECT_EQ(AccessibleName(about.btn_close), "Close");
    ExpectTopToBottom(&about, TabChain(&about));
}

TEST(Accessibility, EveryControlOfTheLogViewerHasAName) {
    Tfmprotokoll viewer("<p>Error: /home/alice/a.txt</p>");
    viewer.show();
    EXPECT_EQ(Unnamed(&viewer), std::vector<std::string>{});
    EXPECT_EQ(AccessibleName(viewer.EmbeddedWB1), "Report");
    const std::vector<QWidget*> chain = TabChain(&viewer);
    EXPECT_EQ(chain, (std::vector<QWidget*>{viewer.EmbeddedWB1, viewer.btn_wizdeletefiles_next,
                                            viewer.btn_wizdeletefiles_cancel}));
    ExpectTopToBottom(&viewer, chain);
}

TEST(Accessibility, EveryControlOfTheUpdateAndNoticeWindowsHasAName) {
    app::TfrmUpdate_fw update;
    update.show();
    EXPECT_EQ(Unnamed(&update), std::vector<std::string>{});
    app::TfrmHTMLNotify_fw notice;
    notice.show();
    EXPECT_EQ(Unnamed(&notice), std::vector<std::string>{});
    EXPECT_EQ(AccessibleName(notice.btn_OK), "OK");
    ExpectTopToBottom(&notice, TabChain(&notice));
}

// The walk itself catches a control without a name.
TEST(Accessibility, AControlWithoutANameIsFound) {
    QWidget window;
    auto* button = new QPushButton(&window);
    button->setObjectName("btn_icon_only");
    button->setIcon(QIcon(QPixmap(16, 16)));
    EXPECT_EQ(Unnamed(&window), std::vector<std::string>{"btn_icon_only (QPushButton)"});
    button->setAccessibleName("Refresh");
    EXPECT_EQ(Unnamed(&window), std::vector<std::string>{});
}

} // namespace
} // namespace purgix::ui
