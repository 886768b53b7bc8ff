// A free-space wipe chosen, confirmed and run from the window on a real loop volume (root): the
// page lists the volume, the status page shows its job, the run ends with its summary, and no
// byte of a deleted file stays on the volume.
#include "app/GlobalSettings.h"
#include "app/frame.h"
#include "platform/instance.h"
#include "support/loopdev.h"
#include "support/temp_dir.h"
#include "ui/frmmain.h"
#include "ui/inputtaskdialog.h"
#include "wizard_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace purgix::ui {
namespace {

// One mebibyte, 1024 × 1024 = 1048576 bytes. It sizes the images and the fills.
constexpr std::int64_t kMiB = 1024 * 1024;
// Written over and over into the data that must disappear. Afterwards the raw image is searched
// for it, and any whole copy left behind fails the test.
constexpr const char* kMarker = "PURGIX-WINDOW-FREESPACE-MARKER";

// Chooses the free-space task in `window` for the volumes `mounts` (all checked, cluster tips
// left out), picks `method` on the method page and confirms: the status page starts the run.
void StartFreeSpaceRun(TfmMain& window, const std::vector<std::string>& mounts,
                       QRadioButton* TfmMain::*method) {
    // The free-space page lists exactly these mounts, whatever else the system has mounted.
    window.lv_FreeSpace_Partitions->VolumeSource = [mounts] { return mounts; };
    // Opening the page fills the list from VolumeSource. The assert expects one row per given
    // mount.
    window.start_freespaceClick();
    ASSERT_EQ(window.lv_FreeSpace_Partitions->topLevelItemCount(), static_cast<int>(mounts.size()));
    for (int i = 0; i < window.lv_FreeSpace_Partitions->topLevelItemCount(); ++i)
        window.lv_FreeSpace_Partitions->topLevelItem(i)->setCheckState(0, Qt::Checked);
    // With cluster tips off, the run wipes only the free space.
    window.chk_DoClusterTips->setChecked(false);
    QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
    // An ASSERT inside this void helper returns from the helper only. The calling test keeps
    // running after a failure here.
    ASSERT_EQ(window.wiz_job->ActivePage(), window.page_method);
    (window.*method)->click();
    // Next on the method page confirms the run. Any box it raises is answered by the handler the
    // caller installed.
    QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
    ASSERT_EQ(window.wiz_job->ActivePage(), window.page_status);
}

TEST(WindowRun, AFreeSpaceWipeFromTheWindowLeavesNoDeletedByteOnTheVolume) {
    // Root is needed for loop devices and mounting, and mkfs.ext4 to make the volume.
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    purgix::test::TempDir dir;
    const std::string img = purgix::test::MakeImage(dir, "vol.img", 48 * kMiB);
    // "-m 0" reserves no blocks for root. "-L winvol" sets the label that the page's row text
    // later starts with.
    purgix::test::MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", "-L", "winvol", img});
    purgix::test::LoopDevice loop(dir, img);
    // The mount point comes back with a trailing "/", which mp + "secret.bin" and the substr below
    // depend on.
    const std::string mp = loop.Mount(loop.Path(), "ext4", dir.File("mnt"));
    {
        // 4 MiB is 4194304 bytes. The 30-character marker needs 139811 copies to reach that,
        // giving 4194330 bytes.
        std::string data;
        while (data.size() < 4 * kMiB)
            data += kMarker;
        // The sync before removing puts the file's bytes into the image. The sync after puts the
        // deletion there too, so the marker is left only in freed blocks.
        purgix::test::WriteFile(mp + "secret.bin", data);
        ::sync();
        std::filesystem::remove(mp + "secret.bin");
        ::sync();
    }

    ui::test::RunBoxes answers;
    // The boxes the window raises are recorded here. Clearing them after start-up leaves only the
    // boxes of the run for the summary check.
    std::vector<app::TMessageBoxRequest>& boxes = answers.boxes;
    TfmMain window;
    // The lambda captures mp by reference and is set before show, so the page always lists only
    // the loop volume.
    window.lv_FreeSpace_Partitions->VolumeSource = [&] { return std::vector<std::string>{mp}; };
    window.show();
    QCoreApplication::processEvents();
    boxes.clear();

    // "/freespace MOUNTPOINT", as a second start or the desktop entry's task hands it over:
    // the page with that volume checked (a mount point given without its last "/").
    const std::string payload =
        platform::EncodeStartParams({"/freespace", mp.substr(0, mp.size() - 1)});
    // The payload is packed as copy data: its kind, its byte length and a pointer to the bytes. A
    // Send from the window's own thread is handled at once, so the local payload is still alive
    // while it is read.
    platform::TCopyDataStruct data{platform::kStartParamsDataKind,
                                   static_cast<std::uint32_t>(payload.size()), payload.data()};
    // The address of the copy-data structure travels in lParam.
    window.MessageTarget().Send({platform::WM_COPYDATA, 0, reinterpret_cast<std::intptr_t>(&data)});
    // Lets the window finish switching to the free-space page before the checks.
    QCoreApplication::processEvents();
    ASSERT_EQ(window.wiz_job->ActivePage(), window.page_freespace);
    ASSERT_EQ(window.lv_FreeSpace_Partitions->topLevelItemCount(), 1);
    EXPECT_TRUE(window.lv_FreeSpace_Partitions->topLevelItem(0)->text(0).startsWith("winvol"));
    // Exactly one row is checked, the volume named in the parameters.
    EXPECT_EQ(window.lv_FreeSpace_Partitions->CheckCount(), 1);
    window.chk_DoClusterTips->setChecked(false);
    QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
    ASSERT_EQ(window.wiz_job->ActivePage(), window.page_method);
    window.chk_simple->click();
    QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
    ASSERT_EQ(window.wiz_job->ActivePage(), window.page_status);

    // The run: one group with the volume's job, until the summary.
    bool sawRow = false;
    // The run gets at most 120 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polls every 20 ms. It keeps going while the run is active or the job row has not been seen
    // yet, and stops at the deadline. sawRow stays true once set, so a row seen early still counts
    // after the list changes.
    do {
        QTest::qWait(20);
        // A row counts only when there is exactly one group holding exactly one job, and that
        // job's first column contains the mount point.
        if (window.lst_Status->topLevelItemCount() == 1 &&
            window.lst_Status->topLevelItem(0)->childCount() == 1)
            sawRow = sawRow || window.lst_Status->topLevelItem(0)->child(0)->text(0).contains(
                                   QString::fromStdString(mp));
    } while ((window.Jobs().RunActive() || !sawRow) && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(sawRow);
    EXPECT_FALSE(window.Jobs().RunActive());
    bool summary = false;
    // The run's end is reported by a box whose text contains "All operations completed!".
    for (const auto& b : boxes)
        summary = summary || b.text.contains("All operations completed!");
    EXPECT_TRUE(summary);
    // After the run the window is back on its start panel.
    EXPECT_EQ(window.pn_host->currentWidget(), window.pn_start);

    // Unmounting flushes the filesystem, so the image file holds the final state before it is read
    // raw.
    loop.Unmount(mp);
    std::ifstream in(img, std::ios::binary);
    // Reads the whole 48 MiB image into memory. The {} is the end-of-stream iterator.
    const std::string raw((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(raw.find(kMarker), std::string::npos);
}

// Closing the window during a run asks to abort all jobs: No keeps window and run, Yes aborts,
// waits for the worker and closes.
TEST(WindowRun, ClosingDuringARunAsksToAbortAndWaits) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    purgix::test::TempDir dir;
    const std::string img = purgix::test::MakeImage(dir, "vol.img", 96 * kMiB);
    purgix::test::MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", img});
    purgix::test::LoopDevice loop(dir, img);
    const std::string mp = loop.Mount(loop.Path(), "ext4", dir.File("mnt"));

    // The answer given to the abort question. It starts as No and is switched to Yes before the
    // second close.
    platform::TNoticeAnswer abort = platform::TNoticeAnswer::No;
    std::vector<std::string> questions;
    // Boxes without Yes/No get Ok, and the wipe confirmation gets Yes. Every other question is
    // recorded, and it is answered with abort if it asks to abort all jobs, otherwise No.
    const app::ScopedMessageBoxHandler answer([&](const app::TMessageBoxRequest& r) {
        if (r.buttons != platform::TNoticeButtons::YesNo)
            return platform::TNoticeAnswer::Ok;
        if (r.text.contains("Do you really want to wipe"))
            return platform::TNoticeAnswer::Yes;
        questions.push_back(r.text.toStdString());
        return r.text.contains("abort all jobs") ? abort : platform::TNoticeAnswer::No;
    });
    TfmMain window;
    window.show();
    QCoreApplication::processEvents();
    StartFreeSpaceRun(window, {mp}, &TfmMain::chk_dod); // three passes: a run that lasts
    // Waits up to 200 × 10 ms = 2 s for the worker to start.
    for (int i = 0; i < 200 && !window.Jobs().RunActive(); ++i)
        QTest::qWait(10);
    ASSERT_TRUE(window.Jobs().RunActive());

    // close() returns false because the close was refused. Window and run go on.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Jobs().RunActive());
    abort = platform::TNoticeAnswer::Yes;
    // After Yes, close() returns only once the worker has ended, so RunActive is already false on
    // the next line.
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.Jobs().RunActive());
    // One recorded question per close attempt.
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0], "Are you sure you want to abort all jobs?");
    loop.Unmount(mp);
}

