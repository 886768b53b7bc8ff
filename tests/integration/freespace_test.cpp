// Free-space wiping of real volumes on loop devices (ext4, FAT through fusefat, NTFS through
// ntfs-3g): the raw image is read afterwards for what the deleted files held.
#include "platform/aligned_buffer.h"
#include "platform/debug.h"
#include "platform/ext4reserve.h"
#include "platform/rawwriter.h"
#include "wipe/wipelibfuncs.h"

#include "support/fault_stream.h"
#include "support/loopdev.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>

namespace purgix {
namespace {

using test::LoopDevice;
using test::MustRun;
using test::TempDir;

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr const char* kDeletedMarker = "PURGIX-DELETED-CONTENT";

// The environment the program runs in: every folder of the user inside the test's own folder.
std::map<std::string, std::string> UserEnvironment(const TempDir& dir) {
    std::map<std::string, std::string> env = {
        {"HOME", dir.File("home")},
        {"XDG_CONFIG_HOME", dir.File("config")},
        {"XDG_DATA_HOME", dir.File("data")},
        {"XDG_STATE_HOME", dir.File("state")},
        {"TMPDIR", dir.File("tmp")},
        {"PURGIX_REGISTRY_DIR", dir.File("registry")},
        {"PURGIX_JOURNAL_DIR", dir.File("state/kestrelon/purgix/journal")}};
    for (const auto& [name, value] : env)
        std::filesystem::create_directories(value);
    return env;
}

// Runs purgix-cli in the test's user environment; `journal`, when given, is the folder of its
// recovery journals.
test::ProcessResult RunCli(const TempDir& dir, std::vector<std::string> args,
                           const std::string& journal = {}) {
    args.insert(args.begin(), {PURGIX_CLI_PATH, "--log-dir", dir.File("logs")});
    std::map<std::string, std::string> env = UserEnvironment(dir);
    if (!journal.empty())
        env["PURGIX_JOURNAL_DIR"] = journal;
    return test::RunProcess(args, env, {"SUDO_USER", "PKEXEC_UID"});
}

// The "job" lines of a --json run.
std::vector<nlohmann::json> JobLines(const std::string& out) {
    std::vector<nlohmann::json> jobs;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.value("type", "") == "job")
            jobs.push_back(j);
    }
    return jobs;
}

// The text of the free-space log of a run in the test's log folder.
std::string FreespaceLog(const TempDir& dir);

// A file whose bytes are `marker` repeated, written to the disk before it returns.
void WriteSynced(const std::string& path, const std::string& marker, std::size_t size) {
    std::string content;
    while (content.size() < size)
        content += marker;
    content.resize(size);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct LiveFile {
    std::string path;
    std::string content;
    struct timespec mtime;
};

std::int64_t StatvfsFree(const std::string& mp) {
    ::sync();
    struct statvfs st {};
    EXPECT_EQ(::statvfs(mp.c_str(), &st), 0);
    return static_cast<std::int64_t>(st.f_bfree) * static_cast<std::int64_t>(st.f_frsize);
}

// The image as the device holds it: what a driver wrote to the loop device may still wait in
// the device's cache while the test's helper holds it open.
std::string ReadImage(const std::string& image) {
    ::sync();
    return ReadAll(image);
}

// Free clusters of an unmounted FAT image as fsck.fat counts them; also checks that the file
// system is clean.
std::int64_t FatFreeClusters(const std::string& image) {
    ::sync();
    std::string out;
    try {
        out = MustRun({"fsck.fat", "-v", "-n", image});
    } catch (const std::runtime_error& e) {
        out = e.what();
        ADD_FAILURE() << "fsck.fat finds faults: " << out.substr(out.find("Checking for"));
    }
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("(\\d+)/(\\d+) clusters")))
        ADD_FAILURE() << out;
    return std::stoll(m[2]) - std::stoll(m[1]);
}

// The physical byte offset of the block that holds byte `offset` of a file (FIEMAP).
std::int64_t PhysicalOffset(const std::string& path, std::int64_t offset) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::vector<std::uint8_t> buf(sizeof(fiemap) + 16 * sizeof(fiemap_extent));
    auto* fm = reinterpret_cast<fiemap*>(buf.data());
    fm->fm_start = 0;
    fm->fm_length = FIEMAP_MAX_OFFSET;
    fm->fm_flags = FIEMAP_FLAG_SYNC;
    fm->fm_extent_count = 16;
    EXPECT_EQ(::ioctl(fd, FS_IOC_FIEMAP, fm), 0);
    ::close(fd);
    for (std::uint32_t i = 0; i < fm->fm_mapped_extents; ++i) {
        const fiemap_extent& e = fm->fm_extents[i];
        if (static_cast<std::int64_t>(e.fe_logical) <= offset &&
            offset < static_cast<std::int64_t>(e.fe_logical + e.fe_length))
            return static_cast<std::int64_t>(e.fe_physical + (offset - e.fe_logical));
    }
    ADD_FAILURE() << "no extent holds byte " << offset << " of " << path;
    return -1;
}

// Writes `residue` into the slack of the block at `blockOffset` from byte `from` on, through
// the program's raw writer (the volume is unmounted).
void PlantResidue(const LoopDevice& loop, std::int64_t blockOffset, std::size_t from,
                  const std::string& residue) {
    bool ok = false;
    platform::RawTarget target;
    target.identity = platform::CaptureIdentity(loop.Path(), ok);
    ASSERT_TRUE(ok);
    std::string refusal;
    auto writer = platform::RawDeviceWriter::Open(target, refusal);
    ASSERT_NE(writer, nullptr) << refusal;
    std::string block = ReadImage(loop.Image()).substr(static_cast<std::size_t>(blockOffset), 4096);
    block.replace(from, residue.size(), residue);
    platform::AlignedBuffer buffer(4096);
    std::memcpy(buffer.Data(), block.data(), 4096);
    ASSERT_EQ(writer->Seek(blockOffset), 0);
    ASSERT_TRUE(writer->Write(buffer.Data(), 4096).Ok());
    ASSERT_EQ(writer->Sync(), 0);
}

