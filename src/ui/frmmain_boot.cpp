// The main window's boot medium page: the boot image written raw onto a volume, or the CD image
// burned onto a disc.
#include "app/frame.h"
#include "ui/frmmain.h"

#include "app/GlobalSettings.h"
#include "bootmedium/bootmedium.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <climits>
#include <cmath>

namespace purgix::ui {

namespace {

// Fewer free 2048-byte blocks than this and a disc cannot take the image.
constexpr std::uint32_t kMinFreeBlocks = 5000;

// The hourglass while the object lives.
class BusyCursor {
public:
    // Qt keeps override cursors on a stack: the constructor pushes the wait cursor and the
    // destructor pops it again, so a busy cursor nested inside another override leaves the outer
    // one in place afterwards.
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    // Copying is deleted so that one pushed cursor can never be restored twice.
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
};

// A drop-down list reads as its selected entry; while it has none, as its label.
void NameAfterSelection(QComboBox* list, const QString& label) {
    // currentText() is empty while the list has no selected entry, so an empty list is named after
    // its label rather than left nameless.
    list->setAccessibleName(list->currentText().isEmpty() ? label : list->currentText());
}

} // namespace

// This sets the image folder to the data folder, so SetBootImageFolder only takes effect when it
// is called after the page is built.
void TfmMain::BuildBootPage() {
    FBootImageFolder = DataFolder();
    pn_completewipe = AddPage("pn_completewipe");

    lbl_completewipe_heading =
        PageHeading(tr("Wipe complete System"), pn_completewipe, "lbl_completewipe_heading");
    lbl_completewipe_heading->setGeometry(28, 20, 660, 30);

    lbl_completewipe_text =
        PageText(tr("A bootable medium is able to wipe the complete system including the system "
                    "partition. Choose what kind of media you want to use."),
                 pn_completewipe, "lbl_completewipe_text");
    lbl_completewipe_text->setGeometry(28, 60, 660, 50);

    lb_burnstep1label = new QLabel(tr("Boot-Medium:"), pn_completewipe);
    lb_burnstep1label->setObjectName("lb_burnstep1label");
    lb_burnstep1label->setGeometry(28, 124, 120, 26);
    cbb_media = new QComboBox(pn_completewipe);
    cbb_media->setObjectName("cbb_media");
    // The index of this list is the mode that cbb_mediaChange reads: 0 writes to removable or
    // fixed volumes, 1 writes to removable volumes only, and 2 burns a disc.
    cbb_media->addItems({tr("USB Stick / Hard Drive"), tr("1,44 MB Disk"), tr("Bootable CD")});
    cbb_media->setCurrentIndex(0);
    cbb_media->setGeometry(160, 124, 330, 26);
    lb_burnstep1label->setBuddy(cbb_media);

    lb_burnstep2label = new QLabel(tr("Destination:"), pn_completewipe);
    lb_burnstep2label->setObjectName("lb_burnstep2label");
    lb_burnstep2label->setGeometry(28, 164, 120, 26);
    drv_drives = new TDriveComboBox(pn_completewipe);
    drv_drives->setObjectName("drv_drives");
    drv_drives->setGeometry(160, 164, 330, 26);
    // The CD writer list sits at the same place as the volume list, and only one of them is shown
    // at a time; it starts hidden because mode 0 is selected.
    cb_cddrives = new QComboBox(pn_completewipe);
    cb_cddrives->setObjectName("cb_cddrives");
    cb_cddrives->setGeometry(160, 164, 330, 26);
    cb_cddrives->hide();
    lb_burnstep2label->setBuddy(drv_drives);
    NameAfterSelection(drv_drives, lb_burnstep2label->text());
    NameAfterSelection(cb_cddrives, lb_burnstep2label->text());

    lbl_completestatus = new QLabel(pn_completewipe);
    lbl_completestatus->setObjectName("lbl_completestatus");
    lbl_completestatus->setGeometry(28, 214, 660, 22);
    pg_boot = new QProgressBar(pn_completewipe);
    pg_boot->setObjectName("pg_boot");
    pg_boot->setAccessibleName(tr("Progress"));
    pg_boot->setRange(0, 100);
    pg_boot->setGeometry(28, 240, 660, 20);
    lbl_buffer = new QLabel(tr("Buffer"), pn_completewipe);
    lbl_buffer->setObjectName("lbl_buffer");
    lbl_buffer->setGeometry(28, 272, 120, 20);
    pg_buffer = new QProgressBar(pn_completewipe);
    pg_buffer->setObjectName("pg_buffer");
    pg_buffer->setAccessibleName(lbl_buffer->text());
    pg_buffer->setRange(0, 100);
    pg_buffer->setGeometry(160, 272, 528, 20);
    // The progress and status widgets stay hidden until a write or burn starts.
    for (QWidget* w :
         {static_cast<QWidget*>(pg_boot), static_cast<QWidget*>(pg_buffer),
          static_cast<QWidget*>(lbl_buffer), static_cast<QWidget*>(lbl_completestatus)})
        w->hide();

    // The one-second timer polls the burner's progress; btn_startbootClick starts it and
    // MCDBurner1WriteDone stops it.
    tmr_burn = new QTimer(this);
    tmr_burn->setObjectName("tmr_burn");
    tmr_burn->setInterval(1000);
    MCDBurner1 = std::make_unique<platform::TBurner>(*FMessages);

    connect(cbb_media, &QComboBox::currentIndexChanged, this, &TfmMain::cbb_mediaChange);
    connect(cb_cddrives, &QComboBox::currentIndexChanged, this, &TfmMain::cb_cddrivesChange);
    connect(drv_drives, &QComboBox::currentIndexChanged, this,
            [this] { NameAfterSelection(drv_drives, lb_burnstep2label->text()); });
    connect(tmr_burn, &QTimer::timeout, this, &TfmMain::tmr_burnTimer);
}

// The page is reset on every opening: the progress widgets are hidden again, and cbb_mediaChange
// refills the destination list for the medium still selected.
void TfmMain::start_completewipeClick() {
    FJobType = jt_complete;
    SetHelpContext(50);
    for (QWidget* w :
         {static_cast<QWidget*>(pg_boot), static_cast<QWidget*>(pg_buffer),
          static_cast<QWidget*>(lbl_buffer), static_cast<QWidget*>(lbl_completestatus)})
        w->hide();
    cbb_mediaChange();
    ShowNavigation(false, false, true);
    btn_wizdeletefiles_cancel->setEnabled(true);
    btn_startboot->setVisible(true);
    pn_host->setCurrentWidget(pn_completewipe);
}

// Modes 0 and 1 use the volume list and mode 2 uses the CD list; any other index, such as -1 for
// an empty list, returns without changing anything.
void TfmMain::cbb_mediaChange() {
    const int mode = cbb_media->currentIndex();
    if (mode == 0 || mode == 1) {
        FCurrentCompleteMode = mode;
        drv_drives->show();
        cb_cddrives->hide();
        lb_burnstep2label->setBuddy(drv_drives);
        drv_drives->DriveTypes =
            mode == 0 ? TDriveTypes{DRIVE_REMOVABLE, DRIVE_FIXED} : TDriveTypes{DRIVE_REMOVABLE};
        drv_drives->Refill();
        NameAfterSelection(drv_drives, lb_burnstep2label->text());
        btn_startboot->setEnabled(true);
        return;
    }
    if (mode != 2)
        return;
    FCurrentCompleteMode = 2;
    drv_drives->hide();
    lb_burnstep2label->setBuddy(cb_cddrives);
    {
        // Signals are blocked so that clearing the list does not call cb_cddrivesChange with an
        // empty device name.
        const QSignalBlocker quiet(cb_cddrives);
        cb_cddrives->clear();
    }
    cb_cddrives->show();
    // Start stays disabled until cb_cddrivesChange finds a writer with write capability.
    btn_startboot->setEnabled(false);
    // Devices() is only read once InitializeASPI has succeeded.
    if (MCDBurner1->InitializeASPI() && !MCDBurner1->Devices().empty()) {
        {
            const QSignalBlocker quiet(cb_cddrives);
            for (const std::string& line : MCDBurner1->Devices())
                cb_cddrives->addItem(QString::fromStdString(line));
            // The filling happens with signals blocked, so the handler runs exactly once below,
            // for entry 0.
            cb_cddrives->setCurrentIndex(0);
        }
        cb_cddrivesChange();
        cb_cddrives->setEnabled(true);
        return;
    }
    // Without any writer the list stays disabled, and so does Start.
    cb_cddrives->setEnabled(false);
    NameAfterSelection(cb_cddrives, lb_burnstep2label->text());
    app::MessageBox(this, {platform::TNoticeKind::Warning, app::ProgramTitle(),
                           tr("No ASPI compatible device found!"), platform::TNoticeButtons::Ok});
}

void TfmMain::cb_cddrivesChange() {
    // The wait cursor stays on through SetDevice and the capability query, and it is restored when
    // the method returns, whichever path it takes.
    const BusyCursor busy;
    NameAfterSelection(cb_cddrives, lb_burnstep2label->text());
    MCDBurner1->SetDevice(cb_cddrives->currentText().toStdString());
    if ((MCDBurner1->DeviceCapabilities() & platform::kAnyWriteCapability) != 0) {
        // While a burn goes on (the page was left and opened again), Start waits for its end.
        btn_startboot->setEnabled(!MCDBurner1->Burning());
        return;
    }
    app::MessageBox(this, {platform::TNoticeKind::Information, app::ProgramTitle(),
                           tr("This drive doesn´t support burning"), platform::TNoticeButtons::Ok});
    btn_startboot->setEnabled(false);
}

// ReportBootProgress processes events during a raw write, so a second Start click can arrive while
// WriteImageToDrive is still running; this guard ignores such a click.
void TfmMain::btn_startbootClick() {
    if (FBootWriting)
        return;
    if (FCurrentCompleteMode == 2) {
        MCDBurner1->GetDiskInformation();
        // The disc must have no sessions and at least 5000 free blocks; at 2048 bytes per block
        // that is 10,240,000 bytes.
        if (MCDBurner1->SessionsOnDisc() > 0 || MCDBurner1->FreeBlocksOnDisc() < kMinFreeBlocks) {
            app::MessageBox(this,
                            {platform::TNoticeKind::Information, app::ProgramTitle(),
                             tr("Please insert a writable medium"), platform::TNoticeButtons::Ok});
            return;
        }
        // These controls stay disabled for the whole burn, and MCDBurner1WriteDone enables them
        // again.
        btn_startboot->setEnabled(false);
        cbb_media->setEnabled(false);
        cb_cddrives->setEnabled(false);
        std::string error;
        // Clearing the flag lets tmr_burnTimer write the percentage again after a previous burn
        // ended while finalizing.
        FBurnFinalizing = false;
        if (!MCDBurner1->BurnISOImage(FBootImageFolder + "dban.iso", error)) {
            // No burn started, so no end of one will come: the page is idle again at once.
            MCDBurner1WriteDone(error);
            return;
        }
        // The widgets are shown only once the burn has really started, because the failure path
        // above hides them again.
        pg_boot->setValue(0);
        pg_boot->show();
        pg_buffer->setValue(0);
        pg_buffer->show();
        lbl_completestatus->clear();
        lbl_completestatus->show();
        lbl_buffer->show();
        tmr_burn->start();
        return;
    }

    // The raw write runs synchronously inside this click, and everything below waits for it to
    // return.
    btn_startboot->setEnabled(false);
    cbb_media->setEnabled(false);
    // The range is reset because tmr_burnTimer sets the maximum to the CD image's block count,
    // while the raw write reports plain percentages.
    pg_boot->setRange(0, 100);
    pg_boot->setValue(0);
    pg_boot->show();
    // FCancel is cleared so that a cancel left over from an earlier task does not stop this write;
    // ReportBootProgress hands the flag to the copy.
    FCancel = false;
    lbl_completestatus->clear();
    lbl_completestatus->show();
    FBootWriting = true;
    const bool written = WriteImageToDrive(
        drv_drives->Drive(), FBootImageFolder + "dban.ima",
        [this](int percent, bool& cancel) { ReportBootProgress(percent, cancel); });
    FBootWriting = false;
    // A successful write reports success; a failure with FCancel unset is an error; a failure with
    // FCancel set means the user stopped the write.
    if (written)
        app::MessageBox(this, {platform::TNoticeKind::Information, app::ProgramTitle(),
                               tr("Bootable medium successfully created."),
                               platform::TNoticeButtons::Ok});
    else if (!FCancel)
        app::MessageBox(this, {platform::TNoticeKind::Error, app::ProgramTitle(),
                               tr("There was an error during creation of bootable medium. Make "
                                  "sure this medium has at least 1,44 MB free space and is "
                                  "writable"),
                               platform::TNoticeButtons::Ok});
    else
        app::MessageBox(this, {platform::TNoticeKind::Information, app::ProgramTitle(),
                               tr("Operation aborted!"), platform::TNoticeButtons::Ok});
    // Whatever the outcome, the page returns to idle and Start becomes available again.
    cbb_media->setEnabled(true);
    pg_boot->hide();
    lbl_completestatus->hide();
    btn_startboot->setEnabled(true);
}

// The callback gets percentages, which match the 0 to 100 range set before the write.
void TfmMain::ReportBootProgress(int percent, bool& cancel) {
    pg_boot->setValue(percent);
    lbl_completestatus->setText(tr("Creating bootable medium...%1 % completed.").arg(percent));
    // A Cancel clicked now stops the copy before its next step.
    QCoreApplication::processEvents();
    cancel = FCancel;
}

void TfmMain::tmr_burnTimer() {
    // ImageSize counts 2048-byte blocks and is clamped to INT_MAX because QProgressBar takes int
    // values. Dividing BytesWritten by 2048 gives blocks as well: 51,200,000 bytes written of a
    // 100,000-block image is 25,000 blocks, and 100*25000/100000 shows 25 %.
    const std::int64_t blocks = MCDBurner1->ImageSize();
    pg_boot->setMaximum(static_cast<int>(std::min<std::int64_t>(blocks, INT_MAX)));
    pg_boot->setValue(static_cast<int>(
        std::min<std::int64_t>(MCDBurner1->BytesWritten() / 2048, pg_boot->maximum())));
    // Until the burner knows the image's size there is nothing to divide by: 0 %.
    const int percent =
        pg_boot->maximum() > 0
            ? static_cast<int>(std::nearbyint(100.0 * pg_boot->value() / pg_boot->maximum()))
            : 0;
    // While the disc is being closed, the status keeps its "Finalizing CD..." text, but the buffer
    // bar is still updated below.
    if (!FBurnFinalizing)
        lbl_completestatus->setText(tr("Creating Boot-CD...%1 % completed.").arg(percent));
    pg_buffer->setValue(MCDBurner1->BufferProgress());
}

// Setting the flag stops tmr_burnTimer from overwriting this text until the burn ends.
void TfmMain::MCDBurner1FinalizingTrack() {
    FBurnFinalizing = true;
    lbl_completestatus->setText(tr("Finalizing CD..."));
}

// This runs when a burn ends, and btn_startbootClick also calls it directly when BurnISOImage
// fails to start. An empty error text means success.
void TfmMain::MCDBurner1WriteDone(const std::string& error) {
    // The timer is stopped first, so no poll can draw progress over the finished page while the
    // message box is open.
    tmr_burn->stop();
    if (!error.empty())
        app::MessageBox(this, {platform::TNoticeKind::Error, app::ProgramTitle(),
                               tr("There was an error during creation:") + QStringLiteral("\r\n") +
                                   QString::fromStdString(error),
                               platform::TNoticeButtons::Ok});
    else
        app::MessageBox(this, {platform::TNoticeKind::Information, app::ProgramTitle(),
                               tr("Boot-CD successfully created."), platform::TNoticeButtons::Ok});
    // The controls disabled in btn_startbootClick are enabled again, and the progress widgets are
    // hidden as they are on a fresh page.
    cb_cddrives->setEnabled(true);
    cbb_media->setEnabled(true);
    for (QWidget* w :
         {static_cast<QWidget*>(pg_buffer), static_cast<QWidget*>(pg_boot),
          static_cast<QWidget*>(lbl_completestatus), static_cast<QWidget*>(lbl_buffer)})
        w->hide();
    btn_startboot->setEnabled(true);
}

} // namespace purgix::ui