// "/drive DEVICE" checks the loop disk's group; confirmed with the word, the run wipes the whole
// disk as one "Complete Drive" job, and the data of both partitions is gone from the image.
TEST(WindowRun, AWholeDiskChosenByItsDeviceIsWipedFromTheWindow) {
    PURGIX_REQUIRE_ROOT();
    // sfdisk writes the partition table into the image. The partitions get no filesystem.
    PURGIX_REQUIRE_TOOL("sfdisk");
    purgix::test::TempDir dir;
    const std::string img = purgix::test::MakeImage(dir, "disk.img", 32 * kMiB);
    // DOS label. Partition 1 starts at sector 2048 and spans 20480 sectors, which is 10 MiB.
    // Partition 2 starts at 2048 + 20480 = 22528 and runs to the end of the 32 MiB image.
    purgix::test::WriteFile(dir.File("table"), "label: dos\n2048,20480,83\n22528,,83\n");
    purgix::test::MustRun({"sh", "-c", "sfdisk -q " + img + " < " + dir.File("table")});
    {
        // 1 MiB of marker is written raw at each partition's first byte: 2048 × 512 = 1048576 and
        // 22528 × 512 = 11534336.
        std::string data;
        while (data.size() < kMiB)
            data += kMarker;
        // Opening with in and out writes into the existing image without truncating it.
        std::fstream out(img, std::ios::in | std::ios::out | std::ios::binary);
        for (const std::int64_t at : {2048LL * 512, 22528LL * 512}) {
            out.seekp(at);
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
        }
    }
    purgix::test::LoopDevice loop(dir, img);
    // Makes the partition devices of the loop disk available, so the drive page can list both
    // partitions.
    loop.AddPartitions();

    std::vector<std::string> texts;
    // Every box text is recorded. Each Yes/No question is answered No and every other box Ok, so
    // the wipe can only go ahead through the typed word.
    const app::ScopedMessageBoxHandler answer([&](const app::TMessageBoxRequest& r) {
        texts.push_back(r.text.toStdString());
        return r.buttons == platform::TNoticeButtons::YesNo ? platform::TNoticeAnswer::No
                                                            : platform::TNoticeAnswer::Ok;
    });
    TfmMain window;
    window.show();
    QCoreApplication::processEvents();
    // Clears start-up boxes so the summary search sees only boxes of the run.
    texts.clear();
    const std::string payload = platform::EncodeStartParams({"/drive", loop.Path()});
    platform::TCopyDataStruct data{platform::kStartParamsDataKind,
                                   static_cast<std::uint32_t>(payload.size()), payload.data()};
    window.MessageTarget().Send({platform::WM_COPYDATA, 0, reinterpret_cast<std::intptr_t>(&data)});
    QCoreApplication::processEvents();
    // "/drive" opens the partition page, where the loop disk's group is checked.
    ASSERT_EQ(window.wiz_job->ActivePage(), window.page_partitions);
    QTreeWidgetItem* group = nullptr;
    // The last checked group is the one kept. The assert requires at least one.
    for (int g = 0; g < window.lst_drives->topLevelItemCount(); ++g)
        if (window.lst_drives->topLevelItem(g)->checkState(0) == Qt::Checked)
            group = window.lst_drives->topLevelItem(g);
    ASSERT_NE(group, nullptr);
    // The area in front of partition 1, then both partitions, all checked with their disk.
    ASSERT_EQ(group->childCount(), 3);
    // The first 2048 sectors (1 MiB) in front of partition 1 appear as their own unpartitioned
    // row.
    EXPECT_EQ(group->child(0)->text(0), "(unpartitioned area)");
    EXPECT_TRUE(group->child(1)->text(0).startsWith("Partition 1 "));
    EXPECT_TRUE(group->child(2)->text(0).startsWith("Partition 2 "));
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(group->child(r)->checkState(0), Qt::Checked);
    QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
    ASSERT_EQ(window.wiz_job->ActivePage(), window.page_method);
    window.chk_simple->click();
    // Next on the method page opens the modal word dialog. Typing "delete" and OK confirms it, and
    // a later test types "DELETE", so the check accepts both cases.
    ui::test::WithModal<TInputTaskDialog>(
        [&] { QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton); },
        [&](TInputTaskDialog& dialog) {
            QTest::keyClicks(dialog.edt_input, "delete");
            QTest::mouseClick(dialog.btn_ok, Qt::LeftButton);
        });
    ASSERT_EQ(window.wiz_job->ActivePage(), window.page_status);
    // The same polling as the free-space run, but the row must read exactly "Complete Drive": the
    // disk is wiped as one job, not per partition.
    bool sawRow = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    do {
        QTest::qWait(20);
        if (window.lst_Status->topLevelItemCount() == 1 &&
            window.lst_Status->topLevelItem(0)->childCount() == 1)
            sawRow =
                sawRow || window.lst_Status->topLevelItem(0)->child(0)->text(0) == "Complete Drive";
    } while ((window.Jobs().RunActive() || !sawRow) && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(sawRow);
    EXPECT_FALSE(window.Jobs().RunActive());
    bool summary = false;
    for (const std::string& t : texts)
        summary = summary || t.find("All operations completed!") != std::string::npos;
    EXPECT_TRUE(summary);
    std::ifstream in(img, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), {});
    // Neither partition's marker survives anywhere in the image.
    EXPECT_EQ(raw.find(kMarker), std::string::npos);
}

