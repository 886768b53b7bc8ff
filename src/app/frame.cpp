/*
 * Gathers the Qt-side helpers of the application window: message boxes that a scoped handler can
 * intercept, the per-executable language setting kept in registry keys and the translators it
 * selects, and painted widgets (a two-half gradient panel, clickable tiles and a gradient line).
 * It also provides a frameless form base with F1 help and drag handles. Tiles keep a small state,
 * 0 at rest, 1 under the mouse and 2 while pressed; their event handlers change it through
 * SetTileState and paintEvent reads it. ReplayInterruptedWipes runs the recovery journals at start
 * and reports what they did through the same MessageBox path.
 */
#include "app/frame.h"

#include "app/help.h"

#include "app/GlobalSettings.h"
#include "platform/product.h"
#include "platform/registry.h"
#include "wipe/recoveryjournal.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLinearGradient>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWindow>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace purgix::app {

namespace {

// An empty handler means the real QMessageBox is shown.
TMessageBoxHandler& InstalledHandler() {
    static TMessageBoxHandler handler;
    return handler;
}

std::string RunningExecutable() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // Empty when /proc/self/exe cannot be read.
    return error ? std::string() : path.string();
}

// Every regular file with an execute bit below `folder`, links not followed.
std::vector<std::string> ExecutablesBelow(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    // An error while opening the folder or advancing stops the walk and returns what was found so
    // far.
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::error_code statError;
        // symlink_status looks at the entry itself, so symbolic links are never counted, even when
        // they point to an executable.
        const auto status = it->symlink_status(statError);
        if (statError || !std::filesystem::is_regular_file(status))
            continue;
        using std::filesystem::perms;
        // Any one of the three execute bits is enough.
        if ((status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
            perms::none)
            found.push_back(it->path().string());
    }
    return found;
}

} // namespace

// ---- Message boxes -------------------------------------------------------------------------

