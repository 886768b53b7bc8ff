// The main window: header bar, start page, log signature page and navigation bar.
#pragma once

#include "app/frame.h"
#include "drives/devices.h"
#include "drives/drivelistview.h"
#include "jobs/jobqueue.h"
#include "platform/burner.h"
#include "platform/fileops.h"
#include "platform/messages.h"
#include "platform/mounts.h"
#include "platform/notify.h"
#include "ui/launcherprogress.h"
#include "ui/qtmessagetarget.h"
#include "ui/wizard.h"
#include "wipe/patternclass.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

class QMimeData;

namespace purgix {
class TRecylceEntry;
}

namespace purgix::ui {

// The link colour of the own-method label.
inline const QColor kLinkColor{51, 66, 104};

// Splits the start parameters of a second start at every CR LF; the piece after the last one is
// an element too (empty when the text ends with CR LF).
QStringList SplitStartParams(const QString& text);

class TfmMain : public app::TFormwrightBorderlessForm {
    Q_OBJECT

public:
    // The methods come from the program's method file.
    explicit TfmMain(QWidget* parent = nullptr);
    // The methods come from `methodFile`, which the method editor's OK writes back.
    explicit TfmMain(std::string methodFile, QWidget* parent = nullptr);
    ~TfmMain() override;

    // Where workers and the second start send their messages.
    platform::TMessageTarget& MessageTarget() noexcept { return *FMessages; }
    // The runs of wipe jobs: built, grouped, counted and summed up there; the window shows them.
    TJobController& Jobs() noexcept { return *FJobs; }
    // The run's progress on the launcher icon.
    TLauncherProgress& Launcher() noexcept { return FLauncher; }

    // Header bar.
    app::TGradientPanel* AdvSmoothPanel3;
    QLabel* img_logo;
    QLabel* lbl_tagline;
    QToolButton* img_en;
    QToolButton* img_de;
    QPushButton* btn_info;
    QPushButton* AdvGlowButton1;
    QPushButton* AdvGlowButton4;
    QPushButton* btn_close;

    // Page host with the start page and the log signature page.
    QStackedWidget* pn_host;
    QWidget* pn_start;
    QLabel* lbl_start_heading;
    QLabel* lbl_start_text;
    QLabel* img_start;
    app::TTile* start_completewipe;
    app::TTile* start_drive;
    app::TTile* start_filefolder;
    app::TTile* start_freespace;
    app::TTile* start_CheckSignature;

    QWidget* pn_Signature;
    QLabel* lbl_Signature_heading;
    QLabel* lbl_Signature_text;
    QLabel* lbl_LogFile;
    QLineEdit* edt_LogFile;
    QToolButton* btn_LogFileBrowse;
    QPushButton* cmd_CheckLogFile;
    QFrame* pnl_SignatureOK;
    QFrame* pnl_SignatureErr;

    // The job wizard with the title of its active page.
    QWidget* pn_wizard;
    QLabel* lbl_File_Folder;
    TWizard* wiz_job;
    TWizardPage* page_files;
    TWizardPage* page_partitions;
    TWizardPage* page_freespace;
    TWizardPage* page_method;
    TWizardPage* page_status;

    // Files page: a row per file, folder or recycle-bin entry (name, folder, path, and hidden
    // the entry's index file), in the order the jobs get them; the progress of an add.
    QLabel* lbl_files_text;
    QTreeWidget* lv_DeleteFiles = nullptr;
    QPushButton* lbl_AddFile;
    QPushButton* lbl_AddDirectory;
    QPushButton* lbl_AddRecycler;
    QPushButton* lbl_RemoveSelected;
    QProgressBar* pg_wipefile;
    QLabel* lb_wipefilestatus;
    QLabel* lb_fileaddstatus;
    // The files of the open-file dialog and the folder of the folder dialog (empty: cancelled),
    // and the volumes whose recycle bins "Add Recycle Bin" reads; tests replace them.
    std::function<QStringList()> ChooseFiles;
    std::function<QString()> ChooseFolder;
    std::function<std::vector<std::string>()> RecyclerVolumes;

    // Disks and partitions page: a group per disk (checking it checks its rows), a row per
    // partition or unpartitioned area.
    QLabel* lbl_partitions_text;
    QTreeWidget* lst_drives;

    // Free-space page.
    QLabel* lbl_freespace_text;
    TKLDriveListView* lv_FreeSpace_Partitions;
    QCheckBox* chk_DoClusterTips;
    QCheckBox* chk_Freespace_DeleteFilenames;

