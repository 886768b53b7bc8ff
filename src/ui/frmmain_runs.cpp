// The main window's runs: the free-space page, the start of the jobs, the status page that draws
// what the job controller holds, and closing the window during a run.
#include "ui/frmmain.h"

#include "platform/usertext.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QVBoxLayout>

#include <map>

namespace purgix::ui {

QString TfmMain::Rendered(const TText& text) {
    const platform::TTranslate translate = [](std::string_view english) {
        return QCoreApplication::translate("Engine", std::string(english).c_str()).toStdString();
    };
    return QString::fromStdString(
        platform::Render(text, translate, QLocale().decimalPoint().at(0).toLatin1()));
}

// ---- Free-space page -------------------------------------------------------------------------

void TfmMain::BuildFreeSpacePage() {
    auto* layout = new QVBoxLayout(page_freespace);
    layout->setContentsMargins(0, 8, 0, 0);
    lbl_freespace_text = new QLabel(
        tr("Choose the drives, which you want  the freespace to be wiped from. Make sure, that "
           "all applications that might access the drive are closed."),
        page_freespace);
    lbl_freespace_text->setObjectName("lbl_freespace_text");
    lbl_freespace_text->setWordWrap(true);
    lv_FreeSpace_Partitions = new TKLDriveListView(page_freespace);
    lv_FreeSpace_Partitions->setObjectName("lv_FreeSpace_Partitions");
    lv_FreeSpace_Partitions->setAccessibleName(tr("Drives"));
    chk_DoClusterTips = new QCheckBox(tr("Overwrite Clustertips"), page_freespace);
    chk_DoClusterTips->setObjectName("chk_DoClusterTips");
    chk_DoClusterTips->setChecked(true);
    chk_Freespace_DeleteFilenames =
        new QCheckBox(tr("Overwrite deleted filenames for FAT drives, too"), page_freespace);
    chk_Freespace_DeleteFilenames->setObjectName("chk_Freespace_DeleteFilenames");
    chk_Freespace_DeleteFilenames->setChecked(true);
    layout->addWidget(lbl_freespace_text);
    layout->addWidget(lv_FreeSpace_Partitions, 1);
    layout->addWidget(chk_DoClusterTips);
    layout->addWidget(chk_Freespace_DeleteFilenames);
}

void TfmMain::page_freespaceEnterPage() {
    lv_FreeSpace_Partitions->SetActive(true);
    lbl_File_Folder->setText(tr("Wipe Freespace"));
    // Volumes without a size (or without volume data) cannot be wiped: their rows go.
    for (bool removed = true; removed;) {
        removed = false;
        for (int i = 0; i < lv_FreeSpace_Partitions->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = lv_FreeSpace_Partitions->topLevelItem(i);
            const TDriveInfo* info = lv_FreeSpace_Partitions->DriveInfoOf(row);
            if (info == nullptr || info->TotalSizeBytes() == 0) {
                lv_FreeSpace_Partitions->DeleteRow(row);
                removed = true;
                break;
            }
        }
    }
    if (lv_FreeSpace_Partitions->topLevelItemCount() > 0)
        lv_FreeSpace_Partitions->setCurrentItem(lv_FreeSpace_Partitions->topLevelItem(0));
}

void TfmMain::page_freespaceNextButtonClick(bool& Stop) {
    Stop = true;
    if (lv_FreeSpace_Partitions->CheckCount() > 0) {
        wiz_job->SetActivePage(page_method);
        return;
    }
    app::MessageBox(nullptr, {platform::TNoticeKind::Warning, tr("Missing selection"),
                              tr("Please choose at least one drive or partition!"),
                              platform::TNoticeButtons::Ok});
}

// ---- Starting the jobs -----------------------------------------------------------------------

void TfmMain::WMStartJobs() {
    TFileSelection files;
    TFreeSpaceSelection freeSpace;
    TDriveSelection drives;
    if (FJobType == jt_freespace) {
        for (int i = 0; i < lv_FreeSpace_Partitions->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = lv_FreeSpace_Partitions->topLevelItem(i);
            const TDriveInfo* info = lv_FreeSpace_Partitions->DriveInfoOf(row);
            if (info != nullptr && row->checkState(0) == Qt::Checked)
                freeSpace.volumes.push_back(info->Drive());
        }
        freeSpace.clusterTips = chk_DoClusterTips->isChecked();
        freeSpace.deletedNames = chk_Freespace_DeleteFilenames->isChecked();
    }
    // The method chosen on the method page is the one the jobs use.
    TJobEnvironment env = JobEnvironment();
    FJobs = nullptr;
    FJobs = std::make_unique<TJobController>(*FMessages, std::move(env));
    FJobs->WMStartJobs(FJobType, files, freeSpace, drives);
    RefreshStatus();
}

// ---- Status page -----------------------------------------------------------------------------

void TfmMain::BuildStatusPage() {
    auto* layout = new QVBoxLayout(page_status);
    layout->setContentsMargins(0, 8, 0, 0);
    lst_Status = new QTreeWidget(page_status);
    lst_Status->setObjectName("lst_Status");
    lst_Status->setAccessibleName(tr("Jobs"));
    lst_Status->setColumnCount(2);
    lst_Status->setHeaderLabels({tr("Job"), tr("Status")});
    lst_Status->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lst_Status->setRootIsDecorated(false);
    lst_Status->setItemsExpandable(false);
    connect(lst_Status, &QTreeWidget::itemSelectionChanged, this, &TfmMain::lst_StatusItemClick);
    lbl_CurrentStatus = new QLabel(page_status);
    lbl_CurrentStatus->setObjectName("lbl_CurrentStatus");
    lbl_Status = new QLabel(page_status);
    lbl_Status->setObjectName("lbl_Status");
    lbl_Round = new QLabel(page_status);
    lbl_Round->setObjectName("lbl_Round");
    lbl_TimeSpend = new QLabel(page_status);
    lbl_TimeSpend->setObjectName("lbl_TimeSpend");
    lbl_Estimated = new QLabel(page_status);
    lbl_Estimated->setObjectName("lbl_Estimated");
    sb_status = new QProgressBar(page_status);
    sb_status->setObjectName("sb_status");
    sb_status->setRange(0, 100);
    sb_status->setAccessibleName(tr("Progress"));
    btn_pausejob = new QPushButton(tr("Pause Job"), page_status);
    btn_pausejob->setObjectName("btn_pausejob");
    btn_canceljob = new QPushButton(tr("Cancel Job"), page_status);
    btn_canceljob->setObjectName("btn_canceljob");
    connect(btn_pausejob, &QPushButton::clicked, this, &TfmMain::lbl_File_PauseJobClick);
    connect(btn_canceljob, &QPushButton::clicked, this, &TfmMain::lbl_File_CancelJobClick);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btn_pausejob);
    buttons->addWidget(btn_canceljob);
    buttons->addStretch(1);
    layout->addWidget(lst_Status, 1);
    for (QWidget* w : {static_cast<QWidget*>(lbl_CurrentStatus), static_cast<QWidget*>(lbl_Status),
                       static_cast<QWidget*>(lbl_Round), static_cast<QWidget*>(sb_status),
                       static_cast<QWidget*>(lbl_TimeSpend), static_cast<QWidget*>(lbl_Estimated)})
        layout->addWidget(w);
    layout->addLayout(buttons);
}

