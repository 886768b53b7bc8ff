// The main window: its header bar, start page and navigation bar, the language flags and the
// About and help buttons.
#include "ui/frmmain.h"
#include "app/frame.h"

#include "app/GlobalSettings.h"
#include "platform/debug.h"
#include "platform/registry.h"
#include "platform/shellopen.h"
#include "platform/usertext.h"
#include "ui/frminfo.h"
#include "ui/frmprotokoll.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace purgix::ui {

namespace {

// Fixed window size. Child widgets are placed absolutely against these values. For example, the
// tiles' left edge is 720 - 470 - 20 = 230.
constexpr int kWidth = 720;
constexpr int kHeight = 514;
// The header and navigation bar have fixed heights. The page stack takes the rest of the height,
// 514 - 60 - 44 = 410.
constexpr int kHeaderHeight = 60;
constexpr int kNavigationHeight = 44;

// The language flags: the program's pictures, else drawn: black, red and gold stripes for
// German; a blue field with a red cross on white for English.
QIcon FlagIcon(bool german) {
    // The program's own flag picture wins. The file name is picked by language.
    if (const QPixmap picture = app::GraphicsPicture(german ? QStringLiteral("flag_de.png")
                                                            : QStringLiteral("flag_en.png"));
        !picture.isNull())
        return QIcon(picture);
    // Drawn at 24 by 16, the same icon size the flag buttons use in BuildHeader.
    QPixmap flag(24, 16);
    QPainter painter(&flag);
    if (german) {
        painter.fillRect(0, 0, 24, 6, QColor(0, 0, 0));
        painter.fillRect(0, 5, 24, 6, QColor(221, 0, 0));
        painter.fillRect(0, 11, 24, 5, QColor(255, 206, 0));
    } else {
        painter.fillRect(flag.rect(), QColor(1, 33, 105));
        painter.fillRect(0, 5, 24, 6, Qt::white);
        painter.fillRect(9, 0, 6, 16, Qt::white);
        painter.fillRect(0, 6, 24, 4, QColor(200, 16, 46));
        painter.fillRect(10, 0, 4, 16, QColor(200, 16, 46));
    }
    return QIcon(flag);
}

// The start page's picture (the program's, else drawn): a shredded sheet.
QPixmap StartPicture() {
    if (QPixmap own = app::GraphicsPicture(QStringLiteral("start.png")); !own.isNull())
        return own;
    // 160 by 120 matches the area img_start gives the picture.
    QPixmap picture(160, 120);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(224, 229, 237));
    painter.drawRoundedRect(30, 10, 100, 50, 4, 4);
    painter.setBrush(QColor(132, 157, 13));
    painter.drawRect(20, 58, 120, 10);
    painter.setBrush(QColor(200, 205, 210));
    // Eight strips 12 pixels apart whose heights cycle through 30, 40 and 50 via i % 3. For
    // example, i = 4 gives x 84 and height 40.
    for (int i = 0; i < 8; ++i)
        painter.drawRect(36 + i * 12, 70, 6, 30 + (i % 3) * 10);
    return picture;
}

} // namespace

// Delegates to the main constructor with the method file from MethodFilePath().
TfmMain::TfmMain(QWidget* parent) : TfmMain(MethodFilePath(), parent) {}

// FMessages hands each message it receives to HandleMessage. The job controller below works
// through it, so it is built first, in the initializer list.
TfmMain::TfmMain(std::string methodFile, QWidget* parent)
    : app::TFormwrightBorderlessForm(parent),
      FMessages(new TQtMessageTarget(
          [this](const platform::TMessage& m) { return HandleMessage(m); }, this)),
      FMethodFile(std::move(methodFile)) {
    // Notices raised while this window lives become message boxes through ShowNotice.
    FNotifier = std::make_unique<platform::ScopedNotifier>(
        [this](const platform::TNotice& notice) { return ShowNotice(notice); });
    // The controller gets its environment before FormCreate has built any control. This is why the
    // environment's callbacks must cope with missing controls.
    FJobs = std::make_unique<TJobController>(*FMessages, JobEnvironment());
    FormCreate();
}

TfmMain::~TfmMain() {
    // The workers end first (their last messages are still handled), then senders still
    // waiting are let go before the controls their messages would touch.
    FJobs->Shutdown();
    FJobs.reset();
    // A burn under way is cancelled and waited for while its events can still be posted.
    MCDBurner1.reset();
    // Deleted last, after the jobs and the burner that post through it have ended.
    delete FMessages;
}