std::string FreespaceLog(const TempDir& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir.File("logs")))
        if (e.path().filename().string().rfind("Freespace@", 0) == 0)
            return ReadAll(e.path());
    ADD_FAILURE() << "no Freespace@ log";
    return {};
}

struct Case {
    std::string driver;
    std::vector<std::string> mkfs;
    std::int64_t size;
    bool names;
    bool verify = false;
};

// ctest lists the cases by name; without this gtest prints the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.driver << (c.names ? " names" : " no names") << (c.verify ? " verify" : "");
}

class FreeSpaceVolumes : public ::testing::TestWithParam<Case> {};

TEST_P(FreeSpaceVolumes, DeletedContentsGoneLiveFilesUntouchedFreeSpaceBack) {
    const Case& c = GetParam();
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL(c.mkfs[0]);
    if (c.driver != "ext4")
        PURGIX_REQUIRE_TOOL(c.driver);
    const bool ext4 = c.driver == "ext4";
    const bool fat = c.driver == "fusefat";
    TempDir dir;
    const std::string img = test::MakeImage(dir, "vol.img", c.size);
    std::vector<std::string> mkfs = c.mkfs;
    mkfs.push_back(img);
    MustRun(mkfs);
    LoopDevice loop(dir, img);
    std::string mp = loop.Mount(loop.Path(), c.driver, dir.File("mnt"));

    std::filesystem::create_directories(mp + "keep/deeper");
    std::vector<LiveFile> live;
    // Every live file is larger than one cluster: fusefat refuses (EPERM) to extend a file
    // within its only cluster, which the wipe reports as a failure of that file's tip.
    const std::vector<std::pair<std::string, std::size_t>> liveFiles = {
        {"tip.bin", 10000},
        {"keep/one.txt", 5000},
        {"keep/deeper/whole.bin", 8192},
        {"keep/big.bin", 300000}};
    for (const auto& [name, size] : liveFiles) {
        WriteSynced(mp + name, "live data of " + name + " ", size);
        const struct timespec times[2] = {{1500000000, 0}, {1600000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (mp + name).c_str(), times, 0), 0);
    }
    for (int i = 0; i < 4; ++i)
        WriteSynced(mp + "keep/gone" + std::to_string(i) + ".bin",
                    std::string(kDeletedMarker) + "-" + std::to_string(i) + "-", 200000);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(::unlink((mp + "keep/gone" + std::to_string(i) + ".bin").c_str()), 0);
    ::sync();
    const std::string residue = "PURGIX-SLACK-RESIDUE";
    if (ext4) {
        // Residue behind the end of a live file's data, in the slack of its last block.
        const std::int64_t block = PhysicalOffset(mp + "tip.bin", 8192);
        loop.Unmount(mp);
        PlantResidue(loop, block, 10000 - 8192, residue);
        mp = loop.Mount(loop.Path(), c.driver, dir.File("mnt"));
    }
    for (const auto& [name, size] : liveFiles) {
        struct stat st {};
        ASSERT_EQ(::lstat((mp + name).c_str(), &st), 0);
        live.push_back({mp + name, ReadAll(mp + name), st.st_mtim});
    }
    std::int64_t freeBefore = 0;
    if (fat) {
        loop.Unmount(mp);
        freeBefore = FatFreeClusters(img);
        mp = loop.Mount(loop.Path(), c.driver, dir.File("mnt"));
    } else {
        freeBefore = StatvfsFree(mp);
    }
    const std::string raw = ReadImage(img);
    ASSERT_NE(raw.find(kDeletedMarker), std::string::npos) << "the deleted data is on the disk";

    test::ProcessResult r;
    {
        std::vector<std::string> args = {"freespace", "--yes", "--method", "simple", mp};
        if (!c.names)
            args.push_back("--no-deleted-names");
        if (c.verify)
            args.insert(args.begin() + 1, "--verify");
        r = RunCli(dir, args);
    }
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // A job that ends normally leaves no recovery journal behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("state/kestrelon/purgix/journal/")));

    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("logs")))
        if (e.path().filename().string().rfind("Freespace@", 0) == 0)
            log = ReadAll(e.path());
    ASSERT_NE(log, "") << "no Freespace@ log";
    EXPECT_NE(log.find(mp + (c.verify ? " => Freespace successfully wiped, verified."
                                      : " => Freespace successfully wiped.")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(mp + "tip.bin (Clustertip overwritten)"), std::string::npos);
    EXPECT_NE(log.find(mp + "keep/deeper/whole.bin (No data)"), std::string::npos);
    const bool nameStage =
        log.find(" => Overwriting deleted filenames completed.") != std::string::npos;
    if (c.driver == "ntfs-3g")
        EXPECT_NE(log.find(mp + " => Deleted filenames successfully wiped"), std::string::npos)
            << "the MFT stage takes every free record that may hold a deleted name";
    else
        EXPECT_EQ(nameStage, c.names);

    for (const LiveFile& f : live) {
        struct stat st {};
        ASSERT_EQ(::lstat(f.path.c_str(), &st), 0) << f.path;
        EXPECT_EQ(st.st_size, static_cast<off_t>(f.content.size())) << f.path;
        EXPECT_EQ(st.st_mtim.tv_sec, f.mtime.tv_sec) << f.path;
        EXPECT_TRUE(ReadAll(f.path) == f.content) << f.path;
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(mp)) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.find("~WIPE"), std::string::npos) << e.path();
        EXPECT_EQ(name.find("~wipefile"), std::string::npos) << e.path();
    }
    if (fat) {
        loop.Unmount(mp);
        EXPECT_EQ(FatFreeClusters(img), freeBefore);
    } else {
        const std::int64_t freeAfter = StatvfsFree(mp);
        if (c.driver == "ntfs-3g") {
            // The MFT may grow by records that the name stage took.
            EXPECT_LE(freeAfter, freeBefore);
            EXPECT_GE(freeAfter, freeBefore - 256 * 1024) << freeBefore - freeAfter;
        } else {
            EXPECT_EQ(freeAfter, freeBefore);
        }
        loop.Unmount(mp);
    }
    const std::string after = ReadImage(img);
    EXPECT_EQ(after.find(kDeletedMarker), std::string::npos)
        << "a deleted file's contents survived at byte " << after.find(kDeletedMarker) << log;
    EXPECT_EQ(after.find(residue), std::string::npos) << "the slack residue survived";
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, FreeSpaceVolumes,
    ::testing::Values(
        Case{"ext4", {"mkfs.ext4", "-q", "-F", "-m", "0", "-b", "4096"}, 8 * kMiB, true},
        Case{"fusefat", {"mkfs.fat", "-r", "64"}, 8 * kMiB, true},
        Case{"fusefat", {"mkfs.fat", "-r", "64"}, 8 * kMiB, false},
        Case{"ntfs-3g", {"mkntfs", "-F", "-Q", "-q"}, 16 * kMiB, false},
        Case{"ext4", {"mkfs.ext4", "-q", "-F", "-m", "0", "-b", "4096"}, 8 * kMiB, true, true}),
    [](const ::testing::TestParamInfo<Case>& p) {
        std::string name = p.param.driver == "ntfs-3g" ? "ntfs" : p.param.driver;
        return name + (p.param.names ? "_names" : "_no_names") + (p.param.verify ? "_verify" : "");
    });

