// The main window offscreen: the start page and its tiles, the log signature page over logs the
// engine writes, the start parameters, the language flag and the About window.
#include "app/GlobalSettings.h"
#include "app/frame.h"
#include "platform/instance.h"
#include "platform/registry.h"
#include "qt_print.h"
#include "support/temp_dir.h"
#include "ui/frminfo.h"
#include "ui/frmmain.h"
#include "ui/frmprotokoll.h"
#include "wipe/recoveryjournal.h"
#include "wipe/wipelog.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace purgix::ui {
namespace {

// Fixture for the window tests: every message box the window raises is recorded in boxes_ and
// answered Ok, so a test can assert that no dialog appeared or exactly which ones did, and dir_
// holds the logs and language files a test writes.
class MainWindow : public testing::Test {
protected:
    std::vector<app::TMessageBoxRequest> boxes_;
    // Declared after boxes_ because members are constructed in declaration order, so the vector
    // already exists before the handler can push into it, and it is destroyed only after the
    // handler.
    app::ScopedMessageBoxHandler answer_{[this](const app::TMessageBoxRequest& request) {
        boxes_.push_back(request);
        return platform::TNoticeAnswer::Ok;
    }};
    test::TempDir dir_;

    void SetUp() override {
        // Each test starts with no language stored.
        std::filesystem::remove(platform::RegistryFilePath(platform::HKEY_CURRENT_USER));
    }

    // Writes a complete, closed log at dir_/name with a file-job header, the user and method
    // details and one OK entry for a.txt, and returns its path. Close() is checked here so that a
    // failed write fails the test at once rather than later as a puzzling signature verdict.
    std::string WriteLog(const std::string& name) {
        const std::string path = dir_.File(name);
        TWipeLog log;
        log.CreateLogFile(path);
        log.WriteHeader(wt_file, {});
        log.WriteHeaderDetails("alice", "Simple Random (1 Pass)");
        log.LogOK("/home/alice/a.txt (10 Byte)");
        EXPECT_TRUE(log.Close());
        return path;
    }
};

// Checks the frameless 720x514 window, its title and the start page with the navigation bar
// hidden, then each start tile against the table below.
TEST_F(MainWindow, StartPageShowsTheFiveTilesInOrder) {
    TfmMain window;
    window.show();
    EXPECT_EQ(window.size(), QSize(720, 514));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window.windowTitle(), "Kestrelon Purgix");
    EXPECT_EQ(window.pn_host->currentWidget(), window.pn_start);
    EXPECT_FALSE(window.pn_navigation->isVisible());
    EXPECT_EQ(window.lbl_start_heading->text(), "What do you want to do?");

    // Expected object name, texts, size and enabled state of one tile; the name is also the Qt
    // object name looked up with findChild.
    struct Tile {
        app::TTile* tile;
        const char* name;
        QString title;
        QString description;
        int height;
        bool enabled;
    };
    const std::vector<Tile> tiles = {
        {window.start_completewipe, "start_completewipe", "Wipe complete System",
         "Creates a bootable USB-Stick or CD/DVD, which wipes the entire system after booting "
         "from it.",
         68, true},
        {window.start_drive, "start_drive", "Wipe complete Hard Drive or Partition",
         "Wipes a partition or even a complete harddisk. The system partition or disk must be "
         "wiped with the option \"Wipe complete System\"!",
         68, true},
        {window.start_filefolder, "start_filefolder", "Wipe Files or Folders",
         "Wipes selected files, folders or content of  Windows Recycle Bin", 68, true},
        {window.start_freespace, "start_freespace", "Wipe Freespace",
         "Securely deletes files and folders which were deleted regularly by overwriting the "
         "free disk space.",
         68, true},
        {window.start_CheckSignature, "start_CheckSignature", "Check Wipe-Log Signature", "", 42,
         true},
    };
    // Bottom edge of the previous tile; each tile's top must be at or below it. For example, a
    // tile at y with height 68 leaves y+68 as the lowest top allowed for the next one, so the
    // vector order is the top-to-bottom order on screen.
    int previousBottom = 0;
    for (const Tile& t : tiles) {
        SCOPED_TRACE(t.name);
        // The member pointer and the child found by object name must be the same widget, so the
        // object names in the table are checked too.
        EXPECT_EQ(window.findChild<app::TTile*>(t.name), t.tile);
        EXPECT_EQ(t.tile->Title()->text(), t.title);
        EXPECT_EQ(t.tile->Description()->text(), t.description);
        // All tiles are 470 wide; only the signature tile, which has no description, is 42 high
        // instead of 68.
        EXPECT_EQ(t.tile->size(), QSize(470, t.height));
        EXPECT_GE(t.tile->y(), previousBottom); // stacked in this order
        previousBottom = t.tile->y() + t.tile->height();
        EXPECT_EQ(t.tile->isEnabled(), t.enabled);
    }
}