// "Pause Job" holds the worker: the row reads "Paused" and the volume's bytes stop changing until
// the job is resumed; "Abort all" while paused ends it "Aborted".
TEST(WindowRun, APausedJobStopsWritingUntilResumed) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    purgix::test::TempDir dir;
    const std::string img = purgix::test::MakeImage(dir, "vol.img", 96 * kMiB);
    purgix::test::MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", img});
    purgix::test::LoopDevice loop(dir, img);
    const std::string mp = loop.Mount(loop.Path(), "ext4", dir.File("mnt"));
    const ui::test::RunBoxes answers;
    TfmMain window;
    window.show();
    QCoreApplication::processEvents();
    StartFreeSpaceRun(window, {mp}, &TfmMain::chk_gutmann); // many passes: the run lasts
    // Until the worker writes the fill.
    const auto image = [&] {
        struct stat st {};
        ::stat(img.c_str(), &st);
        return std::pair{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    };
    // Reads write_bytes for this process from /proc/self/io, the bytes it caused to be sent to
    // storage. It returns 0 if that field is absent.
    const auto written = [&] {
        std::ifstream io("/proc/self/io");
        std::string key;
        std::int64_t value = 0;
        while (io >> key >> value)
            if (key == "write_bytes:")
                return value;
        return std::int64_t{0};
    };
    const std::int64_t before = written();
    // Waits up to 500 × 10 ms = 5 s for the worker to write 8 MiB beyond the starting count.
    for (int i = 0; i < 500 && written() - before < 8 * kMiB; ++i)
        QTest::qWait(10);
    ASSERT_TRUE(window.Jobs().RunActive());
    ASSERT_TRUE(window.btn_pausejob->isEnabled());
    QTest::mouseClick(window.btn_pausejob, Qt::LeftButton);
    // The first job row of the first group, reused for every status check below.
    QTreeWidgetItem* row = window.lst_Status->topLevelItem(0)->child(0);
    // The pause takes effect when the worker reaches it, so the row is polled for up to 5 s until
    // it reads "Paused".
    for (int i = 0; i < 500 && row->text(1) != "Paused"; ++i)
        QTest::qWait(10);
    EXPECT_EQ(row->text(1).toStdString(), "Paused");
    ::sync();
    // The sync just before flushes writes made before the pause, so this baseline already includes
    // them.
    const auto held = image();
    const std::int64_t heldBytes = written();
    QTest::qWait(500);
    ::sync();
    // A second sync after 500 ms paused must leave both the byte count and the modification time
    // unchanged.
    EXPECT_EQ(written(), heldBytes);
    EXPECT_EQ(image(), held);

    QTest::mouseClick(window.btn_pausejob, Qt::LeftButton); // resume
    // After resuming, the byte count must grow within 5 s.
    for (int i = 0; i < 500 && written() == heldBytes; ++i)
        QTest::qWait(10);
    EXPECT_GT(written(), heldBytes);
    QTest::mouseClick(window.btn_pausejob, Qt::LeftButton); // pause again, then abort all
    for (int i = 0; i < 500 && row->text(1) != "Paused"; ++i)
        QTest::qWait(10);
    // Cancel aborts all jobs, even while one is paused. The run must end within 10 s.
    QTest::mouseClick(window.btn_wizdeletefiles_cancel, Qt::LeftButton);
    for (int i = 0; i < 1000 && window.Jobs().RunActive(); ++i)
        QTest::qWait(10);
    EXPECT_FALSE(window.Jobs().RunActive());
    loop.Unmount(mp);
}