TEST(FreeSpaceCancel, CancelDuringTheFillRemovesItsFilesAndReturnsFive) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    TempDir dir;
    const std::string img = test::MakeImage(dir, "vol.img", 16 * kMiB);
    MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", "-b", "4096", img});
    LoopDevice loop(dir, img);
    const std::string mp = loop.Mount(loop.Path(), "ext4", dir.File("mnt"));
    const std::int64_t freeBefore = StatvfsFree(mp);

    TKLWiper engine;
    engine.SetJournalFolder(dir.File("journal/"));
    engine.SetWipeType(wt_freespace);
    engine.SetItems({mp});
    engine.SetAlgorithmFile(PURGIX_TEST_DATA_DIR "algorithm.xml");
    engine.SetAlgorithmGUID(std::string(GUID_SIMPLE_RANDOM));
    bool sawFill = false;
    engine.SetProgressCallBack([&](TKLWiper&, const std::string&, std::int32_t stage, std::int32_t,
                                   std::int32_t, std::int64_t, std::int64_t, std::int64_t,
                                   std::int64_t, bool& cancel) {
        if (stage == STAGE_FREESPACE) {
            sawFill = true;
            cancel = true;
        }
    });
    ASSERT_EQ(engine.InitializeWipeJob(), WIPE_OK);
    EXPECT_EQ(engine.ExecuteJob(), WIPE_CANCELLED);
    EXPECT_TRUE(sawFill) << engine.Log().HeaderSection() << engine.Log().SuccessSection()
                         << engine.Log().FailureSection();
    EXPECT_NE(engine.Log().HeaderSection().find("Operation was canceled by user"),
              std::string::npos);
    EXPECT_NE(engine.Log().SuccessSection().find("OPERATION CANCELED BY USER"), std::string::npos);
    EXPECT_NE(engine.Log().FailureSection().find(mp + " (Aborted by user)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(mp + "~WIPE0"));
    EXPECT_EQ(StatvfsFree(mp), freeBefore);
}

// The volume is made read-only while the names of deleted files are being overwritten: the stage
// ends at the first folder that refuses, with one line that says why, not a line per folder.
TEST(FreeSpaceLost, AVolumeMadeReadOnlyDuringAStageEndsItWithOneLine) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    TempDir dir;
    const std::string img = test::MakeImage(dir, "vol.img", 16 * kMiB);
    MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", "-b", "4096", img});
    LoopDevice loop(dir, img);
    const std::string mp = loop.Mount(loop.Path(), "ext4", dir.File("mnt"));
    for (int i = 0; i < 40; ++i)
        std::filesystem::create_directories(mp + "folder" + std::to_string(i));

    TKLWiper engine;
    engine.SetJournalFolder(dir.File("journal/"));
    engine.SetWipeType(wt_freespace);
    engine.SetItems({mp});
    engine.SetDoClusterTips(false);
    engine.SetOverwriteFileNames(true);
    engine.SetAlgorithmFile(PURGIX_TEST_DATA_DIR "algorithm.xml");
    engine.SetAlgorithmGUID(std::string(GUID_SIMPLE_RANDOM));
    bool readOnly = false;
    engine.SetProgressCallBack([&](TKLWiper&, const std::string& item, std::int32_t stage,
                                   std::int32_t, std::int32_t, std::int64_t, std::int64_t,
                                   std::int64_t, std::int64_t, bool&) {
        if (stage == STAGE_DELETED_NAMES && !item.empty() && !readOnly) {
            readOnly = true;
            MustRun({"mount", "-o", "remount,ro", mp});
        }
    });
    ASSERT_EQ(engine.InitializeWipeJob(), WIPE_OK);
    EXPECT_NE(engine.ExecuteJob(), WIPE_OK);
    ASSERT_TRUE(readOnly) << "the name stage never reported a folder";
    MustRun({"mount", "-o", "remount,rw", mp});
    const std::string failures = engine.Log().FailureSection();
    const std::string lost = "was unmounted or made read-only while it was being wiped";
    EXPECT_NE(failures.find(mp + ": The volume " + lost), std::string::npos) << failures;
    EXPECT_EQ(failures.find(lost), failures.rfind(lost)) << failures;
    std::size_t folderLines = 0;
    for (std::size_t at = failures.find("Deleted filenames not overwritten");
         at != std::string::npos; at = failures.find("Deleted filenames not overwritten", at + 1))
        ++folderLines;
    EXPECT_LE(folderLines, 1u) << failures;
    engine.CloseWipeJob();
}

