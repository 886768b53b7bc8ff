// The boot medium page: the boot image written raw onto a real loop volume (root), and the CD
// image burned through the real burning library into a pipe or a file that stands in for a
// drive.
#include "app/frame.h"
#include "platform/fd.h"
#include "support/loopdev.h"
#include "support/temp_dir.h"
#include "ui/frmmain.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace purgix::ui {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kPartStart = kMiB; // partition 1 of the test disks
constexpr const char* kRawFailure = "There was an error during creation of bootable medium. Make "
                                    "sure this medium has at least 1,44 MB free space and is "
                                    "writable";

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Every message box, answered with OK; `onBox` may look at the window when one comes up.
struct Boxes {
    std::vector<app::TMessageBoxRequest> shown;
    std::function<void(const app::TMessageBoxRequest&)> onBox;
    app::ScopedMessageBoxHandler handler{[this](const app::TMessageBoxRequest& r) {
        shown.push_back(r);
        if (onBox)
            onBox(r);
        return platform::TNoticeAnswer::Ok;
    }};

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& b : shown)
            texts.push_back(b.text.toStdString());
        return texts;
    }
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : FName(name) {
        if (const char* old = std::getenv(name))
            FOld = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (FOld)
            ::setenv(FName, FOld->c_str(), 1);
        else
            ::unsetenv(FName);
    }

private:
    const char* FName;
    std::optional<std::string> FOld;
};

// ---- Raw write onto a volume ------------------------------------------------------------------

// A 24 MiB disk image with one 8 MiB partition at 1 MiB holding ext4, attached and mounted.
struct LoopVolume {
    purgix::test::TempDir& dir;
    std::string image = purgix::test::MakeImage(dir, "disk.img", 24 * kMiB);
    std::optional<purgix::test::LoopDevice> loop;
    std::string mountPoint;

    explicit LoopVolume(purgix::test::TempDir& d) : dir(d) {
        purgix::test::WriteFile(dir.File("table"), "label: dos\n2048,16384,83\n");
        purgix::test::MustRun({"sh", "-c", "sfdisk -q " + image + " < " + dir.File("table")});
        loop.emplace(dir, image);
        loop->AddPartitions();
        purgix::test::MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", loop->Partition(1)});
        mountPoint = loop->Mount(loop->Partition(1), "ext4", dir.File("mnt"));
    }
};

// The window on the boot medium page with the loop volume as its only destination and the
// images looked for in the test's folder.
void OpenBootPage(TfmMain& window, const purgix::test::TempDir& dir,
                  const std::string& mountPoint) {
    window.SetBootImageFolder(dir.File("Data/"));
    window.drv_drives->VolumeSource = [mountPoint] { return std::vector<std::string>{mountPoint}; };
    window.show();
    QCoreApplication::processEvents();
    window.start_completewipeClick();
}

TEST(BootMedium, TheImageReplacesTheVolumeFromItsFirstByteAndNothingOutsideIt) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    purgix::test::TempDir dir;
    LoopVolume volume(dir);
    // Not a whole number of sectors: the last one is filled up with zeros.
    const std::string bootImage = RandomBytes(100000, 1);
    ::mkdir(dir.File("Data").c_str(), 0755);
    purgix::test::WriteFile(dir.File("Data/dban.ima"), bootImage);
    const std::string before = purgix::test::ReadFile(volume.image);

    Boxes boxes;
    TfmMain window;
    OpenBootPage(window, dir, volume.mountPoint);
    ASSERT_EQ(window.pn_host->currentWidget(), window.pn_completewipe);
    ASSERT_EQ(window.drv_drives->count(), 1);
    EXPECT_EQ(window.drv_drives->Drive(), volume.mountPoint);
    EXPECT_EQ(window.drv_drives->accessibleName(), window.drv_drives->currentText());
    EXPECT_TRUE(
        window.drv_drives->currentText().startsWith(QString::fromStdString(volume.mountPoint)));
    ASSERT_TRUE(window.btn_startboot->isVisible() && window.btn_startboot->isEnabled());
    boxes.shown.clear();

    QTest::mouseClick(window.btn_startboot, Qt::LeftButton);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Bootable medium successfully created."});
    EXPECT_EQ(window.lbl_completestatus->text(), "Creating bootable medium...100 % completed.");
    EXPECT_TRUE(window.btn_startboot->isEnabled());
    EXPECT_TRUE(window.cbb_media->isEnabled());
    EXPECT_FALSE(window.pg_boot->isVisible());
    EXPECT_FALSE(purgix::test::IsMounted(volume.mountPoint));

    const std::string after = purgix::test::ReadFile(volume.image);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(after.compare(kPartStart, bootImage.size(), bootImage) == 0);
    const std::size_t end = kPartStart + (bootImage.size() + 511) / 512 * 512;
    EXPECT_EQ(after.substr(kPartStart + bootImage.size(), end - kPartStart - bootImage.size()),
              std::string(end - kPartStart - bootImage.size(), '\0'));
    // The partition table and everything behind the partition are as they were.
    EXPECT_TRUE(after.compare(0, kPartStart, before, 0, kPartStart) == 0);
    const std::size_t partEnd = kPartStart + 16384 * 512;
    EXPECT_TRUE(after.compare(partEnd, std::string::npos, before, partEnd, std::string::npos) == 0);
}