// Two logs are written the same way; the edited copy then gets one character of its logged path
// changed, so the check must reject it while accepting the untouched one.
TEST_F(MainWindow, SignaturePageTellsAFreshLogFromAnEditedOne) {
    const std::string fresh = WriteLog("fresh.htm");
    const std::string edited = WriteLog("edited.htm");
    std::string content = test::ReadFile(edited);
    // Turns the first "a.txt" into "b.txt", keeping the file length the same so only the content
    // differs.
    content[content.find("a.txt")] = 'b'; // one character
    test::WriteFile(edited, content);

    TfmMain window;
    window.show();
    // Opening the signature page sets the signature job type and help context 110, and of the
    // wizard buttons only Cancel is shown; neither verdict panel is visible before a check.
    QTest::mouseClick(window.start_CheckSignature, Qt::LeftButton);
    EXPECT_EQ(window.JobType(), jt_signature);
    EXPECT_EQ(window.HelpContext(), 110);
    EXPECT_EQ(window.pn_host->currentWidget(), window.pn_Signature);
    EXPECT_TRUE(window.btn_wizdeletefiles_cancel->isVisible());
    EXPECT_FALSE(window.btn_wizdeletefiles_back->isVisible());
    EXPECT_FALSE(window.btn_wizdeletefiles_next->isVisible());
    EXPECT_FALSE(window.pnl_SignatureOK->isVisible());
    EXPECT_FALSE(window.pnl_SignatureErr->isVisible());
    // The field starts at the log folder of the settings.
    EXPECT_EQ(window.edt_LogFile->text().toStdString(), GlobalConfig().LogFileDir());

    // One check: the path typed into the field and whether the OK and the error panel should then
    // be visible.
    struct Case {
        std::string file;
        bool ok;
        bool err;
    };
    // A fresh log shows OK, an edited or missing file shows the error panel, and an empty path
    // shows neither. Since the empty case runs right after an error case, it proves the error
    // panel is hidden again, not merely never shown.
    for (const Case& c : std::vector<Case>{{fresh, true, false},
                                           {edited, false, true},
                                           {dir_.File("missing.htm"), false, true},
                                           {"", false, false}}) {
        SCOPED_TRACE(c.file);
        window.edt_LogFile->setText(QString::fromStdString(c.file));
        QTest::mouseClick(window.cmd_CheckLogFile, Qt::LeftButton);
        EXPECT_EQ(window.pnl_SignatureOK->isVisible(), c.ok);
        EXPECT_EQ(window.pnl_SignatureErr->isVisible(), c.err);
    }
    // The first QLabel child of each panel carries the verdict text.
    EXPECT_EQ(window.pnl_SignatureOK->findChild<QLabel*>()->text(), "Signature is valid!");
    EXPECT_EQ(window.pnl_SignatureErr->findChild<QLabel*>()->text(), "Signature invalid!");

    // Cancel goes back to the start page; the tile opens the page again with no verdict shown.
    window.edt_LogFile->setText(QString::fromStdString(fresh));
    // A verdict is shown before Cancel so that reopening the page below proves the verdict is
    // cleared.
    QTest::mouseClick(window.cmd_CheckLogFile, Qt::LeftButton);
    QTest::mouseClick(window.btn_wizdeletefiles_cancel, Qt::LeftButton);
    EXPECT_EQ(window.pn_host->currentWidget(), window.pn_start);
    EXPECT_FALSE(window.pn_navigation->isVisible());
    // Help context 10 belongs to the start page, 110 to the signature page.
    EXPECT_EQ(window.HelpContext(), 10);
    // The keyboard reaches the tile too.
    window.start_CheckSignature->setFocus();
    // Space on the focused tile opens the page just as a mouse click does.
    QTest::keyClick(window.start_CheckSignature, Qt::Key_Space);
    EXPECT_EQ(window.pn_host->currentWidget(), window.pn_Signature);
    EXPECT_FALSE(window.pnl_SignatureOK->isVisible());
    // None of the cases, not even the missing file, raises a message box; the verdict panels carry
    // the result.
    EXPECT_TRUE(boxes_.empty());
}

