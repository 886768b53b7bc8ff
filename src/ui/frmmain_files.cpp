// The main window's files page: the list of files, folders and recycle-bin entries a file wipe
// destroys, filled by the buttons, by drops and by the start parameters.
#include "app/frame.h"
#include "ui/frmmain.h"

#include "drives/DriveInfos.h"
#include "platform/fileops.h"
#include "platform/text.h"
#include "recycler/klrecycler.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace purgix::ui {

namespace {

// The column of the hidden fourth cell: a recycle-bin entry's index file.
constexpr int kIndexColumn = 3;

// Converts a std::string into a QString; QString::fromStdString reads the bytes as UTF-8.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The folder icon of the icon theme, else the style's own.
QIcon FolderIcon() {
    // The style's folder icon is only the fallback, for when the icon theme has no entry named
    // "folder".
    return QIcon::fromTheme(QStringLiteral("folder"),
                            QFileIconProvider().icon(QFileIconProvider::Folder));
}

// Rounds to the nearest whole percent, and a count of zero gives 0 rather than a division by zero.
// Index 1 of 3 gives 33.33, so 33, and index 2 of 3 gives 67. The index counts from zero, so the
// last entry of 4 shows 75, never 100.
int Percent(std::size_t index, std::size_t count) {
    return count == 0 ? 0 : static_cast<int>(std::lround(100.0 * index / count));
}

} // namespace

