// The files page on temporary folders: what a folder, a file, a drop and the start parameters
// add, in which order, what is refused, and removing rows.
#include "app/GlobalSettings.h"
#include "support/loopdev.h"
#include "support/process.h"
#include "support/recyclebins.h"
#include "support/temp_dir.h"
#include "support/user_env.h"
#include "ui/frmmain.h"
#include "wipe/wipelog.h"
#include "wizard_support.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace purgix::ui {
namespace {

using purgix::test::TempDir;
using purgix::test::WriteFile;

// The "Path" cells of the rows, in row order.
std::vector<std::string> Paths(const TfmMain& window) {
    std::vector<std::string> paths;
    for (int i = 0; i < window.lv_DeleteFiles->topLevelItemCount(); ++i)
        paths.push_back(window.lv_DeleteFiles->topLevelItem(i)->text(2).toStdString());
    return paths;
}

// A tree: files at two depths, a name differing from another only in case, an empty folder, and
// a link to a folder outside the tree.
struct Tree {
    explicit Tree(const TempDir& dir) : root(dir.File("tree/")), outside(dir.File("outside/")) {
        std::filesystem::create_directories(root + "sub/deeper");
        std::filesystem::create_directories(root + "empty");
        std::filesystem::create_directories(outside);
        WriteFile(root + "a.txt", "a");
        WriteFile(root + "A.txt", "A");
        WriteFile(root + ".hidden", "h");
        WriteFile(root + "sub/b.txt", "b");
        WriteFile(root + "sub/deeper/c.txt", "c");
        WriteFile(outside + "target.txt", "outside");
        EXPECT_EQ(::symlink(outside.c_str(), (root + "link").c_str()), 0);
    }
    std::string root;
    std::string outside;
};

TEST(FilesPage, AFolderListsEverythingInsideBeforeItselfAndLinksAsTheirOwnRows) {
    TempDir dir;
    const Tree tree(dir);
    test::BoxRecorder boxes;
    TfmMain window;
    window.start_filefolderClick();
    ASSERT_EQ(window.wiz_job->ActivePage(), window.page_files);
    ASSERT_TRUE(window.AddFilesToDeleteList(QString::fromStdString(tree.root)));

    const std::vector<std::string> paths = Paths(window);
    const std::string& r = tree.root;
    std::vector<std::string> expected = {
        r + "a.txt",       r + "A.txt", r + ".hidden", r + "sub/b.txt", r + "sub/deeper/c.txt",
        r + "sub/deeper/", r + "sub/",  r + "empty/",  r + "link",      r};
    std::vector<std::string> sorted = paths;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected); // every entry once; nothing of the link's target
    const auto at = [&](const std::string& p) {
        return std::find(paths.begin(), paths.end(), p) - paths.begin();
    };
    EXPECT_EQ(at(r), static_cast<long>(paths.size()) - 1); // the chosen folder last
    EXPECT_LT(at(r + "sub/deeper/c.txt"), at(r + "sub/deeper/"));
    EXPECT_LT(at(r + "sub/deeper/"), at(r + "sub/"));
    EXPECT_LT(at(r + "sub/b.txt"), at(r + "sub/"));

    // The cells: own name, holding folder (a folder's own path), path.
    const auto row = [&](const std::string& p) {
        return window.lv_DeleteFiles->topLevelItem(at(p));
    };
    EXPECT_EQ(row(r + "sub/b.txt")->text(0).toStdString(), "b.txt");
    EXPECT_EQ(row(r + "sub/b.txt")->text(1).toStdString(), r + "sub/");
    EXPECT_EQ(row(r + "sub/")->text(0).toStdString(), "sub");
    EXPECT_EQ(row(r + "sub/")->text(1).toStdString(), r + "sub/");
    EXPECT_EQ(row(r + "link")->text(0).toStdString(), "link");
    EXPECT_FALSE(window.pg_wipefile->isVisible());

    // The same file again adds nothing; the name that differs in case was its own row already.
    const std::size_t before = paths.size();
    EXPECT_TRUE(window.AddFilesToDeleteList(QString::fromStdString(r + "a.txt")));
    EXPECT_TRUE(window.AddFilesToDeleteList(QString::fromStdString(r + "sub/")));
    EXPECT_EQ(Paths(window).size(), before);
    // A name that does not exist adds nothing and is no refusal; relative names are refused.
    EXPECT_TRUE(window.AddFilesToDeleteList(QString::fromStdString(r + "gone.txt")));
    EXPECT_FALSE(window.AddFilesToDeleteList("tree/a.txt"));
    EXPECT_EQ(Paths(window).size(), before);
    EXPECT_TRUE(boxes.boxes.empty());

