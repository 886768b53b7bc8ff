// A free-space wipe chosen, confirmed and run from the window on a real loop volume (root): the
// page lists the volume, the status page shows its job, the run ends with its summary, and no
// byte of a deleted file stays on the volume.
#include "app/GlobalSettings.h"
#include "app/frame.h"
#include "support/loopdev.h"
#include "support/temp_dir.h"
#include "ui/frmmain.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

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

    window.start_freespaceClick();
    ASSERT_EQ(window.lv_FreeSpace_Partitions->topLevelItemCount(), 1);
    EXPECT_TRUE(window.lv_FreeSpace_Partitions->topLevelItem(0)->text(0).startsWith("winvol"));
    window.lv_FreeSpace_Partitions->topLevelItem(0)->setCheckState(0, Qt::Checked);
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

} // namespace
} // namespace purgix::ui