TEST(FreeSpaceVerify, AFillFileThatDoesNotReadBackAsWrittenFailsTheVolume) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    TempDir dir;
    const std::string img = test::MakeImage(dir, "vol.img", 16 * kMiB);
    MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", "-b", "4096", img});
    LoopDevice loop(dir, img);
    const std::string mp = loop.Mount(loop.Path(), "ext4", dir.File("mnt"));

    TKLWiper engine;
    engine.SetJournalFolder(dir.File("journal/"));
    engine.SetWipeType(wt_freespace);
    engine.SetItems({mp});
    engine.SetDoClusterTips(false);
    engine.SetOverwriteFileNames(false);
    engine.SetAlgorithmFile(PURGIX_TEST_DATA_DIR "algorithm.xml");
    engine.SetAlgorithmGUID(std::string(GUID_DOD));
    engine.SetVerify(true);
    // The first fill file's passes land in memory, and one of its bytes reads back changed.
    int files = 0;
    engine.SetFileStreamWrap([&files](platform::IStreamHandle&) {
        auto fault = std::make_unique<test::FaultStream>();
        if (files++ == 0)
            fault->corruptOnRead = 12345;
        return fault;
    });
    ASSERT_EQ(engine.InitializeWipeJob(), WIPE_OK);
    EXPECT_EQ(engine.ExecuteJob(), WIPE_FAILED);
    const std::string failures = engine.Log().FailureSection();
    EXPECT_NE(failures.find(".dat (Verification failed at offset 12345)"), std::string::npos)
        << failures;
    EXPECT_NE(failures.find(mp + " => Freespace not completely wiped."), std::string::npos);
    EXPECT_EQ(engine.Log().SuccessSection().find("Freespace successfully wiped"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(mp + "~WIPE0"));
}

// When each job of a --json run started and ended: the index of its first "running" line and
// of its "job" line, with its caption and log.
struct JobSpan {
    std::size_t start = SIZE_MAX;
    std::size_t end = SIZE_MAX;
    std::string caption;
    std::string log;
    std::string state;
};

std::map<int, JobSpan> JobSpans(const std::string& out) {
    std::map<int, JobSpan> spans;
    std::istringstream in(out);
    std::size_t index = 0;
    for (std::string line; std::getline(in, line); ++index) {
        const auto j = nlohmann::json::parse(line);
        if (j["type"] == "summary")
            continue;
        JobSpan& span = spans[j["job"].get<int>()];
        span.caption = j["caption"];
        if (j["type"] == "progress" && j["state"] == "running" && span.start == SIZE_MAX)
            span.start = index;
        if (j["type"] == "job") {
            span.end = index;
            span.log = j["log"];
            span.state = j["state"];
        }
    }
    return spans;
}

const JobSpan& SpanOf(const std::map<int, JobSpan>& spans, const std::string& caption) {
    for (const auto& [id, span] : spans)
        if (span.caption == caption)
            return span;
    ADD_FAILURE() << "no job " << caption;
    static const JobSpan none;
    return none;
}

// Volumes of one disk share a worker and run one after another; a volume of another disk runs
// at the same time. Files of two volumes make two jobs of the one file worker.
TEST(CliJobs, OneWorkerPerDiskDisksInParallel) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    PURGIX_REQUIRE_TOOL("sfdisk");
    TempDir dir;
    const std::string twoImg = test::MakeImage(dir, "two.img", 80 * kMiB);
    test::WriteFile(dir.File("two.table"),
                    "label: dos\nstart=2048, size=36MiB, type=83\nsize=36MiB, type=83\n");
    MustRun({"sh", "-c",
             "sfdisk -q --no-reread --no-tell-kernel " + twoImg + " < " + dir.File("two.table")});
    LoopDevice two(dir, twoImg);
    two.AddPartitions();
    const std::string oneImg = test::MakeImage(dir, "one.img", 32 * kMiB);
    MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", "-b", "4096", oneImg});
    LoopDevice one(dir, oneImg);
    std::vector<std::string> mps;
    for (int p = 1; p <= 2; ++p) {
        MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", "-b", "4096", two.Partition(p)});
        mps.push_back(two.Mount(two.Partition(p), "ext4", dir.File("mnt" + std::to_string(p))));
    }
    mps.push_back(one.Mount(one.Path(), "ext4", dir.File("mnt3")));

    const auto r = RunCli(dir, {"--json", "freespace", "--yes", "--method", "simple",
                                "--no-cluster-tips", "--no-deleted-names", mps[0], mps[1], mps[2]});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto spans = JobSpans(r.out);
    ASSERT_EQ(spans.size(), 3u) << r.out;
    const JobSpan& first = SpanOf(spans, "Wipe freespace of drive " + mps[0]);
    const JobSpan& second = SpanOf(spans, "Wipe freespace of drive " + mps[1]);
    const JobSpan& other = SpanOf(spans, "Wipe freespace of drive " + mps[2]);
    for (const JobSpan* s : {&first, &second, &other}) {
        ASSERT_NE(s->start, SIZE_MAX) << s->caption << "\n" << r.out;
        ASSERT_NE(s->end, SIZE_MAX) << s->caption << "\n" << r.out;
        EXPECT_EQ(s->state, "finished");
        const auto check = RunCli(dir, {"check-log", s->log});
        EXPECT_EQ(check.exitCode, 0) << s->log << check.out << check.err;
    }
    EXPECT_LT(first.end, second.start) << "two volumes of one disk overlapped\n" << r.out;
    EXPECT_LT(other.start, first.end) << "the other disk waited\n" << r.out;
    EXPECT_LT(first.start, other.end) << "the other disk waited\n" << r.out;

    test::WriteFile(mps[0] + "a.bin", std::string(100000, 'a'));
    test::WriteFile(mps[2] + "b.bin", std::string(100000, 'b'));
    const auto files = RunCli(dir, {"--json", "files", "--yes", "--method", "simple",
                                    mps[0] + "a.bin", mps[2] + "b.bin"});
    ASSERT_EQ(files.exitCode, 0) << files.out << files.err;
    const auto fileSpans = JobSpans(files.out);
    ASSERT_EQ(fileSpans.size(), 2u) << files.out;
    const JobSpan& a = SpanOf(fileSpans, "1 file on drive " + mps[0]);
    const JobSpan& b = SpanOf(fileSpans, "1 file on drive " + mps[2]);
    EXPECT_LT(a.end, b.start) << "file jobs share one worker\n" << files.out;
    EXPECT_FALSE(std::filesystem::exists(mps[0] + "a.bin"));
    EXPECT_FALSE(std::filesystem::exists(mps[2] + "b.bin"));
}