// Column 2 (Path) of each row is the key that every other method here reads: the duplicate check,
// the flash check on Next and FileSelection. The hidden column kIndexColumn carries a recycle-bin
// entry's index file and stays empty for plain rows.
void TfmMain::BuildFilesPage() {
    auto* layout = new QVBoxLayout(page_files);
    layout->setContentsMargins(0, 8, 0, 0);
    lbl_files_text = new QLabel(tr("Choose the files or folders which should be wiped. Make sure, "
                                   "that all applications that might access the files are closed."),
                                page_files);
    lbl_files_text->setObjectName("lbl_files_text");
    lbl_files_text->setWordWrap(true);
    lv_DeleteFiles = new QTreeWidget(page_files);
    lv_DeleteFiles->setObjectName("lv_DeleteFiles");
    lv_DeleteFiles->setAccessibleName(tr("Files and folders"));
    lv_DeleteFiles->setColumnCount(4);
    lv_DeleteFiles->setHeaderLabels({tr("Name"), tr("Folder"), tr("Path"), QString()});
    lv_DeleteFiles->setColumnHidden(kIndexColumn, true);
    lv_DeleteFiles->setRootIsDecorated(false);
    lv_DeleteFiles->setUniformRowHeights(true);
    lv_DeleteFiles->setTextElideMode(Qt::ElideMiddle);
    lv_DeleteFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lv_DeleteFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv_DeleteFiles->header()->resizeSection(0, 160);
    lv_DeleteFiles->header()->resizeSection(1, 220);
    // A tree widget gets its drag and drop events on its viewport, so the filter goes on the
    // viewport for drops and on the view itself for key presses.
    lv_DeleteFiles->setAcceptDrops(true);
    lv_DeleteFiles->viewport()->setAcceptDrops(true);
    lv_DeleteFiles->viewport()->installEventFilter(this);
    lv_DeleteFiles->installEventFilter(this); // the Delete key

    // Each button is created on the page, named, and connected to its handler member function; the
    // pointer member passed by reference receives the new widget.
    const auto button = [&](QPushButton*& member, const char* name, const QString& text,
                            void (TfmMain::*handler)()) {
        member = new QPushButton(text, page_files);
        member->setObjectName(name);
        connect(member, &QPushButton::clicked, this, handler);
    };
    button(lbl_AddFile, "lbl_AddFile", tr("Add File"), &TfmMain::lbl_AddFileClick);
    button(lbl_AddDirectory, "lbl_AddDirectory", tr("Add Folder"), &TfmMain::lbl_AddDirectoryClick);
    button(lbl_AddRecycler, "lbl_AddRecycler", tr("Add Recycle Bin"),
           &TfmMain::lbl_AddRecyclerClick);
    button(lbl_RemoveSelected, "lbl_RemoveSelected", tr("Remove"),
           &TfmMain::lbl_RemoveSelectedClick);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {lbl_AddFile, lbl_AddDirectory, lbl_AddRecycler, lbl_RemoveSelected})
        buttons->addWidget(b);
    buttons->addStretch(1);

    pg_wipefile = new QProgressBar(page_files);
    pg_wipefile->setObjectName("pg_wipefile");
    pg_wipefile->setRange(0, 100);
    pg_wipefile->setAccessibleName(tr("Progress"));
    lb_wipefilestatus = new QLabel(page_files);
    lb_wipefilestatus->setObjectName("lb_wipefilestatus");
    lb_fileaddstatus = new QLabel(page_files);
    lb_fileaddstatus->setObjectName("lb_fileaddstatus");
    // Plain text, so that a path holding markup-like characters is shown literally and not read as
    // rich text.
    for (QLabel* label : {lb_wipefilestatus, lb_fileaddstatus})
        label->setTextFormat(Qt::PlainText);
    // The progress bar and both status labels stay hidden until BeginAdd shows them.
    pg_wipefile->hide();
    lb_wipefilestatus->hide();
    lb_fileaddstatus->hide();

    layout->addWidget(lbl_files_text);
    layout->addWidget(lv_DeleteFiles, 1);
    layout->addLayout(buttons);
    layout->addWidget(lb_wipefilestatus);
    layout->addWidget(lb_fileaddstatus);
    layout->addWidget(pg_wipefile);

    // The dialogs are kept as callables, and the click handlers call only these.
    // DontResolveSymlinks makes a chosen link come back as the link's own path, not its target.
    ChooseFiles = [this] {
        return QFileDialog::getOpenFileNames(this, tr("Add File"), QString(), QString(), nullptr,
                                             QFileDialog::DontResolveSymlinks);
    };
    ChooseFolder = [this] {
        return QFileDialog::getExistingDirectory(this, tr("Please choose a folder"), QString(),
                                                 QFileDialog::ShowDirsOnly |
                                                     QFileDialog::DontResolveSymlinks);
    };
    // The recycle bins are looked for on the mount points of the listed volumes, in the order
    // ListVolumes gives them.
    RecyclerVolumes = [] {
        std::vector<std::string> mountPoints;
        for (const platform::VolumeMount& volume : platform::ListVolumes())
            mountPoints.push_back(volume.mountPoint);
        return mountPoints;
    };
}

// The folder identities and log notes are keyed by row paths, so they are dropped together with
// the rows.
void TfmMain::ClearFileList() {
    lv_DeleteFiles->clear();
    FFolderIdentities.clear();
    FLogNotes.clear();
}

// ---- Adding ----------------------------------------------------------------------------------

void TfmMain::BeginAdd() {
    // One add at a time: the page's buttons, Back and Next wait; Cancel stops the add.
    FAdding = true;
    // A Cancel left over from an earlier add or run must not stop this one at its first step.
    FCancel = false;
    // The snapshot of present rows, and the mount table that RefusedName checks names against, are
    // both taken once per add.
    FillHashTable();
    FMounts = platform::ReadMountTable();
    // Back and Next are disabled too, so the wizard cannot leave the page while processEvents runs
    // inside the walk.
    for (QWidget* w : std::initializer_list<QWidget*>{
             lbl_AddFile, lbl_AddDirectory, lbl_AddRecycler, lbl_RemoveSelected,
             btn_wizdeletefiles_back, btn_wizdeletefiles_next})
        w->setEnabled(false);
    pg_wipefile->setValue(0);
    lb_wipefilestatus->clear();
    lb_fileaddstatus->clear();
    pg_wipefile->show();
    lb_wipefilestatus->show();
    lb_fileaddstatus->show();
    // Painting is switched off while rows are added; the visitor's Next switches it on only for
    // its short display updates.
    lv_DeleteFiles->setUpdatesEnabled(false);
}

