// The update check, the server's notices, the online help and the splash, against an HTTP server
// on 127.0.0.1 that the test starts: what is asked, downloaded, checked, installed and shown.
#include "app/GlobalSettings.h"
#include "app/frame.h"
#include "app/help.h"
#include "app/splash.h"
#include "app/startupcheck.h"
#include "app/updatecheck.h"
#include "platform/guid.h"
#include "platform/product.h"
#include "platform/registry.h"
#include "support/httpserver.h"
#include "support/temp_dir.h"
#include "ui/frmmain.h"
#include "ui/frmpatterneditor.h"
#include "wipe/patternclass.h"

#include <QApplication>
#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace purgix::app {
namespace {

// Lower-case hex SHA-256 of `data`, the form the sha256 line of the update information carries;
// Offer hashes either the real package or another text, so the digest check can be made to pass or
// to fail.
std::string Sha256Hex(const std::string& data) {
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Writes a string under the product key of the machine registry, creating the key if needed; a
// failed ASSERT only returns from this helper, so the calling test goes on.
void SetMachineValue(const char* name, const std::string& value) {
    platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKey(std::string(ProductRegistryKey), true));
    registry.WriteString(name, value);
}

// A signing key of the test's own, trusted by the program while the object lives.
class TestSigner {
public:
    TestSigner() {
        // Generates an Ed25519 key pair; if the context or the generation fails, key_ stays null
        // and no key is made trusted.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1)
            EVP_PKEY_keygen(ctx, &key_);
        EVP_PKEY_CTX_free(ctx);
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        // Ed25519 public keys are 32 raw bytes; handing them to SetTrustedUpdateKey makes the
        // program accept information signed with key_.
        if (key_ != nullptr && EVP_PKEY_get_raw_public_key(key_, raw, &length) == 1)
            SetTrustedUpdateKey(QByteArray(reinterpret_cast<const char*>(raw), 32));
    }
    // Copying is deleted because the object owns key_ and the destructor frees it; a copy would
    // free it twice.
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;
    ~TestSigner() { EVP_PKEY_free(key_); }

    // `text` followed by its signature line.
    std::string Signed(const std::string& text) const {
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 signs in one shot without a separate digest, so the digest argument is null and
        // the whole text goes to EVP_DigestSign; a signature is 64 bytes, written as 128 hex
        // digits.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size());
        EVP_MD_CTX_free(ctx);
        // The signature covers exactly `text`, whose last line ends in a newline, so the signature
        // line stands on its own; changing any byte of `text` afterwards, as the forged case does,
        // no longer fits it.
        return text + "signature=" +
               QByteArray(reinterpret_cast<const char*>(signature), static_cast<qsizetype>(length))
                   .toHex()
                   .toStdString() +
               "\n";
    }

private:
    EVP_PKEY* key_ = nullptr;
};

// Each test talks to its own server, with fresh registry files, and answers every message box
// with `answer_`; notice windows are closed as soon as they show, their captions and texts kept.
class UpdateCheck : public testing::Test {
protected:
    void SetUp() override {
        // Removing both registry files gives each test empty machine and user registries, so
        // values written by an earlier test, such as AID or AppID, do not reach the next.
        for (const auto root : {platform::HKEY_CURRENT_USER, platform::HKEY_LOCAL_MACHINE})
            std::filesystem::remove(platform::RegistryFilePath(root));
        // Points the program at this fixture's server; tests that want an unreachable server
        // overwrite it with port 1 afterwards.
        SetMachineValue("UpdateServer", server_.Base());
        // sh takes the word after the script as $0 and the next as $1, so once %s is filled with
        // the downloaded package, the command appends the package bytes to the "installed" file
        // that Installed() reads.
        SetMachineValue("UpdateInstallCommand",
                        "/bin/sh -c \"cat $0 >> $1\" %s " + dir_.File("installed"));
        // The online answer carries a leading space and a trailing newline, and the help test
        // still counts the server as online with it.
        server_.Set("/onlinecheck.html", {200, " ONLINE\n", ""});
        // Notice windows are modal and would block the check; polling every 20 ms for the active
        // modal widget lets the timer keep "caption|text" and press OK.
        closer_.setInterval(20);
        QObject::connect(&closer_, &QTimer::timeout, [this] {
            if (auto* notice =
                    qobject_cast<TfrmHTMLNotify_fw*>(QApplication::activeModalWidget())) {
                notices_.push_back(notice->windowTitle().toStdString() + "|" +
                                   notice->wb->toPlainText().toStdString());
                notice->btn_OK->click();
            }
        });
        closer_.start();
    }

