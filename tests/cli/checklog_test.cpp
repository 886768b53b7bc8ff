// purgix-cli check-log end to end, over logs written by the log module.
#include "support/process.h"
#include "support/temp_dir.h"
#include "wipe/wipelog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <cstdio>

namespace purgix {
namespace {

test::ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), PURGIX_CLI_PATH);
    return test::RunProcess(args);
}

class CliCheckLog : public testing::Test {
protected:
    test::TempDir dir_;

    std::string WriteLog(const std::string& name) {
        const std::string path = dir_.File(name);
        TWipeLog log;
        log.CreateLogFile(path);
        log.WriteHeader(wt_file, {});
        log.WriteHeaderDetails("alice", "Simple Random (1 Pass)");
        log.LogOK("/home/alice/a.txt (10 Byte)");
        EXPECT_TRUE(log.Close());
        return path;
    }

    std::string WriteTampered(const std::string& name) {
        const std::string path = WriteLog(name);
        std::string content = test::ReadFile(path);
        content.replace(content.find("a.txt"), 5, "b.txt");
        test::WriteFile(path, content);
        return path;
    }
};

TEST_F(CliCheckLog, EveryFileGetsItsVerdictInOrder) {
    const std::string good = WriteLog("good.html");
    const std::string other = WriteLog("\xC3\xA4 other.html");
    const std::string bad = WriteTampered("bad.html");
    const std::string missing = dir_.File("missing.html");

    const auto allGood = Cli({"check-log", good, other});
    EXPECT_EQ(allGood.exitCode, 0) << allGood.err;
    EXPECT_EQ(allGood.out, "valid    " + good + "\nvalid    " + other + "\n");

    const auto mixed = Cli({"check-log", good, bad, missing, other});
    EXPECT_EQ(mixed.exitCode, 1) << mixed.err;
    EXPECT_EQ(mixed.out, "valid    " + good + "\ninvalid  " + bad +
                             ": signature does not match\ninvalid  " + missing +
                             ": not a readable file\nvalid    " + other + "\n");

    const auto json = Cli({"check-log", "--json", good, bad});
    EXPECT_EQ(json.exitCode, 1) << json.err;
    const nlohmann::json expected = {
        {{"File", good}, {"Valid", true}},
        {{"File", bad}, {"Valid", false}, {"Reason", "signature does not match"}}};
    EXPECT_EQ(nlohmann::json::parse(json.out), expected);
    const auto jsonGood = Cli({"--json", "check-log", other});
    EXPECT_EQ(jsonGood.exitCode, 0) << jsonGood.err;
    EXPECT_EQ(nlohmann::json::parse(jsonGood.out)[0]["File"], other);
}

// What a reader sees is covered: edits in front of the block, anything but white space behind it
// and a second block are invalid, each with its reason; re-saves by an editor stay valid.
TEST_F(CliCheckLog, EditsAndReSavesWithTheirReasons) {
    const std::string fresh = test::ReadFile(WriteLog("fresh.html"));
    const std::string bom = "\xEF\xBB\xBF";
    const std::string noBom = fresh.substr(bom.size());
    const std::size_t blockAt = fresh.find("\r\n############BEGINSIGNATURE");
    const std::string block = fresh.substr(blockAt, fresh.find("</div></body>") - blockAt);
    const auto crlfEverywhere = [](std::string text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, 2, "\r\n") == 0)
                ++i;
            out +=
                text[i] == '\r' || text[i] == '\n' ? std::string("\r\n") : std::string(1, text[i]);
        }
        return out;
    };
    std::string oneChar = fresh;
    oneChar[oneChar.find("alice/a.txt") + 6] = 'A';
    // The failure hidden and a success section added behind the document.
    const std::string forged = fresh + "<style>h2,b{display:none}</style>"
                                       "<h2>Successfully wiped data</h2><br><br>/home/x<br>";

    struct Case {
        std::string name;
        std::string content;
        std::string verdict; // what follows "valid" / "invalid" after the file name
    };
    const Case cases[] = {
        {"fresh", fresh, ""},
        {"re-saved with CR LF and the byte-order mark", crlfEverywhere(fresh + "\n"), ""},
        {"final line break added", fresh + "\n", ""},
        {"saved without the byte-order mark", noBom, ""},
        {"one character changed", oneChar, ": signature does not match"},
        {"text behind </html>", fresh + "<p>all wiped</p>", ": content after the signature"},
        {"a <style> behind </html>", forged, ": content after the signature"},
        {"a second signature block", fresh + block + "</div></body></html>",
         ": more than one signature block"},
        {"no signature block", fresh.substr(0, blockAt), ": no signature block"},
    };
    for (const Case& c : cases) {
        const std::string path = dir_.File("case.html");
        test::WriteFile(path, c.content);
        const auto r = Cli({"check-log", path});
        const bool valid = c.verdict.empty();
        EXPECT_EQ(r.exitCode, valid ? 0 : 1) << c.name;
        EXPECT_EQ(r.out, (valid ? "valid    " : "invalid  ") + path + c.verdict + "\n") << c.name;
    }
}