platform::TNoticeAnswer MessageBox(QWidget* parent, const TMessageBoxRequest& request) {
    using platform::TNoticeAnswer;
    // The handler is copied before the call, so it stays valid even if the call installs another
    // one.
    if (const TMessageBoxHandler handler = InstalledHandler())
        return handler(request);
    QMessageBox box(parent);
    box.setWindowTitle(request.caption);
    box.setText(request.text);
    switch (request.kind) {
    case platform::TNoticeKind::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case platform::TNoticeKind::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case platform::TNoticeKind::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case platform::TNoticeKind::Confirmation:
        box.setIcon(QMessageBox::Question);
        break;
    }
    // Only YesNo offers a choice; every other button set shows Ok alone and answers Ok.
    if (request.buttons == platform::TNoticeButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? TNoticeAnswer::Yes : TNoticeAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return TNoticeAnswer::Ok;
}

// Swaps the new handler in and keeps the one it replaced; the destructor puts that one back, so
// nested scopes must end in reverse order.
ScopedMessageBoxHandler::ScopedMessageBoxHandler(TMessageBoxHandler handler)
    : FPrevious(std::exchange(InstalledHandler(), std::move(handler))) {}

ScopedMessageBoxHandler::~ScopedMessageBoxHandler() {
    InstalledHandler() = std::move(FPrevious);
}

// ---- Rights and language ----------------------------------------------------------------------

bool HasAdministratorRights() {
    return ::geteuid() == 0;
}

std::string GetCurrentLanguage(const std::string& exePath) {
    const std::string name = exePath.empty() ? RunningExecutable() : exePath;
    // The current user's setting wins over the machine's. The value is named by the executable's
    // path, and "EN" is the answer when neither key has it.
    for (const platform::RegRootKey root :
         {platform::HKEY_CURRENT_USER, platform::HKEY_LOCAL_MACHINE}) {
        platform::TRegistry registry(root);
        if (registry.OpenKeyReadOnly(kLocaleKey) && registry.ValueExists(name))
            return registry.ReadString(name);
    }
    return "EN";
}

void SetLanguage(const std::string& code, const std::string& programFolder,
                 const std::string& exePath) {
    // The running executable comes first. Other executables below the program folder are added,
    // skipping only an exact repeat of that first path.
    std::vector<std::string> names{exePath.empty() ? RunningExecutable() : exePath};
    for (std::string& file :
         ExecutablesBelow(programFolder.empty() ? ProgramFolder() : programFolder))
        if (file != names.front())
            names.push_back(std::move(file));
    // Both locale keys get every name. A key that cannot be opened throws; when that is the second
    // key, the first has already been written.
    for (const char* key : {kLocaleKey, kOlderLocaleKey}) {
        platform::TRegistry registry(platform::HKEY_CURRENT_USER);
        if (!registry.OpenKey(key, true))
            throw platform::ERegistryError(std::string("cannot open ") + key);
        for (const std::string& name : names)
            registry.WriteString(name, code);
    }
}

// The previous default locale is kept so the destructor can restore it.
TLanguage::TLanguage() : FPreviousLocale(QLocale()) {
    const QString language = QString::fromStdString(GetCurrentLanguage()).toLower();
    // Only "de" gets the German locale; every other code formats as US English.
    QLocale::setDefault(language == QLatin1String("de")
                            ? QLocale(QLocale::German, QLocale::Germany)
                            : QLocale(QLocale::English, QLocale::UnitedStates));
    // English needs no translators. For any other code both files are tried: "FR", for example,
    // gives purgix_fr.qm from the resources and qtbase_fr from Qt's folder. Each is installed only
    // when it loads.
    if (language == QLatin1String("en"))
        return;
    if (FOwn.load(QStringLiteral(":/i18n/purgix_") + language + QStringLiteral(".qm")))
        QCoreApplication::installTranslator(&FOwn);
    if (FQt.load(QStringLiteral("qtbase_") + language,
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&FQt);
}

TLanguage::~TLanguage() {
    // Both translators are removed whether or not they were installed, and then the old default
    // locale returns.
    QCoreApplication::removeTranslator(&FOwn);
    QCoreApplication::removeTranslator(&FQt);
    QLocale::setDefault(FPreviousLocale);
}

// ---- Colours and pictures ----------------------------------------------------------------------

TGradientPanel::TGradientPanel(QWidget* parent) : QWidget(parent) {
    // paintEvent fills every pixel, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGradientPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The lower half takes the odd row: a height of 101 paints rows 0 to 49 from the upper
    // gradient and rows 50 to 100 from the lower one.
    const int half = height() / 2;
    QLinearGradient upper(0, 0, 0, half);
    upper.setColorAt(0, Color);
    upper.setColorAt(1, ColorTo);
    painter.fillRect(0, 0, width(), half, upper);
    QLinearGradient lower(0, half, 0, height());
    lower.setColorAt(0, MirrorColor);
    lower.setColorAt(1, MirrorColorTo);
    painter.fillRect(0, half, width(), height() - half, lower);
}

void ApplyColorScheme(TGradientPanel* panel, int scheme) {
    // The program knows the colours of scheme 6 only, the one it uses; others draw the same.
    (void)scheme;
    panel->Color = QColor(191, 228, 16);
    panel->ColorTo = QColor(132, 157, 13);
    panel->MirrorColor = QColor(125, 151, 17);
    panel->MirrorColorTo = QColor(66, 99, 28);
    panel->update();
}

QPixmap GraphicsPicture(const QString& name) {
    const QString file = QString::fromStdString(GraphicsFolder()) + name;
    // Returns a null pixmap when the file is missing, so callers can test isNull.
    return QFile::exists(file) ? QPixmap(file) : QPixmap();
}

void LoadHeaderImage(QLabel* image) {
    if (const QPixmap pixmap = GraphicsPicture(QStringLiteral("header.png")); !pixmap.isNull()) {
        image->setPixmap(pixmap);
        image->resize(pixmap.size());
    }
    // The label is placed at the same spot whether or not the picture loaded.
    image->move(28, 10);
}

void LoadCornerImage(QLabel* image) {
    if (const QPixmap pixmap = GraphicsPicture(QStringLiteral("corner.png")); !pixmap.isNull())
        image->setPixmap(pixmap);
}

TTile::TTile(const QString& title, const QString& description, QWidget* parent)
    : QFrame(parent), FTitle(new QLabel(title, this)), FDescription(new QLabel(description, this)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(title);
    setAccessibleDescription(description);
    QFont titleFont = font();
    titleFont.setPointSize(10);
    FTitle->setFont(titleFont);
    QFont descriptionFont = font();
    descriptionFont.setPointSize(8);
    FDescription->setFont(descriptionFont);
    FDescription->setWordWrap(true);
    // An empty description hides its label, so the title stands alone.
    FDescription->setVisible(!description.isEmpty());
    // The labels are part of the tile: clicks and the mouse go to the tile.
    for (QLabel* label : {FTitle, FDescription}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setCursor(Qt::PointingHandCursor);
    }
    auto* layout = new QVBoxLayout(this);
    // The left margin of 64 leaves room for the 32-pixel picture that paintEvent draws at x 18.
    layout->setContentsMargins(64, 6, 10, 6);
    layout->setSpacing(2);
    layout->addWidget(FTitle);
    layout->addWidget(FDescription);
    layout->addStretch();
    // Sets the first palettes; SetState is what colours the labels.
    SetTileState(0, this);
}

void TTile::SetState(int state) {
    FState = state;
    QPalette titlePalette = FTitle->palette();
    QPalette descriptionPalette = FDescription->palette();
    const bool enabled = isEnabled();
    // Grey when disabled; otherwise blue under the mouse (state 1) and dark grey at rest or while
    // pressed.
    titlePalette.setColor(QPalette::WindowText, !enabled     ? QColor(160, 160, 160)
                                                : state == 1 ? QColor(5, 101, 230)
                                                             : QColor(48, 48, 48));
    descriptionPalette.setColor(QPalette::WindowText,
                                !enabled ? QColor(175, 175, 175) : QColor(110, 110, 110));
    FTitle->setPalette(titlePalette);
    FDescription->setPalette(descriptionPalette);
    update();
}

void SetTileState(int state, TTile* tile) {
    tile->SetState(state);
}

void TTile::paintEvent(QPaintEvent*) {
    static const QColor from[] = {Qt::white, Qt::white, QColor(222, 222, 222)};
    static const QColor to[] = {QColor(224, 229, 237), QColor(241, 241, 241),
                                QColor(241, 241, 241)};
    static const QColor border[] = {QColor(200, 205, 210), QColor(165, 165, 165),
                                    QColor(140, 140, 140)};
    static const int opacity[] = {230, 255, 200};
    // States outside 0 to 2 paint as state 0; the three tables are indexed by it.
    const int s = FState < 0 || FState > 2 ? 0 : FState;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, height());
    QColor a = from[s], b = to[s];
    a.setAlpha(opacity[s]);
    b.setAlpha(opacity[s]);
    fill.setColorAt(0, a);
    fill.setColorAt(1, b);
    painter.setBrush(fill);
    // Keyboard focus draws a blue border two pixels wide instead of the state's border.
    QPen pen(hasFocus() ? QColor(5, 101, 230) : border[s]);
    pen.setWidth(hasFocus() ? 2 : 1);
    painter.setPen(pen);
    // The half-pixel inset keeps a one-pixel pen on whole pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    // The tile's picture at the left, or a plain mark.
    const int mark = std::min(32, height() - 16);
    const QRect place(18, (height() - mark) / 2, mark, mark);
    if (!FPicture.isNull()) {
        painter.drawPixmap(place, QIcon(FPicture).pixmap(
                                      place.size(), isEnabled() ? QIcon::Normal : QIcon::Disabled));
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? QColor(132, 157, 13) : QColor(200, 200, 200));
    painter.drawEllipse(place);
}

void TTile::SetPicture(const QPixmap& picture) {
    FPicture = picture;
    update();
}

void TTile::enterEvent(QEnterEvent* event) {
    if (isEnabled())
        SetTileState(1, this);
    QFrame::enterEvent(event);
}

void TTile::leaveEvent(QEvent* event) {
    SetTileState(0, this);
    QFrame::leaveEvent(event);
}

void TTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isEnabled())
        SetTileState(2, this);
    QFrame::mousePressEvent(event);
}

