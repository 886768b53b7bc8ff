// The wipe engine on file jobs in a temporary folder: lifecycle, job size, progress and cancel,
// result codes, and what happens to files, folders, links and hard links.
#include "wipe/wipelibfuncs.h"

#include "platform/fd.h"
#include "platform/tick.h"
#include "support/fault_stream.h"
#include "support/temp_dir.h"
#include "wipe/wipeutils.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace purgix {
namespace {

using test::FaultStream;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

const std::string kMethodFile = std::string(PURGIX_TEST_DATA_DIR) + "algorithm.xml";

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Progress {
    std::int32_t pass;
    std::int64_t current;
    std::int64_t itemSize;
    std::int64_t total;
};

class EngineTest : public ::testing::Test {
protected:
    EngineTest() : ticks_([this] { return tick_ += tickStep_; }) {
        engine_.SetWipeType(wt_file);
        engine_.SetAlgorithmFile(kMethodFile);
        engine_.SetAlgorithmGUID(std::string(GUID_DOD));
        // Every volume has 4,096-byte clusters here.
        engine_.SetVolumeQuery([this](const std::string& mountPoint) {
            queried_.push_back(mountPoint);
            return TVolumeFacts{4096, 1 << 20, "ext4"};
        });
        engine_.SetProgressCallBack([this](TKLWiper&, const std::string&, std::int32_t,
                                           std::int32_t pass, std::int32_t, std::int64_t current,
                                           std::int64_t itemSize, std::int64_t total, std::int64_t,
                                           bool& cancel) {
            reports_.push_back({pass, current, itemSize, total});
            if (cancelAtReport_ == static_cast<int>(reports_.size()))
                cancel = true;
        });
    }

    std::string Make(const std::string& name, const std::string& content) {
        WriteFile(dir_.File(name), content);
        return dir_.File(name);
    }

    std::int32_t Run(const std::vector<std::string>& items) {
        engine_.SetItems(items);
        const std::int32_t init = engine_.InitializeWipeJob();
        EXPECT_EQ(init, 0);
        return init != 0 ? init : engine_.ExecuteJob();
    }

    std::string Failures() const { return engine_.Log().FailureSection(); }
    std::string Successes() const { return engine_.Log().SuccessSection(); }