void TfmMain::page_statusEnterPage() {
    lbl_File_Folder->setText(tr("Executing Job"));
    FMessages->Post({platform::WM_STARTJOBS, 0, 0});
}

void TfmMain::RefreshStatus() {
    // The rows as the controller holds them, rebuilt when the run's shape changed, else only
    // their texts.
    TStatusList& list = FJobs->StatusList();
    std::vector<std::pair<const TStatusGroup*, const TStatusRow*>> wanted;
    for (const auto& group : list.Groups()) {
        wanted.emplace_back(group.get(), nullptr);
        for (const TStatusRow& row : group->rows)
            wanted.emplace_back(group.get(), &row);
    }
    const QSignalBlocker block(lst_Status);
    if (lst_Status->topLevelItemCount() + [&] {
            int n = 0;
            for (int i = 0; i < lst_Status->topLevelItemCount(); ++i)
                n += lst_Status->topLevelItem(i)->childCount();
            return n;
        }() != static_cast<int>(wanted.size())) {
        lst_Status->clear();
        QTreeWidgetItem* groupItem = nullptr;
        for (const auto& [group, row] : wanted) {
            if (row == nullptr) {
                groupItem = new QTreeWidgetItem(lst_Status, QStringList{Rendered(group->caption)});
                QFont bold = groupItem->font(0);
                bold.setBold(true);
                groupItem->setFont(0, bold);
                groupItem->setFirstColumnSpanned(true);
                groupItem->setExpanded(true);
            } else {
                auto* item = new QTreeWidgetItem(groupItem, QStringList{Rendered(row->caption),
                                                                        Rendered(row->status)});
                item->setData(0, Qt::UserRole,
                              QVariant::fromValue(reinterpret_cast<quintptr>(row->job.get())));
            }
        }
        lst_Status->expandAll();
    }
    const TWipeJob* selected = FJobs->SelectedJob();
    for (int g = 0; g < lst_Status->topLevelItemCount(); ++g) {
        QTreeWidgetItem* groupItem = lst_Status->topLevelItem(g);
        for (int r = 0; r < groupItem->childCount(); ++r) {
            QTreeWidgetItem* item = groupItem->child(r);
            const auto* job = reinterpret_cast<const TWipeJob*>(
                item->data(0, Qt::UserRole).value<quintptr>());
            if (const TStatusRow* row = list.ItemByJob(job)) {
                item->setText(0, Rendered(row->caption));
                item->setText(1, Rendered(row->status));
            }
            if (job == selected)
                lst_Status->setCurrentItem(item);
        }
    }
    const TJobDetails& details = FJobs->Details();
    lbl_CurrentStatus->setText(Rendered(details.currentStatus));
    if (details.statusLine)
        lbl_Status->setText(Rendered(*details.statusLine));
    lbl_Round->setText(Rendered(details.round));
    sb_status->setValue(details.progress);
    btn_pausejob->setText(Rendered(details.pauseCaption).isEmpty()
                              ? tr("Pause Job")
                              : Rendered(details.pauseCaption));
    btn_pausejob->setEnabled(details.pauseEnabled);
    btn_canceljob->setText(Rendered(details.cancelCaption));
    btn_canceljob->setEnabled(details.cancelEnabled);
    lbl_TimeSpend->setText(QString::fromStdString(FJobs->TimeSpent()));
    lbl_Estimated->setText(Rendered(FJobs->Estimate()));
}

