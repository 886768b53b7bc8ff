/*
 * Checks the update server for a newer version, downloads and installs it on request, and shows
 * the server's notice page once per content. The update information must end with an Ed25519
 * signature line over everything in front of it, and only that verified part is parsed into a
 * manifest of version, package URL and SHA-256 digest. RunUpdateCheck calls RunWebUpdate in
 * check-only mode, asks the user, and on Yes calls it again to download into a temporary folder,
 * compare the digest and run the installer command. A successful install sets restartPending,
 * which StartupCheck turns into a restart; otherwise the notice page is offered.
 */
#include "app/updatecheck.h"

#include "app/frame.h"
#include "app/help.h"
#include "platform/debug.h"
#include "platform/guid.h"
#include "platform/product.h"
#include "platform/registry.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace purgix::app {

namespace {

// Sent as versionid in the update address.
constexpr const char* kVersionId = "110";
// Without the registry value "UpdateInstallCommand": the system's package installer, which
// takes the downloaded package's path.
constexpr const char* kDefaultInstallCommand = "apt-get install -y %s";
// The largest package the update downloads.
constexpr qint64 kMaxPackageBytes = qint64{1} << 30;

QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString ProductCodeText() {
    return Latin1(purgix::ProductCode);
}

std::string ProgramKey() {
    return std::string(ProductRegistryKey);
}

// A value of the program's key below the local machine; empty when there is none.
QString MachineValue(const char* name) {
    // This is where the installer command is read, so a machine registry that fails
    // MachineRegistryTrusted yields nothing and the built-in command runs.
    if (!MachineRegistryTrusted())
        return {};
    platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
    if (registry.OpenKeyReadOnly(ProgramKey()) && registry.ValueExists(name))
        return QString::fromStdString(registry.ReadString(name));
    return {};
}

// Appended to both the update and the notice address when the machine key holds AID.
QString AidSuffix() {
    platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
    if (registry.OpenKeyReadOnly(ProgramKey()) && registry.ValueExists("AID"))
        return QStringLiteral("&AID=") + QString::fromStdString(registry.ReadString("AID"));
    return {};
}

// The installation's identifier "AppID", made once and kept.
QString InstallationId() {
    platform::TRegistry registry(platform::HKEY_CURRENT_USER);
    // The key is opened with creation allowed, so the first call stores a new GUID and later calls
    // return the same one; if the key cannot be opened the id is empty.
    if (!registry.OpenKey(ProgramKey(), true))
        return {};
    if (!registry.ValueExists("AppID") || registry.ReadString("AppID").empty())
        registry.WriteString("AppID", platform::CreateGuidString());
    return QString::fromStdString(registry.ReadString("AppID"));
}

// The key the maker signs update information with (Ed25519, raw public key). The private key
// never leaves the maker; SetTrustedUpdateKey replaces this one for a test or another server.
constexpr const char* kUpdateKeyHex =
    "1362711673f0ad6e462e3e676173ff8c916f226d129e5279a924bb44fcd22ea0";

QByteArray& TrustedKey() {
    // Decoded from hex at first use; SetTrustedUpdateKey can replace it afterwards.
    static QByteArray key = QByteArray::fromHex(kUpdateKeyHex);
    return key;
}

// The signed part of update information: everything in front of its last line, which must read
// "signature=" and the hexadecimal Ed25519 signature of those bytes under the trusted key.
// Empty when the signature is missing or does not hold.
QByteArray VerifiedPart(const QByteArray& body) {
    QByteArray text = body;
    // Trailing line ends are cut first, so a newline after the signature line does not leave an
    // empty last line.
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    const qsizetype cut = text.lastIndexOf('\n');
    const QByteArray last = text.mid(cut + 1).trimmed();
    // With no newline at all cut is -1 and the body is rejected, because a lone signature line
    // signs nothing.
    if (cut < 0 || !last.startsWith("signature="))
        return {};
    // The signed bytes keep the newline in front of the signature line: for
    // "version=2\nsignature=…" they are "version=2\n".
    const QByteArray signedPart = text.left(cut + 1);
    // 10 is the length of "signature=". fromHex skips characters that are not hex digits, and the
    // size check below rejects any result but 64 bytes.
    const QByteArray signature = QByteArray::fromHex(last.mid(10));
    const QByteArray& key = TrustedKey();
    // A raw Ed25519 public key is 32 bytes; a replaced key of any other size makes every body
    // fail.
    if (signature.size() != 64 || key.size() != 32)
        return {};
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), 32);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 uses no separate digest, hence the null digest type and the single EVP_DigestVerify
    // call over the whole signed part.
    const bool ok =
        pkey != nullptr && ctx != nullptr &&
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()),
                         static_cast<std::size_t>(signature.size()),
                         reinterpret_cast<const unsigned char*>(signedPart.constData()),
                         static_cast<std::size_t>(signedPart.size())) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok ? signedPart : QByteArray();
}

