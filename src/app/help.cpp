/*
 * Reaches the update server, which is the one the program's machine key names or else a built-in
 * address, for the help page and the online check. HttpGet runs one bounded GET inside a local
 * event loop. IsHelpServerOnline builds on it with retries and a per-thread cache, and
 * OpenOnlineHelp uses that answer to choose between the local help file and the server's help
 * page. Every page is opened through OpenUrl, which a ScopedUrlOpener can redirect; the replaced
 * opener is kept and restored when the scope ends, so openers nest.
 */
#include "app/help.h"

#include "app/frame.h"
#include "platform/product.h"
#include "platform/registry.h"
#include "platform/shellopen.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <map>

#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace purgix::app {

namespace {

// No server of the maker's is reachable from here; an installation names its own with the
// registry value "UpdateServer".
constexpr const char* kDefaultUpdateServer = "http://update.kestrelon.invalid";

// The opener a ScopedUrlOpener installed; while it is empty, OpenUrl hands the address to the
// platform shell.
std::function<void(const QString&)>& UrlOpener() {
    static std::function<void(const QString&)> opener;
    return opener;
}

} // namespace

// A non-root process gets true at once. For root, the folder is everything up to and including the
// last slash of the registry file path, so "/etc/x/reg" gives "/etc/x/". A path without a slash
// gives an empty folder name, whose stat fails, so the answer is false.
bool MachineRegistryTrusted() {
    if (::geteuid() != 0)
        return true;
    const std::string file = platform::RegistryFilePath(platform::HKEY_LOCAL_MACHINE);
    const std::string folder = file.substr(0, file.rfind('/') + 1);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & S_IWOTH) != 0)
        return false;
    // A missing registry file passes; an existing one must be owned by uid 0 and not be writable
    // by others, the same test the folder had.
    return ::stat(file.c_str(), &st) != 0 || (st.st_uid == 0 && (st.st_mode & S_IWOTH) == 0);
}

QString UpdateServer() {
    platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
    if (MachineRegistryTrusted() && registry.OpenKeyReadOnly(std::string(ProductRegistryKey)) &&
        registry.ValueExists("UpdateServer")) {
        QString server = QString::fromStdString(registry.ReadString("UpdateServer")).trimmed();
        while (server.endsWith('/'))
            server.chop(1);
        if (!server.isEmpty())
            return server;
    }
    return QString::fromLatin1(kDefaultUpdateServer);
}

QString OnlineCheckAddress() {
    return UpdateServer() + QStringLiteral("/onlinecheck.html");
}

THttpResult HttpGet(const QString& address, int timeoutMs, qint64 maxBytes) {
    THttpResult result;
    const QUrl url(address);
    // Only valid http or https URLs are requested; anything else returns status 0 and an empty
    // body without touching the network.
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https"))
        return result;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // Redirects are followed only while they do not step down from https to http, and at most five
    // times.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = manager.get(request);
    // The nested loop blocks this call while other events are still delivered, so widgets repaint
    // and other handlers may run meanwhile.
    QEventLoop loop;
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Once more than maxBytes have arrived the reply is aborted; the abort emits finished, which
    // ends the loop, and tooLarge keeps the partial body from being returned.
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop,
                     [&](qint64 received, qint64) {
                         if (received > maxBytes) {
                             tooLarge = true;
                             reply->abort();
                         }
                     });
    // A reply that had already finished would not emit finished again, so the loop is skipped
    // then.
    if (!reply->isFinished())
        loop.exec();
    // The status is read even on error, so a 404 reports 404 with an empty body; without any
    // response it is 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && !tooLarge)
        result.body = reply->readAll();
    delete reply;
    return result;
}

bool IsHelpServerOnline(const QString& address, bool force) {
    struct Answer {
        bool online = false;
        QElapsedTimer age;
    };
    // Cached per thread and per exact address text; entries are never removed.
    thread_local std::map<QString, Answer> answers;
    if (!force) {
        const auto known = answers.find(address);
        // An answer younger than 25001 ms is reused. force skips this lookup but still refreshes
        // the stored answer below.
        if (known != answers.end() && known->second.age.elapsed() < 25001)
            return known->second.online;
    }
    bool online = false;
    // Up to three attempts, stopping at the first success; each allows 1000 ms per transfer step
    // and 4096 bytes, so a longer body counts as offline.
    for (int attempt = 0; attempt < 3 && !online; ++attempt) {
        const THttpResult r = HttpGet(address, 1000, 4096);
        online = r.status == 200 && r.body.trimmed() == "ONLINE";
    }
    Answer& answer = answers[address];
    answer.online = online;
    answer.age.start();
    return online;
}

void OpenUrl(const QString& url) {
    if (UrlOpener()) {
        UrlOpener()(url);
        return;
    }
    platform::ShellOpen(url.toStdString());
}

ScopedUrlOpener::ScopedUrlOpener(std::function<void(const QString&)> opener)
    : FPrevious(std::exchange(UrlOpener(), std::move(opener))) {}

ScopedUrlOpener::~ScopedUrlOpener() {
    UrlOpener() = std::move(FPrevious);
}

void OpenOnlineHelp(const QString& formName, const std::string& language, const QString& localHelp,
                    int helpContext) {
    const std::string code = language.empty() ? GetCurrentLanguage() : language;
    // The server is re-checked with force on every help request; without a local help file the
    // server page is opened without any check.
    if (!localHelp.isEmpty() && !IsHelpServerOnline(OnlineCheckAddress(), true)) {
        QUrl url = QUrl::fromLocalFile(localHelp);
        // The help context becomes the fragment, so context 12 opens the local file at "#12".
        url.setFragment(QString::number(helpContext));
        OpenUrl(url.toString());
        return;
    }
    // The server page is chosen by the running executable's file name, the window name, the
    // product code and the language code.
    QUrl url(UpdateServer() + QStringLiteral("/help.php"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("moduleexe"),
                       QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    query.addQueryItem(QStringLiteral("form"), formName);
    query.addQueryItem(QStringLiteral("productcode"),
                       QString::fromUtf8(ProductCode.data(),
                                         static_cast<qsizetype>(ProductCode.size())));
    query.addQueryItem(QStringLiteral("lang"), QString::fromStdString(code));
    url.setQuery(query);
    OpenUrl(url.toString());
}

} // namespace purgix::app
