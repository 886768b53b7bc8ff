// The main window's runs: the free-space page, the start of the jobs, the status page that draws
// what the job controller holds, and closing the window during a run.
#include "app/frame.h"
#include "ui/frmmain.h"

#include "platform/blockdev.h"
#include "platform/usertext.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLocale>
#include <QVBoxLayout>

#include <map>

namespace purgix::ui {

namespace {} // namespace

// ---- Disks and partitions page ---------------------------------------------------------------

namespace {

// This reads back the partition pointer that FillDriveList stored. It points into a TDeviceInfo
// owned by FDisks, so it stays valid only until ClearDrivelist empties FDisks.
const TDevicePartitionInformation* EntryOf(const QTreeWidgetItem* row) {
    return reinterpret_cast<const TDevicePartitionInformation*>(
        row->data(0, Qt::UserRole).value<quintptr>());
}

} // namespace

// Clicking a row, or changing its check state, makes the row's disk group the bold one.
void TfmMain::BuildPartitionsPage() {
    auto* layout = new QVBoxLayout(page_partitions);
    layout->setContentsMargins(0, 8, 0, 0);
    lbl_partitions_text = new QLabel(tr("Choose the drives or partitions which should be wiped. "
                                        "Make sure, that all applications that might access the "
                                        "drive are closed."),
                                     page_partitions);
    lbl_partitions_text->setObjectName("lbl_partitions_text");
    lbl_partitions_text->setWordWrap(true);
    lst_drives = new QTreeWidget(page_partitions);
    lst_drives->setObjectName("lst_drives");
    lst_drives->setAccessibleName(tr("Drives and partitions"));
    lst_drives->setColumnCount(2);
    lst_drives->setHeaderLabels({tr("Description"), tr("Size")});
    lst_drives->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lst_drives->setSelectionBehavior(QAbstractItemView::SelectRows);
    // itemChanged fires for check-state changes. ShowGroup blocks the tree's signals, so its own
    // setFont calls do not fire itemChanged again and recurse.
    connect(lst_drives, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        ShowGroup(item->parent() != nullptr ? item->parent() : item);
    });
    connect(lst_drives, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        ShowGroup(item->parent() != nullptr ? item->parent() : item);
    });
    layout->addWidget(lbl_partitions_text);
    layout->addWidget(lst_drives, 1);
}

// Signals are blocked so that clearing fires no itemChanged. The rows go before FDisks, because
// the rows hold raw pointers into its disks.
void TfmMain::ClearDrivelist() {
    const QSignalBlocker block(lst_drives);
    lst_drives->clear();
    FDisks.clear();
}

// At most 255 disks are examined. Invalid disks get no group and are not stored, so a group's
// UserRole + 1 value stays an index into FDisks: with three names where the second is invalid,
// groups 0 and 1 point at the disks for names 0 and 2.
void TfmMain::FillDriveList() {
    ClearDrivelist();
    const QSignalBlocker block(lst_drives);
    const std::vector<std::string> names = platform::ListDiskKernelNames();
    for (int n = 0; n < 255 && n < static_cast<int>(names.size()); ++n) {
        auto disk = std::make_unique<TDeviceInfo>(n, true, names);
        if (!disk->Valid())
            continue;
        auto* group = new QTreeWidgetItem(
            lst_drives, QStringList{QString::fromStdString(disk->Modelname()) +
                                    QStringLiteral(": ") + FormatDriveSize(disk->Capacity())});
        // With auto-tristate, checking the group checks all of its partitions, and the group shows
        // partial when only some are checked.
        group->setFlags(group->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        group->setCheckState(0, Qt::Unchecked);
        const bool removable = disk->Geometry().MediaType == RemovableMedia;
        // The program's own picture is used when it loads, and the theme's drive icon otherwise.
        const QPixmap own = app::GraphicsPicture(removable ? QStringLiteral("group_removable.png")
                                                           : QStringLiteral("group_fixed.png"));
        group->setIcon(0, !own.isNull()
                              ? QIcon(own)
                              : QIcon::fromTheme(removable ? QStringLiteral("drive-removable-media")
                                                           : QStringLiteral("drive-harddisk")));
        group->setData(0, Qt::UserRole + 1, static_cast<int>(FDisks.size()));
        for (int i = 0; i < disk->PartitionCount(); ++i) {
            const TDevicePartitionInformation* entry = disk->GetPartition(i);
            auto* row = new QTreeWidgetItem(
                group, QStringList{app::RenderedText(PartitionCaptionText(*entry)),
                                   FormatDriveSize(entry->Len())});
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
            row->setCheckState(0, Qt::Unchecked);
            // The pointer is stored before the unique_ptr is moved into FDisks. Moving a
            // unique_ptr does not move the object it owns, so the stored pointer stays valid.
            row->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(entry)));
        }
        FDisks.push_back(std::move(disk));
    }
    lst_drives->expandAll();
    if (lst_drives->topLevelItemCount() > 0)
        ShowGroup(lst_drives->topLevelItem(0));
}