struct TManifest {
    QString version;
    QUrl package;
    QByteArray sha256; // 32 bytes
    // All three are required: a missing version, an invalid URL or a digest that is not 32 bytes
    // makes the manifest invalid.
    bool Valid() const { return !version.isEmpty() && package.isValid() && sha256.size() == 32; }
};

TManifest ParseManifest(const QByteArray& body, const QUrl& base) {
    TManifest m;
    // Lines read name=value with names in any case; lines without '=' or with an empty name are
    // skipped, and a later line of the same name overrides an earlier one.
    for (const QByteArray& raw : body.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray name = line.left(eq).trimmed().toLower();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (name == "version")
            m.version = QString::fromLatin1(value);
        else if (name == "url")
            m.package = base.resolved(QUrl(QString::fromUtf8(value)));
        else if (name == "sha256")
            m.sha256 = QByteArray::fromHex(value);
    }
    return m;
}

// Downloads `url` into `path`, showing the progress in `window`; false on any failure.
bool Download(const QUrl& url, const QString& path, TfrmUpdate_fw& window) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(30000);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    bool failed = false;
    qint64 written = 0;
    // Each chunk goes to the file as it arrives, so the package is never held whole in memory;
    // passing the size limit or a short write aborts the reply.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        const QByteArray chunk = reply->readAll();
        written += chunk.size();
        if (written > kMaxPackageBytes || file.write(chunk) != chunk.size()) {
            failed = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop,
                     [&](qint64 received, qint64 total) {
                         // Percent of the announced size, computed in 64 bits before the division;
                         // with an unknown total (-1) the bar stays at 0.
                         window.ShowProgress(total > 0 ? static_cast<int>(received * 100 / total)
                                                       : 0);
                     });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that had already finished would not emit finished again, so the loop is skipped
    // then.
    if (!reply->isFinished())
        loop.exec();
    // Data still buffered when finished fired is written here.
    const QByteArray rest = reply->readAll();
    failed = failed || file.write(rest) != rest.size();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A redirect chain that ends with status 200 counts as success. The file stays in the caller's
    // temporary folder in every case and is removed with that folder.
    return !failed && reply->error() == QNetworkReply::NoError && status == 200 && file.flush();
}

// An unreadable file gives an empty digest, which never equals the manifest's 32 bytes.
QByteArray Sha256Of(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

// Runs the installer command for the package at `path`; true when it succeeded.
bool Install(const QString& path) {
    QString command = MachineValue("UpdateInstallCommand");
    if (command.trimmed().isEmpty())
        command = QString::fromLatin1(kDefaultInstallCommand);
    // splitCommand honours quotes, so a configured command may hold quoted arguments.
    QStringList args = QProcess::splitCommand(command);
    if (args.isEmpty())
        return false;
    bool placed = false;
    for (QString& a : args)
        if (a.contains(QStringLiteral("%s"))) {
            a.replace(QStringLiteral("%s"), path);
            placed = true;
        }
    if (!placed)
        args.push_back(path);
    // The first word is the program. QProcess::execute waits for it and returns -2 when it cannot
    // start and -1 when it crashes, so only exit code 0 counts as installed.
    const QString program = args.takeFirst();
    return QProcess::execute(program, args) == 0;
}

// Downloads, checks and installs the package the manifest offers; true when a restart is due.
bool Update(const TManifest& manifest, const std::string& language) {
    TfrmUpdate_fw window;
    window.FCountryCode = QString::fromStdString(language);
    // The folder and the package in it are removed when this function returns.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/purgix-update-XXXXXX"));
    if (!folder.isValid())
        return false;
    QString name = manifest.package.fileName();
    // A URL without a file name, or with one that starts with a dot, is stored as "update.deb".
    if (name.isEmpty() || name.startsWith('.'))
        name = QStringLiteral("update.deb");
    const QString path = folder.filePath(name);
    if (!Download(manifest.package, path, window))
        return false;
    // A package that is not the one the update information names is never installed.
    if (Sha256Of(path) != manifest.sha256) {
        platform::DebugOutput("update: the package's digest differs; not installed");
        return false;
    }
    // The window only mirrors the result here; it is destroyed on return.
    window.GLOBAL_needrestart = Install(path);
    return window.GLOBAL_needrestart;
}

} // namespace