    // Status page: a group per worker, a row per job, the selected job's details.
    QTreeWidget* lst_Status = nullptr;
    QLabel* lbl_CurrentStatus;
    QLabel* lbl_Status;
    QLabel* lbl_Round;
    QLabel* lbl_TimeSpend;
    QLabel* lbl_Estimated;
    QProgressBar* sb_status;
    QPushButton* btn_pausejob;
    QPushButton* btn_canceljob;

    // Method page: the five built-in methods and the user's own, each with its description.
    QRadioButton* chk_simple;
    QRadioButton* chk_dod;
    QRadioButton* chk_schneier;
    QRadioButton* chk_vsitr;
    QRadioButton* chk_gutmann;
    QRadioButton* chk_OwnMethod_Files;
    QLabel* lbl_simple_description;
    QLabel* lbl_dod_description;
    QLabel* lbl_schneier_description;
    QLabel* lbl_vsitr_description;
    QLabel* lbl_gutmann_description;
    // Drawn as a link: the own method's name or "(no method selected)".
    QPushButton* lbl_OwnMethod_Files;

    // Boot medium page: the medium, its destination (a volume, or a CD/DVD writer at the same
    // place), the status and progress of the write or burn, and the burner's buffer.
    QWidget* pn_completewipe;
    QLabel* lbl_completewipe_heading;
    QLabel* lbl_completewipe_text;
    QLabel* lb_burnstep1label;
    QLabel* lb_burnstep2label;
    QComboBox* cbb_media;
    TDriveComboBox* drv_drives;
    QComboBox* cb_cddrives;
    QLabel* lbl_completestatus;
    QProgressBar* pg_boot;
    QLabel* lbl_buffer;
    QProgressBar* pg_buffer;
    QTimer* tmr_burn;
    std::unique_ptr<platform::TBurner> MCDBurner1;

    // Navigation bar.
    QFrame* pn_navigation;
    QPushButton* btn_wizdeletefiles_back;
    QPushButton* btn_wizdeletefiles_next;
    QPushButton* btn_wizdeletefiles_cancel;
    QPushButton* btn_startboot;

    TJobType JobType() const noexcept { return FJobType; }
    // Set when the user agreed to cancel the current task.
    bool Cancelled() const noexcept { return FCancel; }
    // The GUID of the user's own method chosen last (empty when none).
    const std::string& OwnMethodGUID() const noexcept { return FOwnMethodGUID; }
    // All methods of the method file, and the method of LastMethodGUID found at the first show.
    TWipeAlgorithms& Algos() noexcept { return Falgos; }
    TWipeAlgorithm* Algo() const noexcept { return FAlgo; }
    const std::string& MethodFile() const noexcept { return FMethodFile; }
    // The start parameters received from the last second start, as one text.
    const QString& CurrentStartParams() const noexcept { return FCurrentStartParams; }

    void ShowStartPage();
    void start_CheckSignatureClick();
    void cmd_CheckLogFileClick();
    void ProcessStartParams(const QStringList& params);

    // Files page. Adds a file, or a folder with everything inside; false when the name was
    // refused (relative, or on a network file system). A name that does not exist adds nothing.
    bool AddFilesToDeleteList(const QString& name);
    // True when the path was a row when the current add began (exact comparison).
    bool FileAlreadyAdded(const std::string& name) const;
    void lbl_AddFileClick();
    void lbl_AddDirectoryClick();
    void lbl_AddRecyclerClick();
    void lbl_RemoveSelectedClick();
    void dft_DragDropFileViewDrop(const QMimeData* dropped);
    // True while an add walks folders or recycle bins.
    bool Adding() const noexcept { return FAdding; }
    // What the rows mean for the file jobs.
    TFileSelection FileSelection() const;

    // Tiles of the three wipe tasks: each opens its selection page in the wizard.
    void start_driveClick();
    void start_filefolderClick();
    void start_freespaceClick();

    // Navigation bar. `Sender` is null when the close check runs Cancel.
    void btn_wizdeletefiles_backClick();
    void btn_wizdeletefiles_nextClick();
    void btn_wizdeletefiles_cancelClick(QObject* Sender);
    void wiz_jobActivePageChanged();

    // Page events, in page order.
    void page_filesEnterPage();
    void page_filesNextButtonClick(bool& Stop);
    void page_filesBackButtonClick(bool& Stop);
    void page_partitionsEnterPage();
    void page_partitionsNextButtonClick(bool& Stop);
    void page_freespaceEnterPage();
    void page_freespaceNextButtonClick(bool& Stop);
    void page_methodEnterPage();
    void page_methodNextButtonClick(bool& Stop);
    void page_methodBackButtonClick(bool& Stop);
    void page_statusEnterPage();
    void page_statusCancelButtonClick(bool& Stop);
    void WMStartJobs();
    // The status page drawn from the job controller: rows, their texts, the details.
    void RefreshStatus();
    void lst_StatusItemClick();
    void lbl_File_PauseJobClick();
    void lbl_File_CancelJobClick();

