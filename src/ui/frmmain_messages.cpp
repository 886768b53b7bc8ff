// The main window's messages: the jobs' and the burner's events, and the start parameters, from
// the command line or handed over by a second start of the program.
#include "app/frame.h"
#include "ui/frmmain.h"

#include "platform/debug.h"
#include "platform/instance.h"
#include "platform/text.h"

#include <QCoreApplication>

namespace purgix::ui {

QStringList SplitStartParams(const QString& text) {
    return text.split(QStringLiteral("\r\n"), Qt::KeepEmptyParts);
}

std::intptr_t TfmMain::HandleMessage(const platform::TMessage& message) {
    switch (message.msg) {
    case platform::WM_COPYDATA:
        return WMCopyData(message);
    case platform::WM_CHECKSTARTPARAMS:
        WMCheckStartParams();
        return 0;
    case platform::WM_READCOMMANDLINE:
        WMReadCommandLine();
        return 0;
    case platform::WM_WIPEJOB:
        FJobs->OnThreadTerminate(message);
        RefreshStatus();
        return 0;
    case platform::WM_STARTJOBS:
        WMStartJobs();
        return 0;
    case platform::WM_BURNER:
        if (message.wParam == platform::kBurnerFinalizingTrack)
            MCDBurner1FinalizingTrack();
        else if (message.wParam == platform::kBurnerWriteDone)
            MCDBurner1WriteDone(MCDBurner1->WriteError());
        return 0;
    default:
        return 0;
    }
}

std::intptr_t TfmMain::WMCopyData(const platform::TMessage& message) {
    const auto* copyData = reinterpret_cast<const platform::TCopyDataStruct*>(message.lParam);
    if (copyData == nullptr)
        return 0;
    // UTF-16LE: (byte count / 2) characters; the data kind is not examined.
    const auto* bytes = static_cast<const unsigned char*>(copyData->lpData);
    QString text;
    text.reserve(static_cast<qsizetype>(copyData->cbData / 2));
    for (std::uint32_t i = 0; i + 1 < copyData->cbData; i += 2)
        text.append(QChar(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8))));
    FCurrentStartParams = text;
    // The sender is released now; the parameters are acted on afterwards.
    FMessages->Post({platform::WM_CHECKSTARTPARAMS, 0, 0});
    return 1;
}

void TfmMain::WMCheckStartParams() {
    ProcessStartParams(SplitStartParams(FCurrentStartParams));
}

void TfmMain::WMReadCommandLine() {
    ProcessStartParams(QCoreApplication::arguments().mid(1));
}

void TfmMain::ProcessStartParams(const QStringList& params) {
    // A run keeps the window on its status page: nothing else is started meanwhile.
    if (!FJobs->StatusList().Rows().empty()) {
        app::MessageBox(this, {platform::TNoticeKind::Error, app::ProgramTitle(),
                               tr("There are still jobs running! ") + QStringLiteral("\r\n") +
                                   tr("Please wait until jobs are finished or abort all jobs."),
                               platform::TNoticeButtons::Ok});
        return;
    }
    if (params.isEmpty())
        return;
    // An add walking folders lets messages through; a task started meanwhile would pull its
    // list away beneath it.
    if (FAdding) {
        platform::DebugOutput("Start parameters ignored while files are added");
        return;
    }
    ShowStartPage();
    const QString keyword = params.front().toLower();
    const QString second = params.size() > 1 ? params[1].trimmed() : QString();
    if (keyword == QLatin1String("/freespace")) {
        start_freespaceClick();
        if (second.isEmpty())
            return;
        // The volume mounted exactly there is checked (the first such row).
        wiz_job->SetActivePage(page_freespace);
        const std::string mountPoint = platform::WithTrailingSlash(second.toStdString());
        for (int i = 0; i < lv_FreeSpace_Partitions->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = lv_FreeSpace_Partitions->topLevelItem(i);
            const TDriveInfo* info = lv_FreeSpace_Partitions->DriveInfoOf(row);
            if (info != nullptr && info->Drive() == mountPoint) {
                row->setCheckState(0, Qt::Checked);
                break;
            }
        }
        return;
    }
    if (keyword == QLatin1String("/drive")) {
        start_driveClick();
        if (second.isEmpty())
            return;
        // A device path checks the disk's group (a whole disk) or the partition's row; a mount
        // point checks the partition mounted exactly there.
        wiz_job->SetActivePage(page_partitions);
        const std::string wanted = second.toStdString();
        const std::string mountPoint = platform::WithTrailingSlash(wanted);
        for (int g = 0; g < lst_drives->topLevelItemCount(); ++g) {
            QTreeWidgetItem* group = lst_drives->topLevelItem(g);
            const TDeviceInfo& disk =
                *FDisks[static_cast<std::size_t>(group->data(0, Qt::UserRole + 1).toInt())];
            if (disk.DeviceName() == wanted) {
                group->setCheckState(0, Qt::Checked);
                return;
            }
            for (int r = 0; r < group->childCount(); ++r) {
                const auto* entry = reinterpret_cast<const TDevicePartitionInformation*>(
                    group->child(r)->data(0, Qt::UserRole).value<quintptr>());
                if (entry != nullptr && entry->Valid() &&
                    (entry->Identity().path == wanted ||
                     (!entry->DriveLetter().empty() && entry->DriveLetter() == mountPoint))) {
                    group->child(r)->setCheckState(0, Qt::Checked);
                    return;
                }
            }
        }
        return;
    }
    if (keyword == QLatin1String("/recycler")) {
        start_filefolderClick();
        lbl_AddRecyclerClick();
        return;
    }
    if (keyword == QLatin1String("/file")) {
        // Every further element is added; what cannot be added is skipped without a word.
        start_filefolderClick();
        for (qsizetype i = 1; i < params.size() && !FCancel; ++i)
            AddFilesToDeleteList(params[i].trimmed());
        return;
    }
    if (keyword == QLatin1String("/complete")) {
        start_completewipeClick();
        return;
    }
    // Any other first element leaves the start page showing.
    platform::DebugOutput("Start parameters: " + keyword.toStdString());
}

} // namespace purgix::ui
