// A free-space wipe chosen, confirmed and run from the window on a real loop volume (root): the
// page lists the volume, the status page shows its job, the run ends with its summary, and no
// byte of a deleted file stays on the volume.
#include "app/GlobalSettings.h"
#include "app/frame.h"
#include "platform/instance.h"
#include "support/loopdev.h"
#include "support/temp_dir.h"
#include "ui/frmmain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace purgix::ui {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr const char* kMarker = "PURGIX-WINDOW-FREESPACE-MARKER";

TEST(WindowRun, AFreeSpaceWipeFromTheWindowLeavesNoDeletedByteOnTheVolume) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    test::TempDir dir;
    const std::string img = test::MakeImage(dir, "vol.img", 48 * kMiB);
    test::MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", "-L", "winvol", img});
    test::LoopDevice loop(dir, img);
    const std::string mp = loop.Mount(loop.Path(), "ext4", dir.File("mnt"));
    {
        std::string data;
        while (data.size() < 4 * kMiB)
            data += kMarker;
        test::WriteFile(mp + "secret.bin", data);
        ::sync();
        std::filesystem::remove(mp + "secret.bin");
        ::sync();
    }

    std::vector<app::TMessageBoxRequest> boxes;
    const app::ScopedMessageBoxHandler answer([&](const app::TMessageBoxRequest& r) {
        boxes.push_back(r);
        // Yes to the confirmation of the wipe; no to opening the logs at the end.
        if (r.buttons != platform::TNoticeButtons::YesNo)
            return platform::TNoticeAnswer::Ok;
        return r.text.contains("Do you really want to wipe") ? platform::TNoticeAnswer::Yes
                                                              : platform::TNoticeAnswer::No;
    });
    TfmMain window;
    window.lv_FreeSpace_Partitions->VolumeSource = [&] { return std::vector<std::string>{mp}; };
    window.show();
    QCoreApplication::processEvents();
    boxes.clear();

    // "/freespace MOUNTPOINT", as a second start or the desktop entry's task hands it over:
    // the page with that volume checked (a mount point given without its last "/").
    const std::string payload =
        platform::EncodeStartParams({"/freespace", mp.substr(0, mp.size() - 1)});
    platform::TCopyDataStruct data{platform::kStartParamsDataKind,
                                   static_cast<std::uint32_t>(payload.size()), payload.data()};
    window.MessageTarget().Send({platform::WM_COPYDATA, 0, reinterpret_cast<std::intptr_t>(&data)});
    QCoreApplication::processEvents();
    ASSERT_EQ(window.wiz_job->ActivePage(), window.page_freespace);
    ASSERT_EQ(window.lv_FreeSpace_Partitions->topLevelItemCount(), 1);
    EXPECT_TRUE(window.lv_FreeSpace_Partitions->topLevelItem(0)->text(0).startsWith("winvol"));
    EXPECT_EQ(window.lv_FreeSpace_Partitions->CheckCount(), 1);
    window.chk_DoClusterTips->setChecked(false);
    QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
    ASSERT_EQ(window.wiz_job->ActivePage(), window.page_method);
    window.chk_simple->click();
    QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
    ASSERT_EQ(window.wiz_job->ActivePage(), window.page_status);

    // The run: one group with the volume's job, until the summary.
    bool sawRow = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    do {
        QTest::qWait(20);
        if (window.lst_Status->topLevelItemCount() == 1 &&
            window.lst_Status->topLevelItem(0)->childCount() == 1)
            sawRow = sawRow || window.lst_Status->topLevelItem(0)->child(0)->text(0).contains(
                                   QString::fromStdString(mp));
    } while ((window.Jobs().RunActive() || !sawRow) &&
             std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(sawRow);
    EXPECT_FALSE(window.Jobs().RunActive());
    bool summary = false;
    for (const auto& b : boxes)
        summary = summary || b.text.contains("All operations completed!");
    EXPECT_TRUE(summary);
    EXPECT_EQ(window.pn_host->currentWidget(), window.pn_start);

    loop.Unmount(mp);
    std::ifstream in(img, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(raw.find(kMarker), std::string::npos);
}

// Closing the window during a run asks to abort all jobs: No keeps window and run, Yes aborts,
// waits for the worker and closes. Meanwhile the window's event loop stays responsive.
TEST(WindowRun, ClosingDuringARunAsksAndTheWindowStaysResponsive) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    test::TempDir dir;
    const std::string img = test::MakeImage(dir, "vol.img", 96 * kMiB);
    test::MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", img});
    test::LoopDevice loop(dir, img);
    const std::string mp = loop.Mount(loop.Path(), "ext4", dir.File("mnt"));

    platform::TNoticeAnswer abort = platform::TNoticeAnswer::No;
    std::vector<std::string> questions;
    const app::ScopedMessageBoxHandler answer([&](const app::TMessageBoxRequest& r) {
        if (r.buttons != platform::TNoticeButtons::YesNo)
            return platform::TNoticeAnswer::Ok;
        if (r.text.contains("Do you really want to wipe"))
            return platform::TNoticeAnswer::Yes;
        questions.push_back(r.text.toStdString());
        return r.text.contains("abort all jobs") ? abort : platform::TNoticeAnswer::No;
    });
    TfmMain window;
    window.lv_FreeSpace_Partitions->VolumeSource = [&] { return std::vector<std::string>{mp}; };
    window.show();
    QCoreApplication::processEvents();
    window.start_freespaceClick();
    ASSERT_EQ(window.lv_FreeSpace_Partitions->topLevelItemCount(), 1);
    window.lv_FreeSpace_Partitions->topLevelItem(0)->setCheckState(0, Qt::Checked);
    QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
    window.chk_dod->click(); // three passes: a run that lasts
    QTest::mouseClick(window.btn_wizdeletefiles_next, Qt::LeftButton);
    for (int i = 0; i < 200 && !window.Jobs().RunActive(); ++i)
        QTest::qWait(10);
    ASSERT_TRUE(window.Jobs().RunActive());

    // A timer posted to the event loop fires after how long, while the worker writes.
    std::vector<qint64> delays;
    for (int i = 0; i < 20 && window.Jobs().RunActive(); ++i) {
        QElapsedTimer clock;
        clock.start();
        qint64 fired = -1;
        QTimer::singleShot(0, &window, [&] { fired = clock.elapsed(); });
        while (fired < 0 && clock.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        delays.push_back(fired < 0 ? 2000 : fired);
        QTest::qWait(30);
    }
    ASSERT_FALSE(delays.empty());
    std::sort(delays.begin(), delays.end());
    EXPECT_LT(delays[delays.size() / 2], 50) << "slowest " << delays.back() << " ms";

    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Jobs().RunActive());
    abort = platform::TNoticeAnswer::Yes;
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.Jobs().RunActive());
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0], "Are you sure you want to abort all jobs?");
    loop.Unmount(mp);
}

} // namespace
} // namespace purgix::ui