// This undoes BeginAdd, but only the page's four buttons are enabled here; Back and Next are not
// enabled by this method itself.
void TfmMain::EndAdd() {
    lv_DeleteFiles->setUpdatesEnabled(true);
    pg_wipefile->hide();
    lb_wipefilestatus->hide();
    lb_fileaddstatus->hide();
    for (QPushButton* b : {lbl_AddFile, lbl_AddDirectory, lbl_AddRecycler, lbl_RemoveSelected})
        b->setEnabled(true);
    // FAdding is cleared only after wiz_jobActivePageChanged has run, so anything it triggers
    // still sees an add in progress.
    wiz_jobActivePageChanged();
    FAdding = false;
}

// Rows are keyed by their column-2 path, compared as exact strings, so "/a/b" and "/a/b/" count as
// different.
void TfmMain::FillHashTable() {
    // The rows present when an add starts; the rows it adds are not put in.
    FHashTable.clear();
    for (int i = 0; i < lv_DeleteFiles->topLevelItemCount(); ++i)
        FHashTable.insert(lv_DeleteFiles->topLevelItem(i)->text(2).toStdString());
}

bool TfmMain::FileAlreadyAdded(const std::string& name) const {
    return FHashTable.count(name) != 0;
}

// FMounts must already hold the mount table (BeginAdd reads it); otherwise the network check runs
// against an empty or stale table.
bool TfmMain::RefusedName(const std::string& name) const {
    // Relative names, and names on network file systems: what lies there cannot be reached
    // on its disk.
    return name.empty() || name[0] != '/' || platform::OnNetworkFilesystem(name, FMounts);
}

// This can be called inside an add that is already running, for example per file or per dropped
// name. In that case it neither begins nor ends the add, and only refreshes the snapshot, so rows
// added by earlier names of the same batch count as present. It returns false when cancelled,
// refused or "/", and true when the name is missing or was walked.
bool TfmMain::AddFilesToDeleteList(const QString& name) {
    const bool nested = FAdding;
    if (!nested)
        BeginAdd();
    FillHashTable();
    const bool result = AddPath(name.toStdString());
    if (!nested)
        EndAdd();
    return result;
}

