/*
 * Holds the pages in the order they were added, plus the active page, and turns the navigation
 * buttons into page events and moves. Next and back find the active page in the list and step one
 * place through SetActivePage, which ignores pages that were never added. With no active page, or
 * at either end of the list, nothing moves.
 */
#include "ui/wizard.h"

#include <algorithm>

namespace purgix::ui {

TWizard::TWizard(QWidget* parent) : QStackedWidget(parent) {}

void TWizard::AddPage(TWizardPage* page) {
    FPages.push_back(page);
    addWidget(page);
}

void TWizard::SetActivePage(TWizardPage* page) {
    // A page not added through AddPage is ignored, so FActive always points into FPages or stays
    // null.
    if (page == nullptr || std::find(FPages.begin(), FPages.end(), page) == FPages.end())
        return;
    FActive = page;
    setCurrentWidget(page);
    if (page->OnEnterPage)
        page->OnEnterPage();
    emit ActivePageChanged();
}

void TWizard::SelectNextPage() {
    const auto it = std::find(FPages.begin(), FPages.end(), FActive);
    if (it != FPages.end() && it + 1 != FPages.end())
        SetActivePage(*(it + 1));
}

void TWizard::SelectPriorPage() {
    const auto it = std::find(FPages.begin(), FPages.end(), FActive);
    if (it != FPages.end() && it != FPages.begin())
        SetActivePage(*(it - 1));
}

bool TWizard::NextButtonClick() {
    bool Stop = false;
    TWizardPage* page = FActive;
    if (page != nullptr && page->OnNextButtonClick)
        page->OnNextButtonClick(Stop);
    if (!Stop)
        SelectNextPage();
    return Stop;
}

bool TWizard::BackButtonClick() {
    bool Stop = false;
    TWizardPage* page = FActive;
    if (page != nullptr && page->OnBackButtonClick)
        page->OnBackButtonClick(Stop);
    if (!Stop)
        SelectPriorPage();
    return Stop;
}

bool TWizard::CancelButtonClick(bool& hasEvent) {
    bool Stop = false;
    // Set before the event runs, so the caller learns whether a handler existed even when it
    // leaves Stop false.
    hasEvent = FActive != nullptr && static_cast<bool>(FActive->OnCancelButtonClick);
    if (hasEvent)
        FActive->OnCancelButtonClick(Stop);
    return Stop;
}

} // namespace purgix::ui
