// The job wizard: a stack of pages, one of them active, each with an enter event, next, back
// and cancel events that take an in-out Stop flag, and a set of enabled navigation buttons.
// The wizard draws no buttons of its own; the main window's navigation bar drives it.
#pragma once

#include <QFlags>
#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <vector>

namespace purgix::ui {

enum class TWizardButton { Back = 0x1, Next = 0x2, Cancel = 0x4 };
Q_DECLARE_FLAGS(TWizardButtons, TWizardButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(TWizardButtons)

inline constexpr TWizardButtons kAllWizardButtons{TWizardButton::Back, TWizardButton::Next,
                                                  TWizardButton::Cancel};

// One page. An event left empty is absent: the wizard then does what it does without one.
class TWizardPage : public QWidget {
    Q_OBJECT

public:
    using TStopEvent = std::function<void(bool& Stop)>;

    explicit TWizardPage(QWidget* parent = nullptr) : QWidget(parent) {}

    std::function<void()> OnEnterPage;
    // Stop comes in false; an event that sets it keeps the wizard where the event left it.
    TStopEvent OnNextButtonClick;
    TStopEvent OnBackButtonClick;
    TStopEvent OnCancelButtonClick;
    TWizardButtons EnabledButtons = kAllWizardButtons;
};

class TWizard : public QStackedWidget {
    Q_OBJECT

public:
    explicit TWizard(QWidget* parent = nullptr);

    // Appends `page` (the wizard takes it as its child); the order of adding is the page order.
    void AddPage(TWizardPage* page);
    const std::vector<TWizardPage*>& Pages() const noexcept { return FPages; }

    // The active page; null before the first page was made active.
    TWizardPage* ActivePage() const noexcept { return FActive; }
    // Makes `page` active: its enter event runs, then ActivePageChanged is emitted. Making the
    // active page active again enters it again.
    void SetActivePage(TWizardPage* page);
    // The page after / before the active one; the active page itself at either end.
    void SelectNextPage();
    void SelectPriorPage();

    // The navigation of the three buttons: Stop := false, the active page's event if it has one,
    // then (next and back only) the move when Stop is still false. They return Stop.
    bool NextButtonClick();
    bool BackButtonClick();
    // Cancel runs the active page's cancel event; `hasEvent` tells whether there was one.
    bool CancelButtonClick(bool& hasEvent);

signals:
    void ActivePageChanged();

private:
    std::vector<TWizardPage*> FPages;
    TWizardPage* FActive = nullptr;
};

} // namespace purgix::ui