void TfmMain::lst_StatusItemClick() {
    const QTreeWidgetItem* item = lst_Status->currentItem();
    if (item == nullptr || item->parent() == nullptr)
        return;
    FJobs->SelectJob(reinterpret_cast<const TWipeJob*>(item->data(0, Qt::UserRole).value<quintptr>()));
    RefreshStatus();
}

void TfmMain::lbl_File_PauseJobClick() {
    FJobs->PauseSelectedJob();
    RefreshStatus();
}

void TfmMain::lbl_File_CancelJobClick() {
    FJobs->CancelSelectedJob();
    RefreshStatus();
}

void TfmMain::page_statusCancelButtonClick(bool& Stop) {
    // Abort all: the controller asks, and with no run (or the answer no) the page stays.
    if (!FJobs->RunActive()) {
        Stop = false;
        ShowStartPage();
        return;
    }
    FJobs->AbortAll(Stop);
    FCancel = FJobs->Cancelled();
    RefreshStatus();
}

void TfmMain::closeEvent(QCloseEvent* event) {
    // During a run the window closes only when the user agrees to abort all jobs; then every
    // worker is waited for while its last messages are still handled.
    if (FJobs->RunActive()) {
        bool stop = true;
        FJobs->AbortAll(stop);
        if (!FJobs->Cancelled()) {
            event->ignore();
            return;
        }
        FJobs->Shutdown();
    }
    event->accept();
}

} // namespace purgix::ui