// SplitStartParams splits on CRLF and keeps the empty piece after the last separator:
// "/freespace\r\n/mnt/x\r\n" gives three items, the last one empty, and "" gives one empty item.
TEST_F(MainWindow, StartParametersOfASecondStart) {
    EXPECT_EQ(SplitStartParams("/freespace\r\n/mnt/x\r\n"),
              (QStringList{"/freespace", "/mnt/x", ""}));
    EXPECT_EQ(SplitStartParams("/help"), (QStringList{"/help"}));
    EXPECT_EQ(SplitStartParams(""), (QStringList{""}));

    TfmMain window;
    window.show();
    // The signature page is shown first so that the later return to the start page proves the
    // parameters were acted on.
    QTest::mouseClick(window.start_CheckSignature, Qt::LeftButton);
    // The copy-data message as the hand-over delivers it, on the window's thread.
    const std::string payload = platform::EncodeStartParams({"/help", "x"});
    // The struct holds only a pointer into payload, which stays alive until Send returns.
    platform::TCopyDataStruct data{platform::kStartParamsDataKind,
                                   static_cast<std::uint32_t>(payload.size()), payload.data()};
    // A handled start-parameter message returns 1.
    EXPECT_EQ(window.MessageTarget().Send(
                  {platform::WM_COPYDATA, 0, reinterpret_cast<std::intptr_t>(&data)}),
              1);
    // The stored parameters end each item with CRLF: {"/help", "x"} becomes "/help\r\nx\r\n".
    EXPECT_EQ(window.CurrentStartParams(), "/help\r\nx\r\n");
    // Acted on after the sender was released: an unknown keyword only shows the start page.
    EXPECT_EQ(window.pn_host->currentWidget(), window.pn_Signature);
    // Runs the queued handling; before it, the page is still the signature page.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.pn_host->currentWidget(), window.pn_start);
    EXPECT_TRUE(boxes_.empty());
}

// While a run has rows (here a file job held paused), start parameters bring the message and
// change nothing; the run is then aborted through the same message boxes and ends.
TEST(MainWindowRun, StartParametersDuringARunAreRefused) {
    // A 48 MiB file keeps the file job far from finished while it is paused, which the existence
    // check at the end relies on.
    test::TempDir dir;
    const std::string file = dir.File("big.bin");
    test::WriteFile(file, std::string(48 * 1024 * 1024, 'b'));
    std::vector<std::string> texts;
    // Records each box text. Only the YesNo question about aborting all jobs is answered Yes,
    // other YesNo questions No and every other box Ok.
    const app::ScopedMessageBoxHandler answer([&](const app::TMessageBoxRequest& r) {
        texts.push_back(r.text.toStdString());
        // Yes to aborting all jobs; no to everything the end of the run asks.
        return r.text.contains("abort all jobs") && r.buttons == platform::TNoticeButtons::YesNo
                   ? platform::TNoticeAnswer::Yes
               : r.buttons == platform::TNoticeButtons::YesNo ? platform::TNoticeAnswer::No
                                                              : platform::TNoticeAnswer::Ok;
    });
    TfmMain window;
    window.show();
    QCoreApplication::processEvents(); // the first look at the command line, before the run
    // Drops any boxes from the first command-line pass, so texts holds only what the parameters
    // below cause.
    texts.clear();
    QTest::mouseClick(window.start_CheckSignature, Qt::LeftButton);
    TFileSelection files;
    files.rows.push_back({file, ""});
    // Starts a file job over the one big file and pauses it, so the status list keeps a row and
    // the run stays active.
    window.Jobs().WMStartJobs(jt_file, files, {}, {});
    window.Jobs().PauseSelectedJob();
    // The refusal below needs an active run, so the test stops here if no row exists.
    ASSERT_FALSE(window.Jobs().StatusList().Rows().empty());

    const std::string payload = platform::EncodeStartParams({"/freespace", "/mnt/x"});
    platform::TCopyDataStruct data{platform::kStartParamsDataKind,
                                   static_cast<std::uint32_t>(payload.size()), payload.data()};
    window.MessageTarget().Send({platform::WM_COPYDATA, 0, reinterpret_cast<std::intptr_t>(&data)});
    QCoreApplication::processEvents();
    // Exactly one box, the refusal, and the page stays where it was.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "There are still jobs running! \r\nPlease wait until jobs are finished or "
                        "abort all jobs.");
    EXPECT_EQ(window.pn_host->currentWidget(), window.pn_Signature);

    // Passed by reference to AbortAll; the abort question above is answered Yes by the handler.
    bool stop = true;
    window.Jobs().AbortAll(stop);
    // Polls for at most 500 times 10 ms, about five seconds, for the run to end.
    for (int i = 0; i < 500 && window.Jobs().RunActive(); ++i)
        QTest::qWait(10);
    EXPECT_FALSE(window.Jobs().RunActive());
    EXPECT_TRUE(std::filesystem::exists(file)); // aborted before every pass reached every byte
}

