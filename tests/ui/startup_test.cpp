// The start-up checks across processes: a start without root ends after the administrator
// message, and a second start hands its arguments to the first instance's window and ends.
#include "app/startupcheck.h"
#include "platform/guid.h"
#include "qt_print.h"
#include "support/process.h"
#include "support/user_env.h"
#include "ui/frmmain.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace purgix::ui {
namespace {

using namespace std::chrono_literals;

// A fresh folder directly below /tmp that every user may enter (the test's own temporary folder
// lies below one only root may enter), removed with its contents at the end.
class FolderForEveryone {
public:
    FolderForEveryone() {
        char name[] = "/tmp/purgix-test-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = name;
        ::chmod(path_.c_str(), 0755);
    }
    FolderForEveryone(const FolderForEveryone&) = delete;
    FolderForEveryone& operator=(const FolderForEveryone&) = delete;
    ~FolderForEveryone() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::map<std::string, std::string> Environment(const std::string& guid, bool admin) {
    return {{"PURGIX_TEST_GUID", guid},
            {"PURGIX_TEST_ADMIN", admin ? "1" : "0"},
            {"QT_QPA_PLATFORM", "offscreen"}};
}

TEST(StartupCheck, WithoutRootTheAdministratorMessageAndNoWindow) {
    const std::string guid = platform::CreateGuidString();
    std::vector<std::string> argv = {PURGIX_STARTUP_HELPER};
    auto env = Environment(guid, true);
    FolderForEveryone copy;
    if (::geteuid() == 0) {
        // As root, the start runs as the unprivileged user "nobody", from a copy of the program
        // in a folder that user can enter (the build folder may lie below one it cannot).
        const std::string setpriv = test::ToolPath("setpriv");
        if (setpriv == "setpriv")
            GTEST_SKIP() << "setpriv is missing: cannot start a program without root";
        namespace fs = std::filesystem;
        const std::string program = copy.File("purgix_startup_helper");
        fs::copy_file(PURGIX_STARTUP_HELPER, program);
        const auto readAndRun = fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec;
        fs::permissions(program, readAndRun);
        argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", program};
        env["XDG_RUNTIME_DIR"] = "/nonexistent-runtime";
        env["HOME"] = "/nonexistent";
    }
    const test::ProcessResult run = test::RunProcess(argv, env);
    EXPECT_EQ(run.exitCode, 10) << run.out << run.err;
    EXPECT_EQ(run.out, "BOX 2|Error|This application requires Administrator Privileges!\n");
}

TEST(StartupCheck, WithRootTheFirstStartGoesOnToItsWindow) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const test::ProcessResult run =
        test::RunProcess({PURGIX_STARTUP_HELPER}, Environment(platform::CreateGuidString(), true));
    EXPECT_EQ(run.exitCode, 20) << run.out << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(StartupCheck, ASecondStartHandsItsArgumentsToTheFirstWindowAndEnds) {
    const std::string guid = platform::CreateGuidString();
    app::SetStartupOptions({0, false});
    ASSERT_TRUE(app::StartupCheck(false, "TfmMain", guid, 6)); // this process is the first
    {
        TfmMain window;
        app::AttachMainWindow(window.MessageTarget());
        window.show();
        QTest::mouseClick(window.start_CheckSignature, Qt::LeftButton);

        const auto start = std::chrono::steady_clock::now();
        test::ChildProcess second({PURGIX_STARTUP_HELPER, "/freespace", "/mnt/data"},
                                  Environment(guid, false));
        // The first instance keeps its event loop running while the second one waits for it.
        while (second.Running() && std::chrono::steady_clock::now() - start < 10s)
            QTest::qWait(5);
        const auto took = std::chrono::steady_clock::now() - start;
        const test::ProcessResult result = second.Wait();
        EXPECT_EQ(result.exitCode, 10) << result.out << result.err;
        EXPECT_LT(took, 1s);
        // The parameters are acted on after the second start was released: the free-space
        // page (no volume is mounted at /mnt/data, so none is checked).
        for (int i = 0; i < 200 && window.pn_host->currentWidget() != window.pn_wizard; ++i)
            QTest::qWait(10);
        EXPECT_EQ(window.pn_host->currentWidget(), window.pn_wizard);
        EXPECT_EQ(window.wiz_job->ActivePage(), window.page_freespace);
        EXPECT_EQ(window.lv_FreeSpace_Partitions->CheckCount(), 0);
        EXPECT_EQ(window.CurrentStartParams(), "/freespace\r\n/mnt/data\r\n");
        EXPECT_EQ(SplitStartParams(window.CurrentStartParams()),
                  (QStringList{"/freespace", "/mnt/data", ""}));
        app::ReleaseInstance(); // while the window still exists
    }
    // Released: the next start is a first instance again.
    const test::ProcessResult again =
        test::RunProcess({PURGIX_STARTUP_HELPER, "/drive"}, Environment(guid, false));
    EXPECT_EQ(again.exitCode, 20) << again.out << again.err;
}

} // namespace
} // namespace purgix::ui