TEST(BootMedium, ABusyVolumeOrAMissingImageIsRefusedWithoutWritingAByte) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    for (const bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "a file is open on the volume" : "the image is missing");
        purgix::test::TempDir dir;
        LoopVolume volume(dir);
        ::mkdir(dir.File("Data").c_str(), 0755);
        if (busy)
            purgix::test::WriteFile(dir.File("Data/dban.ima"), RandomBytes(64 * 1024, 2));
        purgix::test::WriteFile(volume.mountPoint + "kept.txt", "still here");
        ::sync();
        const platform::UniqueFd open(
            busy ? ::open((volume.mountPoint + "kept.txt").c_str(), O_RDONLY | O_CLOEXEC) : -1);
        const std::string before = purgix::test::ReadFile(volume.image);

        Boxes boxes;
        TfmMain window;
        OpenBootPage(window, dir, volume.mountPoint);
        boxes.shown.clear();
        QTest::mouseClick(window.btn_startboot, Qt::LeftButton);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text.toStdString(), kRawFailure);
        EXPECT_EQ(boxes.shown[0].kind, platform::TNoticeKind::Error);
        EXPECT_TRUE(purgix::test::IsMounted(volume.mountPoint));
        EXPECT_EQ(purgix::test::ReadFile(volume.mountPoint + "kept.txt"), "still here");
        EXPECT_TRUE(purgix::test::ReadFile(volume.image) == before);
    }
}

TEST(BootMedium, CancelDuringTheCopyStopsAfterTheStepUnderWay) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("sfdisk");
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    purgix::test::TempDir dir;
    LoopVolume volume(dir);
    const std::string bootImage = RandomBytes(64 * 1024, 3);
    ::mkdir(dir.File("Data").c_str(), 0755);
    purgix::test::WriteFile(dir.File("Data/dban.ima"), bootImage);

    Boxes boxes;
    TfmMain window;
    OpenBootPage(window, dir, volume.mountPoint);
    boxes.shown.clear();
    // Clicked while the window handles what is pending after the first step.
    QTimer::singleShot(
        0, &window, [&] { QTest::mouseClick(window.btn_wizdeletefiles_cancel, Qt::LeftButton); });
    QTest::mouseClick(window.btn_startboot, Qt::LeftButton);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Operation aborted!"});
    EXPECT_EQ(window.pn_host->currentWidget(), window.pn_start);

    const std::string after = purgix::test::ReadFile(volume.image);
    EXPECT_TRUE(after.compare(kPartStart, 1024, bootImage, 0, 1024) == 0);
    // No later step of the image reached the volume.
    for (std::size_t at = 1024; at < bootImage.size(); at += 1024)
        EXPECT_FALSE(after.compare(kPartStart + at, 1024, bootImage, at, 1024) == 0)
            << "step at " << at;
}

// ---- Burning ------------------------------------------------------------------------------------

// Makes Data/dban.iso in `dir`: an ISO 9660 image holding `payload` bytes of data.
std::string MakeIso(const purgix::test::TempDir& dir, std::size_t payload) {
    ::mkdir(dir.File("Data").c_str(), 0755);
    ::mkdir(dir.File("isotree").c_str(), 0755);
    purgix::test::WriteFile(dir.File("isotree/payload.bin"), RandomBytes(payload, 4));
    const std::string iso = dir.File("Data/dban.iso");
    purgix::test::MustRun({"xorriso", "-as", "mkisofs", "-quiet", "-o", iso, dir.File("isotree")});
    return iso;
}

// The window on the boot medium page with "Bootable CD" chosen.
void ChooseCd(TfmMain& window, const purgix::test::TempDir& dir) {
    window.SetBootImageFolder(dir.File("Data/"));
    window.drv_drives->VolumeSource = [] { return std::vector<std::string>{}; };
    window.show();
    QCoreApplication::processEvents();
    window.ProcessStartParams({"/complete"});
    ASSERT_EQ(window.pn_host->currentWidget(), window.pn_completewipe);
    window.cbb_media->setCurrentIndex(2);
}