// A double click on the header bar maximises the window, another restores it.
TEST_F(MainWindow, DoubleClickOnTheHeaderMaximisesAndRestores) {
    // Per the comment above, AdvSmoothPanel3 is the header bar that takes the double clicks.
    TfmMain window;
    window.show();
    QTest::mouseDClick(window.AdvSmoothPanel3, Qt::LeftButton);
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
    QTest::mouseDClick(window.AdvSmoothPanel3, Qt::LeftButton);
    // After the second double click the state must be exactly no state, not only without the
    // maximised flag.
    EXPECT_EQ(window.windowState(), Qt::WindowNoState);
}

TEST_F(MainWindow, LanguageFlagStoresTheOtherLanguageAndAsksForARestart) {
    TfmMain window;
    window.show();
    // With no language stored by SetUp, the English flag is shown and the German one hidden.
    EXPECT_TRUE(window.img_en->isVisible());
    EXPECT_FALSE(window.img_de->isVisible());
    const QString englishTagline = window.lbl_tagline->text();

    // Clicking the English flag stores German under both locale keys, with the application's path
    // as the value name, swaps the flags and shows one information box.
    QTest::mouseClick(window.img_en, Qt::LeftButton);
    EXPECT_EQ(app::GetCurrentLanguage(), "DE");
    for (const char* key : {app::kLocaleKey, app::kOlderLocaleKey}) {
        platform::TRegistry registry(platform::HKEY_CURRENT_USER);
        ASSERT_TRUE(registry.OpenKeyReadOnly(key)) << key;
        EXPECT_EQ(registry.ReadString(QCoreApplication::applicationFilePath().toStdString()), "DE");
    }
    EXPECT_TRUE(window.img_de->isVisible());
    EXPECT_FALSE(window.img_en->isVisible());
    // Only the restart notice is raised; the window's texts stay English until the next start.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Please restart Purgix to change language");
    EXPECT_EQ(boxes_[0].kind, platform::TNoticeKind::Information);
    EXPECT_EQ(window.lbl_tagline->text(), englishTagline); // texts change at the next start

    // Clicking the German flag stores English again and raises a second restart notice.
    QTest::mouseClick(window.img_de, Qt::LeftButton);
    EXPECT_EQ(app::GetCurrentLanguage(), "EN");
    EXPECT_TRUE(window.img_en->isVisible());
    EXPECT_EQ(boxes_.size(), 2u);

    // A window created while German is stored shows the German flag.
    app::SetLanguage("de", dir_.Path());
    TfmMain german;
    german.show();
    EXPECT_TRUE(german.img_de->isVisible());
    EXPECT_FALSE(german.img_en->isVisible());
}

// A start with German stored: the window's texts, the texts of the jobs and the numbers in German;
// with English stored again, English numbers.
TEST_F(MainWindow, GermanAtTheStartAfterItWasChosen) {
    // German is stored before the TLanguage object is created, and every German check runs while
    // that object is alive in this block.
    app::SetLanguage("DE", dir_.Path());
    {
        const app::TLanguage language;
        TfmMain window;
        EXPECT_EQ(window.lbl_start_heading->text(), QString::fromUtf8("Was möchten Sie tun?"));
        EXPECT_EQ(window.start_completewipe->Title()->text(),
                  QString::fromUtf8("Komplettes System löschen"));
        EXPECT_EQ(window.start_filefolder->Title()->text(),
                  QString::fromUtf8("Dateien oder Ordner löschen"));
        EXPECT_EQ(window.cmd_CheckLogFile->text(), QString::fromUtf8("Protokoll prüfen"));
        EXPECT_EQ(window.btn_close->accessibleName(), QString::fromUtf8("Schließen"));
        EXPECT_EQ(window.lbl_AddRecycler->text(), QString::fromUtf8("Papierkorb hinzufügen"));
        TfrmInfo_fw about("credit");
        EXPECT_EQ(about.lbl_header->text(), QString::fromUtf8("Über dieses Produkt"));
        Tfmprotokoll viewer("");
        EXPECT_EQ(viewer.windowTitle(), "Bericht");
        EXPECT_EQ(viewer.btn_wizdeletefiles_next->text(), "Speichern");
        // The percentage 1234.5 is shown with two decimals and a decimal comma: "1234,50 %".
        EXPECT_EQ(app::RenderedText(JobStatusText(wst_running, false, 1234.5)),
                  "In Bearbeitung (1234,50 %) ...");
        // 1234567890123 bytes divided by 1073741824 gives about 1149.78 GB; German uses '.' to
        // group thousands and ',' for decimals.
        EXPECT_EQ(FormatDriveSize(1234567890123), "1.149,78 GB");
    }
    app::SetLanguage("EN", dir_.Path());
    {
        const app::TLanguage language;
        // The same size in English: ',' groups thousands and '.' marks decimals.
        EXPECT_EQ(FormatDriveSize(1234567890123), "1,149.78 GB");
        TfmMain window;
        EXPECT_EQ(window.lbl_start_heading->text(), "What do you want to do?");
    }
}