// The given group is made bold and all other groups are made plain; a group not in the list leaves
// none bold.
void TfmMain::ShowGroup(QTreeWidgetItem* group) {
    const QSignalBlocker block(lst_drives);
    for (int g = 0; g < lst_drives->topLevelItemCount(); ++g) {
        QTreeWidgetItem* item = lst_drives->topLevelItem(g);
        QFont font = item->font(0);
        font.setBold(item == group);
        item->setFont(0, font);
    }
}

void TfmMain::page_partitionsEnterPage() {
    lbl_File_Folder->setText(tr("Wipe Drive or Partition"));
}

// Only checked partition rows count as a selection. A checked group counts through its children,
// which auto-tristate has checked. The scan stops at the first partition on an external flash
// drive; by then a selection has already been found.
void TfmMain::page_partitionsNextButtonClick(bool& Stop) {
    Stop = true;
    bool any = false;
    bool flash = false;
    for (int g = 0; g < lst_drives->topLevelItemCount() && !flash; ++g) {
        QTreeWidgetItem* group = lst_drives->topLevelItem(g);
        for (int r = 0; r < group->childCount(); ++r) {
            if (group->child(r)->checkState(0) != Qt::Checked)
                continue;
            any = true;
            const TDevicePartitionInformation* entry = EntryOf(group->child(r));
            if (entry != nullptr && entry->Device() != nullptr &&
                entry->Device()->ExternalFlashDrive()) {
                flash = true;
                break;
            }
        }
    }
    if (flash)
        app::MessageBox(this, {platform::TNoticeKind::Warning, app::ProgramTitle(),
                               tr("You've selected a Flash-Disk to wipe data on.\r\nTo securely "
                                  "erase data on this type of media, ensure you'll also run a "
                                  "FreeSpace-Wipe after the operation has been completed!"),
                               platform::TNoticeButtons::Ok});
    if (any) {
        wiz_job->SetActivePage(page_method);
        return;
    }
    // No parent is passed here, unlike the flash warning, which is shown over this window.
    app::MessageBox(nullptr, {platform::TNoticeKind::Warning, tr("Missing selection"),
                              tr("Please choose at least one drive or partition!"),
                              platform::TNoticeButtons::Ok});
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
    // Here, as elsewhere, each row's drive data is read only through DriveInfoOf.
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
    // The drive list is activated before its rows are checked and pruned.
    lv_FreeSpace_Partitions->SetActive(true);
    lbl_File_Folder->setText(tr("Wipe Freespace"));
    // Volumes without a size (or without volume data) cannot be wiped: their rows go.
    for (bool removed = true; removed;) {
        // Each deletion restarts the scan, because DeleteRow shifts the indices. The loop ends
        // after a pass that deletes nothing, so 2 rows to remove take 3 passes.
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
    // The first remaining row becomes current; an empty list leaves no current item.
    if (lv_FreeSpace_Partitions->topLevelItemCount() > 0)
        lv_FreeSpace_Partitions->setCurrentItem(lv_FreeSpace_Partitions->topLevelItem(0));
}

void TfmMain::page_freespaceNextButtonClick(bool& Stop) {
    // As on the other pages, the wizard never advances by itself; the method page is set only when
    // at least one drive is checked.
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
    // Only the selection for the current job type is filled; the other two are passed on empty.
    TFileSelection files;
    TFreeSpaceSelection freeSpace;
    TDriveSelection drives;
    if (FJobType == jt_file) {
        files = FileSelection();
    } else if (FJobType == jt_freespace) {
        for (int i = 0; i < lv_FreeSpace_Partitions->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = lv_FreeSpace_Partitions->topLevelItem(i);
            const TDriveInfo* info = lv_FreeSpace_Partitions->DriveInfoOf(row);
            // Rows without drive data are left out even when they are checked.
            if (info != nullptr && row->checkState(0) == Qt::Checked)
                freeSpace.volumes.push_back(info->Drive());
        }
        freeSpace.clusterTips = chk_DoClusterTips->isChecked();
        freeSpace.deletedNames = chk_Freespace_DeleteFilenames->isChecked();
    } else if (FJobType == jt_drive) {
        // Every disk is handed over with its check state and all of its partitions, not only the
        // checked ones. The controller receives the captions exactly as they are shown.
        for (int g = 0; g < lst_drives->topLevelItemCount(); ++g) {
            QTreeWidgetItem* group = lst_drives->topLevelItem(g);
            const int index = group->data(0, Qt::UserRole + 1).toInt();
            TDriveSelection::Disk disk;
            disk.disk = FDisks[static_cast<std::size_t>(index)].get();
            disk.caption = group->text(0).toStdString();
            // 1 marks removable media and 0 fixed media, matching the choice of group icon in
            // FillDriveList.
            disk.imageIndex = disk.disk->Geometry().MediaType == RemovableMedia ? 1 : 0;
            disk.checked = group->checkState(0) == Qt::Checked;
            for (int r = 0; r < group->childCount(); ++r)
                disk.partitions.push_back({EntryOf(group->child(r)),
                                           group->child(r)->text(0).toStdString(),
                                           group->child(r)->checkState(0) == Qt::Checked});
            drives.disks.push_back(std::move(disk));
        }
    }
    // The method chosen on the method page is the one the jobs use.
    TJobEnvironment env = JobEnvironment();
    // The old controller is destroyed before the new one is created, so the two never exist at the
    // same time.
    FJobs = nullptr;
    FJobs = std::make_unique<TJobController>(*FMessages, std::move(env));
    // The controller is given the posted-message queue, and RefreshStatus then draws the rows it
    // has set up.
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
    // Changing the selection selects the job and refreshes the page. RefreshStatus blocks this
    // list's signals, so its own setCurrentItem does not start this handler again.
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
    // The jobs are started from a posted message, so entering the page returns before WMStartJobs
    // runs.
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
    // The tree is rebuilt only when its total row count differs from the wanted count. Two groups
    // with 3 rows and 1 row want 6 rows; a tree with 2 top-level items and 4 children also has 6,
    // so it is kept and only its texts are updated.
    if (lst_Status->topLevelItemCount() +
            [&] {
                int n = 0;
                for (int i = 0; i < lst_Status->topLevelItemCount(); ++i)
                    n += lst_Status->topLevelItem(i)->childCount();
                return n;
            }() !=
        static_cast<int>(wanted.size())) {
        lst_Status->clear();
        QTreeWidgetItem* groupItem = nullptr;
        for (const auto& [group, row] : wanted) {
            if (row == nullptr) {
                groupItem =
                    new QTreeWidgetItem(lst_Status, QStringList{app::RenderedText(group->caption)});
                QFont bold = groupItem->font(0);
                bold.setBold(true);
                groupItem->setFont(0, bold);
                groupItem->setFirstColumnSpanned(true);
                groupItem->setExpanded(true);
            } else {
                auto* item =
                    new QTreeWidgetItem(groupItem, QStringList{app::RenderedText(row->caption),
                                                               app::RenderedText(row->status)});
                // Each row carries its job's address, which is used to find its status row and to
                // match the selected job.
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
            const auto* job =
                reinterpret_cast<const TWipeJob*>(item->data(0, Qt::UserRole).value<quintptr>());
            // A job the controller no longer lists keeps the texts it had.
            if (const TStatusRow* row = list.ItemByJob(job)) {
                item->setText(0, app::RenderedText(row->caption));
                item->setText(1, app::RenderedText(row->status));
            }
            if (job == selected)
                lst_Status->setCurrentItem(item);
        }
    }
    const TJobDetails& details = FJobs->Details();
    lbl_CurrentStatus->setText(app::RenderedText(details.currentStatus));
    // A missing status line leaves the label's earlier text in place.
    if (details.statusLine)
        lbl_Status->setText(app::RenderedText(*details.statusLine));
    lbl_Round->setText(app::RenderedText(details.round));
    sb_status->setValue(details.progress);
    // The launcher shows the progress only while a run is active.
    if (FJobs->RunActive())
        FLauncher.Show(details.progress);
    else
        FLauncher.Hide();
    // An empty pause caption falls back to the default text.
    btn_pausejob->setText(app::RenderedText(details.pauseCaption).isEmpty()
                              ? tr("Pause Job")
                              : app::RenderedText(details.pauseCaption));
    btn_pausejob->setEnabled(details.pauseEnabled);
    btn_canceljob->setText(app::RenderedText(details.cancelCaption));
    btn_canceljob->setEnabled(details.cancelEnabled);
    lbl_TimeSpend->setText(QString::fromStdString(FJobs->TimeSpent()));
    lbl_Estimated->setText(app::RenderedText(FJobs->Estimate()));
}

void TfmMain::lst_StatusItemClick() {
    const QTreeWidgetItem* item = lst_Status->currentItem();
    // Group rows have no parent and no job, so clicking one changes nothing.
    if (item == nullptr || item->parent() == nullptr)
        return;
    FJobs->SelectJob(
        reinterpret_cast<const TWipeJob*>(item->data(0, Qt::UserRole).value<quintptr>()));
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
        // With no run active, the page does not block the cancel, and the window returns to the
        // start page.
        Stop = false;
        ShowStartPage();
        return;
    }
    FJobs->AbortAll(Stop);
    // FCancel follows the controller's answer, so a step that checks FCancel stops only when the
    // user agreed.
    FCancel = FJobs->Cancelled();
    RefreshStatus();
}

void TfmMain::closeEvent(QCloseEvent* event) {
    // An add or a raw write of a boot image under way runs inside this window's calls: it is
    // stopped at its next step, and the window stays until it has returned (closing again then
    // closes it). A burn is cancelled when the window goes.
    if (FAdding || FBootWriting) {
        FCancel = true;
        event->ignore();
        return;
    }
    // During a run the window closes only when the user agrees to abort all jobs; then every
    // worker is waited for while its last messages are still handled.
    if (FJobs->RunActive()) {
        // The value AbortAll leaves in stop is not read here; Cancelled() alone decides whether
        // the window closes.
        bool stop = true;
        FJobs->AbortAll(stop);
        if (!FJobs->Cancelled()) {
            event->ignore();
            return;
        }
        // Shutdown runs only after the abort has been agreed to.
        FJobs->Shutdown();
    }
    event->accept();
}

} // namespace purgix::ui