void TTile::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs both the press and the release inside an enabled tile. State 2 is set only by
    // an accepted press, and a release outside returns the tile to rest without emitting clicked.
    if (event->button() == Qt::LeftButton && FState == 2) {
        SetTileState(rect().contains(event->position().toPoint()) ? 1 : 0, this);
        if (rect().contains(event->position().toPoint()))
            emit clicked();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void TTile::keyPressEvent(QKeyEvent* event) {
    // Space and the Enter keys click the focused tile directly, without passing through the
    // pressed state.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        emit clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

void TTile::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange)
        SetState(isEnabled() ? FState : 0);
    QFrame::changeEvent(event);
}

TKLGradientLine::TKLGradientLine(QWidget* parent) : QWidget(parent) {}

void TKLGradientLine::paintEvent(QPaintEvent*) {
    // Drawn into an image first and copied, so that it never flickers.
    QPixmap image(size());
    {
        QPainter painter(&image);
        const bool horizontal = GradientType == gt_Horizontal;
        const int length = horizontal ? width() : height();
        // The fade takes GradientWidth pixels at each end, capped at half the length. Width 200
        // with GradientWidth 30 gives 0.15, so GradientColorTo fades into MainColor over the first
        // and last 30 pixels. A zero length uses 0.5.
        const double edge = length > 0 ? std::min(0.5, double(GradientWidth) / length) : 0.5;
        QLinearGradient gradient(0, 0, horizontal ? width() : 0, horizontal ? 0 : height());
        gradient.setColorAt(0, GradientColorTo);
        gradient.setColorAt(edge, MainColor);
        gradient.setColorAt(1 - edge, MainColor);
        gradient.setColorAt(1, GradientColorTo);
        painter.fillRect(image.rect(), gradient);
    }
    QPainter(this).drawPixmap(0, 0, image);
}