TEST_F(MainWindow, AboutWindowShowsProductVersionAndCredit) {
    TfmMain window;
    window.show();
    // The About window is modal: it is inspected and closed from the event loop it runs.
    bool seen = false;
    // Queued with zero delay, the lambda runs inside the event loop of the modal About window
    // opened by the click below; without it the click would not return until the window closed.
    QTimer::singleShot(0, [&] {
        // Prefers the active modal widget and falls back to searching the main window's children.
        auto* about = QApplication::activeModalWidget() != nullptr
                          ? qobject_cast<TfrmInfo_fw*>(QApplication::activeModalWidget())
                          : window.findChild<TfrmInfo_fw*>();
        // A failed ASSERT returns only from the lambda, leaving seen false for the check after the
        // click.
        ASSERT_NE(about, nullptr);
        seen = true;
        EXPECT_EQ(about->size(), QSize(574, 456));
        EXPECT_EQ(about->windowTitle(), "Information");
        EXPECT_EQ(about->lbl_header->text(), "About this Product");
        EXPECT_EQ(about->lbl_product->text(), "Kestrelon Purgix");
        // The version label is "Version " followed by ProgramVersion().
        EXPECT_EQ(about->lbl_version->text(), "Version " + app::ProgramVersion());
        EXPECT_TRUE(about->html_credit->toPlainText().startsWith(
            QString::fromUtf8("Uses DBAN Darik´s Boot and Nuke ")));
        QTest::mouseClick(about->btn_close, Qt::LeftButton);
    });
    QTest::mouseClick(window.btn_info, Qt::LeftButton);
    EXPECT_TRUE(seen);
    // After Close no TfrmInfo_fw child of the window is left.
    EXPECT_EQ(window.findChild<TfrmInfo_fw*>(), nullptr); // freed after use
}

// A start of the window undoes what a free-space run that died left (its recovery journal) and
// says so; with nothing to undo it says nothing.
TEST(Startup, TheWindowUndoesAnInterruptedFreeSpaceWipe) {
    test::TempDir dir;
    const std::string journals = dir.File("journal/");
    // getenv's result can be overwritten by setenv, so the old value is copied into kept before
    // the variable is changed and restored at the end.
    const char* previous = std::getenv("PURGIX_JOURNAL_DIR");
    const std::string kept = previous != nullptr ? previous : "";
    ::setenv("PURGIX_JOURNAL_DIR", journals.c_str(), 1);
    // A fill folder on the simulated volume holding one fill file.
    const std::string fillFolder = dir.File("vol/~WIPE0");
    const std::string fill = fillFolder + "/~wipefile0.dat";
    std::filesystem::create_directories(fillFolder);
    {
        std::string error;
        // The journal is created in the directory the variable now names, so the replay below
        // finds it there.
        auto journal = TRecoveryJournal::Create(journals, error);
        ASSERT_NE(journal, nullptr) << error;
        struct stat st {};
        ASSERT_EQ(::lstat(fillFolder.c_str(), &st), 0);
        // The folder is recorded with its lstat data and birth time before the file exists; a
        // nonzero return is expected for each record.
        EXPECT_NE(journal->RecordFillFolder(fillFolder, st, BirthTimeOf(AT_FDCWD, fillFolder)), 0u);
        // The fill file is recorded while empty and only then given content, as a fill file would
        // be during a run.
        test::WriteFile(fill, "");
        ASSERT_EQ(::lstat(fill.c_str(), &st), 0);
        EXPECT_NE(journal->RecordFillFile(fill, st, BirthTimeOf(AT_FDCWD, fill)), 0u);
        test::WriteFile(fill, "fill data");
    } // the job's process ends without undoing anything
    std::vector<app::TMessageBoxRequest> boxes;
    {
        const app::ScopedMessageBoxHandler answer([&](const app::TMessageBoxRequest& r) {
            boxes.push_back(r);
            return platform::TNoticeAnswer::Ok;
        });
        // Replays the journal: both fill entries are removed and one box reports the counts.
        app::ReplayInterruptedWipes(nullptr);
        EXPECT_FALSE(std::filesystem::exists(fillFolder));
        ASSERT_EQ(boxes.size(), 1u);
        // No original files were touched, so 0 got back their length and times, and the folder
        // plus the file make 2 removed entries.
        EXPECT_EQ(boxes[0].text.toStdString(),
                  "A free-space wipe that was interrupted has been undone: 0 files got back their "
                  "length and times, 2 fill files and folders were removed.");
        // A second replay finds nothing to undo and raises no box.
        app::ReplayInterruptedWipes(nullptr);
        EXPECT_EQ(boxes.size(), 1u);
    }
    // Puts the environment variable back as it was before the test.
    if (previous != nullptr)
        ::setenv("PURGIX_JOURNAL_DIR", kept.c_str(), 1);
    else
        ::unsetenv("PURGIX_JOURNAL_DIR");
}

