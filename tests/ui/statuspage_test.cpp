// The status page draws what the jobs report, without a device: a free-space job halfway through
// its fill, as the engine reports it, on its row, in the bar and on the launcher icon (over a
// session bus of the test's own).
#include "app/frame.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "ui/frmmain.h"
#include "wipe/wipelibfuncs.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QTest>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

namespace purgix::ui {
namespace {

// Records the launcher updates seen on a bus.
class LauncherListener : public QObject {
    Q_OBJECT

public:
    std::vector<std::pair<double, bool>> updates; // progress, progress-visible

public slots:
    void Update(const QString& app, const QVariantMap& properties) {
        if (app == QLatin1String(kLauncherAppUri))
            updates.emplace_back(properties.value("progress").toDouble(),
                                 properties.value("progress-visible").toBool());
    }
};

// A session bus of its own, ended with the test.
class PrivateBus {
public:
    explicit PrivateBus(const purgix::test::TempDir& dir)
        : socket_(dir.File("bus")), daemon_({"/usr/bin/dbus-daemon", "--session", "--nofork",
                                             "--nopidfile", "--address=unix:path=" + socket_}) {
        for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i)
            QTest::qWait(10);
    }
    ~PrivateBus() { daemon_.Kill(SIGTERM); }
    QDBusConnection Connect(const QString& name) {
        return QDBusConnection::connectToBus(QString::fromStdString("unix:path=" + socket_), name);
    }

private:
    std::string socket_;
    purgix::test::ChildProcess daemon_;
};

TEST(StatusPage, AFreeSpaceJobHalfwayThroughItsFillShowsHalfOnRowBarAndLauncher) {
    if (!std::filesystem::exists("/usr/bin/dbus-daemon"))
        GTEST_SKIP() << "dbus-daemon is not installed";
    purgix::test::TempDir dir;
    PrivateBus bus(dir);
    QDBusConnection sender = bus.Connect("purgix-test-sender");
    QDBusConnection receiver = bus.Connect("purgix-test-receiver");
    ASSERT_TRUE(sender.isConnected());
    ASSERT_TRUE(receiver.isConnected());
    LauncherListener listener;
    ASSERT_TRUE(receiver.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry",
                                 "Update", &listener, SLOT(Update(QString, QVariantMap))));

    const struct Case {
        bool clusterTips;
        const char* row;
        int bar;
    } cases[] = {
        // With cluster tips the fill is the middle of three stages, without them the first of two.
        {true, "In Progress (50.00 %) ...", 50},
        {false, "In Progress (25.00 %) ...", 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        listener.updates.clear();
        TfmMain window;
        window.Launcher() = TLauncherProgress(sender);
        window.show();
        QCoreApplication::processEvents();
        // A run whose worker is never started: the test reports for the job as the engine would.
        TJobController& jobs = window.Jobs();
        jobs.BeginRun(jt_freespace);
        jobs.StartFreeSpaceWhipeThread({{"/mnt/usb/"}, c.clusterTips, true});
        window.RefreshStatus();
        ASSERT_EQ(window.lst_Status->topLevelItemCount(), 1);
        ASSERT_EQ(window.lst_Status->topLevelItem(0)->childCount(), 1);
        QTreeWidgetItem* row = window.lst_Status->topLevelItem(0)->child(0);
        EXPECT_EQ(row->text(1).toStdString(), "In queue");

        TWipeJob& job = *jobs.StatusList().Groups().front()->rows.front().job;
        jobs.SelectJob(&job);
        job.SetSTATUS_CurrentState(wst_running);
        TKLWiper engine;
        bool cancel = false;
        // Stage 2 (the fill), pass 1 of 1, 50 of 100 bytes written.
        job.OnWipeProgressCallBack(engine, "/mnt/usb/", 2, 1, 1, 50, 100, 50, 100, cancel);
        QCoreApplication::processEvents();
        EXPECT_EQ(row->text(1).toStdString(), c.row);
        EXPECT_EQ(window.sb_status->value(), c.bar);
        for (int i = 0; i < 200 && (listener.updates.empty() ||
                                    listener.updates.back().first * 100 < c.bar - 0.5);
             ++i)
            QTest::qWait(10);
        ASSERT_FALSE(listener.updates.empty());
        EXPECT_DOUBLE_EQ(listener.updates.back().first, c.bar / 100.0);
        EXPECT_TRUE(listener.updates.back().second);

        // The run's end takes the bar off the icon.
        jobs.Shutdown();
        window.RefreshStatus();
        for (int i = 0; i < 200 && listener.updates.back().second; ++i)
            QTest::qWait(10);
        EXPECT_FALSE(listener.updates.back().second);
    }
}

} // namespace
} // namespace purgix::ui

#include "statuspage_test.moc"
