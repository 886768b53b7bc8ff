// The recovery journal without root: journals written by TRecoveryJournal for files in a
// temporary folder, the job's "death" (the journal object goes with open entries), and the
// replay's rules on real files: what still is what the job left is undone, anything else is
// left alone.
#include "platform/debug.h"
#include "wipe/recoveryjournal.h"

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/user_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace purgix {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct stat Lstat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void SetTimes(const std::string& path, struct timespec atime, struct timespec mtime) {
    const struct timespec times[2] = {atime, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void Append(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

struct timespec Birth(const std::string& path) {
    return BirthTimeOf(AT_FDCWD, path);
}

// Lets the coarse clock of file times move on, so that a file made now has another birth time
// than one made before.
void NextTick() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// A job's volume: a live file whose cluster tip is being written, and a fill folder with one
// fill file. The journal names all three; `Die` ends the job without undoing anything.
struct Scene {
    TempDir dir;
    std::string journalDir = dir.File("journal/");
    std::string live = dir.File("vol/sub/live.bin");
    std::string liveContent = std::string(10000, 'L');
    std::int64_t extended = 12288; // the end of its last 4 KiB cluster
    struct timespec atime {
        1500000000, 123
    };
    struct timespec mtime {
        1600000000, 456
    };
    std::string fillFolder = dir.File("vol/~WIPE0");
    std::string fill = dir.File("vol/~WIPE0/~wipefile0.dat");
    std::unique_ptr<TRecoveryJournal> journal;
    TRecoveryJournal::EntryId tipEntry = 0;

    explicit Scene(std::chrono::milliseconds lease = kTipLease) {
        std::filesystem::create_directories(dir.File("vol/sub"));
        std::filesystem::create_directories(fillFolder);
        WriteFile(live, liveContent);
        EXPECT_EQ(::chmod(live.c_str(), 0444), 0);
        SetTimes(live, atime, mtime);
        std::string error;
        journal = TRecoveryJournal::Create(journalDir, error);
        if (!journal)
            throw std::runtime_error(error);
        const platform::FileAttributes attributes = platform::ReadFileAttributes(AT_FDCWD, live);
        tipEntry =
            journal->RecordClusterTip(live, Lstat(live), Birth(live), extended, &attributes, lease);
        EXPECT_NE(journal->RecordFillFolder(fillFolder, Lstat(fillFolder), Birth(fillFolder)), 0u);
        WriteFile(fill, "");
        EXPECT_NE(journal->RecordFillFile(fill, Lstat(fill), Birth(fill)), 0u);
        WriteFile(fill, "fill data");
        EXPECT_NE(tipEntry, 0u);
    }
    // What the job does to the live file while it writes the tip: the file is made writable,
    // it grows by the tip, its modification time is now.
    void WriteTip() {
        EXPECT_EQ(::chmod(live.c_str(), 0644), 0);
        Append(live, std::string(static_cast<std::size_t>(extended) - liveContent.size(), 'T'));
    }
    // The process dies: the journal keeps its open entries and its lock goes.
    std::string Die() {
        const std::string path = journal->Path();
        journal.reset();
        return path;
    }
};

// A fill folder whose files cannot be removed now (write-protected; immutable for root): the
// journal is kept and the next start finishes the work.
TEST(RecoveryJournal, AJournalWhoseUndoFailedIsKeptForTheNextStart) {
    Scene s;
    const std::string journalPath = s.Die();
    const int folder = ::open(s.fillFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    int flags = 0;
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::ioctl(folder, FS_IOC_GETFLAGS, &flags), 0);
        int locked = flags | FS_IMMUTABLE_FL;
        if (::ioctl(folder, FS_IOC_SETFLAGS, &locked) != 0) {
            ::close(folder);
            GTEST_SKIP() << "the temporary folder's file system has no immutable flag";
        }
    } else {
        ASSERT_EQ(::chmod(s.fillFolder.c_str(), 0555), 0);
    }
    const TJournalReplay first = ReplayRecoveryJournals(s.journalDir);
    if (root)
        ::ioctl(folder, FS_IOC_SETFLAGS, &flags);
    else
        ::chmod(s.fillFolder.c_str(), 0755);
    ::close(folder);
    EXPECT_TRUE(Exists(s.fill));
    EXPECT_TRUE(Exists(journalPath)) << first.Text();
    EXPECT_EQ(first.kept, 1) << first.Text();

    const TJournalReplay second = ReplayRecoveryJournals(s.journalDir);
    EXPECT_FALSE(Exists(s.fill));
    EXPECT_FALSE(Exists(s.fillFolder));
    EXPECT_FALSE(Exists(journalPath)) << second.Text();
    EXPECT_EQ(second.kept, 0);
}

TEST(RecoveryJournal, ReplayUndoesWhatTheOpenEntriesOfADeadJobName) {
    Scene s;
    // An entry the job cleared itself names nothing to undo: the file is someone's now.
    const std::string cleared = s.dir.File("vol/cleared.dat");
    WriteFile(cleared, "kept");
    const auto id = s.journal->RecordFillFile(cleared, Lstat(cleared), Birth(cleared));
    ASSERT_TRUE(s.journal->Clear(id));
    s.WriteTip();
    ASSERT_NE(Lstat(s.live).st_size, 10000);
    const std::string journalPath = s.Die();
    ASSERT_TRUE(Exists(journalPath)) << "a journal with open entries stays for the next start";

    std::vector<std::string> debug;
    TJournalReplay r;
    {
        platform::ScopedDebugCapture capture(
            [&](std::string_view line) { debug.emplace_back(line); });
        r = ReplayRecoveryJournals(s.journalDir);
    }

    // The times before the contents: reading the file may move its access time.
    const struct stat st = Lstat(s.live);
    EXPECT_EQ(st.st_atim.tv_sec, s.atime.tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, s.atime.tv_nsec);
    EXPECT_EQ(st.st_mtim.tv_sec, s.mtime.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, s.mtime.tv_nsec);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(ReadFile(s.live), s.liveContent);
    EXPECT_FALSE(Exists(s.fill));
    EXPECT_FALSE(Exists(s.fillFolder));
    EXPECT_EQ(ReadFile(cleared), "kept");
    EXPECT_FALSE(Exists(journalPath));
    EXPECT_EQ(r.journals, 1);
    EXPECT_EQ(r.restoredFiles, 1);
    EXPECT_EQ(r.removedEntries, 2);
    EXPECT_EQ(r.leftAlone, 0);
    EXPECT_EQ(r.malformed, 0);
    EXPECT_NE(r.Text().find("removed the fill file " + s.fill), std::string::npos) << r.Text();
    bool logged = false;
    for (const std::string& line : debug)
        logged = logged || line.find("restored the length (10000 bytes), times and attributes of " +
                                     s.live) != std::string::npos;
    EXPECT_TRUE(logged) << "every step goes to the debug sink";

    EXPECT_TRUE(ReplayRecoveryJournals(s.journalDir).Empty()) << "a journal is replayed once";
}

// Room reserved ahead of the records (a job whose volume the fill makes full): records written
// after the reservation go into it, the file holds no hole, and the replay reads the records
// and ignores the zero tail; a record the crash tore is ignored there as elsewhere.
TEST(RecoveryJournal, AJournalWithReservedRoomIsReplayedUpToItsLastRecord) {
    for (const bool torn : {false, true}) {
        Scene s;
        const std::int64_t before = s.journal->Written();
        ASSERT_TRUE(s.journal->ReserveRoom(100000));
        const struct stat reserved = Lstat(s.journal->Path());
        EXPECT_GE(reserved.st_size, before + 100000);
        EXPECT_GE(reserved.st_blocks * 512, reserved.st_size) << "the room is allocated";
        EXPECT_EQ(s.journal->Written(), before) << "the room holds no record yet";
        // Two more fill files, recorded into the room; the file does not grow for them.
        std::vector<std::string> more;
        for (const char* name : {"vol/~WIPE0/~wipefile0(1).dat", "vol/~WIPE0/~wipefile0(2).dat"}) {
            more.push_back(s.dir.File(name));
            WriteFile(more.back(), "more fill");
            ASSERT_NE(
                s.journal->RecordFillFile(more.back(), Lstat(more.back()), Birth(more.back())), 0u);
        }
        EXPECT_EQ(Lstat(s.journal->Path()).st_size, reserved.st_size);
        EXPECT_GT(s.journal->Written(), before);
        s.WriteTip();
        const std::int64_t end = s.journal->Written();
        const std::string journalPath = s.Die();
        if (torn) {
            // The start of a record that the crash cut off, followed by the zeros of the room.
            const int fd = ::open(journalPath.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const std::string part = "F 9 1 2 3";
            ASSERT_EQ(::pwrite(fd, part.data(), part.size(), end),
                      static_cast<ssize_t>(part.size()));
            ::close(fd);
        }

        const TJournalReplay r = ReplayRecoveryJournals(s.journalDir);
        EXPECT_EQ(r.malformed, torn ? 1 : 0) << r.Text();
        EXPECT_EQ(r.restoredFiles, 1) << r.Text();
        EXPECT_EQ(r.removedEntries, 4) << r.Text();
        EXPECT_EQ(ReadFile(s.live), s.liveContent);
        for (const std::string& f : more)
            EXPECT_FALSE(Exists(f)) << f;
        EXPECT_FALSE(Exists(s.fillFolder));
        EXPECT_FALSE(Exists(journalPath));
    }
}

// A folder of the name stage is journaled once: the replay removes from it the empty regular
// files with the job's prefix that were made after the job started, and nothing else.
TEST(RecoveryJournal, ANameStageFolderLosesOnlyTheJobsEmptyFiles) {
    TempDir dir;
    const std::string folder = dir.File("vol/docs");
    std::filesystem::create_directories(folder);
    const std::string prefix = "QZXW";
    // Made before the job started (the journal takes a second's grace for coarse clocks).
    WriteFile(folder + "/QZXWOLD0.TXT", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::string error;
    auto journal = TRecoveryJournal::Create(dir.File("journal/"), error);
    ASSERT_NE(journal, nullptr) << error;
    EXPECT_EQ(journal->RecordNameFolder(folder, Lstat(folder), Birth(folder), "qzxw"), 0u)
        << "a prefix the stage never draws is not journaled";
    ASSERT_NE(journal->RecordNameFolder(folder, Lstat(folder), Birth(folder), prefix), 0u);
    // What the stage made, and what others made in the meantime.
    const std::vector<std::string> made = {"QZXWABCD.EFG", "QZXWHIJK.LMN"};
    for (const std::string& name : made)
        WriteFile(folder + "/" + name, "");
    struct Kept {
        std::string name;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Kept> kept = {
        {"QZXWOLD0.TXT", nullptr},
        {"QZXWDATA.TXT", [](const std::string& p) { WriteFile(p, "someone's data"); }},
        {"QZXWLINK",
         [](const std::string& p) { ASSERT_EQ(::symlink("/etc/hostname", p.c_str()), 0); }},
        {"QZXWSUB", [](const std::string& p) { std::filesystem::create_directory(p); }},
        {"QZXWHARD.TXT",
         [&](const std::string& p) {
             WriteFile(dir.File("vol/elsewhere"), "");
             ASSERT_EQ(::link(dir.File("vol/elsewhere").c_str(), p.c_str()), 0);
         }},
        {"OTHERNAM.TXT", [](const std::string& p) { WriteFile(p, ""); }},
    };
    for (const Kept& k : kept)
        if (k.make)
            k.make(folder + "/" + k.name);
    journal.reset(); // the job dies

    const TJournalReplay r = ReplayRecoveryJournals(dir.File("journal/"));
    EXPECT_EQ(r.removedEntries, 2) << r.Text();
    EXPECT_NE(r.Text().find("removed 2 file(s) of the name stage from " + folder),
              std::string::npos)
        << r.Text();
    for (const std::string& name : made)
        EXPECT_FALSE(Exists(folder + "/" + name)) << name;
    for (const Kept& k : kept)
        EXPECT_TRUE(Exists(folder + "/" + k.name)) << k.name;
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("journal/")));
}

// The folder the entry names has been replaced by another one: nothing in it is touched.
TEST(RecoveryJournal, ANameStageEntryOfAFolderThatWasReplacedIsLeftAlone) {
    TempDir dir;
    const std::string folder = dir.File("vol/docs");
    std::filesystem::create_directories(folder);
    std::string error;
    auto journal = TRecoveryJournal::Create(dir.File("journal/"), error);
    ASSERT_NE(journal, nullptr) << error;
    ASSERT_NE(journal->RecordNameFolder(folder, Lstat(folder), Birth(folder), "QZXW"), 0u);
    journal.reset();
    std::filesystem::rename(folder, dir.File("vol/docs.old"));
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/QZXWABCD.EFG", "");

    const TJournalReplay r = ReplayRecoveryJournals(dir.File("journal/"));
    EXPECT_EQ(r.leftAlone, 1) << r.Text();
    EXPECT_TRUE(Exists(folder + "/QZXWABCD.EFG"));
}

TEST(RecoveryJournal, AJobThatEndsNormallyLeavesNoJournal) {
    TempDir dir;
    std::string error;
    auto journal = TRecoveryJournal::Create(dir.File("journal/"), error);
    ASSERT_NE(journal, nullptr) << error;
    const std::string file = dir.File("f.dat");
    WriteFile(file, "");
    const auto id = journal->RecordFillFile(file, Lstat(file), Birth(file));
    ASSERT_NE(id, 0u);
    EXPECT_FALSE(journal->Finish()) << "an open entry keeps the journal";
    journal = TRecoveryJournal::Create(dir.File("journal/"), error);
    ASSERT_NE(journal, nullptr) << error;
    const auto again = journal->RecordFillFile(file, Lstat(file), Birth(file));
    ASSERT_TRUE(journal->Clear(again));
    const std::string path = journal->Path();
    EXPECT_TRUE(journal->Finish());
    EXPECT_FALSE(Exists(path));
}

TEST(RecoveryJournal, AJobThatWorksOnAFileLongerThanOneLeaseKeepsItsPromiseAndIsUndone) {
    const std::chrono::milliseconds lease(1000);
    Scene s(lease);
    // Past half the lease: the promise is moved on before the next change.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(s.journal->KeepTipPromise(s.tipEntry, lease));
    // Past the first promise, well within the second one.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    s.WriteTip();
    s.Die();
    const TJournalReplay r = ReplayRecoveryJournals(s.journalDir);
    EXPECT_EQ(r.restoredFiles, 1) << r.Text();
    EXPECT_EQ(Lstat(s.live).st_size, 10000);
    EXPECT_EQ(ReadFile(s.live), s.liveContent);
}

// What happened to the volume after the job died, and what the replay must then leave as it is.
struct ChangedSince {
    std::string name;
    std::chrono::milliseconds lease;
    std::function<void(Scene&)> change;
    std::function<void(Scene&)> check;
};

TEST(RecoveryJournal, ReplayLeavesAloneWhatWasChangedOrReplacedSince) {
    const std::string other(20000, 'N');
    const std::vector<ChangedSince> cases = {
        {"live file replaced by a new file of its name", kTipLease,
         [&](Scene& s) {
             s.WriteTip();
             ASSERT_EQ(::unlink(s.live.c_str()), 0);
             NextTick();
             WriteFile(s.live, other);
         },
         [&](Scene& s) { EXPECT_TRUE(ReadFile(s.live) == other) << "the new file was cut"; }},
        {"live file changed after the job's promise ran out", std::chrono::milliseconds(0),
         [&](Scene& s) {
             NextTick();
             ASSERT_EQ(::chmod(s.live.c_str(), 0644), 0);
             Append(s.live, "appended by someone else");
         },
         [&](Scene& s) {
             EXPECT_EQ(Lstat(s.live).st_mode & 07777, 0644u);
             EXPECT_EQ(ReadFile(s.live), s.liveContent + "appended by someone else");
         }},
        {"live file given a length the tip never gives it", kTipLease,
         [&](Scene& s) {
             s.WriteTip();
             Append(s.live, "1");
         },
         [&](Scene& s) { EXPECT_EQ(Lstat(s.live).st_size, s.extended + 1); }},
        {"live file's folder replaced by a link to it", kTipLease,
         [&](Scene& s) {
             s.WriteTip();
             std::filesystem::rename(s.dir.File("vol/sub"), s.dir.File("vol/moved"));
             std::filesystem::create_directory_symlink(s.dir.File("vol/moved"),
                                                       s.dir.File("vol/sub"));
         },
         [&](Scene& s) {
             EXPECT_EQ(Lstat(s.dir.File("vol/moved/live.bin")).st_size, 10000 + 2288);
         }},
        {"fill file replaced by a new file of its name", kTipLease,
         [&](Scene& s) {
             ASSERT_EQ(::unlink(s.fill.c_str()), 0);
             NextTick();
             WriteFile(s.fill, "someone's file");
         },
         [&](Scene& s) {
             ASSERT_TRUE(Exists(s.fill)) << "the new file was removed";
             EXPECT_EQ(ReadFile(s.fill), "someone's file");
             EXPECT_TRUE(Exists(s.fillFolder)) << "a folder that is not empty stays";
         }},
        {"fill file replaced by a link to a live file", kTipLease,
         [&](Scene& s) {
             ASSERT_EQ(::unlink(s.fill.c_str()), 0);
             ASSERT_EQ(::symlink(s.live.c_str(), s.fill.c_str()), 0);
         },
         [&](Scene& s) {
             EXPECT_TRUE(Exists(s.fill));
             EXPECT_EQ(ReadFile(s.live).size(), 10000u);
         }},
        {"fill folder replaced by a link to it", kTipLease,
         [&](Scene& s) {
             std::filesystem::rename(s.fillFolder, s.dir.File("vol/elsewhere"));
             std::filesystem::create_directory_symlink(s.dir.File("vol/elsewhere"), s.fillFolder);
         },
         [&](Scene& s) {
             EXPECT_EQ(ReadFile(s.dir.File("vol/elsewhere/~wipefile0.dat")), "fill data");
             EXPECT_TRUE(Exists(s.fillFolder));
         }},
    };
    for (const ChangedSince& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(c.lease);
        c.change(s);
        s.Die();
        const TJournalReplay r = ReplayRecoveryJournals(s.journalDir);
        c.check(s);
        EXPECT_GE(r.leftAlone, 1);
        EXPECT_EQ(r.malformed, 0);
    }
}

// Two fill files journaled by a job; the journal's text is then damaged.
struct Damage {
    std::string name;
    std::function<std::string(const std::string&)> edit;
    bool firstRemoved;
    bool secondRemoved;
};

TEST(RecoveryJournal, DamagedJournalsActOnlyOnTheirWellFormedEntries) {
    const auto lineEnd = [](const std::string& text, const std::string& part) {
        return text.find('\n', text.find(part));
    };
    const std::vector<Damage> cases = {
        {"second record's path changed",
         [](std::string t) {
             t[t.find("second.dat") + 1] = 'X';
             return t;
         },
         true, false},
        {"second record torn by a crash",
         [&](const std::string& t) { return t.substr(0, lineEnd(t, "second.dat") - 5); }, true,
         false},
        {"second record without its line end",
         [&](const std::string& t) { return t.substr(0, lineEnd(t, "second.dat")); }, true, false},
        {"header missing", [](const std::string& t) { return t.substr(t.find('\n') + 1); }, false,
         false},
        {"garbage between the records",
         [](const std::string& t) {
             const std::size_t at = t.find('\n') + 1;
             return t.substr(0, at) + std::string("\x01\xff", 2) + " garbage ~0\n\n  \n" +
                    "F 99 1 2 -1 0 /etc/passwd ~0123456789abcdef\n" + t.substr(at);
         },
         true, true},
        {"nothing but bytes", [](const std::string&) { return std::string("\x7f\x00\xfe", 3); },
         false, false},
        {"empty", [](const std::string&) { return std::string(); }, false, false},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string first = dir.File("first.dat");
        const std::string second = dir.File("second.dat");
        WriteFile(first, "1");
        WriteFile(second, "2");
        std::string error;
        auto journal = TRecoveryJournal::Create(dir.File("journal/"), error);
        ASSERT_NE(journal, nullptr) << error;
        ASSERT_NE(journal->RecordFillFile(first, Lstat(first), Birth(first)), 0u);
        ASSERT_NE(journal->RecordFillFile(second, Lstat(second), Birth(second)), 0u);
        const std::string path = journal->Path();
        journal.reset();
        WriteFile(path, c.edit(ReadFile(path)));

        const TJournalReplay r = ReplayRecoveryJournals(dir.File("journal/"));
        EXPECT_EQ(!Exists(first), c.firstRemoved);
        EXPECT_EQ(!Exists(second), c.secondRemoved);
        EXPECT_GE(r.malformed, c.name == "empty" ? 0 : 1);
        EXPECT_FALSE(Exists(path)) << "a dead job's journal is read once";
    }
}

TEST(RecoveryJournal, AReservedClustersEntryNeverWritesAnythingButAMountedExt4VolumesValue) {
    TempDir dir;
    const std::string victim = dir.File("victim");
    WriteFile(victim, "untouched\n");
    std::string error;
    auto journal = TRecoveryJournal::Create(dir.File("journal/"), error);
    ASSERT_NE(journal, nullptr) << error;
    ASSERT_NE(journal->RecordReservedClusters(victim, Lstat(victim).st_dev, 7), 0u);
    journal.reset();
    const TJournalReplay r = ReplayRecoveryJournals(dir.File("journal/"));
    EXPECT_EQ(ReadFile(victim), "untouched\n");
    EXPECT_EQ(r.restoredReserves, 0);
    EXPECT_EQ(r.leftAlone, 1);
}

TEST(RecoveryJournal, EveryStartOfTheProgramReplaysOnlyJournalsWhoseJobIsGone) {
    TempDir dir;
    const test::UserEnvironment env(dir, dir.File("home/"));
    // The program's journal folder in that environment.
    const std::string journalDir = dir.File("state/kestrelon/purgix/journal/");
    const std::string fill = dir.File("fill.dat");
    WriteFile(fill, "fill");
    std::string error;
    auto journal = TRecoveryJournal::Create(journalDir, error);
    ASSERT_NE(journal, nullptr) << error;
    ASSERT_NE(journal->RecordFillFile(fill, Lstat(fill), Birth(fill)), 0u);
    const std::vector<std::string> methods = {PURGIX_CLI_PATH, "--data-dir", PURGIX_TEST_DATA_DIR,
                                              "methods"};

    // This process holds the journal: its job is running.
    test::ProcessResult running = env.Run(methods);
    EXPECT_EQ(running.exitCode, 0) << running.err;
    EXPECT_TRUE(Exists(fill));
    EXPECT_TRUE(Exists(journal->Path()));
    EXPECT_EQ(running.err, "");

    const std::string path = journal->Path();
    journal.reset();
    test::ProcessResult after = env.Run(methods);
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_FALSE(Exists(fill));
    EXPECT_FALSE(Exists(path));
    EXPECT_NE(after.err.find("removed the fill file " + fill), std::string::npos) << after.err;
    EXPECT_EQ(running.out, after.out) << "the command itself runs as always";
}

// A journal that names a file of this user's and tells the replay to cut it to nothing and to
// remove another one, as someone who may write the journal folder could plant it.
struct PlantedJournal {
    TempDir dir;
    std::string folder = dir.File("state/journal/");
    std::string victim = dir.File("victim.bin");
    std::string removable = dir.File("removable.bin");
    std::string content = std::string(5000, 'V');
    std::string journal;

    explicit PlantedJournal(bool unknownBirth = false) {
        WriteFile(victim, content);
        WriteFile(removable, content);
        EXPECT_EQ(::chmod(victim.c_str(), 0600), 0);
        std::string error;
        auto j = TRecoveryJournal::Create(folder, error);
        if (!j)
            throw std::runtime_error(error);
        struct stat cut = Lstat(victim);
        cut.st_size = 0;
        const struct timespec birth = unknownBirth ? timespec{-1, 0} : Birth(victim);
        EXPECT_NE(j->RecordClusterTip(victim, cut, birth, 5000), 0u);
        EXPECT_NE(j->RecordFillFile(removable, Lstat(removable), Birth(removable)), 0u);
        journal = j->Path();
        j.reset();
    }
    bool Untouched() const {
        return Exists(removable) && Lstat(victim).st_size == 5000 && ReadFile(victim) == content;
    }
};

struct PlantCase {
    std::string name;
    bool needsRoot;
    std::function<void(PlantedJournal&)> plant;
    std::string why; // what the line about the journal says
};

// The descriptors of this process, counted from its /proc folder.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Every way through the replay, the early ones included, gives back every descriptor it opened:
// the journal folder's, its listing's, the journals', and those of the folders it acts in.
TEST(RecoveryJournal, EveryWayThroughTheReplayClosesWhatItOpened) {
    struct Case {
        std::string name;
        // Makes the journal folder below `dir` and returns it; what it puts in `keep` stays
        // alive during the replay.
        std::function<std::string(TempDir& dir, std::shared_ptr<void>& keep)> make;
    };
    const auto nameStage = [](TempDir& dir, const std::function<void(const std::string&)>& then) {
        const std::string folder = dir.File("vol/docs");
        std::filesystem::create_directories(folder);
        std::string error;
        auto journal = TRecoveryJournal::Create(dir.File("journal/"), error);
        EXPECT_NE(journal, nullptr) << error;
        EXPECT_NE(journal->RecordNameFolder(folder, Lstat(folder), Birth(folder), "QZXW"), 0u);
        WriteFile(folder + "/QZXWABCD.EFG", "");
        journal.reset();
        then(folder);
        return dir.File("journal/");
    };
    const std::vector<Case> cases = {
        {"no journal folder", [](TempDir& dir, auto&) { return dir.File("none/"); }},
        {"a file in the folder's place",
         [](TempDir& dir, auto&) {
             WriteFile(dir.File("journal"), "");
             return dir.File("journal/");
         }},
        {"a folder that others may write",
         [](TempDir& dir, auto&) {
             std::filesystem::create_directories(dir.File("journal"));
             EXPECT_EQ(::chmod(dir.File("journal").c_str(), 0707), 0);
             return dir.File("journal/");
         }},
        {"an empty folder",
         [](TempDir& dir, auto&) {
             EXPECT_EQ(::mkdir(dir.File("journal").c_str(), 0700), 0);
             return dir.File("journal/");
         }},
        {"a journal not to act on",
         [](TempDir&, std::shared_ptr<void>& keep) {
             const auto p = std::make_shared<PlantedJournal>();
             EXPECT_EQ(::chmod(p->journal.c_str(), 0644), 0);
             keep = p;
             return p->folder;
         }},
        {"a journal of a running job",
         [](TempDir& dir, std::shared_ptr<void>& keep) {
             std::string error;
             std::shared_ptr<TRecoveryJournal> running =
                 TRecoveryJournal::Create(dir.File("journal/"), error);
             EXPECT_NE(running, nullptr) << error;
             keep = running;
             return dir.File("journal/");
         }},
        {"a name stage folder that is gone",
         [&](TempDir& dir, auto&) {
             return nameStage(
                 dir, [](const std::string& folder) { std::filesystem::remove_all(folder); });
         }},
        {"a name stage folder replaced by another",
         [&](TempDir& dir, auto&) {
             return nameStage(dir, [&](const std::string& folder) {
                 std::filesystem::rename(folder, dir.File("vol/docs.old"));
                 std::filesystem::create_directories(folder);
             });
         }},
        {"a name stage folder acted on",
         [&](TempDir& dir, auto&) { return nameStage(dir, [](const std::string&) {}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::shared_ptr<void> keep;
        const std::string folder = c.make(dir, keep);
        const std::size_t before = OpenDescriptors();
        const TJournalReplay r = ReplayRecoveryJournals(folder);
        EXPECT_EQ(OpenDescriptors(), before) << r.Text();
    }
    {
        SCOPED_TRACE("a dead job's journal, undone in full");
        Scene s;
        s.WriteTip();
        const std::string journalPath = s.Die();
        const std::size_t before = OpenDescriptors();
        const TJournalReplay r = ReplayRecoveryJournals(s.journalDir);
        EXPECT_EQ(OpenDescriptors(), before) << r.Text();
        EXPECT_FALSE(Exists(journalPath)) << r.Text();
    }
}

TEST(RecoveryJournal, AJournalThatSomeoneElseCouldHaveWrittenIsNeverActedOn) {
    {
        // The control: in a folder of this user's, the same journal is acted on.
        PlantedJournal p;
        const TJournalReplay r = ReplayRecoveryJournals(p.folder);
        EXPECT_EQ(Lstat(p.victim).st_size, 0) << r.Text();
        EXPECT_FALSE(Exists(p.removable));
    }
    constexpr uid_t kNobody = 65534;
    const auto chmodOk = [](const std::string& path, mode_t mode) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    };
    const std::vector<PlantCase> cases = {
        {"folder writable by others", false, [&](PlantedJournal& p) { chmodOk(p.folder, 0707); },
         "journal is writable by group or others"},
        {"folder writable by its group", false, [&](PlantedJournal& p) { chmodOk(p.folder, 0770); },
         "journal is writable by group or others"},
        {"a folder above writable by others, not sticky", false,
         [&](PlantedJournal& p) { chmodOk(p.dir.File("state"), 0777); },
         "state is writable by group or others"},
        {"folder owned by another user", true,
         [&](PlantedJournal& p) { ASSERT_EQ(::chown(p.folder.c_str(), kNobody, kNobody), 0); },
         "journal is owned by user 65534"},
        {"journal readable by others", false, [&](PlantedJournal& p) { chmodOk(p.journal, 0644); },
         "mode 0644"},
        {"journal of another user", true,
         [&](PlantedJournal& p) { ASSERT_EQ(::chown(p.journal.c_str(), kNobody, kNobody), 0); },
         "owner 65534"},
        {"journal with a second name", false,
         [&](PlantedJournal& p) {
             ASSERT_EQ(::link(p.journal.c_str(), p.dir.File("second-name").c_str()), 0);
         },
         "2 link(s)"},
    };
    for (const PlantCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        PlantedJournal p;
        c.plant(p);
        const TJournalReplay r = ReplayRecoveryJournals(p.folder);
        EXPECT_TRUE(p.Untouched());
        EXPECT_EQ(r.refused, 1);
        EXPECT_EQ(r.journals, 0);
        EXPECT_NE(r.Text().find(c.why), std::string::npos) << r.Text();
        EXPECT_TRUE(Exists(p.journal)) << "a journal not acted on is not removed either";
    }
    {
        // A sticky folder above it that anyone may write (like /tmp) does not matter.
        PlantedJournal p;
        chmodOk(p.dir.File("state"), 01777);
        ReplayRecoveryJournals(p.folder);
        EXPECT_FALSE(Exists(p.removable));
    }
    {
        // "No birth time" where the file system keeps one names no file.
        PlantedJournal p(true);
        if (Birth(p.victim).tv_sec == -1)
            GTEST_SKIP() << "the temporary folder's file system keeps no birth times";
        const TJournalReplay r = ReplayRecoveryJournals(p.folder);
        EXPECT_EQ(Lstat(p.victim).st_size, 5000) << r.Text();
        EXPECT_NE(r.Text().find(p.victim + " is another file now"), std::string::npos) << r.Text();
    }
}

// Sets an environment variable for the scope, or unsets it (nullptr).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(RecoveryJournal, RootKeepsItsJournalsInItsOwnFolderWhateverTheEnvironmentSays) {
    const ScopedEnv home("HOME", "/home/someone");
    const ScopedEnv state("XDG_STATE_HOME", "/home/someone/.local/state");
    {
        const ScopedEnv own("PURGIX_JOURNAL_DIR", nullptr);
        EXPECT_EQ(RecoveryJournalFolder(), ::geteuid() == 0
                                               ? "/var/lib/purgix/journal/"
                                               : "/home/someone/.local/state/kestrelon/purgix/"
                                                 "journal/");
    }
    const ScopedEnv own("PURGIX_JOURNAL_DIR", "/somewhere/journal");
    EXPECT_EQ(RecoveryJournalFolder(), "/somewhere/journal/");
}

// Root started with a user's environment (`sudo -E`): the journal that user planted in the
// state folder of that environment, naming a file of root's, is neither read nor written.
TEST(RecoveryJournal, RootStartedWithAUsersEnvironmentLeavesThatUsersJournalFolderAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    PlantedJournal p;
    const test::UserEnvironment env(p.dir, p.dir.File("home/"));
    std::map<std::string, std::string> vars = env.Variables();
    // The user's home and state folder hold the planted journal, and belong to the user.
    const std::string userState = p.dir.File("user/.local/state");
    vars["HOME"] = p.dir.File("user");
    vars["XDG_STATE_HOME"] = userState;
    std::filesystem::create_directories(userState + "/kestrelon/purgix");
    std::filesystem::rename(p.folder, userState + "/kestrelon/purgix/journal");
    const std::string planted = userState + "/kestrelon/purgix/journal/" +
                                std::filesystem::path(p.journal).filename().string();
    for (const auto& e : std::filesystem::recursive_directory_iterator(p.dir.File("user")))
        ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(p.dir.File("user").c_str(), 65534, 65534), 0);
    const std::string before = ReadFile(planted);
    const struct stat plantedBefore = Lstat(planted);
    const std::vector<std::string> methods = {PURGIX_CLI_PATH, "--data-dir", PURGIX_TEST_DATA_DIR,
                                              "methods"};

    // The root journal folder of this run is the test's own (PURGIX_JOURNAL_DIR).
    test::ProcessResult r = test::RunProcess(methods, vars, {"SUDO_USER", "PKEXEC_UID"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(p.Untouched());
    EXPECT_EQ(ReadFile(planted), before);
    EXPECT_EQ(Lstat(planted).st_ctim.tv_sec, plantedBefore.st_ctim.tv_sec);
    EXPECT_EQ(Lstat(planted).st_ctim.tv_nsec, plantedBefore.st_ctim.tv_nsec);
    const std::filesystem::directory_iterator userJournals(userState + "/kestrelon/purgix/journal");
    EXPECT_EQ(std::distance(userJournals, std::filesystem::directory_iterator()), 1)
        << "nothing made there";

    // Named as root's journal folder, the user's folder is refused with the reason.
    vars["PURGIX_JOURNAL_DIR"] = userState + "/kestrelon/purgix/journal";
    r = test::RunProcess(methods, vars, {"SUDO_USER", "PKEXEC_UID"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("is owned by user 65534"), std::string::npos) << r.err;
    EXPECT_TRUE(p.Untouched());
    EXPECT_EQ(ReadFile(planted), before);
}

} // namespace
} // namespace purgix