    // Boot medium page. The images are looked for in the data folder unless a test names
    // another folder (with a trailing "/").
    void SetBootImageFolder(std::string folder) { FBootImageFolder = std::move(folder); }
    void start_completewipeClick();
    void cbb_mediaChange();
    void cb_cddrivesChange();
    void btn_startbootClick();
    // The progress of a raw write: shows it, lets the window handle what is pending (a Cancel
    // click among it) and hands the cancel flag back.
    void ReportBootProgress(int percent, bool& cancel);
    void tmr_burnTimer();
    void MCDBurner1FinalizingTrack();
    void MCDBurner1WriteDone(const std::string& error);

    // Method page.
    void chk_simpleClick();
    void chk_OwnMethod_FilesClick();
    void lbl_OwnMethod_FilesClick();
    // Opens the method editor at LastMethodGUID; OK makes the method shown the one in use and
    // writes the whole method file.
    void ExecutePatternEditor();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    std::intptr_t HandleMessage(const platform::TMessage& message);
    std::intptr_t WMCopyData(const platform::TMessage& message);
    void WMCheckStartParams();
    void WMReadCommandLine();
    void BuildHeader();
    // A page of the host, and the heading and the introduction each page starts with.
    QWidget* AddPage(const char* name);
    static QLabel* PageHeading(const QString& text, QWidget* page, const char* name);
    static QLabel* PageText(const QString& text, QWidget* page, const char* name);
    void BuildStartPage();
    void BuildSignaturePage();
    void BuildNavigation();
    void BuildWizard();
    void BuildMethodPage();
    void SetOwnMethodLabel(const QString& text);
    // Checks the built-in method's button whose GUID equals `guid`; false when none does.
    bool SelectMethodButton(const std::string& guid, Qt::CaseSensitivity cs);
    void btn_LogFileBrowseClick();
    void btn_infoClick();
    void AdvGlowButton1Click();
    void img_enClick();
    void img_deClick();
    void LanguageChanged(const char* code, QToolButton* show, QToolButton* hide);
    void ShowNavigation(bool back, bool next, bool cancel);
    TJobEnvironment JobEnvironment();
    void BuildFreeSpacePage();
    void BuildPartitionsPage();
    // A task's wizard walk begins: its type, help context and selection page.
    void OpenTask(TJobType type, int helpContext, TWizardPage* page);
    void FillDriveList();
    void ClearDrivelist();
    void ShowGroup(QTreeWidgetItem* group);
    void BuildStatusPage();
    void BuildFilesPage();
    void ClearFileList();
    void BeginAdd();
    void EndAdd();
    void FillHashTable();
    bool RefusedName(const std::string& name) const;
    bool AddPath(const std::string& name);
    void AddRecycleEntry(const TRecylceEntry& entry);
    void ShowNotAddedMessage();
    void BuildBootPage();
    platform::TNoticeAnswer ShowNotice(const platform::TNotice& notice);

    TQtMessageTarget* FMessages;
    std::string FMethodFile;
    // The engine's notices and questions, shown as the window's message boxes while it lives.
    std::unique_ptr<platform::ScopedNotifier> FNotifier;
    std::unique_ptr<TJobController> FJobs;
    TLauncherProgress FLauncher;
    // The disks of the drive list; its rows point into them.
    std::vector<std::unique_ptr<TDeviceInfo>> FDisks;
    TWipeAlgorithms Falgos;
    TWipeAlgorithm* FAlgo = nullptr;
    std::string FOwnMethodGUID;
    TJobType FJobType = jt_drive;
    // The paths of the rows when the current add began.
    std::unordered_set<std::string> FHashTable;
    // The folders the adds reached, pinned as they were listed; notes for the logs of rows.
    platform::FolderIdentities FFolderIdentities;
    std::map<std::string, std::string> FLogNotes;
    std::vector<platform::MountEntry> FMounts; // the mount table of the current add
    bool FAdding = false;
    int FCurrentCompleteMode = 0;
    bool FCancel = false;
    std::string FBootImageFolder;
    // A raw write is under way (inside the Start click): a second Start waits for it.
    bool FBootWriting = false;
    // The burn's data is written and the disc is being closed: the status says so until the end.
    bool FBurnFinalizing = false;
    QString FCurrentStartParams;
    QString FLocalHelpFile;
    bool FShownOnce = false;
};

} // namespace purgix::ui
