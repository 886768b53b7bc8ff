// purgix-cli files in a temporary folder: targets, confirmation, logs and their signatures.
#include "platform/codepage.h"
#include "support/temp_dir.h"
#include "support/user_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace purgix {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Uses lstat, so a dangling link still counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Paths are sorted so tests can pick logs by position; a missing folder gives an empty list.
std::vector<std::string> Logs(const std::string& folder) {
    std::vector<std::string> logs;
    if (std::filesystem::is_directory(folder))
        for (const auto& e : std::filesystem::directory_iterator(folder))
            logs.push_back(e.path().string());
    std::sort(logs.begin(), logs.end());
    return logs;
}

class CliFiles : public ::testing::Test {
protected:
    // Every run writes its logs to a logs folder inside the temporary folder and runs through
    // user_, whose home is also there.
    test::ProcessResult Cli(std::vector<std::string> args) const {
        args.insert(args.begin(), {PURGIX_CLI_PATH, "--log-dir", dir_.File("logs")});
        return user_.Run(args);
    }

    TempDir dir_;
    test::UserEnvironment user_{dir_, dir_.File("home/")};
};

TEST_F(CliFiles, WipesFoldersWithTheirContentsAndWritesASignedLog) {
    std::filesystem::create_directories(dir_.File("data/sub"));
    WriteFile(dir_.File("data/a.txt"), std::string(5000, 'a'));
    WriteFile(dir_.File("data/sub/b.txt"), "b");
    WriteFile(dir_.File("other.txt"), "other");
    WriteFile(dir_.File("keep.txt"), "keep");

    // b.txt is given both inside data and on its own, yet it must be wiped and logged only once.
    const auto r = Cli({"files", "--method", "dod", "--yes", dir_.File("data"),
                        dir_.File("other.txt"), dir_.File("data/sub/b.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(Exists(dir_.File("data")));
    EXPECT_FALSE(Exists(dir_.File("other.txt")));
    EXPECT_EQ(ReadFile(dir_.File("keep.txt")), "keep");
    // The five entries are data/a.txt, data/sub/b.txt, data/sub/, data/ and other.txt, since
    // folders count alongside files.
    EXPECT_NE(r.out.find("5 files on drive "), std::string::npos) << r.out;

    const auto logs = Logs(dir_.File("logs"));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(std::filesystem::path(logs[0]).filename().string().rfind("Files-", 0), 0u);
    const std::string log = ReadFile(logs[0]);
    // Contents before their folder, every path once.
    const auto b = log.find(dir_.File("data/sub/b.txt") + " (");
    const auto sub = log.find(dir_.File("data/sub/") + " (0 Byte)");
    const auto data = log.find(dir_.File("data/") + " (0 Byte)");
    ASSERT_NE(b, std::string::npos) << log;
    EXPECT_LT(b, sub);
    EXPECT_LT(sub, data);
    EXPECT_EQ(log.find(dir_.File("data/sub/b.txt") + " (", b + 1), std::string::npos);
    // The log's signature must check valid with the same program.
    const auto check = Cli({"check-log", logs[0]});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

    // A second run of the day gets a log name of its own.
    WriteFile(dir_.File("again.txt"), "again");
    ASSERT_EQ(Cli({"files", "--yes", "--verify", dir_.File("again.txt")}).exitCode, 0);
    ASSERT_EQ(Logs(dir_.File("logs")).size(), 2u);
    // Sorting puts the numbered name first, because "(" sorts before "."; so logs[0] is the second
    // run's log.
    EXPECT_NE(Logs(dir_.File("logs"))[0].find(").htm"), std::string::npos); // "...(1).htm"
    // The logged size, 12288, differs from the 5 bytes written; the test pins that figure together
    // with the verified mark.
    EXPECT_NE(ReadFile(Logs(dir_.File("logs"))[0])
                  .find(dir_.File("again.txt") + " (12288 Byte, verified)"),
              std::string::npos);
}

// A file given through a linked folder, as a user with a linked documents folder gives it.
TEST_F(CliFiles, FileGivenThroughALinkedFolderIsWiped) {
    std::filesystem::create_directories(dir_.File("real"));
    WriteFile(dir_.File("real/a.txt"), "through the link");
    WriteFile(dir_.File("real/b.txt"), "kept");
    // docs is a link to real, so the target path runs through a linked folder.
    ASSERT_EQ(::symlink(dir_.File("real").c_str(), dir_.File("docs").c_str()), 0);
    const auto r = Cli({"files", "--yes", "--no-log", dir_.File("docs/a.txt")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(Exists(dir_.File("real/a.txt")));
    EXPECT_EQ(ReadFile(dir_.File("real/b.txt")), "kept");
    // Only the file is wiped; the link itself and the sibling file remain.
    EXPECT_TRUE(Exists(dir_.File("docs")));
}

TEST_F(CliFiles, RefusalsWipeNothing) {
    WriteFile(dir_.File("victim"), "still here");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // Each case must exit 64 before any wiping: no confirmation, one missing target among good
    // ones, an unknown method, no targets and an unknown option.
    const std::vector<Case> cases = {
        {{"files", dir_.File("victim")}, 64}, // no terminal to ask on
        {{"files", "--yes", dir_.File("missing"), dir_.File("victim")}, 64}, // a missing target
        {{"files", "--yes", "--method", "nonesuch", dir_.File("victim")}, 64},
        {{"files", "--yes"}, 64},
        {{"files", "--yes", "--bogus", dir_.File("victim")}, 64},
    };
    for (const Case& c : cases) {
        const auto r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back() << ": " << r.out << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(ReadFile(dir_.File("victim")), "still here");
    }
    // Refused runs write no log at all.
    EXPECT_TRUE(Logs(dir_.File("logs")).empty());
}

TEST_F(CliFiles, RelativePathsNoLogAndJson) {
    WriteFile(dir_.File("rel.txt"), "relative");
    // Runs through a shell that first changes into the temporary folder, so both rel.txt and the
    // relative --log-dir resolve there.
    const auto r = user_.Run({"/bin/sh", "-c",
                              "cd '" + dir_.Path() +
                                  "' && exec '" PURGIX_CLI_PATH
                                  "' --json --log-dir logs files --no-log --yes rel.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(Exists(dir_.File("rel.txt")));
    EXPECT_TRUE(Logs(dir_.File("logs")).empty());
    // Progress lines, then the job's end, then the summary, each a JSON object of its own.
    std::vector<nlohmann::json> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
        // The number of progress lines varies, so they are dropped before counting.
        if (lines.back()["type"] == "progress")
            lines.pop_back();
    }
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0]["type"], "job");
    EXPECT_EQ(lines[0]["state"], "finished");
    EXPECT_EQ(lines[0]["status"], "Finished");
    EXPECT_EQ(lines[0]["errors"], false);
    // With --no-log the job reports an empty log path.
    EXPECT_EQ(lines[0]["log"], "");
    EXPECT_EQ(lines[1]["type"], "summary");
    EXPECT_EQ(lines[1]["jobs"], 1);
}

// A method whose third pass cannot be written: the run exits 65, names the pass and the reason
// on the error stream and in the log, and the file keeps its bytes, mode and times.
TEST_F(CliFiles, BrokenMethodExits65AndLeavesTheFileAsItWas) {
    std::filesystem::create_directories(dir_.File("data"));
    WriteFile(dir_.File("data/algorithm.xml"),
              R"(<?xml version="1.0" encoding="UTF-8"?>
<wiperalgorithms>
  <algorithm name="broken" guid="{5EB0C3A1-0000-4000-8000-000000000003}" readonly="0">
    <pass type="pattern">00</pass>
    <pass type="random" len="512"/>
    <pass type="pattern">5Q</pass>
  </algorithm>
</wiperalgorithms>
)");
    const std::string file = dir_.File("victim.txt");
    WriteFile(file, "still readable");
    // A read-only mode and fixed times let the test see whether the program changed the mode,
    // contents or times.
    ASSERT_EQ(::chmod(file.c_str(), 0440), 0);
    const timespec times[2] = {{978307200, 0}, {978307200, 0}}; // 1 January 2001
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    const auto r =
        Cli({"--data-dir", dir_.File("data"), "files", "--yes", "--method", "broken", file});
    // Exit 65 marks bad method data, apart from usage errors, which exit 64.
    EXPECT_EQ(r.exitCode, 65) << r.out << r.err;
    const std::string line =
        "Wipe method \"broken\", pass 3: '5Q' is not a valid hexadecimal byte. Nothing was wiped.";
    EXPECT_NE(r.err.find("purgix-cli: " + line), std::string::npos) << r.err;

    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(ReadFile(file), "still readable");
    EXPECT_EQ(st.st_mode & 07777, 0440u);
    EXPECT_EQ(st.st_mtim.tv_sec, 978307200);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(st.st_atim.tv_sec, 978307200); // not even read

    const auto logs = Logs(dir_.File("logs"));
    ASSERT_EQ(logs.size(), 1u);
    // The refusal still writes a log that carries the same sentence, and its signature checks
    // valid.
    EXPECT_NE(ReadFile(logs[0]).find(line), std::string::npos);
    EXPECT_EQ(Cli({"check-log", logs[0]}).exitCode, 0);
}

// A method file of one method "m" with the given passes.
std::string MethodFile(const std::string& passes) {
    // The given pass elements go inside one algorithm element; an empty string gives a method with
    // no passes.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<wiperalgorithms>\n"
           "  <algorithm name=\"m\" guid=\"{5EB0C3A1-0000-4000-8000-0000000000A7}\" "
           "readonly=\"0\">\n" +
           passes + "  </algorithm>\n</wiperalgorithms>\n";
}

// Methods that cannot wipe: refused as broken method data (exit 65), the file as it was, and
// the log names the reason.
TEST_F(CliFiles, MethodsThatCannotWipeLeaveTheFileAsItWas) {
    struct Case {
        std::string name;
        std::string passes;
        std::string line;
    };
    const Case cases[] = {
        {"no passes", "", "Wipe method \"m\" has no passes. Nothing was wiped."},
        {"a random pass of 100 MiB", "    <pass type=\"random\" len=\"104857600\"/>\n",
         "Wipe method \"m\", pass 1: random pass with RandomLen 104857600 is longer than 67108864 "
         "bytes. Nothing was wiped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so one case's log count never includes another's.
        TempDir run;
        std::filesystem::create_directories(run.File("data"));
        WriteFile(run.File("data/algorithm.xml"), MethodFile(c.passes));
        const std::string file = run.File("victim.txt");
        WriteFile(file, "still readable");
        // Calls user_.Run directly, with this case's own log and data folders rather than the
        // fixture's.
        const auto r = user_.Run({PURGIX_CLI_PATH, "--log-dir", run.File("logs"), "--data-dir",
                                  run.File("data"), "files", "--yes", "--method", "m", file});
        EXPECT_EQ(r.exitCode, 65) << r.out << r.err;
        EXPECT_NE(r.err.find("purgix-cli: " + c.line), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(file), "still readable");
        const auto logs = Logs(run.File("logs"));
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_NE(ReadFile(logs[0]).find(c.line), std::string::npos);
        // A refused method must not produce a success section in the log.
        EXPECT_EQ(ReadFile(logs[0]).find("Successfully wiped"), std::string::npos);
    }
}

// A method file that is a folder or a fifo is refused at once (a fifo must not block the run);
// an empty method name is a usage error, as it is for `method`.
TEST_F(CliFiles, UnusableMethodFileAndEmptyMethodName) {
    const std::string file = dir_.File("victim.txt");
    WriteFile(file, "still readable");
    // One data folder holds a folder named algorithm.xml, the other a fifo of that name.
    std::filesystem::create_directories(dir_.File("folder/algorithm.xml"));
    std::filesystem::create_directories(dir_.File("fifo"));
    ASSERT_EQ(::mkfifo(dir_.File("fifo/algorithm.xml").c_str(), 0600), 0);
    for (const std::string data : {"folder", "fifo"}) {
        // Both a wiping command and the listing command must refuse the method file with the same
        // message and exit 65.
        for (const auto& command :
             std::vector<std::vector<std::string>>{{"files", "--yes", file}, {"methods"}}) {
            std::vector<std::string> args = {"--data-dir", dir_.File(data)};
            args.insert(args.end(), command.begin(), command.end());
            const auto r = Cli(args);
            EXPECT_EQ(r.exitCode, 65) << data << " " << command[0] << r.out << r.err;
            EXPECT_EQ(r.err, "purgix-cli: Cannot read the method file \"" + dir_.File(data) +
                                 "/algorithm.xml\": not a regular file\n");
        }
    }
    // An empty name is a usage error (exit 64) in both the separate and the "=" forms.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"files", "--yes", "--method", "", file}, {"files", "--yes", "--method=", file}}) {
        const auto r = Cli(args);
        EXPECT_EQ(r.exitCode, 64) << r.out << r.err;
        EXPECT_EQ(r.err, "purgix-cli: --method needs a method name\n");
    }
    EXPECT_EQ(ReadFile(file), "still readable");
    EXPECT_TRUE(Logs(dir_.File("logs")).empty());
}

// Names outside Windows-1252 and bytes that are not UTF-8 are written so that the log stays
// UTF-8 and its signature covers them: one Cyrillic letter changed makes it invalid.
TEST_F(CliFiles, LogOfNamesOutsideTheCodePage) {
    const std::string cyrillic = dir_.File("\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.docx");
    const std::string raw = dir_.File("raw\x80.txt");
    WriteFile(cyrillic, "report");
    WriteFile(raw, "raw");
    const auto r = Cli({"files", "--yes", "--method", "simple", cyrillic, raw});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto logs = Logs(dir_.File("logs"));
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadFile(logs[0]);
    // The whole log, raw byte included, must stay valid UTF-8.
    EXPECT_TRUE(platform::IsValidUtf8(log));
    const std::string folder = dir_.File("");
    // Characters outside the code page appear as numeric character references, one "&#NNNN;" per
    // letter.
    EXPECT_NE(log.find(folder + "&#1086;&#1090;&#1095;&#1105;&#1090;.docx"), std::string::npos)
        << log;
    // A byte that is not UTF-8 is written as the four-character text "\x80".
    EXPECT_NE(log.find(folder + "raw\\x80.txt"), std::string::npos) << log;
    EXPECT_EQ(Cli({"check-log", logs[0]}).exitCode, 0);

    std::string edited = log;
    // Seven characters, exactly one reference, are replaced by another seven. The length stays the
    // same, so only the signature reveals the edit.
    edited.replace(edited.find("&#1090;&#1095;"), 7, "&#1091;"); // т -> у
    WriteFile(logs[0], edited);
    const auto check = Cli({"check-log", logs[0]});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_EQ(check.out, "invalid  " + logs[0] + ": signature does not match\n");
}

} // namespace
} // namespace purgix