TEST(Language, SetLanguageNamesEveryExecutableOfTheProgramFolder) {
    // Starts with no current-user registry file, so no language is stored.
    std::filesystem::remove(platform::RegistryFilePath(platform::HKEY_CURRENT_USER));
    test::TempDir folder;
    // Creates the file with its parent folders; executables get owner_all, which includes execute,
    // others only read and write.
    const auto makeFile = [&](const std::string& name, bool executable) {
        std::filesystem::create_directories(std::filesystem::path(folder.File(name)).parent_path());
        test::WriteFile(folder.File(name), "x");
        std::filesystem::permissions(folder.File(name),
                                     executable ? std::filesystem::perms::owner_all
                                                : std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write);
    };
    makeFile("purgix", true);
    makeFile("purgix-cli", true);
    makeFile("tools/helper", true);
    makeFile("Data/algorithm.xml", false);
    // A symbolic link to an executable must not be named either.
    std::filesystem::create_symlink("/usr/bin/env", folder.File("link"));

    // With nothing stored, the language is EN.
    EXPECT_EQ(app::GetCurrentLanguage(folder.File("purgix")), "EN");
    // Stores German for the executables found in the folder.
    app::SetLanguage("DE", folder.Path(), folder.File("purgix"));
    for (const char* key : {app::kLocaleKey, app::kOlderLocaleKey}) {
        platform::TRegistry registry(platform::HKEY_CURRENT_USER);
        ASSERT_TRUE(registry.OpenKeyReadOnly(key));
        // All three executables, including the one in a subfolder, are named under both keys, but
        // not the data file or the link.
        for (const char* name : {"purgix", "purgix-cli", "tools/helper"})
            EXPECT_EQ(registry.ReadString(folder.File(name)), "DE") << key << " " << name;
        EXPECT_FALSE(registry.ValueExists(folder.File("Data/algorithm.xml")));
        EXPECT_FALSE(registry.ValueExists(folder.File("link")));
    }
    // Any executable of the folder now reads DE, not only the one passed to SetLanguage.
    EXPECT_EQ(app::GetCurrentLanguage(folder.File("purgix-cli")), "DE");

    // The current user's choice is read before the local machine's.
    platform::TRegistry machine(platform::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey(app::kLocaleKey, true));
    // The local machine stores FR for purgix and IT for a path the current user has no value for.
    machine.WriteString(folder.File("purgix"), "FR");
    machine.WriteString(folder.File("other"), "IT");
    // The current user's DE wins over the machine's FR; "other" falls back to the machine's IT.
    EXPECT_EQ(app::GetCurrentLanguage(folder.File("purgix")), "DE");
    EXPECT_EQ(app::GetCurrentLanguage(folder.File("other")), "IT");
    // Removes the machine registry file so its values do not reach later tests.
    std::filesystem::remove(platform::RegistryFilePath(platform::HKEY_LOCAL_MACHINE));
}

} // namespace
} // namespace purgix::ui