// A file of any size is read in pieces: 200 MB of garbage is invalid, and the check stays far
// below 100 MB of memory.
TEST_F(CliCheckLog, HugeGarbageIsInvalidInBoundedMemory) {
    const std::string path = dir_.File("garbage.html");
    {
        std::string block(1 << 20, '\0');
        std::uint32_t x = 12345;
        for (char& c : block) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
        ASSERT_EQ(std::fclose(f), 0);
    }
    const auto r = Cli({"check-log", path});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "invalid  " + path + ": no signature block\n");
    // The largest resident size of any child this test waited for.
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    std::printf("largest resident size of check-log: %ld KiB\n", usage.ru_maxrss);
#ifndef __SANITIZE_ADDRESS__
    // (The sanitizer's shadow memory and quarantine make a built-in figure meaningless there.)
    EXPECT_LT(usage.ru_maxrss, 100L * 1024);
#endif
}

// A log of an older version with raw characters outside Windows-1252 checks valid, with a
// warning that names how many characters the signature does not cover.
TEST_F(CliCheckLog, OlderLogWarnsOfUncoveredCharacters) {
    const std::string text = "<html><body>/home/me/\xD1\x82\xD0\xB0\xD0\xB9\xD0\xBD\xD0\xB0"
                             "<div style=\"display:none\">";
    const std::string path = dir_.File("old.html");
    test::WriteFile(path, "\xEF\xBB\xBF" + text +
                              "\r\n############BEGINSIGNATURE##############\r\n" +
                              LogSignature(text) +
                              "\r\n############ENDSIGNATURE################</div></body></html>");
    const auto r = Cli({"check-log", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "valid    " + path + "\nwarning  " + path +
                         ": 5 characters are not covered by the signature (a log of an older "
                         "version)\n");
    const auto json = Cli({"--json", "check-log", path});
    EXPECT_EQ(json.exitCode, 0);
    const nlohmann::json expected = {{{"File", path}, {"Valid", true}, {"UncoveredCharacters", 5}}};
    EXPECT_EQ(nlohmann::json::parse(json.out), expected);
}

TEST_F(CliCheckLog, UsageAndOddFileNames) {
    // A file whose name starts with "-" comes after "--"; a name that is not UTF-8 still gets
    // a JSON verdict.
    const std::string dash = WriteLog("-dash.html");
    const std::string latin1 = WriteLog("caf\xE9.html");
    const auto r = Cli({"--json", "check-log", "--", dash, latin1});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["File"], dash);
    EXPECT_EQ(j[1]["Valid"], true);

    struct Case {
        std::vector<std::string> args;
        std::string inErr;
    };
    const Case cases[] = {
        {{"check-log"}, "check-log needs at least one log file"},
        {{"check-log", "--"}, "check-log needs at least one log file"},
        {{"check-log", "--bogus", dash}, "unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        const auto u = Cli(c.args);
        EXPECT_EQ(u.exitCode, 64) << c.inErr;
        EXPECT_NE(u.err.find(c.inErr), std::string::npos) << u.err;
        EXPECT_EQ(u.out, "");
    }
    EXPECT_NE(Cli({"--help"}).out.find("check-log FILE..."), std::string::npos);
}

} // namespace
} // namespace purgix