// Makes an ext4 volume of `size` on a loop device and mounts it.
std::string MountExt4(const TempDir& dir, std::unique_ptr<LoopDevice>& loop, std::int64_t size) {
    const std::string img = test::MakeImage(dir, "vol.img", size);
    MustRun({"mkfs.ext4", "-q", "-F", "-m", "0", "-b", "4096", img});
    loop = std::make_unique<LoopDevice>(dir, img);
    return loop->Mount(loop->Path(), "ext4", dir.File("mnt"));
}

// The journal in a folder of the very volume whose free space is wiped (as it is for root on
// "/"): the fill makes that volume full, and the journal must still take every record.
TEST(FreeSpaceJournalOnTheVolume, TheRunEndsCleanAndLeavesNoJournal) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    TempDir dir;
    std::unique_ptr<LoopDevice> loop;
    const std::string mp = MountExt4(dir, loop, 16 * kMiB);
    const std::string journal = mp + "var/purgix-journal";
    std::filesystem::create_directories(journal);
    ASSERT_EQ(::chmod(journal.c_str(), 0700), 0);
    // Live folders with slack and deleted files, so that every stage has work.
    for (const std::string folder : {"docs", "docs/old", "photos"}) {
        std::filesystem::create_directories(mp + folder);
        WriteSynced(mp + folder + "/live.txt", "live " + folder + " ", 6000);
        WriteSynced(mp + folder + "/gone.bin", std::string(kDeletedMarker) + "-" + folder + "-",
                    300000);
        ASSERT_EQ(::unlink((mp + folder + "/gone.bin").c_str()), 0);
    }
    ::sync();
    ASSERT_NE(ReadImage(loop->Image()).find(kDeletedMarker), std::string::npos);

    const test::ProcessResult r =
        RunCli(dir, {"--json", "freespace", "--yes", "--method", "simple", mp}, journal);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<nlohmann::json> jobs = JobLines(r.out);
    ASSERT_EQ(jobs.size(), 1u) << r.out;
    EXPECT_EQ(jobs[0]["failures"], nlohmann::json::array()) << r.out;
    EXPECT_EQ(jobs[0]["errors"], false);
    const std::string log = FreespaceLog(dir);
    EXPECT_NE(log.find(mp + " => Overwriting deleted filenames completed."), std::string::npos)
        << log;
    EXPECT_NE(log.find(mp + " => Freespace successfully wiped."), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_empty(journal)) << "the journal and the name stage's files";
    for (const std::string folder : {"docs", "docs/old", "photos"})
        EXPECT_EQ(ReadAll(mp + folder + "/live.txt").size(), 6000u) << folder;
    loop->Unmount(mp);
    const std::string after = ReadImage(loop->Image());
    EXPECT_EQ(after.find(kDeletedMarker), std::string::npos)
        << "a deleted file's contents survived at byte " << after.find(kDeletedMarker);
}

// Cluster tips on FAT: through fusefat, which refuses a write past the end of a file, and
// through the kernel's driver where there is one.
class FreeSpaceFatTips : public ::testing::TestWithParam<std::string> {};

TEST_P(FreeSpaceFatTips, EveryTipIsWrittenAndNoJournalIsLeft) {
    const std::string driver = GetParam();
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.fat");
    if (driver == "fusefat")
        PURGIX_REQUIRE_TOOL("fusefat");
    else if (!test::KernelHasFileSystem(driver))
        GTEST_SKIP() << "this kernel has no " << driver << " driver";
    TempDir dir;
    const std::string img = test::MakeImage(dir, "fat.img", 64 * kMiB);
    MustRun({"mkfs.fat", "-F", "16", img});
    std::smatch m;
    const std::string geometry = MustRun({"fsck.fat", "-v", "-n", img});
    ASSERT_TRUE(std::regex_search(geometry, m, std::regex("(\\d+) bytes per cluster")));
    const std::size_t cluster = std::stoul(m[1]);
    LoopDevice loop(dir, img);
    const std::string mp = loop.Mount(loop.Path(), driver, dir.File("mnt"));
    const std::string residue = "PURGIX-SLACK-RESIDUE";
    struct Tip {
        std::string name;
        std::size_t size;
        std::string line;
    };
    const std::vector<Tip> tips = {{"one.bin", 1, " (Clustertip overwritten)"},
                                   {"short.bin", cluster - 1, " (Clustertip overwritten)"},
                                   {"whole.bin", cluster, " (No data)"},
                                   {"over.bin", cluster + 1, " (Clustertip overwritten)"}};
    // Each file first fills its last cluster with residue and is then cut to its length: the
    // residue stays in its slack.
    const auto contentOf = [](const Tip& t) {
        std::string content;
        while (content.size() < t.size)
            content += "live " + t.name + " ";
        content.resize(t.size);
        return content;
    };
    for (const Tip& t : tips) {
        std::string whole = contentOf(t);
        while (whole.size() % cluster != 0)
            whole += residue[whole.size() % residue.size()];
        test::WriteFile(mp + t.name, whole);
        // (fusefat refuses to cut a file to the length it has)
        ASSERT_TRUE(whole.size() == t.size ||
                    ::truncate((mp + t.name).c_str(), static_cast<off_t>(t.size)) == 0)
            << t.name;
    }
    ::sync();
    ASSERT_NE(ReadImage(img).find(residue), std::string::npos);

    const test::ProcessResult r =
        RunCli(dir, {"--json", "freespace", "--yes", "--method", "simple", mp});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<nlohmann::json> jobs = JobLines(r.out);
    ASSERT_EQ(jobs.size(), 1u) << r.out;
    EXPECT_EQ(jobs[0]["failures"], nlohmann::json::array()) << r.out;
    const std::string log = FreespaceLog(dir);
    for (const Tip& t : tips) {
        EXPECT_NE(log.find(mp + t.name + t.line), std::string::npos) << t.name << "\n" << log;
        const std::string content = contentOf(t);
        const std::string now = ReadAll(mp + t.name);
        EXPECT_TRUE(now == content)
            << t.name << ": " << now.size() << " bytes, " << now.substr(0, 40);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("state/kestrelon/purgix/journal/")));
    loop.Unmount(mp);
    FatFreeClusters(img); // fails the test when fsck.fat finds faults
    EXPECT_EQ(ReadImage(img).find(residue), std::string::npos)
        << "residue survived in a cluster tip";
}