// Handles the window's events until a message box came up or 60 s passed; every status text
// shown meanwhile is added to `texts`.
void WaitForBox(const Boxes& boxes, TfmMain& window, std::set<std::string>& texts) {
    const std::size_t seen = boxes.shown.size();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (boxes.shown.size() == seen && std::chrono::steady_clock::now() < deadline) {
        QTest::qWait(10);
        if (window.lbl_completestatus->isVisible())
            texts.insert(window.lbl_completestatus->text().toStdString());
    }
}

// Reads a pipe the way a slow drive takes data: nothing for 1.5 s (the burner cannot even open
// it), then half of `total` bytes, another 1.5 s of nothing, then the rest until the end.
class SlowPipeReader {
public:
    SlowPipeReader(std::string path, std::size_t total)
        : FPath(std::move(path)), FThread([this, total] { Run(total); }) {}
    SlowPipeReader(const SlowPipeReader&) = delete;
    SlowPipeReader& operator=(const SlowPipeReader&) = delete;
    ~SlowPipeReader() {
        FStop = true;
        // A reader still waiting for a writer is let go by one that comes and goes at once.
        while (!FOpened && !FDone) {
            const platform::UniqueFd writer(
                ::open(FPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FThread.join();
    }
    // After the end of the data: everything read.
    const std::string& Data() const { return FData; }

private:
    void Run(std::size_t total) {
        for (int i = 0; i < 150 && !FStop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (FStop) {
            FDone = true;
            return;
        }
        const platform::UniqueFd fd(::open(FPath.c_str(), O_RDONLY | O_CLOEXEC));
        FOpened = true;
        char buffer[65536];
        bool paused = false;
        while (fd) {
            if (!paused && FData.size() >= total / 2) {
                paused = true;
                for (int i = 0; i < 150 && !FStop; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            const std::size_t want =
                paused ? sizeof buffer : std::min(sizeof buffer, total / 2 - FData.size());
            const ssize_t n = ::read(fd.Get(), buffer, want);
            if (n <= 0)
                break;
            FData.append(buffer, static_cast<std::size_t>(n));
        }
        FDone = true;
    }

    std::string FPath;
    std::string FData;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FOpened{false};
    std::atomic<bool> FDone{false};
    std::thread FThread;
};

TEST(BootMedium, ABurnIntoAPipeShowsItsProgressEveryTickAndDeliversTheWholeImage) {
    PURGIX_REQUIRE_TOOL("xorriso");
    purgix::test::TempDir dir;
    const std::string iso = MakeIso(dir, 2 * kMiB);
    const std::string image = purgix::test::ReadFile(iso);
    const std::string pipe = dir.File("burner.pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const ScopedEnv drives(platform::kBurnDrivesVariable, "stdio:" + pipe);

    Boxes boxes;
    std::string statusAtEnd;
    TfmMain window;
    boxes.onBox = [&](const app::TMessageBoxRequest&) {
        statusAtEnd = window.lbl_completestatus->text().toStdString();
    };
    ChooseCd(window, dir);
    ASSERT_EQ(window.cb_cddrives->count(), 1);
    EXPECT_EQ(window.cb_cddrives->currentText().toStdString(), "stdio:" + pipe);
    EXPECT_EQ(window.cb_cddrives->accessibleName(), window.cb_cddrives->currentText());
    ASSERT_TRUE(window.btn_startboot->isEnabled());
    ASSERT_EQ(boxes.shown.size(), 0u);

    std::set<std::string> texts;
    {
        SlowPipeReader reader(pipe, image.size());
        QTest::mouseClick(window.btn_startboot, Qt::LeftButton);
        EXPECT_FALSE(window.btn_startboot->isEnabled());
        EXPECT_FALSE(window.cbb_media->isEnabled());
        EXPECT_FALSE(window.cb_cddrives->isEnabled());
        EXPECT_TRUE(window.pg_buffer->isVisible() && window.lbl_buffer->isVisible());
        WaitForBox(boxes, window, texts);
        ASSERT_EQ(boxes.Texts(), std::vector<std::string>{"Boot-CD successfully created."});
        EXPECT_TRUE(reader.Data() == image)
            << "the pipe gave " << reader.Data().size() << " bytes of an image of " << image.size();
    }
    // While the burner waited for the pipe, the image's size was not known yet: 0 %. Then a
    // share of it, and at the end the disc being closed.
    EXPECT_EQ(texts.count("Creating Boot-CD...0 % completed."), 1u);
    int between = 0;
    for (const std::string& t : texts) {
        int percent = -1;
        if (std::sscanf(t.c_str(), "Creating Boot-CD...%d %% completed.", &percent) == 1 &&
            percent > 0 && percent < 100)
            ++between;
    }
    EXPECT_GE(between, 1);
    EXPECT_EQ(statusAtEnd, "Finalizing CD...");
    EXPECT_TRUE(window.btn_startboot->isEnabled());
    EXPECT_TRUE(window.cbb_media->isEnabled());
    EXPECT_TRUE(window.cb_cddrives->isEnabled());
    EXPECT_FALSE(window.pg_boot->isVisible() || window.pg_buffer->isVisible() ||
                 window.lbl_buffer->isVisible() || window.lbl_completestatus->isVisible());
}

TEST(BootMedium, ABurnIntoAFileAndAFileThatHoldsOneIsNotWrittenAgain) {
    PURGIX_REQUIRE_TOOL("xorriso");
    purgix::test::TempDir dir;
    const std::string target = dir.File("disc.iso");
    const ScopedEnv drives(platform::kBurnDrivesVariable, target);

    Boxes boxes;
    TfmMain window;
    ChooseCd(window, dir);
    ASSERT_EQ(window.cb_cddrives->count(), 1);
    ASSERT_TRUE(window.btn_startboot->isEnabled());

    // No image: the burn cannot start, which is said at once, and the page is ready again.
    QTest::mouseClick(window.btn_startboot, Qt::LeftButton);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, platform::TNoticeKind::Error);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("There was an error during creation:\r\n"));
    EXPECT_TRUE(boxes.shown[0].text.contains("dban.iso"));
    EXPECT_TRUE(window.btn_startboot->isEnabled());
    EXPECT_TRUE(window.cbb_media->isEnabled());
    EXPECT_FALSE(window.MCDBurner1->Burning());

    const std::string image = purgix::test::ReadFile(MakeIso(dir, 512 * 1024));
    boxes.shown.clear();
    std::set<std::string> texts;
    QTest::mouseClick(window.btn_startboot, Qt::LeftButton);
    WaitForBox(boxes, window, texts);
    ASSERT_EQ(boxes.Texts(), std::vector<std::string>{"Boot-CD successfully created."});
    ASSERT_TRUE(purgix::test::ReadFile(target) == image);

    // The file now holds that burn: the drive is not blank, and the file stays as it is.
    struct stat was {};
    ASSERT_EQ(::stat(target.c_str(), &was), 0);
    boxes.shown.clear();
    QTest::mouseClick(window.btn_startboot, Qt::LeftButton);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please insert a writable medium"});
    EXPECT_FALSE(window.MCDBurner1->Burning());
    EXPECT_TRUE(window.btn_startboot->isEnabled());
    QTest::qWait(100);
    struct stat now {};
    ASSERT_EQ(::stat(target.c_str(), &now), 0);
    EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
    EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    EXPECT_TRUE(purgix::test::ReadFile(target) == image);
}

TEST(BootMedium, WithoutAWriterStartStaysOff) {
    struct Case {
        std::optional<std::string> drives;
        const char* text;
        platform::TNoticeKind kind;
        bool listed;
    };
    const Case cases[] = {
        {std::nullopt, "No ASPI compatible device found!", platform::TNoticeKind::Warning, false},
        // A device is never a pseudo drive: raw writes to devices go through the raw writer.
        {"stdio:/dev/null", "No ASPI compatible device found!", platform::TNoticeKind::Warning,
         false},
        // The null drive writes nothing.
        {"stdio:", "This drive doesn´t support burning", platform::TNoticeKind::Information, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drives.value_or("(none)"));
        purgix::test::TempDir dir;
        const ScopedEnv drives(platform::kBurnDrivesVariable, c.drives);
        Boxes boxes;
        TfmMain window;
        ChooseCd(window, dir);
        if (window.MCDBurner1->Devices().size() > (c.listed ? 1u : 0u))
            GTEST_SKIP() << "this machine has an optical drive";
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.text});
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].kind, c.kind);
        EXPECT_FALSE(window.btn_startboot->isEnabled());
        EXPECT_EQ(window.cb_cddrives->isEnabled(), c.listed);
        EXPECT_EQ(window.cb_cddrives->count(), c.listed ? 1 : 0);
        EXPECT_FALSE(window.drv_drives->isVisible());
        EXPECT_TRUE(window.cb_cddrives->isVisible());
    }
}

} // namespace
} // namespace purgix::ui