// The method file, last method GUID and log folder are copied once, when the controller is
// created. Later changes to the global settings do not reach this environment.
TJobEnvironment TfmMain::JobEnvironment() {
    TJobEnvironment env;
    env.algorithmFile = FMethodFile;
    env.methodGUID = GlobalConfig().LastMethodGUID();
    env.logFileDir = GlobalConfig().LogFileDir();
    env.showReport = [this](const std::string& html) {
        ShowReport(QString::fromStdString(html), this);
    };
    // The folder argument is ignored; only the log file itself is opened through the shell.
    env.openLog = [](const std::string& logFile, const std::string& /*folder*/) {
        platform::ShellOpen(logFile);
    };
    env.showStartPage = [this] { ShowStartPage(); };
    // Status changes that arrive while lst_Status is still null, for example before FormCreate,
    // are dropped.
    env.jobStatusChanged = [this](const TWipeJob&) {
        if (lst_Status != nullptr)
            RefreshStatus();
    };
    return env;
}

platform::TNoticeAnswer TfmMain::ShowNotice(const platform::TNotice& notice) {
    // The notice's kind, text and buttons are passed through to a message box titled with the
    // program name, and the user's answer is returned.
    return app::MessageBox(
        this, {notice.kind, app::ProgramTitle(), app::RenderedText(notice.text), notice.buttons});
}