INSTANTIATE_TEST_SUITE_P(Drivers, FreeSpaceFatTips, ::testing::Values("fusefat", "vfat"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// True when a block of the file holds written data (an allocated but unwritten extent does not).
bool HasWrittenBlocks(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<std::uint8_t> buf(sizeof(fiemap) + 64 * sizeof(fiemap_extent));
    auto* fm = reinterpret_cast<fiemap*>(buf.data());
    fm->fm_length = FIEMAP_MAX_OFFSET;
    fm->fm_extent_count = 64;
    const bool ok = ::ioctl(fd, FS_IOC_FIEMAP, fm) == 0;
    ::close(fd);
    EXPECT_TRUE(ok) << path;
    for (std::uint32_t i = 0; ok && i < fm->fm_mapped_extents; ++i)
        if ((fm->fm_extents[i].fe_flags & FIEMAP_EXTENT_UNWRITTEN) == 0)
            return true;
    return false;
}

// ext4's reserved clusters, through the steps the engine reports on its debug output: the fill
// takes what ordinary files may take with the reservation in force; it is 0 only while the last
// fill files are made, and back before anything is written into them and before the name stage.
TEST(FreeSpaceReservedClusters, ZeroOnlyWhileTheLastFillFilesAreMade) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    TempDir dir;
    std::unique_ptr<LoopDevice> loop;
    const std::string mp = MountExt4(dir, loop, 32 * kMiB);
    const std::string reserveFile = platform::Ext4ReservedClustersFile(mp);
    const std::int64_t reserved = platform::ReadReservedClusters(reserveFile);
    ASSERT_GT(reserved, 0) << "ext4 holds clusters back on this volume";

    TKLWiper engine;
    engine.SetJournalFolder(dir.File("journal/"));
    engine.SetWipeType(wt_freespace);
    engine.SetItems({mp});
    engine.SetDoClusterTips(false);
    engine.SetAlgorithmFile(PURGIX_TEST_DATA_DIR "algorithm.xml");
    engine.SetAlgorithmGUID(std::string(GUID_SIMPLE_RANDOM));
    // What the volume looked like at each step, seen from inside the step's report.
    struct Step {
        std::string text;
        std::int32_t stage;
        std::int64_t value;
        std::int64_t freeBytes;
        std::set<std::string> fillFiles;
        bool namesSeen;
        // The fill files made since the step before, and those of them that hold data.
        std::set<std::string> madeSincePrevious;
        std::set<std::string> writtenSincePrevious;
    };
    std::vector<Step> steps;
    bool namesSeen = false;
    const std::string prefix = "reserved clusters of " + mp + ": ";
    const auto fillFiles = [&] {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(mp + "~WIPE0", ec))
            names.insert(e.path().string());
        return names;
    };
    engine.SetProgressCallBack(
        [&](TKLWiper&, const std::string&, std::int32_t stage, std::int32_t, std::int32_t,
            std::int64_t, std::int64_t, std::int64_t, std::int64_t,
            bool&) { namesSeen = namesSeen || stage == STAGE_DELETED_NAMES; });
    platform::ScopedDebugCapture capture([&](std::string_view line) {
        if (line.substr(0, prefix.size()) != prefix)
            return;
        struct statvfs st {};
        ::statvfs(mp.c_str(), &st);
        Step step{std::string(line.substr(prefix.size())),
                  engine.CurrentStage(),
                  platform::ReadReservedClusters(reserveFile),
                  static_cast<std::int64_t>(st.f_bfree * st.f_frsize),
                  fillFiles(),
                  namesSeen,
                  {},
                  {}};
        for (const std::string& f : step.fillFiles)
            if (!steps.empty() && steps.back().fillFiles.count(f) == 0) {
                step.madeSincePrevious.insert(f);
                if (HasWrittenBlocks(f))
                    step.writtenSincePrevious.insert(f);
            }
        steps.push_back(std::move(step));
    });
    ASSERT_EQ(engine.InitializeWipeJob(), WIPE_OK);
    EXPECT_EQ(engine.ExecuteJob(), WIPE_OK) << engine.Log().FailureSection();

    const std::string stage2 = " (stage " + std::to_string(STAGE_FREESPACE) + ")";
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].text, std::to_string(reserved) + " before the fill" + stage2);
    EXPECT_EQ(steps[1].text, "set to 0 for the last part of the fill" + stage2);
    EXPECT_EQ(steps[2].text, "put back to " + std::to_string(reserved) + stage2);
    for (const Step& s : steps) {
        EXPECT_EQ(s.stage, STAGE_FREESPACE) << s.text;
        EXPECT_FALSE(s.namesSeen) << s.text << ": the name stage had begun";
    }
    EXPECT_EQ(steps[0].value, reserved);
    EXPECT_TRUE(steps[0].fillFiles.empty()) << "reported before the fill";
    // Lowered once the ordinary fill has taken all but the reservation (and a few blocks that
    // no extension of a file could take).
    EXPECT_EQ(steps[1].value, 0);
    EXPECT_FALSE(steps[1].fillFiles.empty());
    EXPECT_LE(steps[1].freeBytes, reserved * 4096 + 256 * 1024) << "the ordinary fill had ended";
    // Back as soon as the last files are made: the volume is full, and nothing has been written
    // into those files yet.
    EXPECT_EQ(steps[2].value, reserved);
    EXPECT_LE(steps[2].freeBytes, 256 * 1024);
    EXPECT_FALSE(steps[2].madeSincePrevious.empty()) << "the last part made no fill file";
    EXPECT_EQ(steps[2].writtenSincePrevious, std::set<std::string>())
        << "a last fill file was written before the reservation was back";
    EXPECT_TRUE(namesSeen);
    EXPECT_EQ(platform::ReadReservedClusters(reserveFile), reserved);
    EXPECT_NE(engine.Log().SuccessSection().find(mp + " => Freespace successfully wiped."),
              std::string::npos);
}