// The checks run in order: a cancelled add gives false, then a refused name gives false, then a
// missing entry gives true, then the root itself gives false. "/" passes RefusedName because it
// starts with '/', so it needs its own test.
bool TfmMain::AddPath(const std::string& name) {
    if (FCancel)
        return false;
    if (RefusedName(name))
        return false;
    if (platform::EntryKindOfPath(name) == platform::EntryKind::missing)
        return true; // gone: nothing to add, and no reason to complain
    if (name == "/")
        return false;

    // The walk: every entry of a folder before the folder, links and other special files as
    // rows of their own, mount points inside the chosen folder listed but not entered (the wipe
    // leaves them and says so).
    struct Visitor : platform::SelectionVisitor {
        TfmMain& window;
        QElapsedTimer shown; // since the last display update; none before the first entry
        explicit Visitor(TfmMain& w) : window(w) {}
        // Paths that were present when the add started are skipped. For "/home/u/a.txt" the name
        // is "a.txt" and the Folder column shows "/home/u/". A folder shows its own path in the
        // Folder column instead of its parent.
        void Add(const std::string& path, platform::EntryKind kind, bool mountRoot) override {
            if (window.FileAlreadyAdded(path))
                return;
            const bool folder = kind == platform::EntryKind::folder;
            const std::string plain = platform::WithoutTrailingSlash(path);
            // If the path held no '/', rfind would give npos, and npos + 1 wraps to 0, which would
            // make the whole string the name.
            QString own = Q(plain.substr(plain.rfind('/') + 1));
            // What is mounted inside the chosen folder was not chosen: its row says that the
            // wipe leaves it alone, as the log will.
            if (mountRoot)
                own += QStringLiteral(" ") + tr("(Mount point, left alone)");
            const std::string holder = folder ? path : plain.substr(0, plain.rfind('/') + 1);
            auto* row = new QTreeWidgetItem(window.lv_DeleteFiles,
                                            QStringList{own, Q(holder), Q(path), QString()});
            if (folder)
                row->setIcon(0, FolderIcon());
        }
        // Only the first identity recorded for a folder is kept. If IdentityOf fails, none is
        // stored and the folder simply has no entry in FileSelection's folders.
        void Opened(const std::string& folder, int fd) override {
            platform::FolderIdentity id;
            if (window.FFolderIdentities.count(folder) == 0 && platform::IdentityOf(fd, id))
                window.FFolderIdentities.emplace(folder, id);
            window.lb_wipefilestatus->setText(Q(folder));
        }
        // The display is refreshed at most every 300 ms, and on the first call because the timer
        // has not been started yet. The percentage is the position within the folder being walked,
        // so the bar starts again for each folder.
        bool Next(const std::string& folder, std::size_t index, std::size_t count) override {
            if (!shown.isValid() || shown.elapsed() > 300) {
                window.pg_wipefile->setValue(Percent(index, count));
                window.lb_fileaddstatus->setText(Q(folder));
                // Painting is switched on briefly so that processEvents shows the rows added so
                // far. processEvents also delivers Cancel or a close, which set FCancel.
                window.lv_DeleteFiles->setUpdatesEnabled(true);
                QApplication::processEvents();
                window.lv_DeleteFiles->setUpdatesEnabled(false);
                shown.restart();
            }
            // Returning false tells the walk to stop; rows already added stay in the list.
            return !window.FCancel;
        }
    } visitor(*this);
    // The walk starts from the name without a trailing slash. A walk that was cancelled partway
    // still returns true.
    platform::WalkSelection(platform::WithoutTrailingSlash(name), visitor);
    return true;
}

// One BeginAdd covers all the chosen files, so each AddFilesToDeleteList runs nested and leaves
// the add open. The loop stops at the first name that returns false, so the later files are not
// tried, and the message is shown once.
void TfmMain::lbl_AddFileClick() {
    const QStringList files = ChooseFiles();
    if (files.isEmpty())
        return;
    BeginAdd();
    bool ok = true;
    for (const QString& file : files) {
        if (!ok || FCancel)
            break;
        ok = AddFilesToDeleteList(file);
    }
    EndAdd();
    if (!ok)
        ShowNotAddedMessage();
}

// No add is open here, so AddFilesToDeleteList begins and ends one of its own.
void TfmMain::lbl_AddDirectoryClick() {
    const QString folder = ChooseFolder();
    if (folder.isEmpty())
        return;
    if (!AddFilesToDeleteList(folder))
        ShowNotAddedMessage();
}

void TfmMain::ShowNotAddedMessage() {
    app::MessageBox(this, {platform::TNoticeKind::Information, app::ProgramTitle(),
                           tr("Some files or folders could not be added. Please note, that files "
                              "which are located in network cannot be wiped"),
                           platform::TNoticeButtons::Ok});
}

// Names that are not local files are skipped. The results of AddFilesToDeleteList are not checked,
// so nothing is reported for refused names.
void TfmMain::dft_DragDropFileViewDrop(const QMimeData* dropped) {
    // Every dropped local name, in order; refused names are dropped without a word.
    if (FAdding || dropped == nullptr || !dropped->hasUrls())
        return;
    BeginAdd();
    for (const QUrl& url : dropped->urls()) {
        if (FCancel)
            break;
        if (!url.isLocalFile())
            continue;
        AddFilesToDeleteList(url.toLocalFile());
    }
    EndAdd();
}