    TempDir dir_;
    // The tick starts far from 0, so that the first report after a cleared last tick is due.
    std::uint32_t tick_ = 0x7FFF0000u;
    std::uint32_t tickStep_ = 1000;
    platform::ScopedTickSource ticks_;
    TKLWiper engine_;
    std::vector<std::string> queried_;
    std::vector<Progress> reports_;
    int cancelAtReport_ = 0;
};

TEST_F(EngineTest, JobSizeRoundsFilesToClustersAndAsksEachVolumeOnce) {
    const std::string file = Make("a.bin", std::string(5000, 'x'));
    ASSERT_EQ(::mkdir(dir_.File("folder").c_str(), 0755), 0);
    engine_.SetItems({file, dir_.File("folder/")});
    ASSERT_EQ(engine_.InitializeWipeJob(), 0);
    EXPECT_EQ(engine_.TotalJobSize(), 24576); // 8,192 bytes x 3 passes; the folder adds nothing
    EXPECT_EQ(queried_.size(), 1u);
    ASSERT_EQ(engine_.ClusterSizes().size(), 1u);
    EXPECT_EQ(engine_.ClusterSizes().begin()->second, 4096);

    EXPECT_EQ(engine_.ExecuteJob(), 0);
    EXPECT_FALSE(Exists(file));
    EXPECT_FALSE(Exists(dir_.File("folder")));
    // Each pass writes the file to the end of its last cluster.
    ASSERT_FALSE(reports_.empty());
    for (const Progress& p : reports_)
        EXPECT_EQ(p.itemSize, 8192);
    // The success line and the job's counter hold every byte written, not only what the last
    // delivered report said.
    EXPECT_TRUE(Contains(Successes(), file + " (24576 Byte)<br>")) << Successes();
    EXPECT_TRUE(Contains(Successes(), dir_.File("folder/") + " (0 Byte)<br>")) << Successes();
    EXPECT_EQ(engine_.JobsBytesWritten(), engine_.TotalJobSize());
}

TEST_F(EngineTest, VerifiedWipeReadsEveryStreamBack) {
    const std::string file = Make("a.bin", std::string(5000, 'x'));
    engine_.SetVerify(true);
    engine_.SetItems({file});
    ASSERT_EQ(engine_.InitializeWipeJob(), 0);
    EXPECT_EQ(engine_.TotalJobSize(), 4 * 8192); // three passes and the read
    EXPECT_EQ(engine_.ExecuteJob(), 0);
    EXPECT_TRUE(Contains(Successes(), file + " (24576 Byte, verified)<br>")) << Successes();
    EXPECT_EQ(engine_.JobsBytesWritten(), engine_.TotalJobSize());
    EXPECT_FALSE(Exists(file));
}

TEST_F(EngineTest, VerificationFindsWhatDiffersFromTheLastPassAndFailsTheItem) {
    struct Case {
        std::int64_t corruptOnRead;
        std::int64_t readFailAtOffset;
        const char* line;
    };
    for (const Case& c : {Case{5000, -1, " (Verification failed at offset 5000)"},
                          // The failed read is the one block read from offset 0.
                          Case{-1, 4096, " (Verification could not read offset 0)"}}) {
        SCOPED_TRACE(c.line);
        const std::string file = Make("a.bin", std::string(5000, 'x'));
        // The passes land in memory; reading them back changes or refuses one byte.
        engine_.SetFileStreamWrap([&c](platform::IStreamHandle&) {
            auto fault = std::make_unique<FaultStream>();
            fault->corruptOnRead = c.corruptOnRead;
            fault->readFailAtOffset = c.readFailAtOffset;
            return fault;
        });
        engine_.SetVerify(true);
        EXPECT_EQ(Run({file}), 1);
        EXPECT_TRUE(Contains(Failures(), file + c.line)) << Failures();
        EXPECT_FALSE(Contains(Successes(), file)) << Successes();
        // A file that was not proven overwritten keeps its name: nothing claims it is gone.
        EXPECT_TRUE(Exists(file));
    }
}

// A fifo is never opened (an open for writing would wait for a reader for ever): it gets its
// names and is removed like a link.
TEST_F(EngineTest, FifoIsRemovedAsANameWithoutBeingOpened) {
    ASSERT_EQ(::mkfifo(dir_.File("pipe").c_str(), 0600), 0);
    EXPECT_EQ(Run({dir_.File("pipe")}), 0) << Failures();
    EXPECT_FALSE(Exists(dir_.File("pipe")));
    EXPECT_TRUE(Contains(Successes(), dir_.File("pipe") + " (0 Byte)")) << Successes();
}

// Overwriting in place cannot reach older copies on a copy-on-write volume: the log says so
// once per volume, and the wipe goes on.
TEST_F(EngineTest, CopyOnWriteVolumeGetsOneNotice) {
    engine_.SetVolumeQuery([](const std::string&) { return TVolumeFacts{4096, 1 << 20, "btrfs"}; });
    const std::string a = Make("a.bin", "aaaa");
    const std::string b = Make("b.bin", "bbbb");
    EXPECT_EQ(Run({a, b}), 0);
    EXPECT_FALSE(Exists(a) || Exists(b));
    const std::string header = engine_.Log().HeaderSection();
    const std::string notice = CopyOnWriteNotice(ExtractDrive(a));
    ASSERT_TRUE(Contains(header, notice)) << header;
    EXPECT_FALSE(Contains(header.substr(header.find(notice) + 1), notice)) << header;
}

// A one-letter name has 25 others: a random draw of the name it already has must not fail
// the rename (nothing is replaced). A name of dots alone has no other and is removed as it is.
TEST_F(EngineTest, ShortAndDotOnlyNamesAreWipedEveryTime) {
    std::vector<std::string> items;
    for (int i = 0; i < 100; ++i) {
        const std::string folder = dir_.File("f" + std::to_string(i));
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        WriteFile(folder + "/x", "x");
        items.push_back(folder + "/x");
    }
    items.push_back(Make("...", "dots"));
    EXPECT_EQ(Run(items), 0) << Failures();
    for (const std::string& item : items)
        EXPECT_FALSE(Exists(item)) << item;
}

TEST_F(EngineTest, ExecuteBeforeInitializeDoesNothing) {
    const std::string file = Make("a", "data");
    bool called = false;
    engine_.SetCompleteCallBack(
        [&called](TKLWiper&, const std::string&, std::int32_t, bool&) { called = true; });
    engine_.SetItems({file});
    EXPECT_EQ(engine_.ExecuteJob(), 3);
    EXPECT_FALSE(called);
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(ReadFile(file), "data");
}

TEST_F(EngineTest, MissingMethodFileGivesTwoAndAnEmptySignedLog) {
    engine_.SetAlgorithmFile(dir_.File("no-such-file.xml"));
    engine_.SetCreateLogFile(true);
    engine_.SetLogFilename(dir_.File("log.htm"));
    engine_.SetItems({Make("a", "data")});
    EXPECT_EQ(engine_.InitializeWipeJob(), 2);
    EXPECT_EQ(engine_.ExecuteJob(), 3);
    EXPECT_TRUE(engine_.CloseWipeJob());
    const std::string log = ReadFile(dir_.File("log.htm"));
    EXPECT_TRUE(CheckLogSignature(dir_.File("log.htm")));
    EXPECT_FALSE(Contains(log, "Operation:"));
    EXPECT_FALSE(Contains(log, "Executed by"));
    EXPECT_EQ(ReadFile(dir_.File("a")), "data");
}

TEST_F(EngineTest, MethodGuidIsFoundWithoutRegardToCase) {
    std::string lower(GUID_DOD);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    engine_.SetAlgorithmGUID(lower);
    engine_.SetItems({Make("a", "data")});
    ASSERT_EQ(engine_.InitializeWipeJob(), 0);
    ASSERT_NE(engine_.Algorithm(), nullptr);
    EXPECT_EQ(engine_.Algorithm()->GUID(), std::string(GUID_DOD));

    engine_.SetAlgorithmGUID("{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(engine_.InitializeWipeJob(), 4);
}

// A method with a pass that cannot be written is refused before any item is touched: a
// read-only file keeps its bytes, its mode and its times (the writer would have found the pass
// only after making the file writable), and the log names the pass and the reason.
TEST_F(EngineTest, BrokenMethodIsRefusedBeforeAnyItemIsTouched) {
    struct Case {
        std::string passes;
        std::string line;
    };
    const std::vector<Case> cases = {
        {R"(<pass type="pattern">00</pass><pass type="random" len="16"/><pass type="pattern">0G</pass>)",
         "Wipe method \"broken\", pass 3: '0G' is not a valid hexadecimal byte. Nothing was "
         "wiped."},
        {R"(<pass type="invert"/><pass type="pattern">FF</pass>)",
         "Wipe method \"broken\", pass 1: a complement pass needs a pass before it "
         "(CurrentRound=0, Inverted Pattern not available). Nothing was wiped."},
        {R"(<pass type="pattern">0F</pass><pass type="invert"/><pass type="invert"/>)",
         "Wipe method \"broken\", pass 3: a complement pass cannot follow another complement "
         "pass. Nothing was wiped."},
        {R"(<pass type="pattern">00</pass><pass type="random" len="-3"/>)",
         "Wipe method \"broken\", pass 2: random pass with RandomLen -3 has no bytes. Nothing "
         "was wiped."},
        {"", "Wipe method \"broken\" has no passes. Nothing was wiped."},
    };
    const std::string file = Make("victim", "precious");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const timespec times[2] = {{946684800, 0}, {946684800, 0}}; // 1 January 2000
    for (const Case& c : cases) {
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        WriteFile(dir_.File("broken.xml"),
                  "<wiperalgorithms><algorithm name=\"broken\" guid=\"{B}\">" + c.passes +
                      "</algorithm></wiperalgorithms>");
        engine_.SetAlgorithmFile(dir_.File("broken.xml"));
        engine_.SetAlgorithmGUID("{B}");
        engine_.SetCreateLogFile(true);
        engine_.SetLogFilename(dir_.File("log.htm"));
        engine_.SetItems({file});
        EXPECT_EQ(engine_.InitializeWipeJob(), WIPE_BROKEN_METHOD) << c.line;
        EXPECT_EQ(engine_.Algorithm(), nullptr);
        EXPECT_EQ(engine_.ExecuteJob(), WIPE_NOT_INITIALIZED);
        EXPECT_TRUE(engine_.CloseWipeJob());
        EXPECT_EQ(Failures(), "<b>" + c.line + "<br></b>");
        EXPECT_TRUE(reports_.empty());
        EXPECT_TRUE(CheckLogSignature(dir_.File("log.htm")));
        EXPECT_TRUE(Contains(ReadFile(dir_.File("log.htm")), c.line));

        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
        EXPECT_EQ(st.st_atim.tv_sec, 946684800); // not even read
        EXPECT_EQ(ReadFile(file), "precious");
    }
}

// A child process that holds `path` open until it is killed.
class Holder {
public:
    explicit Holder(const std::string& path) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            const char c = fd >= 0 ? '1' : '0';
            (void)!::write(ready[1], &c, 1);
            for (;;)
                ::pause();
        }
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, '1');
        ::close(ready[0]);
        ::close(ready[1]);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

TEST_F(EngineTest, FileHeldOpenElsewhereFailsAndTheJobGivesItsCode) {
    const std::string a = Make("a", std::string(3000, 'a'));
    const std::string held = Make("held", std::string(3000, 'h'));
    const std::string c = Make("c", std::string(3000, 'c'));
    std::vector<std::int32_t> codes;
    engine_.SetCompleteCallBack([&codes](TKLWiper&, const std::string&, std::int32_t code, bool&) {
        codes.push_back(code);
    });
    const Holder holder(held);

    EXPECT_EQ(Run({a, held, c}), 1);
    EXPECT_EQ(codes, (std::vector<std::int32_t>{0, 1, 0})) << Failures();
    EXPECT_FALSE(Exists(a));
    EXPECT_FALSE(Exists(c));
    EXPECT_EQ(ReadFile(held), std::string(3000, 'h')); // name and content kept
    EXPECT_TRUE(Contains(Failures(), held + " (File access denied)")) << Failures();
}

TEST_F(EngineTest, CancelDuringTheFirstFileStopsTheJob) {
    const std::string big = Make("big", std::string(3 * 4096, 'b'));
    const std::string second = Make("second", "second");
    const std::string third = Make("third", "third");
    cancelAtReport_ = 1;

    EXPECT_EQ(Run({big, second, third}), 5);
    EXPECT_EQ(reports_.size(), 1u); // the write stopped at the cancel
    EXPECT_TRUE(Contains(Failures(), big + " (Aborted by user)")) << Failures();
    EXPECT_TRUE(Contains(engine_.Log().HeaderSection(), "Operation was canceled by user"));
    EXPECT_TRUE(Contains(Successes(), "OPERATION CANCELED BY USER"));
    EXPECT_TRUE(Exists(big));
    EXPECT_EQ(ReadFile(second), "second");
    EXPECT_EQ(ReadFile(third), "third");
}

TEST_F(EngineTest, ProgressIsThrottledOnTheWrappingTick) {
    // Three passes, one write each, 300 ms apart, across the wrap of the 32-bit tick: the
    // first report is due at once, the second too early, the third due again.
    tick_ = 0xFFFFFE00u;
    tickStep_ = 300;
    const std::string file = Make("a", std::string(4096, 'a'));
    EXPECT_EQ(Run({file}), 0);
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_EQ(reports_[0].pass, 1);
    EXPECT_EQ(reports_[1].pass, 3);
    EXPECT_EQ(reports_[1].total, 3 * 4096);
}

TEST_F(EngineTest, ReadOnlyEmptyAndFolderItems) {
    const std::string readOnly = Make("ro", std::string(100, 'r'));
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const std::string empty = Make("empty", "");
    ASSERT_EQ(::mkdir(dir_.File("emptydir").c_str(), 0555), 0);

    EXPECT_EQ(Run({readOnly, empty, dir_.File("emptydir/")}), 0);
    EXPECT_FALSE(Exists(readOnly));
    EXPECT_FALSE(Exists(empty));
    EXPECT_FALSE(Exists(dir_.File("emptydir")));
    EXPECT_TRUE(Contains(Successes(), readOnly + " (12288 Byte)<br>")) << Successes();
    EXPECT_TRUE(Contains(Successes(), empty + " (0 Byte)<br>")) << Successes();
    EXPECT_TRUE(Contains(Successes(), dir_.File("emptydir/") + " (0 Byte)<br>")) << Successes();
    EXPECT_TRUE(Failures().empty()) << Failures();
}

TEST_F(EngineTest, FolderThatStillHoldsAnItemKeepsItsName) {
    // The folder's chosen file goes; the one that was not chosen keeps the folder from being
    // renamed at all (a rename there and back gains nothing, and some drivers lose what a
    // renamed folder holds).
    ASSERT_EQ(::mkdir(dir_.File("full").c_str(), 0755), 0);
    const std::string inside = Make("full/keep", "keep");
    const std::string chosen = Make("full/chosen", "chosen");
    const platform::UniqueFd in(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(in.Valid());
    ASSERT_GE(::inotify_add_watch(in.Get(), dir_.Path().c_str(), IN_MOVED_FROM), 0);

    EXPECT_EQ(Run({chosen, dir_.File("full/")}), 1);
    alignas(inotify_event) char buffer[4096];
    EXPECT_LE(::read(in.Get(), buffer, sizeof buffer), 0) << "the folder was renamed";
    EXPECT_EQ(ReadFile(inside), "keep");
    EXPECT_FALSE(Exists(chosen));
    EXPECT_TRUE(Contains(Failures(), dir_.File("full/") + " (Folder not empty: kept under its name)"))
        << Failures();
    EXPECT_TRUE(Contains(Failures(), dir_.File("full/") + " (Wipe failed)")) << Failures();
}

TEST_F(EngineTest, FatFolderGetsNamesOfTheWrittenLengthsOnceItsItemsAreGone) {
    // On FAT, once the last item of a folder is gone, new names take the entries the wiped
    // names left: one of each length written, in the order written, then short names; all
    // removed again, and the journal that covered them is gone. Elsewhere nothing is made.
    for (const bool fat : {true, false}) {
        SCOPED_TRACE(fat ? "FAT" : "not FAT");
        engine_.SetVolumeQuery([fat](const std::string&) {
            TVolumeFacts facts{4096, 1 << 20, fat ? "vfat" : "ext4"};
            facts.fat = fat;
            return facts;
        });
        engine_.SetJournalFolder(dir_.File("journal"));
        const std::string folder = dir_.File(fat ? "fat/" : "other/");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string name = "quarterly-report-final.txt";
        WriteFile(folder + name, "report");
        WriteFile(folder + "a.b", "x");
        const platform::UniqueFd in(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        ASSERT_TRUE(in.Valid());
        ASSERT_GE(::inotify_add_watch(in.Get(), folder.c_str(), IN_CREATE), 0);

        EXPECT_EQ(Run({folder + name, folder + "a.b", folder}), 0) << Failures();
        std::vector<std::string> made;
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(in.Get(), buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if ((e->mask & IN_CREATE) != 0) // not the watch's end with the folder
                    made.emplace_back(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        EXPECT_FALSE(Exists(folder));
        if (!fat) {
            EXPECT_TRUE(made.empty());
            continue;
        }
        ASSERT_GT(made.size(), 7u);
        for (std::size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(made[i].substr(0, 4), made[0].substr(0, 4)) << made[i];
            // The long name was written seven times; "a.b" is short enough for the short names.
            EXPECT_EQ(made[i].size(), i < 7 ? name.size() : 12u) << made[i];
        }
        EXPECT_TRUE(Contains(Successes(), folder + " (Deleted entries overwritten: " +
                                              std::to_string(made.size()) + " names)"))
            << Successes();
        EXPECT_TRUE(std::filesystem::is_empty(dir_.File("journal")));
    }
}

TEST_F(EngineTest, MissingItemIsReportedAndFails) {
    EXPECT_EQ(Run({dir_.File("ghost")}), 1);
    EXPECT_TRUE(Contains(Failures(), dir_.File("ghost") + " (Not found)"));
    EXPECT_TRUE(Contains(Failures(), dir_.File("ghost") + " (Error overwriting filenames)"));
    EXPECT_TRUE(Contains(Failures(), dir_.File("ghost") + " (Wipe failed)"));
}

TEST_F(EngineTest, SixRandomNamesKeepLengthAndDots) {
    const std::string file = Make("report.final.txt", "x");
    const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(in, 0);
    ASSERT_GE(::inotify_add_watch(in, dir_.Path().c_str(), IN_MOVED_TO), 0);

    EXPECT_EQ(Run({file}), 0);
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            names.emplace_back(e->name);
            p += sizeof(inotify_event) + e->len;
        }
    ::close(in);

    ASSERT_EQ(names.size(), 6u);
    for (const std::string& name : names) {
        ASSERT_EQ(name.size(), 16u) << name;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (i == 6 || i == 12)
                EXPECT_EQ(name[i], '.') << name;
            else
                EXPECT_TRUE(name[i] >= 'A' && name[i] <= 'Y') << name;
        }
    }
    EXPECT_FALSE(Exists(file));
}

TEST_F(EngineTest, SymbolicLinkIsRemovedAndItsTargetSurvives) {
    const std::string target = Make("target", "precious");
    const std::string link = dir_.File("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    EXPECT_EQ(Run({link}), 0);
    EXPECT_FALSE(Exists(link));
    EXPECT_EQ(ReadFile(target), "precious");
}

TEST_F(EngineTest, LinkPlantedAfterListingIsNotFollowed) {
    const std::string target = Make("target", "precious");
    const std::string file = Make("victim", std::string(5000, 'v'));
    engine_.SetItems({file});
    ASSERT_EQ(engine_.InitializeWipeJob(), 0);
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);

    // A stream overwrite aimed at the link refuses it; the job removes the link as a name, and
    // with the refusal in its log it does not end as a success.
    EXPECT_EQ(engine_.OverwriteStream(file, "", true, true), 1);
    EXPECT_TRUE(Contains(Failures(), file + " (File access denied)"));
    EXPECT_EQ(engine_.ExecuteJob(), WIPE_FAILED);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(ReadFile(target), "precious");
}

// A folder of a listed tree swapped for a link after listing: the names inside the link's
// target are neither overwritten, renamed nor removed. Folders above the items that are links
// (the tree given through a linked folder, as a user's linked home) are still followed.
// A folder two levels above an item swapped for a link: the item's own folder is reached
// through the link, so only the identities the listing took of the folders tell it apart.
TEST_F(EngineTest, FolderHigherUpSwappedForALinkLeadsNowhere) {
    TempDir other;
    ASSERT_EQ(::mkdir(other.File("deeper").c_str(), 0755), 0);
    WriteFile(other.File("deeper/secret"), "precious");
    for (const char* folder : {"tree", "tree/sub", "tree/sub/deeper"})
        ASSERT_EQ(::mkdir(dir_.File(folder).c_str(), 0755), 0);
    Make("tree/sub/deeper/secret", std::string(5000, 's'));
    const std::string tree = dir_.File("tree/");
    platform::FolderIdentities listed;
    for (const std::string& folder : {tree, tree + "sub/", tree + "sub/deeper/"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        listed[folder] = {st.st_dev, st.st_ino};
    }
    engine_.SetFolderIdentities(listed);
    engine_.SetItems({tree + "sub/deeper/secret", tree + "sub/deeper/", tree + "sub/", tree});
    ASSERT_EQ(engine_.InitializeWipeJob(), 0);
    ASSERT_EQ(::rename(dir_.File("tree/sub").c_str(), dir_.File("listed-sub").c_str()), 0);
    ASSERT_EQ(::symlink(other.Path().c_str(), dir_.File("tree/sub").c_str()), 0);

    EXPECT_NE(engine_.ExecuteJob(), 0);
    EXPECT_TRUE(Contains(Failures(), tree + "sub/deeper/secret")) << Failures();
    EXPECT_EQ(ReadFile(other.File("deeper/secret")), "precious");
    EXPECT_TRUE(Exists(other.File("deeper")));
    // What the listing saw is still where it was, untouched.
    EXPECT_EQ(ReadFile(dir_.File("listed-sub/deeper/secret")), std::string(5000, 's'));
}

TEST_F(EngineTest, FolderSwappedForALinkAfterListingIsNotEntered) {
    TempDir other;
    WriteFile(other.File("secret"), "precious");
    ASSERT_EQ(::mkdir(dir_.File("tree").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir_.File("tree/sub").c_str(), 0755), 0);
    Make("tree/sub/secret", std::string(5000, 's'));
    Make("tree/plain", std::string(5000, 'p'));
    ASSERT_EQ(::symlink(dir_.Path().c_str(), dir_.File("via").c_str()), 0);
    const std::string tree = dir_.File("via/tree/");
    engine_.SetItems({tree + "sub/secret", tree + "sub/", tree + "plain", tree});
    ASSERT_EQ(engine_.InitializeWipeJob(), 0);
    ASSERT_EQ(::rename(dir_.File("tree/sub").c_str(), dir_.File("listed-sub").c_str()), 0);
    ASSERT_EQ(::symlink(other.Path().c_str(), dir_.File("tree/sub").c_str()), 0);

    EXPECT_NE(engine_.ExecuteJob(), 0);
    EXPECT_TRUE(Contains(Failures(), tree + "sub/secret")) << Failures();
    EXPECT_EQ(ReadFile(other.File("secret")), "precious");
    std::vector<std::string> names;
    if (DIR* d = ::opendir(other.Path().c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>{"secret"});
    EXPECT_FALSE(Exists(dir_.File("tree/plain"))) << "wiped through the linked folder above it";
}

TEST_F(EngineTest, HardLinkWithANameOutsideTheJobIsLeftAlone) {
    const std::string file = Make("shared", "shared data");
    const std::string outside = dir_.File("other-name");
    ASSERT_EQ(::link(file.c_str(), outside.c_str()), 0);

    EXPECT_EQ(Run({file}), 1);
    EXPECT_EQ(ReadFile(file), "shared data");
    EXPECT_EQ(ReadFile(outside), "shared data");
    EXPECT_TRUE(Contains(Failures(), file + " (Hard-linked: data shared with other names)"));
}

TEST_F(EngineTest, HardLinkWithAllNamesInTheJobIsOverwrittenOnce) {
    const std::string first = Make("first", std::string(5000, 'l'));
    const std::string second = dir_.File("second");
    ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
    engine_.SetItems({first, second});
    ASSERT_EQ(engine_.InitializeWipeJob(), 0);
    EXPECT_EQ(engine_.TotalJobSize(), 3 * 8192); // the shared data counts once

    EXPECT_EQ(engine_.ExecuteJob(), 0);
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(second));
    EXPECT_TRUE(Contains(Successes(), first + " (24576 Byte)<br>")) << Successes();
    EXPECT_TRUE(Contains(Successes(), second + " (0 Byte)<br>")) << Successes();
}

TEST_F(EngineTest, AttributeStreamIsOverwrittenBeforeTheMainData) {
    const std::string file = Make("streams", std::string(100, 'm'));
    const std::string value(300, 's');
    if (::setxattr(file.c_str(), "user.extra", value.data(), value.size(), 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system has no user attributes";
    std::vector<std::string> names;
    engine_.GetStreamNames(file, names);
    EXPECT_EQ(names, (std::vector<std::string>{"", "extra"}));

    std::vector<std::string> items;
    engine_.SetProgressCallBack([&items](TKLWiper&, const std::string& item, std::int32_t,
                                         std::int32_t, std::int32_t, std::int64_t, std::int64_t,
                                         std::int64_t, std::int64_t, bool&) {
        if (items.empty() || items.back() != item)
            items.push_back(item);
    });
    tickStep_ = 1000;
    EXPECT_EQ(Run({file}), 0);
    EXPECT_EQ(items, (std::vector<std::string>{file + ":extra", file}));
    EXPECT_FALSE(Exists(file));
    // The count is every pass over both streams; the line says that the attribute's old value
    // was not reached.
    const std::int64_t passes = engine_.Algorithm()->Count();
    EXPECT_TRUE(Contains(Successes(), file + " (" + std::to_string(passes * (4096 + 300)) +
                                          " Byte; stream extra rewritten as an attribute: the "
                                          "old clusters remain until the free space is wiped)"))
        << Successes();
}

TEST(CompressedEncryptedOrSparse, AttributeBits) {
    EXPECT_FALSE(IsCompressedEncryptedOrSparse(0xFFFFFFFFu));
    EXPECT_FALSE(IsCompressedEncryptedOrSparse(0x80));
    EXPECT_FALSE(IsCompressedEncryptedOrSparse(0x27));
    EXPECT_TRUE(IsCompressedEncryptedOrSparse(0x800));
    EXPECT_TRUE(IsCompressedEncryptedOrSparse(0x4000));
    EXPECT_TRUE(IsCompressedEncryptedOrSparse(0x200 | 0x20));
}

TEST(WriteBlock, RoundsToClusters) {
    EXPECT_EQ(FileWriteBlock(4096), 51200000u);
    EXPECT_EQ(FileWriteBlock(65536), 51249152u);
    EXPECT_EQ(FileWriteBlock(3000), 51201000u);
}

} // namespace
} // namespace purgix