    // The update information offering `version` of a package with `body`, and the package.
    void Offer(const std::string& version, const std::string& body, const std::string& digestOf) {
        // The information lists the version, the package address and the digest of `digestOf`,
        // then is signed; a `digestOf` other than `body` gives a package whose digest does not
        // match.
        server_.Set("/updates/",
                    {200,
                     signer_.Signed("version=" + version + "\nurl=/files/purgix_" + version +
                                    ".deb\nsha256=" + Sha256Hex(digestOf) + "\n"),
                     ""});
        server_.Set("/files/purgix_" + version + ".deb", {200, body, ""});
    }

    // Empty when the install command never ran, since the stream then fails to open and the
    // iterator range is empty.
    std::string Installed() const {
        std::ifstream in(dir_.File("installed"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The signer is the first member, so its key is trusted before SetUp writes anything; the box
    // handler, declared last, is removed first while boxes_ and answer_ still exist.
    TestSigner signer_;
    test::TempDir dir_;
    test::HttpServer server_;
    QTimer closer_;
    std::vector<std::string> notices_;
    std::vector<TMessageBoxRequest> boxes_;
    platform::TNoticeAnswer answer_ = platform::TNoticeAnswer::Yes;
    ScopedMessageBoxHandler handler_{[this](const TMessageBoxRequest& r) {
        boxes_.push_back(r);
        return answer_;
    }};
};

TEST_F(UpdateCheck, AServerThatCannotBeReachedGivesNothing) {
    SetMachineValue("UpdateServer", "http://127.0.0.1:1");
    bool restart = true;
    EXPECT_EQ(RunUpdateCheck(restart), 0);
    EXPECT_FALSE(restart);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(notices_.empty());
    EXPECT_TRUE(server_.Requests().empty());
}

// The addresses carry the product, the installation's identifier and the "AID" suffix; with no
// newer version there is no question, and a 404 notice page shows nothing.
TEST_F(UpdateCheck, NoNewerVersionAsksNothing) {
    SetMachineValue("AID", "partner7");
    // The program's own version is not newer, so the result is 1, with no box and no download.
    Offer(ProgramVersion().toStdString(), "same", "same");
    bool restart = true;
    EXPECT_EQ(RunUpdateCheck(restart), 1);
    EXPECT_FALSE(restart);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(notices_.empty());
    platform::TRegistry user(platform::HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKeyReadOnly(std::string(ProductRegistryKey)));
    const std::string id = user.ReadString("AppID");
    // A GUID in braces is 32 hex digits, 4 dashes and 2 braces, 38 characters; the update check
    // stored it in the user registry.
    EXPECT_EQ(id.size(), 38u);
    std::vector<std::string> requests;
    // Requests are percent-decoded before comparing, so the braces of the identifier match the
    // expected address as written.
    for (const std::string& r : server_.Requests())
        requests.push_back(QUrl::fromPercentEncoding(QByteArray::fromStdString(r)).toStdString());
    EXPECT_NE(std::find(requests.begin(), requests.end(),
                        "/updates/?productid=KL_PURGIX&installguid=" + id +
                            "&versionid=110&AID=partner7"),
              requests.end())
        << requests.size() << " " << (requests.empty() ? "" : requests.front());
    EXPECT_EQ(server_.Count("/ad/ad.php"), 1);
    EXPECT_EQ(server_.Count("/files/purgix_" + ProgramVersion().toStdString() + ".deb"), 0);
}

TEST_F(UpdateCheck, ANewerVersionIsOfferedDownloadedCheckedAndInstalledOnce) {
    struct Case {
        const char* name;
        platform::TNoticeAnswer answer;
        bool rightDigest;
        bool installed;
    };
    const Case cases[] = {
        {"yes, the package as named", platform::TNoticeAnswer::Yes, true, true},
        {"no", platform::TNoticeAnswer::No, true, false},
        {"yes, but the package is not the one named", platform::TNoticeAnswer::Yes, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The install command appends, so each case starts with no file and compares against its
        // own package alone.
        std::filesystem::remove(dir_.File("installed"));
        boxes_.clear();
        answer_ = c.answer;
        const std::string package(300000, 'P');
        // With rightDigest false the sha256 line names "another package", so the downloaded bytes
        // fail the digest check and nothing is installed although the answer is Yes.
        Offer("999.0.0", package, c.rightDigest ? package : "another package");
        bool restart = false;
        // The result is 2 whenever a newer version is offered, whether it is declined, refused or
        // installed; only restart tells that an installation happened.
        EXPECT_EQ(RunUpdateCheck(restart), 2);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text.toStdString(),
                  "A new version of Kestrelon Purgix is available. We recommend installing this "
                  "important update.\n\nWould you like to download this free update?");
        EXPECT_EQ(boxes_[0].buttons, platform::TNoticeButtons::YesNo);
        EXPECT_EQ(restart, c.installed);
        // Comparing with == inside EXPECT_TRUE keeps a 300000-byte mismatch out of the output; the
        // streamed size tells what arrived.
        EXPECT_TRUE(Installed() == (c.installed ? package : "")) << Installed().size();
    }
}

// Update information that is not signed with the trusted key offers nothing: no question, no
// download.
TEST_F(UpdateCheck, UnsignedOrForgedInformationOffersNothing) {
    const std::string package(1000, 'P');
    const std::string text =
        "version=999.0.0\nurl=/files/p.deb\nsha256=" + Sha256Hex(package) + "\n";
    server_.Set("/files/p.deb", {200, package, ""});
    std::string forged = signer_.Signed(text);
    // The replacement spans 7 characters, the length of "999.0.0", so only the version changes,
    // and the signature, made over the old text, no longer fits.
    forged.replace(forged.find("999.0.0"), 7, "998.0.0");
    // The three texts: no signature line, a signature over another text, and a one-byte signature;
    // each must give result 1 and fetch no package.
    for (const std::string& info : {text, forged, text + "signature=00\n"}) {
        server_.Set("/updates/", {200, info, ""});
        bool restart = false;
        EXPECT_EQ(RunUpdateCheck(restart), 1);
        EXPECT_FALSE(restart);
    }
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(server_.Count("/files/p.deb"), 0);
}

// Root takes the server and the installer command only from a registry that only root can
// change: a folder others may write is ignored for them.
TEST_F(UpdateCheck, RootIgnoresServerAndCommandFromAFolderOthersMayWrite) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::string file = platform::RegistryFilePath(platform::HKEY_LOCAL_MACHINE);
    // The folder holding the machine registry file; for root, the check takes that registry only
    // while others cannot write this folder.
    const std::string folder = file.substr(0, file.rfind('/'));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(UpdateServer().toStdString(), server_.Base());
    // Opening the folder to everyone makes UpdateServer stop returning the registered server.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_NE(UpdateServer().toStdString(), server_.Base());
    EXPECT_FALSE(MachineRegistryTrusted());
    ::chmod(folder.c_str(), st.st_mode & 07777);
    EXPECT_TRUE(MachineRegistryTrusted());
}

TEST_F(UpdateCheck, ANoticeIsShownOnceAndAgainWhenItChanges) {
    // Version 0.0.1 is older than the program, so no question comes and only the notice page
    // matters.
    Offer("0.0.1", "old", "old");
    const auto check = [this] {
        bool restart = false;
        RunUpdateCheck(restart);
    };
    server_.Set("/ad/ad.php",
                {200, "<html><head><title>News</title></head><body>First</body></html>", ""});
    check();
    // The same page fetched twice is shown once.
    check();
    ASSERT_EQ(notices_, (std::vector<std::string>{"News|First"}));
    server_.Set("/ad/ad.php", {200, "<html><body>Second</body></html>", ""});
    check();
    // A page without a title gets the caption "Info".
    EXPECT_EQ(notices_.back(), "Info|Second");
    // Picture bodies, one in lower case after spaces, and an empty body show no notice, so the
    // count below stays at two.
    for (const char* image : {"GIF89a\x01\x02", "  gif87a", ""}) {
        server_.Set("/ad/ad.php", {200, image, ""});
        check();
    }
    server_.Set("/ad/ad.php", {404, "<html><body>Missing</body></html>", ""});
    check();
    EXPECT_EQ(notices_.size(), 2u);
}

TEST(Versions, NewerComparesNumberByNumber) {
    // Parts compare as numbers, so 10 beats 9 and "1" beats "0.9.9"; a trailing ".0" does not make
    // "0.1.0" newer than "0.1", and a part that is no number makes the version not newer.
    EXPECT_TRUE(IsNewerVersion("1.10", "1.9"));
    EXPECT_TRUE(IsNewerVersion("0.1.1", "0.1.0"));
    EXPECT_TRUE(IsNewerVersion("1", "0.9.9"));
    EXPECT_FALSE(IsNewerVersion("0.1.0", "0.1"));
    EXPECT_FALSE(IsNewerVersion("0.0.9", "0.1.0"));
    EXPECT_FALSE(IsNewerVersion("1.x", "0.1"));
}

// F1 while the help server answers "ONLINE" opens the help page with the window's name; with
// the server gone, the local help file at the window's help context.
TEST_F(UpdateCheck, HelpOpensTheOnlinePageWhileTheServerAnswersElseTheLocalFile) {
    std::vector<QString> opened;
    // The opener catches the URLs the program would open, so they can be checked without a
    // browser.
    const ScopedUrlOpener opener([&](const QString& url) { opened.push_back(url); });
    ui::TfmMain window;
    window.show();
    // The help file lies in the temporary folder; it is never created, as the offline case only
    // builds its URL.
    SetApplicationHelpFile(dir_.File("help_EN.html").c_str());
    QTest::keyClick(&window, Qt::Key_F1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(
        opened[0].startsWith(QString::fromStdString(server_.Base()) + "/help.php?moduleexe="));
    EXPECT_TRUE(opened[0].contains("&form=fmMain&productcode=KL_PURGIX&lang=EN"))
        << opened[0].toStdString();
    // The method editor asks for its own page.
    TWipeAlgorithms algos;
    ui::TfrmPatternEditorForm editor(algos);
    editor.show();
    QTest::keyClick(&editor, Qt::Key_F1);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[1].contains("&form=frmPatternEditorForm&")) << opened[1].toStdString();
    // Dropping the editor's URL lets the offline case check index 1 again.
    opened.pop_back();
    // With the server unreachable, F1 falls back to the local file, addressed by the window's help
    // context after "#".
    SetMachineValue("UpdateServer", "http://127.0.0.1:1");
    QTest::keyClick(&window, Qt::Key_F1);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(dir_.File("help_EN.html").c_str()).toString() + "#" +
                             QString::number(window.HelpContext()));
    // Clearing the help file keeps it out of later tests.
    SetApplicationHelpFile({});
}

TEST_F(UpdateCheck, TheOnlineAnswerIsKeptForTwentyFiveSecondsUnlessForced) {
    const QString address = QString::fromStdString(server_.Base()) + "/onlinecheck.html";
    // A forced call asks the server; the unforced call then keeps the earlier answer, though the
    // server now says OFFLINE.
    EXPECT_TRUE(IsHelpServerOnline(address, true));
    server_.Set("/onlinecheck.html", {200, "OFFLINE", ""});
    EXPECT_TRUE(IsHelpServerOnline(address, false));
    EXPECT_EQ(server_.Count("/onlinecheck.html"), 1);
    EXPECT_FALSE(IsHelpServerOnline(address, true));
    // One request from the first call, none from the kept answer, then three for the forced call
    // that gets OFFLINE: 1 + 3 = 4.
    EXPECT_EQ(server_.Count("/onlinecheck.html"), 4); // three attempts
}

// The first start shows its splash while the update check runs and keeps it for the minimum
// time, though the check returns at once; the language's own picture wins.
TEST_F(UpdateCheck, TheSplashStaysItsTimeAndPrefersTheLanguagesPicture) {
    // Pictures of a name of this test's own, in the program's graphics folder and its "DE"
    // subfolder; removed again (with the folders this test made).
    const std::string graphics = GraphicsFolder();
    // A fresh GUID in the file name keeps this test's pictures apart from any the program ships.
    const std::string image = "splash-" + platform::CreateGuidString() + ".png";
    // Remembered so that cleanup removes only the folders this test created.
    const bool madeGraphics = !std::filesystem::exists(graphics);
    const bool madeDe = !std::filesystem::exists(graphics + "DE");
    std::filesystem::create_directories(graphics + "DE");
    QPixmap own(240, 130);
    own.fill(Qt::red);
    ASSERT_TRUE(own.save(QString::fromStdString(graphics + "DE/" + image)));
    QPixmap common(200, 100);
    common.fill(Qt::blue);
    ASSERT_TRUE(common.save(QString::fromStdString(graphics + image)));
    // "DE" finds its picture in the DE subfolder; "EN" has none there and takes the common
    // picture, and each splash takes the size of its picture.
    for (const char* language : {"DE", "EN"}) {
        ShowSplash(language, QString::fromStdString(image));
        ASSERT_NE(CurrentSplash(), nullptr);
        const bool german = std::string(language) == "DE";
        EXPECT_EQ(CurrentSplash()->FPicture.toStdString(),
                  graphics + (german ? "DE/" : "") + image);
        const QSize size = CurrentSplash()->size();
        EXPECT_EQ(size, german ? QSize(240, 130) : QSize(200, 100))
            << size.width() << "x" << size.height();
        CloseSplash(0);
        EXPECT_EQ(CurrentSplash(), nullptr);
    }
    std::filesystem::remove(graphics + "DE/" + image);
    std::filesystem::remove(graphics + image);
    if (madeDe)
        std::filesystem::remove(graphics + "DE");
    if (madeGraphics)
        std::filesystem::remove(graphics);

    // The first option is the splash's minimum time, 400 ms, which the elapsed time must reach
    // though the check returns at once.
    SetStartupOptions({400, true});
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(StartupCheck(false, "TfmMain", platform::CreateGuidString(), 6));
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_EQ(server_.Count("/updates/"), 1); // the check ran while the splash showed
    EXPECT_EQ(CurrentSplash(), nullptr);
    ReleaseInstance();
    // Options go back to zero so later starts have no splash delay.
    SetStartupOptions({0, false});
}

} // namespace
} // namespace purgix::app
