// The desktop entry and the polkit policy as the build writes them: the entry starts the window
// through pkexec, its actions are the five tasks with their keywords, the standard validator
// accepts it, and the policy lets pkexec start exactly that program with a display.
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/user_env.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace purgix {
namespace {

using TGroups = std::map<std::string, std::map<std::string, std::string>>;

// Groups of key=value lines, as the desktop entry format has them.
TGroups ParseDesktopEntry(const std::string& text) {
    TGroups groups;
    std::string group;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            group = line.substr(1, line.size() - 2);
            continue;
        }
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            groups[group][line.substr(0, equals)] = line.substr(equals + 1);
    }
    return groups;
}

TEST(DesktopEntry, StartsTheWindowThroughPkexecWithTheFiveTasks) {
    const std::string program = PURGIX_PROGRAM;
    TGroups entry = ParseDesktopEntry(test::ReadFile(PURGIX_DESKTOP_ENTRY));
    EXPECT_EQ(entry["Desktop Entry"]["Exec"], "pkexec " + program);
    EXPECT_EQ(entry["Desktop Entry"]["Name"], "Kestrelon Purgix");
    EXPECT_EQ(entry["Desktop Entry"]["Actions"], "complete;drive;file;recycler;freespace;");
    const std::vector<std::pair<std::string, std::string>> tasks = {
        {"Wipe complete System", "/complete"},
        {"Wipe complete Hard Drive or Partition", "/drive"},
        {"Wipe Files or Folders", "/file"},
        {"Wipe Recycler", "/recycler"},
        {"Wipe Freespace", "/freespace"},
    };
    for (const auto& [caption, keyword] : tasks) {
        auto& action = entry["Desktop Action " + keyword.substr(1)];
        EXPECT_EQ(action["Name"], caption) << keyword;
        EXPECT_EQ(action["Exec"], "pkexec " + program + " " + keyword);
    }

    const std::string validator = test::ToolPath("desktop-file-validate");
    if (validator == "desktop-file-validate")
        GTEST_SKIP() << "desktop-file-validate is missing (make deps installs it)";
    const test::ProcessResult check = test::RunProcess({validator, PURGIX_DESKTOP_ENTRY});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "");
}

TEST(PolkitPolicy, LetsPkexecStartThatProgramWithADisplay) {
    pugi::xml_document policy;
    ASSERT_TRUE(policy.load_file(PURGIX_POLICY));
    const pugi::xml_node action = policy.child("policyconfig").child("action");
    std::map<std::string, std::string> annotations;
    for (const pugi::xml_node annotate : action.children("annotate"))
        annotations[annotate.attribute("key").value()] = annotate.text().get();
    EXPECT_EQ(annotations["org.freedesktop.policykit.exec.path"], PURGIX_PROGRAM);
    EXPECT_EQ(annotations["org.freedesktop.policykit.exec.allow_gui"], "true");
    EXPECT_STREQ(action.child("defaults").child_value("allow_active"), "auth_admin");
}

} // namespace
} // namespace purgix
