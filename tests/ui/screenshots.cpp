// Pictures of the real window for a reviewer: run on an X server (make screenshots runs it under
// Xvfb), it shows the main window's start page, the signature page with a checked log, the
// files page, the disks page, the method page, the free-space page, as root the status page during
// a run on a loop disk of its own, the method editor with a user's method and the About window, and
// saves what the screen shows of each as PNG in the folder $1, in the language $2 (EN or DE).
#include "app/GlobalSettings.h"
#include "app/frame.h"
#include "support/loopdev.h"
#include "support/temp_dir.h"
#include "ui/frminfo.h"
#include "ui/frmmain.h"
#include "ui/frmpatterneditor.h"
#include "wipe/patternclass.h"
#include "wipe/wipelog.h"
#include "wizard_support.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <memory>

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
        std::fprintf(stderr, "usage: purgix_screenshots OUTPUT_FOLDER [LANGUAGE]\n");
        return 64;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    purgix::InitializeGlobalConfig();
    // The language as a user chooses it, in effect from this start on.
    purgix::app::SetLanguage(argc > 2 ? argv[2] : "EN");
    const purgix::app::TLanguage language;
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

        // As root, a disk of its own: a loop device over an image with two partitions, the first
        // mounted, so that the disks page lists it and the status page can show its run.
        std::unique_ptr<purgix::test::LoopDevice> disk;
        std::string mounted;
        if (purgix::test::IsRoot() && purgix::test::HaveTool("sfdisk") &&
            purgix::test::HaveTool("mkfs.ext4")) {
            const std::string image = purgix::test::MakeImage(dir, "disk.img", 160 << 20);
            purgix::test::WriteFile(dir.File("table"), "label: dos\n2048,204800,83\n206848,,83\n");
            purgix::test::MustRun({"sh", "-c", "sfdisk -q " + image + " < " + dir.File("table")});
            disk = std::make_unique<purgix::test::LoopDevice>(dir, image);
            disk->AddPartitions();
            purgix::test::MustRun(
                {"mkfs.ext4", "-q", "-F", "-m", "0", "-L", "usbstick", disk->Partition(1)});
            mounted = disk->Mount(disk->Partition(1), "ext4", dir.File("usbstick"));
        } else {
            std::printf("not root: the disks page shows the machine's disks, no run is shown\n");
        }
        // Yes to the questions (the wipe's confirmation, aborting), in either language; no to
        // opening the logs at the end of a run.
        const purgix::ui::test::RunBoxes answers;

        purgix::ui::TfmMain window(methods);
        window.show();
        ok = Save(&window, folder + "/start.png") && ok;
        window.start_CheckSignatureClick();
        window.edt_LogFile->setText(QString::fromStdString(log));
        window.cmd_CheckLogFileClick();
        ok = Save(&window, folder + "/signature.png") && ok;

        {
            // A few files and a folder of them, as a user would add them.
            const std::string docs = dir.File("Documents/");
            purgix::test::WriteFile(dir.File("tax-2025.pdf"), "pdf");
            for (const char* name :
                 {"letter.odt", "passwords.kdbx", "photos/beach.jpg", "photos/party.jpg"}) {
                QDir().mkpath(QString::fromStdString(docs + "photos"));
                purgix::test::WriteFile(docs + name, name);
            }
            window.start_filefolderClick();
            window.AddFilesToDeleteList(QString::fromStdString(dir.File("tax-2025.pdf")));
            window.AddFilesToDeleteList(QString::fromStdString(docs));
            ok = Save(&window, folder + "/files.png") && ok;
        }
        window.start_driveClick();
        ok = Save(&window, folder + "/disks.png") && ok;
        window.wiz_job->SetActivePage(window.page_method);
        ok = Save(&window, folder + "/method.png") && ok;
        window.start_freespaceClick();
        ok = Save(&window, folder + "/freespace.png") && ok;
        if (!mounted.empty()) {
            // A free-space run of the loop volume with a long method, shown while it writes and
            // then aborted.
            for (int i = 0; i < window.lv_FreeSpace_Partitions->topLevelItemCount(); ++i) {
                QTreeWidgetItem* row = window.lv_FreeSpace_Partitions->topLevelItem(i);
                const purgix::TDriveInfo* info = window.lv_FreeSpace_Partitions->DriveInfoOf(row);
                row->setCheckState(0, info != nullptr && info->Drive() == mounted ? Qt::Checked
                                                                                  : Qt::Unchecked);
            }
            QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
            window.chk_gutmann->click();
            QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
            for (int i = 0; i < 300 && !window.Jobs().RunActive(); ++i)
                QTest::qWait(10);
            QTest::qWait(2500);
            if (window.lst_Status->topLevelItemCount() > 0) {
                window.lst_Status->setCurrentItem(window.lst_Status->topLevelItem(0)->child(0));
                ok = Save(&window, folder + "/status.png") && ok;
            } else {
                std::printf("FAILED the run did not start\n");
                ok = false;
            }
            QTest::mouseClick(window.btn_wizdeletefiles_cancel, Qt::LeftButton);
            for (int i = 0; i < 3000 && window.Jobs().RunActive(); ++i)
                QTest::qWait(10);
            disk->Unmount(mounted);
        }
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