// The key press is handled on the view and the drag events on its viewport. The guard against a
// null list covers events that arrive before BuildFilesPage has created it.
bool TfmMain::eventFilter(QObject* watched, QEvent* event) {
    // The Delete key removes the selected rows and goes no further.
    if (lv_DeleteFiles != nullptr && watched == lv_DeleteFiles &&
        event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        lbl_RemoveSelectedClick();
        return true;
    }
    if (lv_DeleteFiles != nullptr && watched == lv_DeleteFiles->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // During an add, drags are ignored, so the cursor shows that a drop is not possible.
            auto* drag = static_cast<QDropEvent*>(event);
            if (!FAdding && drag->mimeData()->hasUrls()) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        // CopyAction tells the dragging application that its originals stay where they are, as a
        // move would not. The drop is accepted even during an add; dft_DragDropFileViewDrop then
        // returns without adding anything.
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            dft_DragDropFileViewDrop(drop->mimeData());
            return true;
        }
        default:
            break;
        }
    }
    // Every other event goes on to the base form's filter.
    return app::TFormwrightBorderlessForm::eventFilter(watched, event);
}

// ---- Recycle bins ----------------------------------------------------------------------------

void TfmMain::lbl_AddRecyclerClick() {
    // While another add is running (for example a folder walk that is inside processEvents), the
    // click does nothing.
    if (FAdding)
        return;
    BeginAdd();
    // The wait cursor is pushed here and popped just before EndAdd; each setOverrideCursor must be
    // matched by one restoreOverrideCursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // One recycler is reused: EnumFiles is called per mount point, and Files() is read after each
    // call.
    TKLRecycler recycler;
    QElapsedTimer shown; // since the last display update; none before the first entry
    for (const std::string& mountPoint : RecyclerVolumes()) {
        if (FCancel)
            break;
        // processEvents paints the volume's name before EnumFiles runs, because the window gets no
        // other chance to repaint until the enumeration returns.
        lb_wipefilestatus->setText(app::RenderedText(
            TText(PURGIX_TEXT("Engine", "Add Recycle Bin  (%s:\\)..."), {mountPoint})));
        QApplication::processEvents();
        recycler.EnumFiles(mountPoint);
        const TRecylceEntries& entries = recycler.Files();
        for (std::size_t i = 0; i < entries.size() && !FCancel; ++i) {
            // The display is refreshed at most every 100 ms. The label shows the folder the entry
            // came from: for "/home/u/b.txt" it shows "/home/u/". A name with neither '/' nor '\\'
            // gives npos + 1 = 0, which yields an empty label.
            if (!shown.isValid() || shown.elapsed() > 100) {
                pg_wipefile->setValue(Percent(i, entries.size()));
                const std::string& former = entries[i]->Origfilename();
                lb_fileaddstatus->setText(Q(former.substr(0, former.find_last_of("/\\") + 1)));
                QApplication::processEvents();
                shown.restart();
            }
            // Every entry is added, including those between display updates.
            AddRecycleEntry(*entries[i]);
        }
    }
    QApplication::restoreOverrideCursor();
    EndAdd();
}