// The ext4 journal keeps copies of folder blocks with the names of deleted files, also once
// the volume has been unmounted and mounted again: after the wipe no such name is anywhere.
TEST(FreeSpaceExt4Journal, NoNameOfADeletedFileIsLeftInTheRawBytes) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    TempDir dir;
    std::unique_ptr<LoopDevice> loop;
    std::string mp = MountExt4(dir, loop, 32 * kMiB);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "PURGIXNAME-%02d-salary-review-of-the-board.txt", i);
        names.push_back(name);
        const std::string folder = i % 2 == 0 ? "" : "letters/";
        std::filesystem::create_directories(mp + folder);
        WriteSynced(mp + folder + name, "content", 100);
        ::sync();
        ASSERT_EQ(::unlink((mp + folder + name).c_str()), 0);
        ::sync();
    }
    WriteSynced(mp + "letters/kept.txt", "a live file", 100);
    loop->Unmount(mp);
    mp = loop->Mount(loop->Path(), "ext4", dir.File("mnt"));
    const auto found = [&](const std::string& raw) {
        std::vector<std::string> left;
        for (const std::string& n : names)
            if (raw.find(n) != std::string::npos)
                left.push_back(n);
        return left;
    };
    ASSERT_FALSE(found(ReadImage(loop->Image())).empty()) << "the names are on the disk";

    const test::ProcessResult r =
        RunCli(dir, {"--json", "freespace", "--yes", "--method", "simple", mp});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string log = FreespaceLog(dir);
    EXPECT_NE(log.find(mp + " => Overwriting deleted filenames completed."), std::string::npos)
        << log;
    EXPECT_EQ(ReadAll(mp + "letters/kept.txt").substr(0, 11), "a live file");
    loop->Unmount(mp);
    const std::vector<std::string> left = found(ReadImage(loop->Image()));
    EXPECT_TRUE(left.empty()) << left.size() << " names left, the first " << left.front();
}

// A folder that refuses new names for another reason than being full (an immutable one): the
// name stage could not do its work there, which its failure lines say instead of its completed
// line; the run is not a success, and still leaves no journal.
TEST(FreeSpaceNames, AFolderThatRefusesNewNamesFailsTheStage) {
    PURGIX_REQUIRE_ROOT();
    PURGIX_REQUIRE_TOOL("mkfs.ext4");
    TempDir dir;
    std::unique_ptr<LoopDevice> loop;
    const std::string mp = MountExt4(dir, loop, 16 * kMiB);
    std::filesystem::create_directories(mp + "locked");
    WriteSynced(mp + "locked/gone.txt", "deleted", 100);
    ASSERT_EQ(::unlink((mp + "locked/gone.txt").c_str()), 0);
    const auto setImmutable = [&](bool on) {
        const int fd = ::open((mp + "locked").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int flags = 0;
        ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ASSERT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
        ::close(fd);
    };
    setImmutable(true);

    const test::ProcessResult r =
        RunCli(dir, {"--json", "freespace", "--yes", "--method", "simple", mp});
    setImmutable(false);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::vector<nlohmann::json> jobs = JobLines(r.out);
    ASSERT_EQ(jobs.size(), 1u) << r.out;
    const auto failures = jobs[0]["failures"].get<std::vector<std::string>>();
    EXPECT_EQ(failures,
              (std::vector<std::string>{
                  mp + "locked/ (Deleted filenames not overwritten: Operation not permitted)",
                  mp + " => Deleted filenames NOT completely overwritten.",
                  mp + " => Freespace not completely wiped."}))
        << r.out;
    EXPECT_EQ(FreespaceLog(dir).find("Overwriting deleted filenames completed."),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("state/kestrelon/purgix/journal/")));
    EXPECT_TRUE(std::filesystem::is_empty(mp + "locked"));
}

// An NTFS volume with deleted files whose names stay in their MFT records: files made over
// three mounts, every second one deleted in the last, so that the free records lie between
// records in use; then the volume is mounted again.
class FreeSpaceNtfsNames : public ::testing::Test {
protected:
    void SetUp() override {
        PURGIX_REQUIRE_ROOT();
        PURGIX_REQUIRE_TOOL("mkntfs");
        PURGIX_REQUIRE_TOOL("ntfs-3g");
        img_ = test::MakeImage(dir_, "vol.img", 64 * kMiB);
        MustRun({"mkntfs", "-F", "-Q", "-q", img_});
        loop_ = std::make_unique<LoopDevice>(dir_, img_);
        mp_ = loop_->Mount(loop_->Path(), "ntfs-3g", dir_.File("mnt"));
        std::filesystem::create_directories(mp_ + "letters");
        for (int round = 0; round < 3; ++round) {
            for (int i = round * 8; i < round * 8 + 8; ++i) {
                char name[96];
                std::snprintf(name, sizeof name, "%sPURGIXNAME-%02d-salary-review-of-the-board.txt",
                              i % 4 < 2 ? "" : "letters/", i);
                WriteSynced(mp_ + name, "content of " + std::string(name), 100 + 50 * i);
                if (i % 2 == 0)
                    deleted_.push_back(name);
                else
                    live_.push_back({mp_ + name, ReadAll(mp_ + name), {}});
            }
            Remount();
        }
        for (const std::string& name : deleted_)
            ASSERT_EQ(::unlink((mp_ + name).c_str()), 0) << name;
        ASSERT_GE(deleted_.size(), 12u);
        Remount();
    }

    void Remount() {
        loop_->Unmount(mp_);
        mp_ = loop_->Mount(loop_->Path(), "ntfs-3g", dir_.File("mnt"));
    }