    // The selection for the jobs: the rows in order, the folders pinned as they were listed.
    const TFileSelection selection = window.FileSelection();
    ASSERT_EQ(selection.rows.size(), before);
    EXPECT_EQ(selection.rows.back().path, r);
    EXPECT_EQ(selection.folders.count(r + "sub/deeper/"), 1u);
    EXPECT_EQ(selection.folders.count(dir.File("")), 1u); // the folder that holds the choice

    // Delete removes every selected row; the task's next start empties the list.
    window.lv_DeleteFiles->clearSelection();
    row(r + "a.txt")->setSelected(true);
    row(r + "sub/")->setSelected(true);
    window.lv_DeleteFiles->setFocus();
    QTest::keyClick(window.lv_DeleteFiles, Qt::Key_Delete);
    const std::vector<std::string> left = Paths(window);
    EXPECT_EQ(left.size(), before - 2);
    EXPECT_EQ(std::count(left.begin(), left.end(), r + "sub/"), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), r + "a.txt"), 0);
    window.start_filefolderClick();
    EXPECT_EQ(window.lv_DeleteFiles->topLevelItemCount(), 0);
}

// An add shows its progress from its first entry, locks the page's buttons and the navigation apart
// from Cancel, and stops at Cancel: the folder's own row is not added then, and the page stays.
TEST(FilesPage, CancelStopsALongAdd) {
    TempDir dir;
    const std::string root = dir.File("many/");
    constexpr int kFolders = 2, kFiles = 50;
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = root + "f" + std::to_string(f) + "/";
        std::filesystem::create_directories(folder);
        for (int i = 0; i < kFiles; ++i)
            WriteFile(folder + std::to_string(i), "");
    }
    test::BoxRecorder boxes;
    TfmMain window;
    window.show();
    window.start_filefolderClick();
    bool seen = false;
    QTimer::singleShot(0, &window, [&] {
        // Runs at the add's first display update.
        seen = window.Adding();
        EXPECT_TRUE(window.pg_wipefile->isVisible());
        EXPECT_FALSE(window.lb_fileaddstatus->text().isEmpty());
        for (QWidget* w : std::initializer_list<QWidget*>{
                 window.lbl_AddFile, window.lbl_AddDirectory, window.lbl_AddRecycler,
                 window.lbl_RemoveSelected, window.btn_wizdeletefiles_next,
                 window.btn_wizdeletefiles_back})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_TRUE(window.btn_wizdeletefiles_cancel->isEnabled());
        QTest::mouseClick(window.btn_wizdeletefiles_cancel, Qt::LeftButton);
    });
    // A stopped add is no refusal: nothing to complain about.
    EXPECT_TRUE(window.AddFilesToDeleteList(QString::fromStdString(root)));
    ASSERT_TRUE(seen) << "the add ended before its first display update";
    const std::vector<std::string> paths = Paths(window);
    EXPECT_LT(paths.size(), static_cast<std::size_t>(kFolders * (kFiles + 1) + 1));
    EXPECT_EQ(std::count(paths.begin(), paths.end(), root), 0);
    EXPECT_EQ(window.wiz_job->ActivePage(), window.page_files);
    EXPECT_FALSE(window.pg_wipefile->isVisible());
    EXPECT_TRUE(window.lbl_AddFile->isEnabled());
    EXPECT_TRUE(window.btn_wizdeletefiles_next->isEnabled());
    EXPECT_TRUE(boxes.boxes.empty());
}

