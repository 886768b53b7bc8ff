// The application frame shared by every window: message boxes, the administrator check, the
// user-interface language, the borderless window base, the header colours, tiles and lines.
#pragma once

#include "platform/notify.h"
#include "platform/usertext.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QTranslator>
#include <QWidget>

#include <functional>
#include <string>

namespace purgix::app {

// ---- Message boxes -------------------------------------------------------------------------

struct TMessageBoxRequest {
    platform::TNoticeKind kind = platform::TNoticeKind::Information;
    QString caption;
    QString text;
    platform::TNoticeButtons buttons = platform::TNoticeButtons::Ok;
};

using TMessageBoxHandler = std::function<platform::TNoticeAnswer(const TMessageBoxRequest&)>;

// Every message box of the program goes through here. Without an installed handler it is a
// modal QMessageBox (owned by `parent` when given) with the icon of the kind.
platform::TNoticeAnswer MessageBox(QWidget* parent, const TMessageBoxRequest& request);

// Answers the message boxes while the object lives (tests); installations nest.
class ScopedMessageBoxHandler {
public:
    explicit ScopedMessageBoxHandler(TMessageBoxHandler handler);
    ScopedMessageBoxHandler(const ScopedMessageBoxHandler&) = delete;
    ScopedMessageBoxHandler& operator=(const ScopedMessageBoxHandler&) = delete;
    ~ScopedMessageBoxHandler();

private:
    TMessageBoxHandler FPrevious;
};

// ---- Rights and language ----------------------------------------------------------------------

// Root: the effective user id is 0.
bool HasAdministratorRights();

// The registry keys of the language choice (below HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE).
inline constexpr const char* kLocaleKey = "\\Software\\Kestrelon\\Locales";
inline constexpr const char* kOlderLocaleKey = "\\Software\\Kestrelon\\Purgix\\Locales";

// The language of the executable `exePath` (the running one when empty): the value named by the
// path in the locale key of the current user, else of the local machine, else "EN".
std::string GetCurrentLanguage(const std::string& exePath = {});

// Stores `code` for `exePath` (the running executable when empty) and for every executable file
// below `programFolder` (the program folder when empty), in the locale key and in the older
// locale key of the current user. It takes effect at the next start.
void SetLanguage(const std::string& code, const std::string& programFolder = {},
                 const std::string& exePath = {});

// The window's language at this start: the string table of the language chosen last (English is
// built in) and Qt's own texts are installed into the application, and numbers are written with
// that language's separators ("1,234.56" or "1.234,56"). The translators live as long as the
// returned object; its end takes them out again.
class TLanguage {
public:
    TLanguage();
    ~TLanguage();
    TLanguage(const TLanguage&) = delete;
    TLanguage& operator=(const TLanguage&) = delete;

private:
    QTranslator FOwn;
    QTranslator FQt;
    QLocale FPreviousLocale;
};

// ---- Colours and pictures ----------------------------------------------------------------------

// A panel with the frame's header gradient: the upper half runs from Color to ColorTo, the
// lower half from MirrorColor to MirrorColorTo.
class TGradientPanel : public QWidget {
    Q_OBJECT

public:
    explicit TGradientPanel(QWidget* parent = nullptr);

    QColor Color, ColorTo, MirrorColor, MirrorColorTo;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The header colours of `scheme` (6 is the one this program uses) on `panel`.
void ApplyColorScheme(TGradientPanel* panel, int scheme = 6);

// A picture of the program's Graphics/ folder; a null pixmap when it is not there (the window
// then draws its own).
QPixmap GraphicsPicture(const QString& name);

// Loads "header.png" from the graphics folder into `image` (when the file exists) and places it
// at left 28, top 10.
void LoadHeaderImage(QLabel* image);
// Loads "corner.png" from the graphics folder into `image` when the file exists.
void LoadCornerImage(QLabel* image);

// A tile of the start page: a panel with a title and a description that acts as one button. It
// takes the keyboard focus; Space or Enter clicks it. Its accessible name is its title.
class TTile : public QFrame {
    Q_OBJECT

public:
    TTile(const QString& title, const QString& description, QWidget* parent = nullptr);

    QLabel* Title() const noexcept { return FTitle; }
    // Tag 1: the description label, coloured apart from the title.
    QLabel* Description() const noexcept { return FDescription; }
    int State() const noexcept { return FState; }
    void SetState(int state);
    // The picture at the tile's left (greyed while the tile is disabled); without one the tile
    // draws a plain mark.
    void SetPicture(const QPixmap& picture);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QLabel* FTitle;
    QLabel* FDescription;
    QPixmap FPicture;
    int FState = 0;
};

// State 0 normal, 1 hot (mouse over), 2 pressed.
void SetTileState(int state, TTile* tile);

// A line in MainColor that blends into GradientColorTo over GradientWidth pixels at both ends.
class TKLGradientLine : public QWidget {
    Q_OBJECT

public:
    enum TKLGradientType { gt_Horizontal, gt_Vertical };

    explicit TKLGradientLine(QWidget* parent = nullptr);

    QColor MainColor{215, 215, 215};
    QColor GradientColorTo{Qt::white};
    int GradientWidth = 30;
    TKLGradientType GradientType = gt_Horizontal;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// ---- Borderless windows -----------------------------------------------------------------------

// A window without the system frame: it is moved by dragging its header (PerformMoveForm) and
// keeps the size it was given once LockFormSizing ran.
class TFormwrightBorderlessForm : public QWidget {
    Q_OBJECT

public:
    explicit TFormwrightBorderlessForm(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // The current size becomes the minimum and the maximum size.
    void LockFormSizing();
    // Starts moving the window with the mouse (in the normal window state only).
    void PerformMoveForm();
    // A double click on the header: a normal window is maximised, any other restored.
    void PerformDoubleClickHeader();
    int HelpContext() const noexcept { return FHelpContext; }
    void SetHelpContext(int context) noexcept { FHelpContext = context; }
    // Help for this window in `language` (the current one when empty): the online help page
    // when there is no local help file or the help server answers, else the local help file at
    // the window's help context. F1 does the same.
    void LaunchHelp(const std::string& language);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int FHelpContext = 1;
};

// The local help file of the program (help_XX.html in the program folder); empty when there is
// none. The main window sets it when it is made.
const QString& ApplicationHelpFile();
void SetApplicationHelpFile(const QString& file);

// Moves its window while the left mouse button drags it (the header bar, the logo, the tagline);
// a double click maximises or restores it.
void MakeDragHandle(QWidget* handle, TFormwrightBorderlessForm* form);

// The program's version text.
QString ProgramVersion();
// The product title, the caption of the program's message boxes.
QString ProgramTitle();
// A text of the engine or the job layer in the window's language: its format looked up among
// the translated engine texts, filled in with numbers in the language's decimal point.
QString RenderedText(const platform::TText& text);

// Undoes what free-space wipes of processes that ended before their time left on their volumes
// (their recovery journals), as every start of either front end does, and tells the user in a
// message box when there was something to undo.
void ReplayInterruptedWipes(QWidget* parent);

} // namespace purgix::app
