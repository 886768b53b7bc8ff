// The job wizard: the page controller on its own, the navigation of the main window's wizard,
// the method page with its preselection and both confirmations, and the entry into the method
// editor that writes the method file.
#include "qt_print.h"
#include "ui/frmmain.h"
#include "ui/frmpatterneditor.h"
#include "ui/inputtaskdialog.h"
#include "wizard_support.h"

#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace purgix::ui {
namespace {

using test::BoxRecorder;

// A click on a radio button's caption (the button reacts to its indicator and text only).
void ClickCaption(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// ---- The controller ---------------------------------------------------------------------------

TEST(Wizard, NavigatesByTheEventsAndTheirStopFlag) {
    // Three pages in order; Next and Back walk this order unless a page's event stops the wizard
    // or moves it elsewhere.
    TWizard wizard;
    auto* first = new TWizardPage;
    auto* middle = new TWizardPage;
    auto* last = new TWizardPage;
    for (TWizardPage* p : {first, middle, last})
        wizard.AddPage(p);
    std::vector<std::string> log;
    int changes = 0;
    // Counts page switches; only the first SetActivePage is checked against the count, later ones
    // by the active page alone.
    QObject::connect(&wizard, &TWizard::ActivePageChanged, [&] { ++changes; });
    first->OnEnterPage = [&] { log.push_back("enter first"); };
    last->OnEnterPage = [&] { log.push_back("enter last"); };

    // SetActivePage runs the page's OnEnterPage and makes the page the stack's current widget, so
    // ActivePage and currentWidget agree.
    wizard.SetActivePage(first);
    EXPECT_EQ(wizard.ActivePage(), first);
    EXPECT_EQ(wizard.currentWidget(), first);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(log, std::vector<std::string>{"enter first"});

    // A page without a next event: the wizard moves on.
    EXPECT_FALSE(wizard.NextButtonClick());
    EXPECT_EQ(wizard.ActivePage(), middle);

    // A next event that keeps the wizard, and one that moves it elsewhere itself.
    bool stopNext = true;
    // While stopNext is true the event keeps the page and NextButtonClick returns true; once it is
    // false the wizard goes on to last and runs its enter event.
    middle->OnNextButtonClick = [&](bool& Stop) {
        EXPECT_FALSE(Stop); // always comes in false
        Stop = stopNext;
    };
    EXPECT_TRUE(wizard.NextButtonClick());
    EXPECT_EQ(wizard.ActivePage(), middle);
    stopNext = false;
    EXPECT_FALSE(wizard.NextButtonClick());
    EXPECT_EQ(wizard.ActivePage(), last);
    EXPECT_EQ(log.back(), "enter last");
    // At the end there is nowhere to go.
    EXPECT_FALSE(wizard.NextButtonClick());
    EXPECT_EQ(wizard.ActivePage(), last);

    // A back event may set the page itself and stop; the wizard then stays where the event put it
    // instead of also stepping back.
    last->OnBackButtonClick = [&](bool& Stop) {
        wizard.SetActivePage(first);
        Stop = true;
    };
    EXPECT_TRUE(wizard.BackButtonClick());
    EXPECT_EQ(wizard.ActivePage(), first);
    EXPECT_EQ(log.back(), "enter first");
    // A page without a back event goes to the one before it; the first page stays.
    wizard.SetActivePage(middle);
    // Without a back event the wizard steps to the page before; on the first page there is none,
    // so it stays.
    EXPECT_FALSE(wizard.BackButtonClick());
    EXPECT_EQ(wizard.ActivePage(), first);
    EXPECT_FALSE(wizard.BackButtonClick());
    EXPECT_EQ(wizard.ActivePage(), first);

    // Cancel never moves by itself; it tells whether the page had an event.
    bool hasEvent = true;
    // CancelButtonClick reports in hasEvent whether the page has a cancel event and returns that
    // event's Stop, false without one; it switches no page either way.
    EXPECT_FALSE(wizard.CancelButtonClick(hasEvent));
    EXPECT_FALSE(hasEvent);
    first->OnCancelButtonClick = [](bool& Stop) { Stop = true; };
    EXPECT_TRUE(wizard.CancelButtonClick(hasEvent));
    EXPECT_TRUE(hasEvent);
    EXPECT_EQ(wizard.ActivePage(), first);
}

// ---- The main window's wizard -----------------------------------------------------------------

class WizardWindow : public testing::Test {
protected:
    // BoxRecorder comes first, so its handler is in place before any window exists and is removed
    // after; dir_ and userGuid_ precede methodFile_, whose initializer uses both.
    BoxRecorder boxes_;
    purgix::test::TempDir dir_;
    std::string userGuid_;
    // The method file is a private copy with the "Office disks" method added, and userGuid_
    // receives that method's GUID.
    std::string methodFile_ = test::CopyMethodFile(dir_, true, &userGuid_);

    // The settings object is shared by all tests; resetting the last method to DoD gives each test
    // the same preselection.
    void SetUp() override { GlobalConfig().SetLastMethodGUID(std::string(GUID_DOD)); }

    // On every wizard page all three navigation buttons are visible and the boot button is hidden;
    // only their enabled states change with the page.
    static void ExpectButtons(TfmMain& w, bool back, bool next, bool cancel) {
        EXPECT_TRUE(w.pn_navigation->isVisible());
        EXPECT_TRUE(w.btn_wizdeletefiles_back->isVisible());
        EXPECT_TRUE(w.btn_wizdeletefiles_next->isVisible());
        EXPECT_TRUE(w.btn_wizdeletefiles_cancel->isVisible());
        EXPECT_FALSE(w.btn_startboot->isVisible());
        EXPECT_EQ(w.btn_wizdeletefiles_back->isEnabled(), back);
        EXPECT_EQ(w.btn_wizdeletefiles_next->isEnabled(), next);
        EXPECT_EQ(w.btn_wizdeletefiles_cancel->isEnabled(), cancel);
    }

    // The task's selection page, then the method page as the selection pages' next events
    // will make it active.
    static void OpenMethodPage(TfmMain& w, void (TfmMain::*tile)()) {
        (w.*tile)();
        w.wiz_job->SetActivePage(w.page_method);
    }
};

TEST_F(WizardWindow, PagesInOrderWithTitlesAndButtons) {
    // The window works on the copy, so anything the editor writes goes to the temporary file.
    TfmMain window(methodFile_);
    window.show();
    // Pages() gives the order that Next and Back walk.
    EXPECT_EQ(
        window.wiz_job->Pages(),
        (std::vector<TWizardPage*>{window.page_files, window.page_partitions, window.page_freespace,
                                   window.page_method, window.page_status}));
    EXPECT_EQ(window.findChild<TWizard*>("wiz_job"), window.wiz_job);
    EXPECT_EQ(window.findChild<QLabel*>("lbl_File_Folder"), window.lbl_File_Folder);

    struct Task {
        void (TfmMain::*tile)();
        TJobType type;
        TWizardPage* page;
        const char* title;
        int help;
    };
    // Each start tile sets the job type, the help context and its own first page; the numbers are
    // the contexts the window reports.
    for (const Task& t : std::vector<Task>{{&TfmMain::start_filefolderClick, jt_file,
                                            window.page_files, "Wipe Files or Folders", 70},
                                           {&TfmMain::start_driveClick, jt_drive,
                                            window.page_partitions, "Wipe Drive or Partition", 60},
                                           {&TfmMain::start_freespaceClick, jt_freespace,
                                            window.page_freespace, "Wipe Freespace", 80}}) {
        SCOPED_TRACE(t.title);
        (window.*t.tile)();
        EXPECT_EQ(window.JobType(), t.type);
        EXPECT_EQ(window.HelpContext(), t.help);
        EXPECT_EQ(window.pn_host->currentWidget(), window.pn_wizard);
        EXPECT_EQ(window.wiz_job->ActivePage(), t.page);
        EXPECT_EQ(window.lbl_File_Folder->text(), t.title);
        ExpectButtons(window, true, true, true);

        // Nothing chosen on a selection page: Next keeps it and says what is missing.
        QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
        EXPECT_EQ(window.wiz_job->ActivePage(), t.page);
        ASSERT_EQ(boxes_.boxes.size(), 1u);
        if (t.type == jt_file) {
            EXPECT_EQ(boxes_.boxes[0].text, "Please add at least one file to continue.");
        } else {
            EXPECT_EQ(boxes_.boxes[0].caption, "Missing selection");
            EXPECT_EQ(boxes_.boxes[0].text, "Please choose at least one drive or partition!");
        }
        boxes_.boxes.clear();

        // Setting the method page directly skips the selection check, which lets the test reach it
        // with nothing chosen.
        window.wiz_job->SetActivePage(window.page_method);
        EXPECT_EQ(window.lbl_File_Folder->text(), "Wipe Algorithm");
        ExpectButtons(window, true, true, true);
        // Back on the method page returns to the task's selection page.
        QTest::mouseClick(window.btn_wizdeletefiles_back, Qt::LeftButton);
        EXPECT_EQ(window.wiz_job->ActivePage(), t.page);
        EXPECT_EQ(window.lbl_File_Folder->text(), t.title);
        EXPECT_EQ(window.pn_host->currentWidget(), window.pn_wizard);
    }

    // The status page allows only Cancel.
    window.wiz_job->SetActivePage(window.page_status);
    EXPECT_EQ(window.lbl_File_Folder->text(), "Executing Job");
    ExpectButtons(window, false, false, true);
    EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(WizardWindow, BackAndCancelReturnToTheStartPage) {
    TfmMain window(methodFile_);
    window.show();
    struct Case {
        const char* name;
        bool toMethodPage;
        QPushButton* TfmMain::*button;
    };
    // Each case starts the files task; Back on a selection page and Cancel on either page both
    // leave the wizard for the start panel, with help context 10.
    for (const Case& c : std::vector<Case>{
             {"back on a selection page", false, &TfmMain::btn_wizdeletefiles_back},
             {"cancel on a selection page", false, &TfmMain::btn_wizdeletefiles_cancel},
             {"cancel on the method page", true, &TfmMain::btn_wizdeletefiles_cancel}}) {
        SCOPED_TRACE(c.name);
        window.start_filefolderClick();
        if (c.toMethodPage)
            window.wiz_job->SetActivePage(window.page_method);
        QTest::mouseClick(window.*c.button, Qt::LeftButton);
        EXPECT_EQ(window.pn_host->currentWidget(), window.pn_start);
        EXPECT_FALSE(window.pn_navigation->isVisible());
        EXPECT_EQ(window.HelpContext(), 10);
        // The page's cancel event kept the wizard (Stop), so no task was marked cancelled.
        EXPECT_FALSE(window.Cancelled());
    }

    // The close check runs Cancel without a sender.
    window.start_driveClick();
    // The close check passes a null sender; the result is the same start panel and no box.
    window.btn_wizdeletefiles_cancelClick(nullptr);
    EXPECT_EQ(window.pn_host->currentWidget(), window.pn_start);
    EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(WizardWindow, MethodPagePreselectsTheMethodOfTheSettings) {
    // The user method's GUID is passed in lower case, and the window still finds the method.
    const std::string lowerUser = QString::fromStdString(userGuid_).toLower().toStdString();
    struct Case {
        std::string guid;
        QRadioButton* TfmMain::*button;
        QString ownLabel;
        bool found; // the GUID names a method of the file
    };
    // Each GUID picks its radio button; the DoD one, written in lower case, still matches, and a
    // GUID that names no method checks the simple method while Algo() stays null.
    for (const Case& c : std::vector<Case>{
             {std::string(GUID_SIMPLE_RANDOM), &TfmMain::chk_simple, "(no method selected)", true},
             {"{bf885ca0-4b5b-4016-9165-2421b7013045}", &TfmMain::chk_dod, "(no method selected)",
              true},
             {std::string(GUID_SCHNEIER), &TfmMain::chk_schneier, "(no method selected)", true},
             {std::string(GUID_VSITR), &TfmMain::chk_vsitr, "(no method selected)", true},
             {std::string(GUID_GUTMANN), &TfmMain::chk_gutmann, "(no method selected)", true},
             {lowerUser, &TfmMain::chk_OwnMethod_Files, "Office disks", true},
             {"{00000000-0000-0000-0000-000000000000}", &TfmMain::chk_simple,
              "(no method selected)", false},
         }) {
        SCOPED_TRACE(c.guid);
        GlobalConfig().SetLastMethodGUID(c.guid);
        TfmMain window(methodFile_);
        window.show();
        EXPECT_TRUE((window.*c.button)->isChecked());
        // The label shows the own method's name only when that method is the one preselected.
        EXPECT_EQ(window.lbl_OwnMethod_Files->text(), c.ownLabel);
        EXPECT_EQ(window.Algo() != nullptr, c.found);
        if (c.button == &TfmMain::chk_OwnMethod_Files) {
            EXPECT_EQ(window.OwnMethodGUID(), lowerUser);
            EXPECT_TRUE(boxes_.boxes.empty()); // the editor was not opened
        } else {
            // A built-in choice leaves OwnMethodGUID empty.
            EXPECT_EQ(window.OwnMethodGUID(), "");
        }
    }

    // The own method stays chosen when the page is entered: its GUID is no built-in one.
    GlobalConfig().SetLastMethodGUID(lowerUser);
    TfmMain window(methodFile_);
    window.show();
    // Entering the method page keeps the own method checked, and LastMethodGUID keeps its
    // lower-case form.
    OpenMethodPage(window, &TfmMain::start_filefolderClick);
    EXPECT_TRUE(window.chk_OwnMethod_Files->isChecked());
    EXPECT_EQ(GlobalConfig().LastMethodGUID(), lowerUser);
    // The label is styled as a link: colour, underline, pointing cursor and tooltip.
    const QPalette link = window.lbl_OwnMethod_Files->palette();
    EXPECT_EQ(link.color(QPalette::ButtonText), QColor(51, 66, 104));
    EXPECT_TRUE(window.lbl_OwnMethod_Files->font().underline());
    EXPECT_EQ(window.lbl_OwnMethod_Files->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(window.lbl_OwnMethod_Files->toolTip(),
              QString::fromUtf8("Klicken Sie hier, um ein Verfahren auszuwählen"));
}

TEST_F(WizardWindow, ClickingABuiltInMethodStoresItsGuid) {
    TfmMain window(methodFile_);
    window.show();
    OpenMethodPage(window, &TfmMain::start_freespaceClick);
    struct Case {
        QRadioButton* TfmMain::*button;
        QString caption;
        std::string_view guid;
    };
    for (const Case& c : std::vector<Case>{
             {&TfmMain::chk_simple, "Simple Random (1 Pass)",
              "{BA105C21-0FDC-41CC-9444-42F2EC96200}"},
             {&TfmMain::chk_dod, "DoD 5220.22-M E (3 Passes)",
              "{BF885CA0-4B5B-4016-9165-2421B7013045}"},
             {&TfmMain::chk_schneier, "Bruce Schneier (7 Passes)",
              "{E2DECE20-5101-49DB-BD6E-7AB9BBCB2E35}"},
             {&TfmMain::chk_vsitr, "VSITR (7 Passes)", "{3BF4F688-FFF9-45B5-9226-504EF3BC92FD}"},
             {&TfmMain::chk_gutmann, "Gutman (35 Passes)",
              "{EAFA203F-C30D-4439-AABB-D83384855C66}"}}) {
        SCOPED_TRACE(c.caption.toStdString());
        QRadioButton* button = window.*c.button;
        EXPECT_EQ(button->text(), c.caption);
        // Clicking the caption checks the button and stores the method's GUID in the upper-case
        // form the page gives it.
        ClickCaption(button);
        EXPECT_TRUE(button->isChecked());
        EXPECT_EQ(GlobalConfig().LastMethodGUID(), c.guid);
        // Every built-in method of the page is in the method file under its GUID.
        ASSERT_NE(window.Algos().GetAlgorithmFromGUID(c.guid), nullptr);
        EXPECT_EQ(window.Algos().GetAlgorithmFromGUID(c.guid)->Name(), c.caption.toStdString());
    }
    EXPECT_EQ(GUID_SIMPLE_RANDOM.size(), 37u);
    EXPECT_EQ(window.lbl_simple_description->text(),
              "Data are overwritten mit random data in a single pass. ");
    EXPECT_TRUE(window.lbl_schneier_description->text().contains("Schneier"));
    EXPECT_TRUE(window.lbl_schneier_description->text().endsWith("and wipes data with 7 passes"));
    EXPECT_TRUE(window.lbl_gutmann_description->text().contains("Gutmann"));
    EXPECT_TRUE(
        window.lbl_gutmann_description->text().endsWith("which wipes pattern with 35 passes."));
}

TEST_F(WizardWindow, FilesAndFreeSpaceAskYesOrNo) {
    TfmMain window(methodFile_);
    window.show();
    for (void (TfmMain::*tile)() :
         {&TfmMain::start_filefolderClick, &TfmMain::start_freespaceClick}) {
        OpenMethodPage(window, tile);
        boxes_.boxes.clear();
        // One answer per click: No keeps the method page, and the next click gets Yes from a new
        // queue.
        boxes_.answers = {platform::TNoticeAnswer::No};
        QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
        EXPECT_EQ(window.wiz_job->ActivePage(), window.page_method);
        ASSERT_EQ(boxes_.boxes.size(), 1u);
        EXPECT_EQ(boxes_.boxes[0].kind, platform::TNoticeKind::Confirmation);
        EXPECT_EQ(boxes_.boxes[0].buttons, platform::TNoticeButtons::YesNo);
        // The text uses CR LF line ends.
        EXPECT_EQ(boxes_.boxes[0].text, "Do you really want to wipe selected data?\r\n\r\n"
                                        "Any kind of recovery will not be possible");

        boxes_.answers = {platform::TNoticeAnswer::Yes};
        QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
        EXPECT_EQ(window.wiz_job->ActivePage(), window.page_status);
        EXPECT_EQ(window.lbl_File_Folder->text(), "Executing Job");
        // Cancel on the status page returns to the start, so the loop's second task begins from
        // there.
        QTest::mouseClick(window.btn_wizdeletefiles_cancel, Qt::LeftButton);
        EXPECT_EQ(window.pn_host->currentWidget(), window.pn_start);
    }
}

TEST_F(WizardWindow, DisksAskForTheWordDelete) {
    TfmMain window(methodFile_);
    window.show();
    OpenMethodPage(window, &TfmMain::start_driveClick);
    // Clicks Next and, inside the modal dialog it opens, types `typed` and presses OK or Cancel;
    // the field starts empty each time.
    const auto confirm = [&](const QString& typed, bool ok) {
        test::WithModal<TInputTaskDialog>(
            [&] { QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton); },
            [&](TInputTaskDialog& dialog) {
                EXPECT_EQ(dialog.windowTitle(), "PLEASE CONFIRM");
                EXPECT_EQ(dialog.lbl_instruction->text(), "Please confirm the wipe process.");
                EXPECT_EQ(dialog.lbl_text->text(), "Please enter the word \"DELETE\" to proceed.");
                EXPECT_FALSE(dialog.img_icon->pixmap().isNull());
                EXPECT_EQ(dialog.edt_input->text(), ""); // empty at every showing
                QTest::keyClicks(dialog.edt_input, typed);
                QTest::mouseClick(ok ? dialog.btn_ok : dialog.btn_cancel, Qt::LeftButton);
            });
    };
    struct Case {
        QString typed;
        bool ok;
        bool retryMessage;
        TWizardPage* TfmMain::*page;
    };
    // "DELETE " with a trailing space and "DELET" are refused with a warning and the page stays,
    // while lower-case "delete" with OK passes: case is ignored but spaces are not; Cancel stays
    // without a warning.
    for (const Case& c : std::vector<Case>{{"DELETE ", true, true, &TfmMain::page_method},
                                           {"DELET", true, true, &TfmMain::page_method},
                                           {"delete", false, false, &TfmMain::page_method},
                                           {"delete", true, false, &TfmMain::page_status}}) {
        SCOPED_TRACE(c.typed.toStdString() + (c.ok ? " OK" : " Cancel"));
        boxes_.boxes.clear();
        confirm(c.typed, c.ok);
        EXPECT_EQ(window.wiz_job->ActivePage(), window.*c.page);
        // The accepted case comes last because it leaves the method page.
        ASSERT_EQ(boxes_.boxes.size(), c.retryMessage ? 1u : 0u);
        if (c.retryMessage) {
            EXPECT_EQ(boxes_.boxes[0].kind, platform::TNoticeKind::Warning);
            EXPECT_EQ(boxes_.boxes[0].caption, "");
            EXPECT_EQ(boxes_.boxes[0].text, "Please enter \"DELETE\" to confirm the wipe job. "
                                            "Click on \"Cancel\" to abort.");
        }
    }
}

TEST_F(WizardWindow, OwnMethodChosenInTheEditorIsStoredAndWritten) {
    TfmMain window(methodFile_);
    window.show();
    OpenMethodPage(window, &TfmMain::start_filefolderClick);
    // SetUp made DoD the last method, so it is checked on entry.
    ASSERT_TRUE(window.chk_dod->isChecked());
    // Kept to show that a cancelled editor writes nothing.
    const std::string before = purgix::test::ReadFile(methodFile_);

    // Cancel without an own method: nothing is written and the method in use stays checked.
    test::WithModal<TfrmPatternEditorForm>([&] { ClickCaption(window.chk_OwnMethod_Files); },
                                           [&](TfrmPatternEditorForm& editor) {
                                               EXPECT_EQ(editor.Algo()->GUID(),
                                                         GUID_DOD); // opened at LastMethodGUID
                                               QTest::mouseClick(editor.btn_cancel, Qt::LeftButton);
                                           });
    EXPECT_EQ(window.lbl_OwnMethod_Files->text(), "(no method selected)");
    EXPECT_TRUE(window.chk_dod->isChecked());
    EXPECT_EQ(GlobalConfig().LastMethodGUID(), GUID_DOD);
    EXPECT_EQ(purgix::test::ReadFile(methodFile_), before);

    // A new method with one random and one fixed pass, accepted.
    std::string created;
    test::WithModal<TfrmPatternEditorForm>(
        [&] { ClickCaption(window.chk_OwnMethod_Files); },
        [&](TfrmPatternEditorForm& editor) {
            // A new method with two passes: the first added pass is random with length 4096, the
            // second is switched to fixed and given "c3", which is stored upper case as "C3".
            QTest::mouseClick(editor.btn_newalgo, Qt::LeftButton);
            created = editor.Algo()->GUID();
            editor.edt_name->setText("Two passes");
            QTest::mouseClick(editor.btn_Add, Qt::LeftButton);
            QTest::mouseClick(editor.btn_Add, Qt::LeftButton);
            QTest::mouseClick(editor.rb_fixedpattern, Qt::LeftButton);
            editor.edt_fixedvalue->clear();
            QTest::keyClicks(editor.edt_fixedvalue, "c3");
            QTest::mouseClick(editor.btn_ok, Qt::LeftButton);
        });
    // Accepting stores the new GUID as the last method, checks the own button and shows the
    // method's name.
    EXPECT_EQ(GlobalConfig().LastMethodGUID(), created);
    EXPECT_EQ(window.OwnMethodGUID(), created);
    EXPECT_TRUE(window.chk_OwnMethod_Files->isChecked());
    EXPECT_EQ(window.lbl_OwnMethod_Files->text(), "Two passes");
    EXPECT_TRUE(boxes_.boxes.empty());

    // The engine reads the written file back with the same methods as the window holds.
    TWipeAlgorithms reread;
    // Reading the file back shows that OK wrote it; every method must match the window's list pass
    // by pass.
    ASSERT_TRUE(reread.LoadFromXML(methodFile_));
    test::ExpectSameMethods(window.Algos(), reread);
    const TWipeAlgorithm* mine = reread.GetAlgorithmFromGUID(created);
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(mine->Count(), 2);
    EXPECT_EQ(mine->Items(0).PatternType(), pt_random);
    EXPECT_EQ(mine->Items(0).RandomLen(), 4096);
    EXPECT_EQ(mine->Items(1).PatternType(), pt_fixed);
    EXPECT_EQ(mine->Items(1).Pattern(), "C3");
    std::string reason;
    // FirstBrokenPass must give 0 for this method; its reason is printed if not.
    EXPECT_EQ(mine->FirstBrokenPass(reason), 0) << reason;
    EXPECT_NE(reread.GetAlgorithmFromGUID(userGuid_), nullptr); // the other methods stay

    // Entering the page again keeps the own method; the link opens the editor at it.
    window.wiz_job->SetActivePage(window.page_method);
    EXPECT_TRUE(window.chk_OwnMethod_Files->isChecked());
    // Clicking the label, not the button, opens the editor at the chosen method.
    test::WithModal<TfrmPatternEditorForm>(
        [&] { QTest::mouseClick(window.lbl_OwnMethod_Files, Qt::LeftButton); },
        [&](TfrmPatternEditorForm& editor) {
            EXPECT_EQ(editor.Algo()->GUID(), created);
            QTest::mouseClick(editor.btn_cancel, Qt::LeftButton);
        });
    EXPECT_EQ(window.lbl_OwnMethod_Files->text(), "Two passes");
}

TEST_F(WizardWindow, CancelAfterARenameKeepsTheNameButNotTheFile) {
    // Starting with the user method makes the label open the editor on it.
    GlobalConfig().SetLastMethodGUID(userGuid_);
    TfmMain window(methodFile_);
    window.show();
    OpenMethodPage(window, &TfmMain::start_filefolderClick);
    const std::string before = purgix::test::ReadFile(methodFile_);
    test::WithModal<TfrmPatternEditorForm>(
        [&] { QTest::mouseClick(window.lbl_OwnMethod_Files, Qt::LeftButton); },
        [&](TfrmPatternEditorForm& editor) {
            EXPECT_EQ(editor.Algo()->GUID(), userGuid_);
            // Selecting all lets typing replace the name; the name combo follows the edit at once.
            editor.edt_name->selectAll();
            QTest::keyClicks(editor.edt_name, "Renamed");
            EXPECT_EQ(editor.cbb_name->currentText(), "Renamed");
            // Escape cancels the editor: the method in memory keeps the new name, while the file
            // keeps its old bytes and the last method is unchanged.
            QTest::keyClick(editor.edt_name, Qt::Key_Escape);
        });
    EXPECT_EQ(window.Algos().GetAlgorithmFromGUID(userGuid_)->Name(), "Renamed");
    EXPECT_EQ(purgix::test::ReadFile(methodFile_), before);
    EXPECT_EQ(GlobalConfig().LastMethodGUID(), userGuid_);
}

TEST_F(WizardWindow, GermanTextsOfTheMethodPageAndTheEditor) {
    QTranslator translator;
    // The German catalogue comes from the program's resources and is installed before any widget
    // is built, so the widgets are built with German texts.
    ASSERT_TRUE(translator.load(":/i18n/purgix_de.qm"));
    QCoreApplication::installTranslator(&translator);
    {
        // The widgets live in an inner block, so they are destroyed before the translator is
        // removed and goes out of scope.
        TfmMain window(methodFile_);
        window.show();
        OpenMethodPage(window, &TfmMain::start_driveClick);
        EXPECT_EQ(window.lbl_File_Folder->text(), "Löschverfahren");
        EXPECT_EQ(window.chk_OwnMethod_Files->text(), "Eigenes Verfahren wählen:");
        TWipeAlgorithms algos;
        // The editor gets an empty method list; its title and button texts need none.
        TfrmPatternEditorForm editor(algos);
        EXPECT_EQ(editor.windowTitle(), "Eigenes Verfahren festlegen");
        EXPECT_EQ(editor.btn_Add->text(), "Hinzufügen");
    }
    // Removing the translator gives later tests the English texts again.
    QCoreApplication::removeTranslator(&translator);
}

} // namespace
} // namespace purgix::ui