// A volume mounted inside the chosen folder is listed as left alone, and nothing on it is added.
TEST(FilesPage, AMountPointInsideTheFolderIsNotEntered) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    TempDir dir;
    const std::string image = purgix::test::MakeImage(dir, "vol.img", 16 * 1024 * 1024);
    purgix::test::MustRun({"mkfs.ext4", "-q", "-F", image});
    purgix::test::LoopDevice loop(dir, image);
    std::filesystem::create_directories(dir.File("tree"));
    WriteFile(dir.File("tree/mine.txt"), "mine");
    const std::string mp = loop.Mount(loop.Path(), "ext4", dir.File("tree/mnt"));
    WriteFile(mp + "other.txt", "not chosen");
    test::BoxRecorder boxes;
    {
        TfmMain window;
        window.start_filefolderClick();
        window.AddFilesToDeleteList(QString::fromStdString(dir.File("tree")));
        std::vector<std::string> paths = Paths(window);
        ASSERT_EQ(paths.size(), 3u);
        EXPECT_EQ(paths.back(), dir.File("tree/"));
        const auto mount = std::find(paths.begin(), paths.end(), mp);
        ASSERT_NE(mount, paths.end());
        EXPECT_EQ(std::count(paths.begin(), paths.end(), dir.File("tree/mine.txt")), 1);
        EXPECT_EQ(window.lv_DeleteFiles->topLevelItem(mount - paths.begin())->text(0).toStdString(),
                  "mnt (Mount point, left alone)");
    }
    loop.Unmount(mp);
}

TEST(FilesPage, AddFileStopsAtTheFirstRefusalAndSaysSo) {
    TempDir dir;
    WriteFile(dir.File("one.txt"), "1");
    WriteFile(dir.File("three.txt"), "3");
    test::BoxRecorder boxes;
    TfmMain window;
    window.start_filefolderClick();
    window.ChooseFiles = [&] {
        return QStringList{QString::fromStdString(dir.File("one.txt")), "relative.txt",
                           QString::fromStdString(dir.File("three.txt"))};
    };
    window.lbl_AddFileClick();
    EXPECT_EQ(Paths(window), std::vector<std::string>{dir.File("one.txt")});
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text.toStdString(),
              "Some files or folders could not be added. Please note, that files which are "
              "located in network cannot be wiped");
    EXPECT_TRUE(window.lbl_AddFile->isEnabled());
    EXPECT_TRUE(window.btn_wizdeletefiles_next->isEnabled());

    // A cancelled dialog adds nothing and says nothing.
    window.ChooseFiles = [] { return QStringList{}; };
    window.ChooseFolder = [] { return QString(); };
    window.lbl_AddFileClick();
    window.lbl_AddDirectoryClick();
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(Paths(window).size(), 1u);
}

TEST(FilesPage, ADroppedFolderIsAddedWithoutAWord) {
    TempDir dir;
    const Tree tree(dir);
    test::BoxRecorder boxes;
    TfmMain window;
    window.show();
    window.start_filefolderClick();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(tree.root + "sub")),
                  QUrl("https://example.org/remote.txt"), QUrl::fromLocalFile("/no/such/file")});
    QWidget* viewport = window.lv_DeleteFiles->viewport();
    const QPointF at(10, 10);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    const std::vector<std::string> expected = {tree.root + "sub/deeper/c.txt",
                                               tree.root + "sub/deeper/", tree.root + "sub/b.txt",
                                               tree.root + "sub/"};
    std::vector<std::string> paths = Paths(window);
    EXPECT_EQ(paths.back(), tree.root + "sub/");
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(paths, sorted);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(FilesPage, TheFileKeywordListsFilesAndFoldersAndNextNeedsARow) {
    TempDir dir;
    const Tree tree(dir);
    WriteFile(dir.File("single.txt"), "s");
    test::BoxRecorder boxes;
    TfmMain window;
    window.show();
    QCoreApplication::processEvents();
    boxes.boxes.clear();

    // "Next >" with an empty list: the error, and the page stays.
    window.start_filefolderClick();
    QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text.toStdString(), "Please add at least one file to continue.");
    EXPECT_EQ(boxes.boxes[0].kind, platform::TNoticeKind::Error);
    EXPECT_EQ(window.wiz_job->ActivePage(), window.page_files);
    boxes.boxes.clear();

    // Any letter case of the keyword; blanks around an element are trimmed; what cannot be added
    // is skipped silently.
    window.ProcessStartParams({"/FILE", QString::fromStdString(" " + dir.File("single.txt") + " "),
                               "relative", "", QString::fromStdString(tree.root + "sub")});
    EXPECT_EQ(window.wiz_job->ActivePage(), window.page_files);
    const std::vector<std::string> paths = Paths(window);
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths.front(), dir.File("single.txt"));
    EXPECT_EQ(paths.back(), tree.root + "sub/");
    EXPECT_TRUE(boxes.boxes.empty());

    // With rows, "Next >" leads to the method page (the flash warning only for flash media).
    QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
    EXPECT_EQ(window.wiz_job->ActivePage(), window.page_method);
    for (const auto& box : boxes.boxes)
        EXPECT_TRUE(box.text.startsWith("You've selected a Flash-Disk")) << box.text.toStdString();
    EXPECT_LE(boxes.boxes.size(), 1u);
    // Back keeps the rows.
    QTest::mouseClick(window.btn_wizdeletefiles_back, Qt::LeftButton);
    EXPECT_EQ(window.wiz_job->ActivePage(), window.page_files);
    EXPECT_EQ(Paths(window).size(), 5u);
}