// Two volumes of one disk make one group of two rows, worked one after the other: the second
// waits "In queue" while the first runs.
TEST(WindowRun, TwoVolumesOfOneDiskShareAGroupAndQueue) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    purgix::test::TempDir dir;
    const std::string img = purgix::test::MakeImage(dir, "disk.img", 80 * kMiB);
    // Partition 1 starts at sector 2048 and spans 75776 sectors (37 MiB). Partition 2 starts at
    // 2048 + 75776 = 77824 and runs to the end of the 80 MiB image.
    purgix::test::WriteFile(dir.File("table"), "label: dos\n2048,75776,83\n77824,,83\n");
    purgix::test::MustRun({"sh", "-c", "sfdisk -q " + img + " < " + dir.File("table")});
    purgix::test::LoopDevice loop(dir, img);
    loop.AddPartitions();
    std::vector<std::string> mounts;
    for (int n : {1, 2}) {
        // Each partition gets its own ext4 volume and mount point, so both show on the free-space
        // page.
        purgix::test::MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", loop.Partition(n)});
        mounts.push_back(loop.Mount(loop.Partition(n), "ext4", dir.File("p" + std::to_string(n))));
    }
    const ui::test::RunBoxes answers;
    TfmMain window;
    window.show();
    QCoreApplication::processEvents();
    StartFreeSpaceRun(window, mounts, &TfmMain::chk_dod);
    // Waits up to 5 s for the run's group to appear in the status list.
    for (int i = 0; i < 500 && window.lst_Status->topLevelItemCount() == 0; ++i)
        QTest::qWait(10);
    ASSERT_EQ(window.lst_Status->topLevelItemCount(), 1);
    QTreeWidgetItem* group = window.lst_Status->topLevelItem(0);
    ASSERT_EQ(group->childCount(), 2);
    // Row one may have more text after "In Progress". Row two must read exactly "In queue", which
    // shows that the two jobs of one disk run one at a time.
    for (int i = 0; i < 500 && !group->child(0)->text(1).startsWith("In Progress"); ++i)
        QTest::qWait(10);
    EXPECT_TRUE(group->child(0)->text(1).startsWith("In Progress"))
        << group->child(0)->text(1).toStdString();
    EXPECT_EQ(group->child(1)->text(1).toStdString(), "In queue");
    QTest::mouseClick(window.btn_wizdeletefiles_cancel, Qt::LeftButton);
    for (int i = 0; i < 1000 && window.Jobs().RunActive(); ++i)
        QTest::qWait(10);
    EXPECT_FALSE(window.Jobs().RunActive());
    // Both mounts are unmounted only after the run has ended.
    for (const std::string& mp : mounts)
        loop.Unmount(mp);
}