// ---- Borderless windows -----------------------------------------------------------------------

TFormwrightBorderlessForm::TFormwrightBorderlessForm(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::Window | Qt::FramelessWindowHint) {}

namespace {

// One help file for the whole program, set by SetApplicationHelpFile and read by every form's
// LaunchHelp.
QString& HelpFile() {
    static QString file;
    return file;
}

} // namespace

const QString& ApplicationHelpFile() {
    return HelpFile();
}

void SetApplicationHelpFile(const QString& file) {
    HelpFile() = file;
}

void TFormwrightBorderlessForm::LaunchHelp(const std::string& language) {
    OpenOnlineHelp(objectName(), language, ApplicationHelpFile(), HelpContext());
}

void TFormwrightBorderlessForm::keyPressEvent(QKeyEvent* event) {
    // Only a bare F1 counts; the event is accepted so it does not reach the parent.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        LaunchHelp({});
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormwrightBorderlessForm::LockFormSizing() {
    // Fixes the window at its current size, so it takes effect on whatever size the form has when
    // called.
    setFixedSize(size());
}

void TFormwrightBorderlessForm::PerformMoveForm() {
    // Maximized, minimized or full-screen windows are not moved; windowHandle is null until the
    // window exists natively.
    if (windowState() != Qt::WindowNoState)
        return;
    if (QWindow* window = windowHandle())
        window->startSystemMove();
}

void TFormwrightBorderlessForm::PerformDoubleClickHeader() {
    // Toggles between maximized and normal; a window in any state other than normal returns to
    // normal.
    if (windowState() == Qt::WindowNoState)
        showMaximized();
    else
        showNormal();
}

namespace {

// Turns a left press on the watched widget into a system move of the form, and a left double-click
// into maximize or restore. Both are consumed; other events pass on.
class TDragFilter : public QObject {
public:
    TDragFilter(QObject* parent, TFormwrightBorderlessForm* form) : QObject(parent), FForm(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            FForm->PerformDoubleClickHeader();
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            FForm->PerformMoveForm();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TFormwrightBorderlessForm* FForm;
};

} // namespace

void MakeDragHandle(QWidget* handle, TFormwrightBorderlessForm* form) {
    // The filter is a child of the handle and is deleted with it.
    handle->installEventFilter(new TDragFilter(handle, form));
}

QString ProgramVersion() {
    return QStringLiteral(PURGIX_VERSION);
}

QString ProgramTitle() {
    return QString::fromUtf8(ProductTitle.data(), static_cast<qsizetype>(ProductTitle.size()));
}

QString RenderedText(const platform::TText& text) {
    const platform::TTranslate translate = [](std::string_view english) {
        // Engine texts are looked up in the "Engine" translation context.
        return QCoreApplication::translate("Engine", std::string(english).c_str()).toStdString();
    };
    return QString::fromStdString(
        platform::Render(text, translate, QLocale().decimalPoint().at(0).toLatin1()));
}

void ReplayInterruptedWipes(QWidget* parent) {
    const TJournalReplay replay = ReplayRecoveryJournalsAtStart();
    // Nothing is shown when no journal needed replaying.
    if (replay.Empty())
        return;
    QString text =
        QCoreApplication::translate(
            "Startup", "A free-space wipe that was interrupted has been undone: %1 files got back "
                       "their length and times, %2 fill files and folders were removed.")
            .arg(replay.restoredFiles)
            .arg(replay.removedEntries);
    // Further paragraphs are added: one when some work is kept for the next start, and one when
    // anything was left alone, malformed or refused.
    if (replay.kept > 0)
        text += QStringLiteral("\r\n\r\n") +
                QCoreApplication::translate(
                    "Startup",
                    "Some of it could not be undone yet and is tried again at the next start.");
    if (replay.leftAlone + replay.malformed + replay.refused > 0)
        text += QStringLiteral("\r\n\r\n") +
                QCoreApplication::translate(
                    "Startup", "What had changed since, and journals that could not be "
                               "trusted, were left alone.");
    // Sent through MessageBox, so an installed handler receives it instead of a dialog.
    MessageBox(parent, {platform::TNoticeKind::Information, ProgramTitle(), text,
                        platform::TNoticeButtons::Ok});
}

} // namespace purgix::app