// "/recycler" opens the page with the items of the recycle bins: nothing (and no message) while
// they are empty, then a deleted folder's contents before the folder.
TEST(FilesPage, TheRecyclerKeywordAddsTheBinsItems) {
    TempDir dir;
    const std::string volume = dir.File("vol/");
    std::filesystem::create_directories(volume);
    test::BoxRecorder boxes;
    TfmMain window;
    window.RecyclerVolumes = [&] { return std::vector<std::string>{volume}; };
    window.ProcessStartParams({"/recycler"});
    EXPECT_EQ(window.wiz_job->ActivePage(), window.page_files);
    EXPECT_EQ(window.lv_DeleteFiles->topLevelItemCount(), 0);
    EXPECT_TRUE(boxes.boxes.empty());

    const std::string bin = volume + "$Recycle.Bin/S-1-5-21-1/";
    std::filesystem::create_directories(bin + "$RAB12CD/inner");
    WriteFile(bin + "$IAB12CD", purgix::test::WindowsIndexFile(10, u"C:\\Users\\bob\\project"));
    WriteFile(bin + "$RAB12CD/inner/notes.txt", "n");
    window.ProcessStartParams({"/Recycler"});
    EXPECT_EQ(Paths(window),
              (std::vector<std::string>{bin + "$RAB12CD/inner/notes.txt", bin + "$RAB12CD/inner/",
                                        bin + "$RAB12CD/"}));
    const QTreeWidgetItem* item = window.lv_DeleteFiles->topLevelItem(2);
    EXPECT_EQ(item->text(0).toStdString(), "project");
    EXPECT_EQ(item->text(1).toStdString(), "Recycle Bin");
    EXPECT_EQ(item->text(3).toStdString(), bin + "$IAB12CD");
    EXPECT_EQ(window.FileSelection().rows.back().indexFile, bin + "$IAB12CD");
    EXPECT_TRUE(boxes.boxes.empty());
}