void TfmMain::FormCreate() {
    setObjectName("fmMain");
    setWindowTitle(app::ProgramTitle());
    resize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    QFont windowFont = font();
    // The first family is preferred, and the current family is kept as fallback when it is
    // missing.
    windowFont.setFamilies({"Segoe UI", windowFont.family()});
    windowFont.setPointSize(9);
    setFont(windowFont);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The header is built before pn_host, and every page is built after it, since AddPage parents
    // pages to pn_host. Navigation comes last.
    BuildHeader();
    pn_host = new QStackedWidget(this);
    pn_host->setObjectName("pn_host");
    BuildStartPage();
    BuildSignaturePage();
    BuildWizard();
    BuildBootPage();
    BuildNavigation();
    // Only pn_host has stretch 1, so it alone absorbs the height left between the fixed header and
    // navigation bar.
    layout->addWidget(AdvSmoothPanel3);
    layout->addWidget(pn_host, 1);
    layout->addWidget(pn_navigation);

    LockFormSizing();

    // The flag shows the language in use; clicking it switches to the other one.
    const bool german =
        QString::fromStdString(app::GetCurrentLanguage()).compare("de", Qt::CaseInsensitive) == 0;
    // Both flags share one position, so exactly one is visible at a time.
    img_de->setVisible(german);
    img_en->setVisible(!german);

    edt_LogFile->setText(QString::fromStdString(GlobalConfig().LogFileDir()));

    // Local help: help_<language>.html in the program folder, else the English one.
    const QString folder = QString::fromStdString(ProgramFolder());
    // Language "de" gives help_DE.html.
    const QString own =
        folder + "help_" + QString::fromStdString(app::GetCurrentLanguage()).toUpper() + ".html";
    // If neither file exists, FLocalHelpFile keeps its previous value before it is handed to the
    // application.
    if (QFileInfo::exists(own))
        FLocalHelpFile = own;
    else if (QFileInfo::exists(folder + "help_EN.html"))
        FLocalHelpFile = folder + "help_EN.html";
    app::SetApplicationHelpFile(FLocalHelpFile);

    FCurrentCompleteMode = 0;
    // A method file that cannot be read leaves the list empty: no own method can be preselected
    // and the simple random method is selected.
    try {
        Falgos.LoadFromXML(FMethodFile);
    } catch (const std::exception& e) {
        // Clearing drops any methods read before the failure, so no partially loaded list remains.
        Falgos.Clear();
        platform::DebugOutput(std::string("Method file: ") + e.what());
    }

    // The focus chain runs through the header buttons left to right, then the start tiles, then
    // the page controls, and ends at the navigation buttons.
    setTabOrder(img_en, img_de);
    setTabOrder(img_de, btn_info);
    setTabOrder(btn_info, AdvGlowButton1);
    setTabOrder(AdvGlowButton1, AdvGlowButton4);
    setTabOrder(AdvGlowButton4, btn_close);
    setTabOrder(btn_close, start_completewipe);
    setTabOrder(start_completewipe, start_drive);
    setTabOrder(start_drive, start_filefolder);
    setTabOrder(start_filefolder, start_freespace);
    setTabOrder(start_freespace, start_CheckSignature);
    setTabOrder(start_CheckSignature, edt_LogFile);
    setTabOrder(edt_LogFile, btn_LogFileBrowse);
    setTabOrder(btn_LogFileBrowse, cmd_CheckLogFile);
    setTabOrder(cmd_CheckLogFile, chk_simple);
    setTabOrder(chk_simple, chk_dod);
    setTabOrder(chk_dod, chk_schneier);
    setTabOrder(chk_schneier, chk_vsitr);
    setTabOrder(chk_vsitr, chk_gutmann);
    setTabOrder(chk_gutmann, chk_OwnMethod_Files);
    setTabOrder(chk_OwnMethod_Files, lbl_OwnMethod_Files);
    setTabOrder(lbl_OwnMethod_Files, lv_DeleteFiles);
    setTabOrder(lv_DeleteFiles, lbl_AddFile);
    setTabOrder(lbl_AddFile, lbl_AddDirectory);
    setTabOrder(lbl_AddDirectory, lbl_AddRecycler);
    setTabOrder(lbl_AddRecycler, lbl_RemoveSelected);
    setTabOrder(lbl_RemoveSelected, lst_drives);
    setTabOrder(lst_drives, lv_FreeSpace_Partitions);
    setTabOrder(lv_FreeSpace_Partitions, chk_DoClusterTips);
    setTabOrder(chk_DoClusterTips, chk_Freespace_DeleteFilenames);
    setTabOrder(chk_Freespace_DeleteFilenames, lst_Status);
    setTabOrder(lst_Status, btn_pausejob);
    setTabOrder(btn_pausejob, btn_canceljob);
    setTabOrder(btn_canceljob, cbb_media);
    setTabOrder(cbb_media, drv_drives);
    setTabOrder(drv_drives, cb_cddrives);
    setTabOrder(cb_cddrives, btn_wizdeletefiles_back);
    setTabOrder(btn_wizdeletefiles_back, btn_wizdeletefiles_next);
    setTabOrder(btn_wizdeletefiles_next, btn_wizdeletefiles_cancel);
    setTabOrder(btn_wizdeletefiles_cancel, btn_startboot);

    // Without a primary screen the window keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfmMain::BuildHeader() {
    AdvSmoothPanel3 = new app::TGradientPanel(this);
    AdvSmoothPanel3->setObjectName("AdvSmoothPanel3");
    AdvSmoothPanel3->setFixedHeight(kHeaderHeight);
    app::ApplyColorScheme(AdvSmoothPanel3);
    app::MakeDragHandle(AdvSmoothPanel3, this);

    // White on the header; a disabled button keeps the grey of its kind.
    QPalette whiteText = palette();
    // Only the Active and Inactive groups are set. Disabled keeps the palette's own colour, as the
    // comment above says.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        whiteText.setColor(group, QPalette::WindowText, Qt::white);
        whiteText.setColor(group, QPalette::ButtonText, Qt::white);
    }

    img_logo = new QLabel(AdvSmoothPanel3);
    img_logo->setObjectName("img_logo");
    app::LoadHeaderImage(img_logo);
    if (img_logo->pixmap().isNull()) {
        // Without the picture the header names the product in writing.
        img_logo->setText(app::ProgramTitle());
        QFont logoFont = img_logo->font();
        logoFont.setPointSize(15);
        logoFont.setBold(true);
        img_logo->setFont(logoFont);
        img_logo->setPalette(whiteText);
        // The size is fixed here so that the tagline below can be placed from the logo's width.
        img_logo->adjustSize();
    }
    app::MakeDragHandle(img_logo, this);

    lbl_tagline = new QLabel(tr("Secure & Reliable Data Wiping"), AdvSmoothPanel3);
    lbl_tagline->setObjectName("lbl_tagline");
    lbl_tagline->setPalette(whiteText);
    lbl_tagline->adjustSize();
    // The tagline sits 16 pixels right of the logo and is bottom-aligned with it: y = logo bottom
    // - tagline height.
    lbl_tagline->move(img_logo->x() + img_logo->width() + 16,
                      img_logo->y() + img_logo->height() - lbl_tagline->height());
    app::MakeDragHandle(lbl_tagline, this);

    const auto headerButton = [&](QPushButton* button, const QString& name) {
        button->setObjectName(name);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setPalette(whiteText);
    };
    img_en = new QToolButton(AdvSmoothPanel3);
    img_en->setObjectName("img_en");
    img_en->setIcon(FlagIcon(false));
    // The tooltip names the language the click switches to. img_enClick selects German.
    img_en->setAccessibleName(tr("Deutsch"));
    img_en->setToolTip(tr("Deutsch"));
    img_de = new QToolButton(AdvSmoothPanel3);
    img_de->setObjectName("img_de");
    img_de->setIcon(FlagIcon(true));
    // Likewise, clicking the German flag switches to English.
    img_de->setAccessibleName(tr("English"));
    img_de->setToolTip(tr("English"));
    for (QToolButton* flag : {img_en, img_de}) {
        flag->setAutoRaise(true);
        flag->setIconSize(QSize(24, 16));
        flag->setCursor(Qt::PointingHandCursor);
        // x = 720 - 300 = 420 for both flags. FormCreate decides which one is visible.
        flag->setGeometry(kWidth - 300, 16, 32, 26);
    }
    connect(img_en, &QToolButton::clicked, this, &TfmMain::img_enClick);
    connect(img_de, &QToolButton::clicked, this, &TfmMain::img_deClick);

    btn_info = new QPushButton(tr("About"), AdvSmoothPanel3);
    headerButton(btn_info, "btn_info");
    // The header buttons sit left to right at 460, 534, 644 and 680, each followed by a small gap.
    btn_info->setGeometry(kWidth - 260, 16, 70, 26);
    connect(btn_info, &QPushButton::clicked, this, &TfmMain::btn_infoClick);

    AdvGlowButton1 = new QPushButton(tr("Help"), AdvSmoothPanel3);
    headerButton(AdvGlowButton1, "AdvGlowButton1");
    AdvGlowButton1->setGeometry(kWidth - 186, 16, 60, 26);
    connect(AdvGlowButton1, &QPushButton::clicked, this, &TfmMain::AdvGlowButton1Click);

    AdvGlowButton4 = new QPushButton(QString::fromUtf8("\u2013"), AdvSmoothPanel3);
    headerButton(AdvGlowButton4, "AdvGlowButton4");
    AdvGlowButton4->setAccessibleName(tr("Minimize"));
    AdvGlowButton4->setToolTip(tr("Minimize"));
    AdvGlowButton4->setGeometry(kWidth - 76, 8, 32, 28);
    connect(AdvGlowButton4, &QPushButton::clicked, this, &QWidget::showMinimized);

    btn_close = new QPushButton(QString::fromUtf8("\u2715"), AdvSmoothPanel3);
    headerButton(btn_close, "btn_close");
    btn_close->setAccessibleName(tr("Close"));
    btn_close->setToolTip(tr("Close"));
    btn_close->setGeometry(kWidth - 40, 8, 32, 28);
    connect(btn_close, &QPushButton::clicked, this, &QWidget::close);
}

