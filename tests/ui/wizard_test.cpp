// The job wizard's page controller.
#include "qt_print.h"
#include "ui/wizard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace purgix::ui {
namespace {

// ---- The controller ---------------------------------------------------------------------------

TEST(Wizard, NavigatesByTheEventsAndTheirStopFlag) {
    TWizard wizard;
    auto* first = new TWizardPage;
    auto* middle = new TWizardPage;
    auto* last = new TWizardPage;
    for (TWizardPage* p : {first, middle, last})
        wizard.AddPage(p);
    std::vector<std::string> log;
    int changes = 0;
    QObject::connect(&wizard, &TWizard::ActivePageChanged, [&] { ++changes; });
    first->OnEnterPage = [&] { log.push_back("enter first"); };
    last->OnEnterPage = [&] { log.push_back("enter last"); };

    wizard.SetActivePage(first);
    EXPECT_EQ(wizard.ActivePage(), first);
    EXPECT_EQ(wizard.currentWidget(), first);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(log, std::vector<std::string>{"enter first"});

    // A page without a next event: the wizard moves on.
    EXPECT_FALSE(wizard.NextButtonClick());
    EXPECT_EQ(wizard.ActivePage(), middle);

    // A next event that keeps the wizard, and one that moves it elsewhere itself.
    bool stopNext = true;
    middle->OnNextButtonClick = [&](bool& Stop) {
        EXPECT_FALSE(Stop); // always comes in false
        Stop = stopNext;
    };
    EXPECT_TRUE(wizard.NextButtonClick());
    EXPECT_EQ(wizard.ActivePage(), middle);
    stopNext = false;
    EXPECT_FALSE(wizard.NextButtonClick());
    EXPECT_EQ(wizard.ActivePage(), last);
    EXPECT_EQ(log.back(), "enter last");
    // At the end there is nowhere to go.
    EXPECT_FALSE(wizard.NextButtonClick());
    EXPECT_EQ(wizard.ActivePage(), last);

    last->OnBackButtonClick = [&](bool& Stop) {
        wizard.SetActivePage(first);
        Stop = true;
    };
    EXPECT_TRUE(wizard.BackButtonClick());
    EXPECT_EQ(wizard.ActivePage(), first);
    EXPECT_EQ(log.back(), "enter first");
    // A page without a back event goes to the one before it; the first page stays.
    wizard.SetActivePage(middle);
    EXPECT_FALSE(wizard.BackButtonClick());
    EXPECT_EQ(wizard.ActivePage(), first);
    EXPECT_FALSE(wizard.BackButtonClick());
    EXPECT_EQ(wizard.ActivePage(), first);

    // Cancel never moves by itself; it tells whether the page had an event.
    bool hasEvent = true;
    EXPECT_FALSE(wizard.CancelButtonClick(hasEvent));
    EXPECT_FALSE(hasEvent);
    first->OnCancelButtonClick = [](bool& Stop) { Stop = true; };
    EXPECT_TRUE(wizard.CancelButtonClick(hasEvent));
    EXPECT_TRUE(hasEvent);
    EXPECT_EQ(wizard.ActivePage(), first);
}

} // namespace
} // namespace purgix::ui