// End to end on two loop volumes: a folder on one, a file on the other and the recycle-bin
// entries of both (a trash folder filled by trash-put, a "$I" bin, an INFO2 bin) wiped from the
// window in one run: no marker left on the raw images, the bins empty, every log valid.
TEST(FilesPage, FilesFoldersAndBinsOfTwoVolumesAreWipedInOneRun) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    PURGIX_REQUIRE_TOOL("trash-put");
    constexpr std::int64_t kMiB = 1024 * 1024;
    TempDir dir;
    const auto marker = [](const std::string& name) {
        std::string data;
        while (data.size() < 12000)
            data += "<<WINDOW-MARKER-" + name + ">>";
        return data;
    };
    std::vector<std::string> images;
    std::vector<std::unique_ptr<purgix::test::LoopDevice>> loops;
    std::vector<std::string> mounts;
    for (const char* name : {"a", "b"}) {
        images.push_back(purgix::test::MakeImage(dir, std::string(name) + ".img", 32 * kMiB));
        purgix::test::MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", images.back()});
        loops.push_back(std::make_unique<purgix::test::LoopDevice>(dir, images.back()));
        mounts.push_back(loops.back()->Mount(loops.back()->Path(), "ext4", dir.File(name)));
    }
    const std::string& a = mounts[0];
    const std::string& b = mounts[1];
    std::filesystem::create_directories(a + "docs/sub");
    WriteFile(a + "docs/top.txt", marker("TOP"));
    WriteFile(a + "docs/sub/deep.txt", marker("DEEP"));
    WriteFile(a + "keep.txt", "live");
    WriteFile(a + "trashed.txt", marker("TRASHED"));
    const auto put =
        purgix::test::RunProcess({purgix::test::ToolPath("trash-put"), a + "trashed.txt"});
    ASSERT_EQ(put.exitCode, 0) << put.err;
    const std::string trash = a + ".Trash-" + std::to_string(::geteuid()) + "/";
    WriteFile(b + "single.txt", marker("SINGLE"));
    const std::string bin = b + "$Recycle.Bin/S-1-5-21-1/";
    std::filesystem::create_directories(bin);
    WriteFile(bin + "$IAB12CD.txt",
              purgix::test::WindowsIndexFile(12000, u"C:\\Users\\bob\\report.txt"));
    WriteFile(bin + "$RAB12CD.txt", marker("BIN"));
    const std::string info2 = b + "RECYCLER/S-1-5-21-1/";
    std::filesystem::create_directories(info2);
    WriteFile(info2 + "INFO2", purgix::test::Info2File("C:\\OLD\\LETTER.TXT", 1));
    WriteFile(info2 + "Dc1.txt", marker("INFO2ITEM"));
    ::sync();

    const std::string logs = dir.File("logs/");
    const std::string oldLogs = GlobalConfig().LogFileDir();
    GlobalConfig().SetLogFileDir(logs);
    const test::RunBoxes answers;
    {
        TfmMain window;
        window.show();
        window.RecyclerVolumes = [&] { return mounts; };
        window.start_filefolderClick();
        ASSERT_TRUE(window.AddFilesToDeleteList(QString::fromStdString(a + "docs")));
        ASSERT_TRUE(window.AddFilesToDeleteList(QString::fromStdString(b + "single.txt")));
        window.lbl_AddRecyclerClick();
        // The bins' rows: the former name, "Recycle Bin", the item, and hidden its index file.
        std::map<std::string, std::pair<std::string, std::string>> binRows;
        for (int i = 0; i < window.lv_DeleteFiles->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = window.lv_DeleteFiles->topLevelItem(i);
            if (row->text(1) == "Recycle Bin")
                binRows[row->text(2).toStdString()] = {row->text(0).toStdString(),
                                                       row->text(3).toStdString()};
        }
        const std::map<std::string, std::pair<std::string, std::string>> expected = {
            {trash + "files/trashed.txt", {"trashed.txt", trash + "info/trashed.txt.trashinfo"}},
            {bin + "$RAB12CD.txt", {"report.txt", bin + "$IAB12CD.txt"}},
            {info2 + "Dc1.txt", {"LETTER.TXT", ""}}, // INFO2 holds every item's record
        };
        EXPECT_EQ(binRows, expected);
        EXPECT_EQ(window.lv_DeleteFiles->topLevelItemCount(), 8); // 4 of docs, 1 file, 3 items

        QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
        ASSERT_EQ(window.wiz_job->ActivePage(), window.page_method);
        window.chk_simple->click();
        QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
        ASSERT_EQ(window.wiz_job->ActivePage(), window.page_status);
        for (int i = 0; i < 200 && !window.Jobs().RunActive(); ++i)
            QTest::qWait(10);
        for (int i = 0; i < 6000 && window.Jobs().RunActive(); ++i)
            QTest::qWait(10);
        EXPECT_FALSE(window.Jobs().RunActive());
    }
    GlobalConfig().SetLogFileDir(oldLogs);
    EXPECT_TRUE(answers.Saw("All operations completed!"));
    EXPECT_FALSE(answers.Saw("there were errors"));

    EXPECT_FALSE(std::filesystem::exists(a + "docs"));
    EXPECT_FALSE(std::filesystem::exists(b + "single.txt"));
    EXPECT_EQ(purgix::test::ReadFile(a + "keep.txt"), "live");
    for (const std::string& folder : {trash + "files", trash + "info", bin})
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
    EXPECT_FALSE(std::filesystem::exists(info2 + "Dc1.txt"));
    int logCount = 0;
    for (const auto& log : std::filesystem::directory_iterator(logs)) {
        ++logCount;
        EXPECT_TRUE(CheckLogSignature(log.path().string())) << log.path();
    }
    EXPECT_EQ(logCount, 2); // one file job per volume
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        loops[i]->Unmount(mounts[i]);
        const std::string raw = purgix::test::ReadFile(images[i]);
        for (const char* name : {"TOP", "DEEP", "TRASHED", "SINGLE", "BIN", "INFO2ITEM"})
            EXPECT_EQ(raw.find("<<WINDOW-MARKER-" + std::string(name) + ">>"), std::string::npos)
                << name << " on volume " << i;
    }
}

} // namespace
} // namespace purgix::ui