// A folder's children are added before the folder, in the same order the file walk uses. The row
// key is the bin filename, which is what gets wiped; the displayed name comes from the original
// filename.
void TfmMain::AddRecycleEntry(const TRecylceEntry& entry) {
    if (FCancel)
        return;
    if (entry.isDirectory())
        for (const auto& child : entry.Files())
            AddRecycleEntry(*child);
    if (FileAlreadyAdded(entry.BinFilename()))
        return;
    std::string former = entry.Origfilename();
    // Trailing separators are trimmed, but never below one character: "/home/u/docs/" becomes
    // "/home/u/docs", so the name shown is "docs".
    while (former.size() > 1 && (former.back() == '/' || former.back() == '\\'))
        former.pop_back();
    const std::string own = former.substr(former.find_last_of("/\\") + 1);
    auto* row = new QTreeWidgetItem(
        lv_DeleteFiles,
        QStringList{Q(own), tr("Recycle Bin"), Q(entry.BinFilename()), Q(entry.IndexFileName())});
    // One database is shared by all calls. MatchExtension picks the type by extension only, so the
    // file's content is not read.
    static const QMimeDatabase types;
    const QString icon =
        types
            .mimeTypeForFile(Q(platform::WithoutTrailingSlash(entry.BinFilename())),
                             QMimeDatabase::MatchExtension)
            .iconName();
    // Folders get the folder icon; files get the theme icon for their type, or the generic file
    // icon when the theme has none.
    row->setIcon(0,
                 entry.isDirectory()
                     ? FolderIcon()
                     : QIcon::fromTheme(icon, QFileIconProvider().icon(QFileIconProvider::File)));
    // An item whose index cannot be read is wiped all the same; its log says so.
    if (entry.UnreadableIndex())
        FLogNotes[entry.BinFilename()] = entry.BinFilename() + " " + kUnreadableIndexText;
}

// ---- Removing and going on -------------------------------------------------------------------

void TfmMain::lbl_RemoveSelectedClick() {
    if (FAdding)
        return;
    // Deleting the items removes them from the tree. Their log notes stay in FLogNotes, but
    // FileSelection copies notes only for rows that are still present.
    qDeleteAll(lv_DeleteFiles->selectedItems());
}

// Stop is always set, so the wizard never advances by itself; the method page is set explicitly,
// and only when there is at least one row.
void TfmMain::page_filesNextButtonClick(bool& Stop) {
    Stop = true;
    if (lv_DeleteFiles->topLevelItemCount() == 0) {
        app::MessageBox(this, {platform::TNoticeKind::Error, app::ProgramTitle(),
                               tr("Please add at least one file to continue."),
                               platform::TNoticeButtons::Ok});
        return;
    }
    // The volumes of the rows in row order, each asked once; the first on flash media warns.
    const std::vector<platform::MountEntry> mounts = platform::ReadMountTable();
    // The mount table is read again at this point rather than taken from FMounts. Each volume is
    // kept once, in the order of its first row: rows on /, /home, / give the list /, /home.
    std::vector<std::string> volumes;
    for (int i = 0; i < lv_DeleteFiles->topLevelItemCount(); ++i) {
        const std::string volume = platform::MountPointOfPath(
            lv_DeleteFiles->topLevelItem(i)->text(2).toStdString(), mounts);
        if (std::find(volumes.begin(), volumes.end(), volume) == volumes.end())
            volumes.push_back(volume);
    }
    // Only the first flash volume causes a warning, and the warning does not block going on.
    for (const std::string& volume : volumes) {
        if (IsDriveExternalFlash(volume)) {
            app::MessageBox(this, {platform::TNoticeKind::Warning, app::ProgramTitle(),
                                   tr("You've selected a Flash-Disk to wipe data on.\r\nTo "
                                      "securely erase data on this type of media, ensure you'll "
                                      "also run a FreeSpace-Wipe after the operation has been "
                                      "completed!"),
                                   platform::TNoticeButtons::Ok});
            break;
        }
    }
    wiz_job->SetActivePage(page_method);
}

// The rows are handed over in list order, as the path plus the index file (empty for plain rows).
// The folder identities are copied whole, including those of folders whose rows were removed.
TFileSelection TfmMain::FileSelection() const {
    TFileSelection selection;
    for (int i = 0; i < lv_DeleteFiles->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = lv_DeleteFiles->topLevelItem(i);
        const std::string path = row->text(2).toStdString();
        selection.rows.push_back({path, row->text(kIndexColumn).toStdString()});
        if (const auto note = FLogNotes.find(path); note != FLogNotes.end())
            selection.logNotes.emplace(path, note->second);
    }
    selection.folders = FFolderIdentities;
    return selection;
}

} // namespace purgix::ui
