// The entry of the window tests: every folder of the user inside one temporary folder, the
// offscreen platform, one application object and the settings, then the tests.
#include "app/GlobalSettings.h"
#include "support/temp_dir.h"
#include "support/user_env.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    purgix::test::TempDir dir;
    const purgix::test::UserEnvironment user(dir, dir.File("home/"));
    for (const auto& [name, value] : user.Variables())
        ::setenv(name.c_str(), value.c_str(), 1);
    const std::string runtime = dir.File("runtime");
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", dir.File("cache").c_str(), 1);
    // The machine's session bus is never reached: a test that needs a bus starts its own.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("SUDO_USER");
    ::unsetenv("PKEXEC_UID");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    int result = 1;
    {
        QApplication app(argc, argv);
        purgix::InitializeGlobalConfig();
        result = RUN_ALL_TESTS();
        purgix::FinalizeGlobalConfig();
    }
    return result;
}