// Pages get their index in pn_host in the order they are added.
QWidget* TfmMain::AddPage(const char* name) {
    auto* page = new QWidget(pn_host);
    page->setObjectName(name);
    pn_host->addWidget(page);
    return page;
}

QLabel* TfmMain::PageHeading(const QString& text, QWidget* page, const char* name) {
    auto* heading = new QLabel(text, page);
    heading->setObjectName(name);
    QFont font = heading->font();
    font.setPointSize(13);
    font.setBold(true);
    heading->setFont(font);
    return heading;
}

QLabel* TfmMain::PageText(const QString& text, QWidget* page, const char* name) {
    auto* label = new QLabel(text, page);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

void TfmMain::BuildStartPage() {
    pn_start = AddPage("pn_start");

    lbl_start_heading = PageHeading(tr("What do you want to do?"), pn_start, "lbl_start_heading");
    lbl_start_heading->setWordWrap(true);
    lbl_start_heading->setGeometry(20, 20, 190, 50);

    lbl_start_text = PageText(
        tr("Please select a function to start the Wipe Job. Please note that wiped data can´t be "
           "restored by any other programs or data recovery specialists."),
        pn_start, "lbl_start_text");
    lbl_start_text->setGeometry(20, 76, 190, 160);

    img_start = new QLabel(pn_start);
    img_start->setObjectName("img_start");
    img_start->setPixmap(StartPicture());
    img_start->setGeometry(20, kHeight - kHeaderHeight - 140, 160, 120);

    // Each tile is 470 wide at x 230 and ends 20 pixels before the right edge.
    const auto tile = [&](app::TTile*& member, const char* name, const QString& title,
                          const QString& description, int top, int height) {
        member = new app::TTile(title, description, pn_start);
        member->setObjectName(name);
        member->setGeometry(kWidth - 470 - 20, top, 470, height);
        // "start_drive" shows "tile_drive.png".
        member->SetPicture(app::GraphicsPicture(QStringLiteral("tile_") +
                                                QString::fromLatin1(name).mid(6).toLower() +
                                                QStringLiteral(".png")));
        return member;
    };
    // Tiles stack with an 8-pixel gap. The four 68-high tiles start at 20, 96, 172 and 248, and
    // the 42-high signature tile starts at 324.
    int top = 20;
    tile(start_completewipe, "start_completewipe", tr("Wipe complete System"),
         tr("Creates a bootable USB-Stick or CD/DVD, which wipes the entire system after booting "
            "from it."),
         top, 68);
    top += 68 + 8;
    tile(start_drive, "start_drive", tr("Wipe complete Hard Drive or Partition"),
         tr("Wipes a partition or even a complete harddisk. The system partition or disk must be "
            "wiped with the option \"Wipe complete System\"!"),
         top, 68);
    top += 68 + 8;
    tile(start_filefolder, "start_filefolder", tr("Wipe Files or Folders"),
         tr("Wipes selected files, folders or content of  Windows Recycle Bin"), top, 68);
    top += 68 + 8;
    tile(start_freespace, "start_freespace", tr("Wipe Freespace"),
         tr("Securely deletes files and folders which were deleted regularly by overwriting the "
            "free disk space."),
         top, 68);
    top += 68 + 8;
    tile(start_CheckSignature, "start_CheckSignature", tr("Check Wipe-Log Signature"), QString(),
         top, 42);

    connect(start_completewipe, &app::TTile::clicked, this, &TfmMain::start_completewipeClick);
    connect(start_drive, &app::TTile::clicked, this, &TfmMain::start_driveClick);
    connect(start_filefolder, &app::TTile::clicked, this, &TfmMain::start_filefolderClick);
    connect(start_freespace, &app::TTile::clicked, this, &TfmMain::start_freespaceClick);
    connect(start_CheckSignature, &app::TTile::clicked, this, &TfmMain::start_CheckSignatureClick);
}

void TfmMain::BuildNavigation() {
    pn_navigation = new QFrame(this);
    pn_navigation->setObjectName("pn_navigation");
    pn_navigation->setFixedHeight(kNavigationHeight);
    pn_navigation->setAutoFillBackground(true);
    QPalette grey = pn_navigation->palette();
    grey.setColor(QPalette::Window, QColor(241, 241, 241));
    pn_navigation->setPalette(grey);
    auto* layout = new QHBoxLayout(pn_navigation);
    layout->setContentsMargins(12, 8, 12, 8);
    // The stretch comes before the buttons, so they are pushed to the right end.
    layout->addStretch();
    const auto button = [&](QPushButton*& member, const char* name, const QString& text) {
        member = new QPushButton(text, pn_navigation);
        member->setObjectName(name);
        member->setCursor(Qt::PointingHandCursor);
        member->setMinimumWidth(90);
        layout->addWidget(member);
    };
    button(btn_wizdeletefiles_back, "btn_wizdeletefiles_back", tr("< Back"));
    button(btn_wizdeletefiles_next, "btn_wizdeletefiles_next", tr("Next >"));
    button(btn_wizdeletefiles_cancel, "btn_wizdeletefiles_cancel", tr("Cancel"));
    button(btn_startboot, "btn_startboot", tr("Start"));
    connect(btn_wizdeletefiles_back, &QPushButton::clicked, this,
            &TfmMain::btn_wizdeletefiles_backClick);
    connect(btn_wizdeletefiles_next, &QPushButton::clicked, this,
            &TfmMain::btn_wizdeletefiles_nextClick);
    // A lambda is used because the handler takes the cancel button as an argument.
    connect(btn_wizdeletefiles_cancel, &QPushButton::clicked, this,
            [this] { btn_wizdeletefiles_cancelClick(btn_wizdeletefiles_cancel); });
    connect(btn_startboot, &QPushButton::clicked, this, &TfmMain::btn_startbootClick);
}

// The start button is always hidden here; only back, next and cancel follow the arguments.
void TfmMain::ShowNavigation(bool back, bool next, bool cancel) {
    btn_wizdeletefiles_back->setVisible(back);
    btn_wizdeletefiles_next->setVisible(next);
    btn_wizdeletefiles_cancel->setVisible(cancel);
    btn_startboot->setVisible(false);
    pn_navigation->setVisible(true);
}

void TfmMain::showEvent(QShowEvent* event) {
    app::TFormwrightBorderlessForm::showEvent(event);
    // FormShow runs only on the first show. Later shows, such as a restore from minimized, leave
    // the current page alone.
    if (!FShownOnce) {
        FShownOnce = true;
        FormShow();
    }
}

void TfmMain::FormShow() {
    // FAlgo is cleared before the start page is shown. The lookup below then sets it again.
    FAlgo = nullptr;
    ShowStartPage();
    // Preselect the method of LastMethodGUID on the method page.
    const std::string& last = GlobalConfig().LastMethodGUID();
    FAlgo = Falgos.GetAlgorithmFromGUID(last);
    // A GUID unknown to the loaded method list, for example after an unreadable method file, falls
    // back to the simple method.
    if (FAlgo == nullptr) {
        chk_simple->setChecked(true);
    } else if (!SelectMethodButton(last, Qt::CaseInsensitive)) {
        // The user's own method: its button is checked without opening the editor.
        chk_OwnMethod_Files->setChecked(true);
        SetOwnMethodLabel(QString::fromStdString(FAlgo->Name()));
        FOwnMethodGUID = last;
    }
    // The command line is handled later by HandleMessage, through FMessages, and not inside
    // FormShow.
    FMessages->Post({platform::WM_READCOMMANDLINE, 0, 0});
}

void TfmMain::ShowStartPage() {
    // Resets every tile to state 0, shows the start page and hides the whole navigation bar along
    // with its buttons.
    SetHelpContext(10);
    for (app::TTile* t :
         {start_completewipe, start_drive, start_filefolder, start_freespace, start_CheckSignature})
        app::SetTileState(0, t);
    pn_host->setCurrentWidget(pn_start);
    pn_navigation->setVisible(false);
    for (QPushButton* b : {btn_wizdeletefiles_back, btn_wizdeletefiles_next,
                           btn_wizdeletefiles_cancel, btn_startboot})
        b->setVisible(false);
}

void TfmMain::btn_infoClick() {
    // ShowInfoWindow blocks until the About window closes. The credit text is rich text with a
    // clickable link.
    ShowInfoWindow(tr("Uses DBAN Darik´s Boot and Nuke") +
                       QStringLiteral(" <a href=\"https://dban.org/\">https://dban.org/</a>"),
                   this);
}

void TfmMain::AdvGlowButton1Click() {
    // Help is chosen by the current language code.
    LaunchHelp(app::GetCurrentLanguage());
}

void TfmMain::LanguageChanged(const char* code, QToolButton* show, QToolButton* hide) {
    try {
        // If switching fails, an error box is shown and both flags stay as they were.
        app::SetLanguage(code);
    } catch (const std::exception& e) {
        app::MessageBox(this, {platform::TNoticeKind::Error, app::ProgramTitle(),
                               QString::fromUtf8(e.what()), platform::TNoticeButtons::Ok});
        return;
    }
    // The new flag is shown and focused, but the change only takes effect after a restart, as the
    // message says.
    show->setVisible(true);
    hide->setVisible(false);
    show->setFocus();
    app::MessageBox(this,
                    {platform::TNoticeKind::Information, app::ProgramTitle(),
                     tr("Please restart Purgix to change language"), platform::TNoticeButtons::Ok});
}

void TfmMain::img_enClick() {
    // The English flag shows while English is in use; clicking it selects German and shows the
    // German flag.
    LanguageChanged("DE", img_de, img_en);
}

void TfmMain::img_deClick() {
    LanguageChanged("EN", img_en, img_de);
}

} // namespace purgix::ui
