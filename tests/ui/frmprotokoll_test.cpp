// The log viewer: it shows the HTML it is given, saves exactly that through its save dialog, and
// only "Close" (or the close box) ends it.
#include "qt_print.h"
#include "support/temp_dir.h"
#include "ui/frmprotokoll.h"

#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace purgix::ui {
namespace {

TEST(LogViewer, ShowsSavesAndClosesOnlyOnClose) {
    test::TempDir dir;
    const QString html = QString::fromUtf8(
        "\r\n<b>Error:</b> /home/alice/a.txt (File access denied)<br>\r\n<b>Error:</b> "
        "/home/alice/\xC3\xBC.txt (File access denied)<br>");
    bool checked = false;
    QTimer::singleShot(0, [&] {
        auto* viewer = qobject_cast<Tfmprotokoll*>(QApplication::activeModalWidget());
        ASSERT_NE(viewer, nullptr);
        EXPECT_EQ(viewer->windowTitle(), "Report");
        EXPECT_EQ(viewer->size(), QSize(590, 347));
        EXPECT_TRUE(viewer->EmbeddedWB1->toPlainText().contains(
            QString::fromUtf8("/home/alice/\xC3\xBC.txt")));
        EXPECT_EQ(viewer->btn_wizdeletefiles_next->text(), "Save");
        EXPECT_EQ(viewer->btn_wizdeletefiles_cancel->text(), "Close");

        // Save: the dialog offers HTML files and adds ".htm" to a name without an extension.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->nameFilters(), QStringList{"HTML files (*.htm *.html)"});
            EXPECT_EQ(dialog->defaultSuffix(), "htm");
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            dialog->selectFile(QString::fromStdString(dir.File("errors")));
            static_cast<QDialog*>(dialog)->accept(); // as its Save button does
        });
        QTest::mouseClick(viewer->btn_wizdeletefiles_next, Qt::LeftButton);
        EXPECT_EQ(QString::fromUtf8(test::ReadFile(dir.File("errors.htm"))), html);

        QTest::keyClick(viewer, Qt::Key_Escape);
        EXPECT_TRUE(viewer->isVisible());
        checked = true;
        QTest::mouseClick(viewer->btn_wizdeletefiles_cancel, Qt::LeftButton);
    });
    ShowReport(html);
    EXPECT_TRUE(checked);
}

TEST(LogViewer, SavingWhereNoFileCanBeMadeSaysWhy) {
    test::TempDir dir;
    Tfmprotokoll viewer("");
    EXPECT_TRUE(viewer.EmbeddedWB1->toPlainText().isEmpty());
    QString error;
    EXPECT_FALSE(viewer.SaveTo(QString::fromStdString(dir.File("missing/errors.htm")), error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(viewer.SaveTo(QString::fromStdString(dir.File("empty.htm")), error));
    EXPECT_EQ(std::filesystem::file_size(dir.File("empty.htm")), 0u);
}

} // namespace
} // namespace purgix::ui