TfrmUpdate_fw::TfrmUpdate_fw(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmUpdate_fw"));
    setWindowTitle(tr("Update available"));
    setFixedSize(372, 65);
    // 200 of 255, about 78% opacity.
    setWindowOpacity(200.0 / 255.0);
    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel(tr("Downloading Update..."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    pb_Status = new QProgressBar(this);
    pb_Status->setObjectName(QStringLiteral("pb_Status"));
    pb_Status->setRange(0, 100);
    pb_Status->setAccessibleName(Label1->text());
    layout->addWidget(Label1);
    layout->addWidget(pb_Status);
}

void TfrmUpdate_fw::ShowProgress(int percent) {
    // The window appears with the first progress report, at the right edge of the primary screen
    // and 30 pixels above its bottom.
    if (!isVisible()) {
        if (const QScreen* screen = QApplication::primaryScreen()) {
            const QRect area = screen->geometry();
            move(area.right() - width(), area.bottom() - height() - 30);
        }
        show();
    }
    pb_Status->setValue(percent);
    // Lets the bar repaint at once after each report.
    QApplication::processEvents();
}

TfrmHTMLNotify_fw::TfrmHTMLNotify_fw(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("frmHTMLNotify_fw"));
    setWindowTitle(tr("Info"));
    setFixedSize(799, 635);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    wb = new QTextBrowser(this);
    wb->setObjectName(QStringLiteral("wb"));
    wb->setFixedSize(798, 598);
    // Links in the notice page are not opened in the browser widget.
    wb->setOpenExternalLinks(false);
    wb->setAccessibleName(tr("Info"));
    btn_OK = new QPushButton(tr("&OK"), this);
    btn_OK->setObjectName(QStringLiteral("btn_OK"));
    btn_OK->setDefault(true);
    connect(btn_OK, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(wb);
    layout->addWidget(btn_OK, 0, Qt::AlignHCenter);
}

// Carries the product id, the installation id (created on first use), the version id and, when
// present, the AID.
QString UpdateAddress() {
    return UpdateServer() + QStringLiteral("/updates/?productid=") + ProductCodeText() +
           QStringLiteral("&installguid=") + InstallationId() + QStringLiteral("&versionid=") +
           QString::fromLatin1(kVersionId) + AidSuffix();
}

// The program version and the language code go into the address as they stand.
QString NoticeAddress(const std::string& language) {
    return UpdateServer() + QStringLiteral("/ad/ad.php?versionflag=") + ProgramVersion() +
           QStringLiteral("&lang=") + QString::fromStdString(language) +
           QStringLiteral("&productad=") + ProductCodeText() + AidSuffix();
}

void SetTrustedUpdateKey(const QByteArray& rawPublicKey) {
    TrustedKey() = rawPublicKey;
}

bool IsNewerVersion(const QString& offered, const QString& current) {
    // Versions this program cannot compare offer nothing.
    const auto numbers = [](const QString& version, std::vector<qulonglong>& out) {
        // An empty part, as in "1..2" or an empty version, fails to convert, and the comparison
        // then gives false.
        for (const QString& part : version.split('.')) {
            bool ok = false;
            out.push_back(part.toULongLong(&ok));
            if (!ok)
                return false;
        }
        return true;
    };
    std::vector<qulonglong> a;
    std::vector<qulonglong> b;
    if (!numbers(offered, a) || !numbers(current, b))
        return false;
    // The shorter list is padded with zeros and the lists compare element by element, so "1.2"
    // equals "1.2.0" and "1.10" is newer than "1.9".
    a.resize(std::max(a.size(), b.size()), 0);
    b.resize(a.size(), 0);
    return a > b;
}

int RunWebUpdate(const QString& updateAddress, const QString& onlineCheckAddress,
                 const std::string& /*registryKey*/, const QString& noticeAddress, bool checkOnly,
                 const std::string& language, bool& restartPending) {
    restartPending = false;
    // With the server reported offline nothing is fetched and no notice is shown; the result is 0.
    if (!IsHelpServerOnline(onlineCheckAddress, false))
        return 0;
    // Over HTTPS where the server offers it; the information is signed either way.
    THttpResult info;
    // The https attempt allows 2000 ms per step; unless it answers 200, the address as given is
    // tried with 5000 ms. Both take at most 64 KiB.
    if (updateAddress.startsWith(QLatin1String("http://"))) {
        QString secure = updateAddress;
        secure.replace(0, 7, QStringLiteral("https://"));
        info = HttpGet(secure, 2000, 64 * 1024);
    }
    if (info.status != 200)
        info = HttpGet(updateAddress, 5000, 64 * 1024);
    const QByteArray verified = VerifiedPart(info.body);
    // An unsigned or wrongly signed body leaves an empty verified part, so the manifest is invalid
    // and the result is 1.
    if (info.status == 200 && verified.isEmpty())
        platform::DebugOutput("update: the update information is not signed by the maker");
    const TManifest manifest = ParseManifest(verified, QUrl(updateAddress));
    // 2 means a signed manifest offers a newer version; 1 means the server was online but offered
    // nothing newer or nothing usable.
    const int result =
        info.status == 200 && manifest.Valid() && IsNewerVersion(manifest.version, ProgramVersion())
            ? 2
            : 1;
    // In check-only mode restartPending stays false.
    if (!checkOnly && result == 2)
        restartPending = Update(manifest, language);
    // The notice is skipped only when a restart follows.
    if (!restartPending)
        ShowNotice(noticeAddress, ProgramKey());
    return result;
}

bool ShowNotice(const QString& noticeAddress, const std::string& registryKey) {
    if (!IsHelpServerOnline(OnlineCheckAddress(), false))
        return false;
    const THttpResult page = HttpGet(noticeAddress, 5000);
    // Only 404 is tested here; other failures leave an empty body and end at the blank check
    // below.
    if (page.status == 404)
        return false;
    const QByteArray body = page.body;
    // A body beginning with "gif" in any case is not shown as a page.
    if (body.trimmed().isEmpty() || body.trimmed().left(3).toLower() == "gif")
        return false;
    // The upper-case hex MD5 of the page is stored as IHash, so an unchanged page is shown once
    // and a changed page shows again.
    const std::string digest =
        QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex().toUpper().toStdString();
    platform::TRegistry registry(platform::HKEY_CURRENT_USER);
    if (!registry.OpenKey(registryKey, true))
        return false;
    if (registry.ValueExists("IHash") && registry.ReadString("IHash") == digest)
        return false;
    // The digest is stored before the dialog runs, so the page counts as shown even if the program
    // ends while the dialog is open.
    registry.WriteString("IHash", digest);
    TfrmHTMLNotify_fw window;
    window.wb->setHtml(QString::fromUtf8(body));
    // A title in the page becomes the dialog's caption; otherwise it keeps "Info".
    const QString title = window.wb->document()->metaInformation(QTextDocument::DocumentTitle);
    if (!title.trimmed().isEmpty())
        window.setWindowTitle(title.trimmed());
    window.exec();
    return true;
}

int RunUpdateCheck(bool& restartPending) {
    const std::string language = GetCurrentLanguage();
    const QString update = UpdateAddress();
    const QString notice = NoticeAddress(language);
    // The first pass only checks; restartPending is false afterwards, so it may already show the
    // notice page.
    const int result = RunWebUpdate(update, OnlineCheckAddress(), ProgramKey(), notice, true,
                                    language, restartPending);
    if (result != 2)
        return result;
    const QString title = Latin1(ProductTitle);
    const QString question =
        QApplication::translate("RunUpdateCheck", "A new version of %s is available. We recommend "
                                                  "installing this important update.")
            .replace(QStringLiteral("%s"), title) +
        QStringLiteral("\n\n") +
        QApplication::translate("RunUpdateCheck", "Would you like to download this free update?");
    if (MessageBox(nullptr, {platform::TNoticeKind::Confirmation, title, question,
                             platform::TNoticeButtons::YesNo}) != platform::TNoticeAnswer::Yes)
        return result;
    // The second pass downloads and installs, and restartPending carries its outcome. It contacts
    // the server again, and the stored digest keeps an unchanged notice from showing a second
    // time.
    RunWebUpdate(update, OnlineCheckAddress(), ProgramKey(), notice, false, language,
                 restartPending);
    return result;
}

} // namespace purgix::app
