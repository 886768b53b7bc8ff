// The list of volumes: its size texts, one scan per activation, the root volume selected, the
// kinds listed, sorting by column both ways, and checked rows, over real loop volumes.
#include "drives/drivelistview.h"
#include "support/loopdev.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <memory>

namespace purgix {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

class EnglishNumbers {
public:
    EnglishNumbers() : old_(QLocale()) { QLocale::setDefault(QLocale(QLocale::English)); }
    EnglishNumbers(const EnglishNumbers&) = delete;
    EnglishNumbers& operator=(const EnglishNumbers&) = delete;
    ~EnglishNumbers() { QLocale::setDefault(old_); }

private:
    QLocale old_;
};

TEST(DriveListView, SizesAreShownInTheLargestUnitTheyExceed) {
    const EnglishNumbers english;
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 Byte"},           {1024, "1024 Byte"},
        {1025, "1.00 KB"},       {1048576, "1,024.00 KB"},
        {1048577, "1.00 MB"},    {1073741824, "1,024.00 MB"},
        {1073741825, "1.00 GB"}, {5LL * 1099511627776, "5,120.00 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatDriveSize(bytes).toStdString(), text) << bytes;
}

TEST(DriveListView, TheRootVolumeIsSelectedAndOneActivationScansOnce) {
    TKLDriveListView list;
    int scans = 0;
    list.VolumeSource = [&] {
        ++scans;
        return std::vector<std::string>{"/"};
    };
    list.SetActive(true);
    list.SetActive(true);
    EXPECT_EQ(scans, 1);
    ASSERT_EQ(list.topLevelItemCount(), 1);
    const TDriveInfo* root = list.DriveInfoOf(list.topLevelItem(0));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Drive(), "/");
    EXPECT_EQ(list.currentItem(), list.topLevelItem(0));
    list.SetActive(false);
    EXPECT_EQ(list.topLevelItemCount(), 0);
    list.SetActive(true);
    EXPECT_EQ(scans, 2);
}

// Two ext4 volumes of 16 and 40 MiB, the larger one holding a 30 MiB file: by size the small one
// comes first, by free space the large one.
TEST(DriveListView, RowsSortByColumnBothWaysAndCountTheirChecks) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    const EnglishNumbers english;
    test::TempDir dir;
    std::vector<std::unique_ptr<test::LoopDevice>> loops;
    std::vector<std::string> mounts;
    for (const auto& [name, size] :
         {std::pair{"small", 16 * kMiB}, std::pair{"large", 40 * kMiB}}) {
        const std::string img = test::MakeImage(dir, std::string(name) + ".img", size);
        test::MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", "-L", name, img});
        loops.push_back(std::make_unique<test::LoopDevice>(dir, img));
        mounts.push_back(loops.back()->Mount(loops.back()->Path(), "ext4", dir.File(name)));
    }
    test::MustRun(
        {"dd", "if=/dev/zero", "of=" + mounts[1] + "fill", "bs=1M", "count=30", "status=none"});
    TKLDriveListView list;
    list.VolumeSource = [&] { return mounts; };
    list.SetActive(true);
    ASSERT_EQ(list.topLevelItemCount(), 2);
    EXPECT_EQ(list.currentItem(), nullptr); // no root volume among them
    const auto names = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            out.push_back(list.topLevelItem(i)->text(0).section(' ', 0, 0).toStdString());
        return out;
    };
    // The label with the mount point, as the volume list names volumes everywhere.
    EXPECT_EQ(list.topLevelItem(0)->text(0).toStdString(), "small (" + mounts[0] + ")");
    EXPECT_EQ(list.topLevelItem(0)->text(3).toStdString(), "ext4");
    EXPECT_TRUE(list.topLevelItem(0)->text(1).endsWith(" MB"));
    list.ColClick(1);
    EXPECT_EQ(names(), (std::vector<std::string>{"small", "large"}));
    list.ColClick(1);
    EXPECT_EQ(names(), (std::vector<std::string>{"large", "small"}));
    list.ColClick(2);
    EXPECT_EQ(names(), (std::vector<std::string>{"large", "small"}));
    list.ColClick(2);
    EXPECT_EQ(names(), (std::vector<std::string>{"small", "large"}));

    EXPECT_EQ(list.CheckCount(), 0);
    list.topLevelItem(1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(list.CheckCount(), 1);
    list.DeleteRow(list.topLevelItem(1));
    EXPECT_EQ(list.CheckCount(), 0);
    EXPECT_EQ(list.topLevelItemCount(), 1);

    // Only removable volumes: loop volumes are fixed ones.
    list.SetActive(false);
    list.DriveTypes = {DRIVE_REMOVABLE};
    list.SetActive(true);
    EXPECT_EQ(list.topLevelItemCount(), 0);
}

} // namespace
} // namespace purgix
