// Shared by the wizard and method editor tests: message boxes recorded and answered from a
// queue, and a private copy of the shipped method file.
#pragma once

#include "app/GlobalSettings.h"
#include "app/frame.h"
#include "support/temp_dir.h"
#include "wipe/patternclass.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace purgix::ui::test {

class BoxRecorder {
public:
    std::vector<app::TMessageBoxRequest> boxes;
    // Answers for yes/no questions, in order; an empty queue answers No.
    std::deque<platform::TNoticeAnswer> answers;

private:
    app::ScopedMessageBoxHandler FHandler{[this](const app::TMessageBoxRequest& request) {
        boxes.push_back(request);
        if (request.buttons == platform::TNoticeButtons::Ok)
            return platform::TNoticeAnswer::Ok;
        if (answers.empty())
            return platform::TNoticeAnswer::No;
        const platform::TNoticeAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }};
};

// Answers the message boxes of a run started from the window and records them: OK to notices,
// Yes to questions of the confirmation kind (the wipe's confirmation, aborting all jobs), No to
// the others (opening the logs at the end of a run).
class RunBoxes {
public:
    std::vector<app::TMessageBoxRequest> boxes;
    // True when a box's text contains `text`.
    bool Saw(const QString& text) const {
        for (const auto& box : boxes)
            if (box.text.contains(text))
                return true;
        return false;
    }

private:
    app::ScopedMessageBoxHandler FHandler{[this](const app::TMessageBoxRequest& request) {
        boxes.push_back(request);
        if (request.buttons != platform::TNoticeButtons::YesNo)
            return platform::TNoticeAnswer::Ok;
        return request.kind == platform::TNoticeKind::Confirmation ? platform::TNoticeAnswer::Yes
                                                                   : platform::TNoticeAnswer::No;
    }};
};

// A copy of the shipped method file in a temporary folder, optionally with a user method added.
inline std::string CopyMethodFile(const purgix::test::TempDir& dir, bool withUserMethod,
                                  std::string* userGuid = nullptr) {
    const std::string path = dir.File("algorithm.xml");
    std::filesystem::copy_file(MethodFilePath(), path,
                               std::filesystem::copy_options::overwrite_existing);
    if (withUserMethod) {
        TWipeAlgorithms algos;
        algos.LoadFromXML(path);
        TWipeAlgorithm& mine = algos.Add();
        mine.SetName("Office disks");
        TWipePattern& first = mine.Add();
        first.SetPatternType(pt_fixed);
        first.SetPattern("A5");
        TWipePattern& second = mine.Add();
        second.SetPatternType(pt_invert);
        if (userGuid != nullptr)
            *userGuid = mine.GUID();
        algos.SaveToXML(path);
    }
    return path;
}

// Runs `inside` on the next modal window that opens while `open` runs (the window is found as
// the active modal widget), and fails when none opened.
template <typename Dialog>
void WithModal(const std::function<void()>& open, const std::function<void(Dialog&)>& inside) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<Dialog*>(modal);
        if (dialog == nullptr) {
            ADD_FAILURE() << "no modal window of the expected kind";
            if (modal != nullptr)
                modal->close();
            return;
        }
        seen = true;
        inside(*dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    open();
    EXPECT_TRUE(seen);
}

// Every method of both lists alike, pass by pass.
inline void ExpectSameMethods(const TWipeAlgorithms& a, const TWipeAlgorithms& b) {
    ASSERT_EQ(a.Count(), b.Count());
    for (std::int32_t i = 0; i < a.Count(); ++i) {
        const TWipeAlgorithm& x = a.Items(i);
        const TWipeAlgorithm& y = b.Items(i);
        SCOPED_TRACE(x.Name());
        EXPECT_EQ(x.Name(), y.Name());
        EXPECT_EQ(x.GUID(), y.GUID());
        EXPECT_EQ(x.Readonly(), y.Readonly());
        ASSERT_EQ(x.Count(), y.Count());
        for (std::int32_t p = 0; p < x.Count(); ++p) {
            EXPECT_EQ(x.Items(p).PatternType(), y.Items(p).PatternType()) << "pass " << p + 1;
            if (x.Items(p).PatternType() == pt_fixed) {
                EXPECT_EQ(x.Items(p).Pattern(), y.Items(p).Pattern()) << "pass " << p + 1;
            }
            if (x.Items(p).PatternType() == pt_random) {
                EXPECT_EQ(x.Items(p).RandomLen(), y.Items(p).RandomLen()) << "pass " << p + 1;
            }
        }
    }
}

} // namespace purgix::ui::test
