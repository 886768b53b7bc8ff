// Pictures of the real window for a reviewer: run on an X server (make screenshots runs it under
// Xvfb), it shows the main window's start page, the signature page with a checked log, the
// method page, the method editor with a user's method and the About window, and saves what the
// screen shows of each as PNG in the folder $1.
#include "app/GlobalSettings.h"
#include "support/temp_dir.h"
#include "ui/frminfo.h"
#include "ui/frmmain.h"
#include "ui/frmpatterneditor.h"
#include "wipe/patternclass.h"
#include "wipe/wipelog.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>

#include <cstdio>

namespace {

// What the screen shows where `window` is.
bool Save(QWidget* window, const QString& file) {
    QTest::qWait(400);
    QScreen* screen = window->screen();
    const QRect frame = window->frameGeometry();
    const QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const bool saved = shot.save(file, "PNG");
    std::printf("%s %s\n", saved ? "saved " : "FAILED", file.toUtf8().constData());
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: purgix_screenshots OUTPUT_FOLDER\n");
        return 64;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    purgix::InitializeGlobalConfig();
    bool ok = true;
    {
        purgix::test::TempDir dir;
        const std::string log = dir.File("Files-example.htm");
        purgix::TWipeLog wipeLog;
        wipeLog.CreateLogFile(log);
        wipeLog.WriteHeader(purgix::wt_file, {});
        wipeLog.WriteHeaderDetails("alice", "Simple Random (1 Pass)");
        wipeLog.LogOK("/home/alice/a.txt (10 Byte)");
        wipeLog.Close();

        // The shipped methods and one of the user's own, in a copy of the method file.
        const std::string methods = dir.File("algorithm.xml");
        std::string ownGuid;
        {
            purgix::TWipeAlgorithms algos;
            algos.LoadFromXML(purgix::MethodFilePath());
            purgix::TWipeAlgorithm& own = algos.Add();
            own.SetName("Office disks (4 runs)");
            const auto pass = [&](purgix::TPatternType type, const char* pattern, int len) {
                purgix::TWipePattern& p = own.Add();
                p.SetPatternType(type);
                p.SetPattern(pattern);
                p.SetRandomLen(len);
            };
            pass(purgix::pt_fixed, "A5", 0);
            pass(purgix::pt_invert, "", 0);
            pass(purgix::pt_random, "", 4096);
            pass(purgix::pt_fixed, "00", 0);
            ownGuid = own.GUID();
            algos.SaveToXML(methods);
        }

        purgix::ui::TfmMain window(methods);
        window.show();
        ok = Save(&window, folder + "/start.png") && ok;
        window.start_CheckSignatureClick();
        window.edt_LogFile->setText(QString::fromStdString(log));
        window.cmd_CheckLogFileClick();
        ok = Save(&window, folder + "/signature.png") && ok;

        window.start_driveClick();
        ok = Save(&window, folder + "/disks.png") && ok;
        window.wiz_job->SetActivePage(window.page_method);
        ok = Save(&window, folder + "/method.png") && ok;
        window.start_freespaceClick();
        ok = Save(&window, folder + "/freespace.png") && ok;
        window.start_completewipeClick();
        ok = Save(&window, folder + "/bootmedium.png") && ok;

        {
            purgix::ui::TfrmPatternEditorForm editor(window.Algos(), &window);
            editor.UpdateAlgoBox(ownGuid);
            editor.ListView1->setCurrentItem(editor.ListView1->topLevelItem(0));
            editor.show();
            ok = Save(&editor, folder + "/editor.png") && ok;
        }
        window.ShowStartPage();

        purgix::ui::TfrmInfo_fw about(
            QApplication::translate("purgix::ui::TfmMain", "Uses DBAN Darik´s Boot and Nuke") +
                " <a href=\"https://dban.org/\">https://dban.org/</a>",
            &window);
        about.show();
        ok = Save(&about, folder + "/about.png") && ok;
    }
    purgix::FinalizeGlobalConfig();
    return ok ? 0 : 1;
}
