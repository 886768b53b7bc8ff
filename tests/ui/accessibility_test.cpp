// Every control of the main window and the About window can be found and used without eyes:
// each interactive control has an accessible name, and Tab walks the controls top to bottom.
#include "qt_print.h"
#include "app/frame.h"
#include "app/updatecheck.h"
#include "ui/frminfo.h"
#include "ui/frmprotokoll.h"
#include "ui/frmmain.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace purgix::ui {
namespace {

bool Interactive(const QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) != 0 || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w);
}

// The interactive controls below `root` that have no accessible name, as "objectName (class)".
std::vector<std::string> Unnamed(QWidget* root) {
    std::vector<std::string> unnamed;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // The viewport and scroll bars of a text area belong to the area itself.
        if (qobject_cast<QAbstractScrollArea*>(w->parentWidget()) != nullptr)
            continue;
        if (!Interactive(w))
            continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        const QString name = accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
        if (name.trimmed().isEmpty())
            unnamed.push_back(w->objectName().toStdString() + " (" + w->metaObject()->className() + ")");
    }
    return unnamed;
}

QString AccessibleName(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
}

// The controls that Tab reaches from the first one, in order (visible and enabled ones only).
std::vector<QWidget*> TabChain(QWidget* window) {
    std::vector<QWidget*> chain;
    QWidget* w = window;
    for (int guard = 0; guard < 500; ++guard) {
        w = w->nextInFocusChain();
        if (w == window)
            break;
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) != 0 &&
            qobject_cast<QAbstractScrollArea*>(w->parentWidget()) == nullptr)
            chain.push_back(w);
    }
    return chain;
}

// Top to bottom, and left to right within a row.
void ExpectTopToBottom(QWidget* window, const std::vector<QWidget*>& chain) {
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const QRect a(chain[i - 1]->mapTo(window, QPoint(0, 0)), chain[i - 1]->size());
        const QRect b(chain[i]->mapTo(window, QPoint(0, 0)), chain[i]->size());
        const bool sameRow = b.top() < a.bottom() && a.top() < b.bottom();
        EXPECT_TRUE(sameRow ? b.left() > a.left() : b.top() >= a.bottom())
            << chain[i - 1]->objectName().toStdString() << " before "
            << chain[i]->objectName().toStdString();
    }
}

TEST(Accessibility, EveryControlOfTheMainWindowHasANameOnEveryPage) {
    app::ScopedMessageBoxHandler answer([](const app::TMessageBoxRequest&) {
        return platform::TNoticeAnswer::Ok;
    });
    TfmMain window;
    window.show();
    EXPECT_EQ(Unnamed(&window), std::vector<std::string>{});

    EXPECT_EQ(AccessibleName(window.AdvGlowButton4), "Minimize");
    EXPECT_EQ(AccessibleName(window.btn_close), "Close");
    EXPECT_EQ(AccessibleName(window.btn_info), "About");
    EXPECT_EQ(AccessibleName(window.AdvGlowButton1), "Help");
    EXPECT_EQ(AccessibleName(window.img_en), "Deutsch");
    EXPECT_EQ(AccessibleName(window.img_de), "English");
    EXPECT_EQ(AccessibleName(window.start_CheckSignature), "Check Wipe-Log Signature");
    EXPECT_EQ(AccessibleName(window.edt_LogFile), "LogFile:");
    EXPECT_EQ(window.lbl_LogFile->buddy(), window.edt_LogFile);

    // Start page, then the signature page.
    const std::vector<QWidget*> start = TabChain(&window);
    ASSERT_FALSE(start.empty());
    EXPECT_EQ(start.front(), window.img_en);
    EXPECT_NE(std::find(start.begin(), start.end(), window.start_CheckSignature), start.end());
    ExpectTopToBottom(&window, start);

    QTest::mouseClick(window.start_CheckSignature, Qt::LeftButton);
    EXPECT_EQ(Unnamed(&window), std::vector<std::string>{});
    const std::vector<QWidget*> signature = TabChain(&window);
    EXPECT_NE(std::find(signature.begin(), signature.end(), window.edt_LogFile), signature.end());
    EXPECT_NE(std::find(signature.begin(), signature.end(), window.btn_wizdeletefiles_cancel),
              signature.end());
    ExpectTopToBottom(&window, signature);
}

TEST(Accessibility, EveryControlOfTheAboutWindowHasAName) {
    TfrmInfo_fw about("Uses <a href=\"https://example.org/\">something</a>");
    about.show();
    EXPECT_EQ(Unnamed(&about), std::vector<std::string>{});
    EXPECT_EQ(AccessibleName(about.btn_close), "Close");
    ExpectTopToBottom(&about, TabChain(&about));
}

TEST(Accessibility, EveryControlOfTheLogViewerHasAName) {
    Tfmprotokoll viewer("<p>Error: /home/alice/a.txt</p>");
    viewer.show();
    EXPECT_EQ(Unnamed(&viewer), std::vector<std::string>{});
    EXPECT_EQ(AccessibleName(viewer.EmbeddedWB1), "Report");
    const std::vector<QWidget*> chain = TabChain(&viewer);
    EXPECT_EQ(chain, (std::vector<QWidget*>{viewer.EmbeddedWB1, viewer.btn_wizdeletefiles_next,
                                            viewer.btn_wizdeletefiles_cancel}));
    ExpectTopToBottom(&viewer, chain);
}

TEST(Accessibility, EveryControlOfTheUpdateAndNoticeWindowsHasAName) {
    app::TfrmUpdate_fw update;
    update.show();
    EXPECT_EQ(Unnamed(&update), std::vector<std::string>{});
    app::TfrmHTMLNotify_fw notice;
    notice.show();
    EXPECT_EQ(Unnamed(&notice), std::vector<std::string>{});
    EXPECT_EQ(AccessibleName(notice.btn_OK), "OK");
    ExpectTopToBottom(&notice, TabChain(&notice));
}

// The walk itself catches a control without a name.
TEST(Accessibility, AControlWithoutANameIsFound) {
    QWidget window;
    auto* button = new QPushButton(&window);
    button->setObjectName("btn_icon_only");
    button->setIcon(QIcon(QPixmap(16, 16)));
    EXPECT_EQ(Unnamed(&window), std::vector<std::string>{"btn_icon_only (QPushButton)"});
    button->setAccessibleName("Refresh");
    EXPECT_EQ(Unnamed(&window), std::vector<std::string>{});
}

} // namespace
} // namespace purgix::ui
