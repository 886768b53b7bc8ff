// Help and the maker's server: the online check, plain HTTP requests, and opening help pages.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

namespace purgix::app {

// True when the local machine's registry may name servers and commands: always for a user, and
// for root only when its file and folder belong to root and no one else may write them (a
// folder another user controls must not tell root where to connect or what to run).
bool MachineRegistryTrusted();

// The maker's update server ("http://host"): the built-in one, unless the program's key below
// HKEY_LOCAL_MACHINE holds the value "UpdateServer".
QString UpdateServer();

// The answer to one HTTP GET (redirects followed): the status code (0 when no answer came) and
// the body (empty on failure). No more than `maxBytes` of the body are taken.
struct THttpResult {
    int status = 0;
    QByteArray body;
};
// Waits at most `timeoutMs` for each step (connecting, and every wait for more data); the event
// loop runs meanwhile.
THttpResult HttpGet(const QString& address, int timeoutMs, qint64 maxBytes = 1 << 20);

// True when `address` answers with a body that reads "ONLINE" (blanks around it ignored), within
// three attempts of 1,000 ms each. Unless `force` is set, an answer for the same address found
// on this thread in the last 25 seconds is given again.
bool IsHelpServerOnline(const QString& address, bool force);

// The online-check address of the update server.
QString OnlineCheckAddress();

// Opens an address or a local file with the desktop's program, as the user who started the
// program. Tests install their own opener.
void OpenUrl(const QString& url);
class ScopedUrlOpener {
public:
    explicit ScopedUrlOpener(std::function<void(const QString&)> opener);
    ScopedUrlOpener(const ScopedUrlOpener&) = delete;
    ScopedUrlOpener& operator=(const ScopedUrlOpener&) = delete;
    ~ScopedUrlOpener();

private:
    std::function<void(const QString&)> FPrevious;
};

// Help for the window `formName`: the local help file `localHelp` (may be empty) at the anchor
// `helpContext` when the help server is not reachable, else the help page on the server for
// that window in `language` (the current language when empty).
void OpenOnlineHelp(const QString& formName, const std::string& language, const QString& localHelp,
                    int helpContext);

} // namespace purgix::app