// While a loop disk is wiped, a timer posted to the window's event loop fires within 50 ms:
// 200 samples, the 99th percentile printed and checked.
TEST(WindowRun, TheEventLoopAnswersWithin50MsWhileADiskIsWiped) {
    // Only root is needed: the disk is wiped raw, with no partition table or filesystem.
    PURGIX_REQUIRE_ROOT();
    purgix::test::TempDir dir;
    // A 64 MiB image without partitions, used whole as the loop disk.
    purgix::test::LoopDevice loop(dir, purgix::test::MakeImage(dir, "disk.img", 64 * kMiB));
    const ui::test::RunBoxes answers;
    TfmMain window;
    window.show();
    QCoreApplication::processEvents();
    const std::string payload = platform::EncodeStartParams({"/drive", loop.Path()});
    platform::TCopyDataStruct data{platform::kStartParamsDataKind,
                                   static_cast<std::uint32_t>(payload.size()), payload.data()};
    window.MessageTarget().Send({platform::WM_COPYDATA, 0, reinterpret_cast<std::intptr_t>(&data)});
    QCoreApplication::processEvents();
    QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
    ASSERT_EQ(window.wiz_job->ActivePage(), window.page_method);
    window.chk_gutmann->click(); // 35 passes: the wipe outlasts the samples
    ui::test::WithModal<TInputTaskDialog>(
        [&] { QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton); },
        [&](TInputTaskDialog& dialog) {
            QTest::keyClicks(dialog.edt_input, "DELETE");
            QTest::mouseClick(dialog.btn_ok, Qt::LeftButton);
        });
    // Waits up to 5 s for the run to become active.
    for (int i = 0; i < 500 && !window.Jobs().RunActive(); ++i)
        QTest::qWait(10);
    ASSERT_TRUE(window.Jobs().RunActive());

    // Each sample queues a zero-delay single shot to the window and handles events, waiting up to
    // 5 ms each time, until it fires or 2 s pass. A shot that never fires counts as 2000 ms.
    std::vector<qint64> delays;
    // The loop stops early if the run ends, and then the size check below fails.
    for (int i = 0; i < 200 && window.Jobs().RunActive(); ++i) {
        QElapsedTimer clock;
        clock.start();
        qint64 fired = -1;
        QTimer::singleShot(0, &window, [&] { fired = clock.elapsed(); });
        while (fired < 0 && clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        delays.push_back(fired < 0 ? 2000 : fired);
        QTest::qWait(5);
    }
    EXPECT_TRUE(window.Jobs().RunActive()) << "the wipe ended before the samples were taken";
    ASSERT_EQ(delays.size(), 200u);
    std::sort(delays.begin(), delays.end());
    // Sorted ascending, index 197 leaves only indices 198 and 199 above it: two of 200 samples,
    // 1%. delays[100] serves as the median.
    const qint64 p99 = delays[197];
    std::cout << "[ responsiveness ] 200 samples: median " << delays[100] << " ms, 99th percentile "
              << p99 << " ms, slowest " << delays.back() << " ms\n";
    EXPECT_LE(p99, 50);

    // Aborting the wipe, which must end within 10 s.
    QTest::mouseClick(window.btn_wizdeletefiles_cancel, Qt::LeftButton);
    for (int i = 0; i < 1000 && window.Jobs().RunActive(); ++i)
        QTest::qWait(10);
    EXPECT_FALSE(window.Jobs().RunActive());
}

} // namespace
} // namespace purgix::ui