    // The live files' times as they are now, before the wipe.
    void NoteLiveFiles() {
        for (LiveFile& f : live_) {
            struct stat st {};
            ASSERT_EQ(::lstat(f.path.c_str(), &st), 0);
            f.mtime = st.st_mtim;
        }
    }

    void ExpectLiveFilesUnchangedAndNothingLeft() {
        for (const LiveFile& f : live_) {
            struct stat st {};
            ASSERT_EQ(::lstat(f.path.c_str(), &st), 0) << f.path;
            EXPECT_EQ(st.st_size, static_cast<off_t>(f.content.size())) << f.path;
            EXPECT_EQ(st.st_mtim.tv_sec, f.mtime.tv_sec) << f.path;
            EXPECT_TRUE(ReadAll(f.path) == f.content) << f.path;
        }
        for (const auto& e : std::filesystem::recursive_directory_iterator(mp_))
            EXPECT_EQ(e.path().filename().string().find("~WIPE"), std::string::npos) << e.path();
        EXPECT_TRUE(std::filesystem::is_empty(dir_.File("state/kestrelon/purgix/journal/")));
    }

    struct Found {
        std::string name;
        std::size_t offset;
        std::string block; // "FILE" (an MFT record), "INDX" (a folder index block) or "other"
    };

    // Where the deleted names lie in the raw bytes, as NTFS stores them (UTF-16LE) and as ASCII.
    std::vector<Found> FindNames(const std::string& raw) const {
        const auto utf16 = [](const std::string& ascii) {
            std::string out;
            for (char c : ascii)
                out += std::string{c, '\0'};
            return out;
        };
        std::vector<Found> found;
        for (const std::string& n : deleted_) {
            const std::string leaf = n.substr(n.rfind('/') + 1);
            for (const std::string& pattern : {utf16(leaf), leaf})
                for (std::size_t at = raw.find(pattern); at != std::string::npos;
                     at = raw.find(pattern, at + 1)) {
                    // MFT records are 1024 bytes and index blocks 4096 on this volume, each
                    // aligned to its size.
                    std::string kind = "other";
                    if (raw.compare(at / 1024 * 1024, 4, "FILE") == 0)
                        kind = "FILE";
                    else if (raw.compare(at / 4096 * 4096, 4, "INDX") == 0)
                        kind = "INDX";
                    found.push_back({leaf, at, kind});
                }
        }
        return found;
    }

    static long Count(const std::vector<Found>& found, const std::string& kind) {
        return static_cast<long>(std::count_if(found.begin(), found.end(),
                                               [&](const Found& f) { return f.block == kind; }));
    }

    TempDir dir_;
    std::string img_;
    std::unique_ptr<LoopDevice> loop_;
    std::string mp_;
    std::vector<std::string> deleted_;
    std::vector<LiveFile> live_;
};

// After the remount the driver hands out records from a place past some of the free records and
// grows the MFT before it comes back to them: the name stage takes every one of them all the
// same, and no name of a deleted file is left in an MFT record. Names in the slack of folder
// index blocks are not the MFT's and are only counted.
TEST_F(FreeSpaceNtfsNames, NoNameOfADeletedFileIsLeftInAnMftRecordAfterARemount) {
    NoteLiveFiles();
    ASSERT_GE(Count(FindNames(ReadImage(img_)), "FILE"), static_cast<long>(deleted_.size()))
        << "the deleted names are in MFT records";

    const test::ProcessResult r =
        RunCli(dir_, {"--json", "freespace", "--yes", "--method", "simple", mp_});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string log = FreespaceLog(dir_);
    EXPECT_NE(log.find(mp_ + " => Deleted filenames successfully wiped"), std::string::npos) << log;
    EXPECT_EQ(log.find("Deleted filenames NOT completely overwritten."), std::string::npos);
    ExpectLiveFilesUnchangedAndNothingLeft();
    loop_->Unmount(mp_);

    const std::vector<Found> after = FindNames(ReadImage(img_));
    for (const Found& f : after)
        EXPECT_EQ(f.block, "INDX")
            << f.name << " left at byte " << f.offset << " in a " << f.block << " block";
    // Folder index blocks keep old entries in their slack; the name stage does not reach them.
    std::printf("note: %ld copies of deleted names left in the slack of folder index blocks "
                "(not in MFT records; not a failure)\n",
                Count(after, "INDX"));
}

// A deleted file's record copied into a free record that the driver never hands out to files
// (it keeps the records below 64 for the MFT's own use): the stage cannot take it, ends after
// a bounded number of files, and says so instead of its success line.
TEST_F(FreeSpaceNtfsNames, AFreeRecordThatNoNewFileTakesFailsTheStage) {
    NoteLiveFiles();
    loop_->Unmount(mp_);
    const std::string raw = ReadImage(img_);
    std::size_t from = std::string::npos;
    for (const Found& f : FindNames(raw))
        if (f.block == "FILE")
            from = f.offset / 1024 * 1024;
    ASSERT_NE(from, std::string::npos);
    // The MFT starts at the cluster the boot sector names; records 27 to 63 of a fresh volume
    // are free and empty.
    std::int64_t mftLcn = 0;
    std::memcpy(&mftLcn, raw.data() + 48, 8);
    const std::int64_t to = mftLcn * 4096 + 40 * 1024;
    ASSERT_EQ(raw.compare(static_cast<std::size_t>(to), 4, "FILE"), 0);
    PlantResidue(*loop_, to / 4096 * 4096, static_cast<std::size_t>(to % 4096),
                 raw.substr(from, 1024));
    mp_ = loop_->Mount(loop_->Path(), "ntfs-3g", dir_.File("mnt"));

    const test::ProcessResult r =
        RunCli(dir_, {"--json", "freespace", "--yes", "--method", "simple", mp_});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::string log = FreespaceLog(dir_);
    EXPECT_NE(log.find(mp_ + " => Deleted filenames NOT completely overwritten."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(mp_ + " => Freespace not completely wiped."), std::string::npos);
    EXPECT_EQ(log.find("Deleted filenames successfully wiped"), std::string::npos);
    ExpectLiveFilesUnchangedAndNothingLeft();
}

} // namespace
} // namespace purgix
