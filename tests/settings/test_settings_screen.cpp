// The settings page against the development server: what the account panel shows, the passphrase dialog's
// checks, a passphrase change that a second device then relies on, and a sign-out that leaves nothing behind.

#include "quorvel/client/controllers/app_update_controller.h"
#include "quorvel/ui/components/dialog_result.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/components/settings_door_tile.h"
#include "quorvel/ui/main/quorvel_app.h"
#include "quorvel/ui/screens/settings_screen.h"
#include "quorvel/ui/screens/sign_in_screen.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/test_device.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace quorvel;
using quorvel::test::runTask;
using quorvel::test::waitUntil;

namespace {

const QString kAda = QStringLiteral("ada@quorvel.test");
// At 28 characters it clears the 12-character minimum, and it is plain ASCII so QTest::keyClicks
// can type it.
const QString kNewPassphrase = QStringLiteral("a much longer new passphrase");

/// The open dialog of `type` over the page, once it shows.
template <typename Dialog>
Dialog *openDialog(QWidget *over)
{
    // Stays null when the wait ends with no visible dialog of this type, so a null result means
    // the dialog never showed.
    Dialog *found = nullptr;
    waitUntil([&] {
        for (Dialog *dialog : over->findChildren<Dialog *>()) {
            // A dialog that was closed earlier may still be a child of the page. Tests here open
            // the same type twice, so visibility is what tells the new one from the old.
            if (dialog->isVisible()) {
                found = dialog;
            }
        }
        return found != nullptr;
    });
    return found;
}

// Finds the button by its exact text at any depth, since findChildren is recursive and a dialog's
// buttons usually sit inside a button box. Asking for QAbstractButton covers every button class.
// QFAIL marks the running test as failed but returns only from this helper.
void clickButton(QWidget *dialog, const QString &text)
{
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (button->text() == text) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button %1").arg(text)));
}

} // namespace

// Qt Test calls init() and cleanup() around every data row, not just every function, so each row
// gets its own server and folder and no account carries over.
class SettingsScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::DevServerFixture> _server;
    // Holds the device's files, the secure store's fallback file among them. Devices made by
    // device() within one test share it.
    std::unique_ptr<QTemporaryDir> _folder;

    // Without an argument the device gets an empty keyring of its own. A test that must look into
    // the keyring later passes a state it keeps hold of.
    std::unique_ptr<test::Device> device(std::shared_ptr<test::MemoryStoreState> keyring = {})
    {
        return std::make_unique<test::Device>(_server->apiBaseUrl(), _folder->path(),
                                              keyring ? keyring : std::make_shared<test::MemoryStoreState>());
    }

    // The page works on the same session and database that the test holds, so the effects of
    // clicks can be read back through the device.
    SettingsScreen *settingsOn(test::Device &on, PageStack &pages)
    {
        auto *settings = new SettingsScreen(on.session, on.mailbox, on.database, on.services.updates, pages, {});
        pages.showPage(settings);
        return settings;
    }

private slots:
    void initTestCase() { test::isolateHome(); }
    void init()
    {
        _server = std::make_unique<test::DevServerFixture>();
        _folder = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        // Devices are locals of the test functions, so they are already destroyed when their
        // folder and server go.
        _folder.reset();
        _server.reset();
    }

    // The first row's quota is 1073741824 bytes, 1024 * 1024 * 1024, which reads as 1.0 GB. In the
    // second row the quota of 0 removes the storage chip although the account still has 512 MB in
    // use, and an ordinary account gets no role chip. The two-factor chip shows in both states.
    void accountPanel_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("totp");
        QTest::addColumn<qint64>("quota");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("chips");
        QTest::newRow("administrator with two-factor on")
            << true << true << 1073741824ll << "Ada" << QStringList{"512 MB of 1.0 GB", "Two-factor on", "Administrator"};
        QTest::newRow("plain account, two-factor off, no quota")
            << false << false << 0ll << "" << QStringList{"Two-factor off"};
    }
    void accountPanel()
    {
        QFETCH(bool, admin);
        QFETCH(bool, totp);
        QFETCH(qint64, quota);
        QFETCH(QString, name);
        QFETCH(QStringList, chips);
        const auto created = _server->addAccount(kAda);
        auto one = device();
        // Adopting a session skips the sign-in dialogue with the server, so the panel is fed the
        // row's own name, quota and flags. The used bytes are the same in both rows: 512 << 20 is
        // 536870912, shown as 512 MB.
        runTask(one->session.adoptSession(Account{.id = created.id, .primaryAddress = kAda, .displayName = name,
                                                  .isAdmin = admin, .quotaBytes = quota, .usedBytes = 512ll << 20,
                                                  .totpEnrolled = totp},
                                          created.seed, _server->sessionToken(created)));
        PageStack pages;
        SettingsScreen *settings = settingsOn(*one, pages);
        // An account without a display name is headed "Signed in" instead of an empty line.
        QCOMPARE(settings->accountName(), name.isEmpty() ? QStringLiteral("Signed in") : name);
        QCOMPARE(settings->accountAddress(), kAda);
        QCOMPARE(settings->chips(), chips);
        QCOMPARE(settings->updateTile()->title(), QStringLiteral("Check for updates"));
        QVERIFY(settings->tile(QStringLiteral("Sign out")));
    }

    // The rows sit on both sides of the length limit: "elevenchars" is 11 and matches its repeat,
    // so only length can fail it, while "twelve chars" is 12 with the space. The mismatch row
    // differs in its last letter alone. An empty problem means the pair is accepted.
    void passphraseChecks_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("repeated");
        QTest::addColumn<QString>("problem");
        QTest::newRow("11 characters, repeated") << "elevenchars" << "elevenchars"
                                                 << "Use at least 12 characters. This passphrase is the only thing "
                                                    "standing between a stolen backup and your mail.";
        QTest::newRow("12 characters that do not match") << "twelve chars" << "twelve charz"
                                                         << "The two new passphrases do not match.";
        QTest::newRow("12 characters, repeated") << "twelve chars" << "twelve chars" << "";
        // Counted in UTF-16 code units: six emoji are twelve.
        QTest::newRow("six emoji") << QString::fromUtf8("😀😀😀😀😀😀") << QString::fromUtf8("😀😀😀😀😀😀") << "";
    }
    void passphraseChecks()
    {
        QFETCH(QString, next);
        QFETCH(QString, repeated);
        QFETCH(QString, problem);
        // Each row goes through the bare check first and then through the dialog, so the two
        // cannot drift apart. No problem comes back as nullopt, turned into an empty string here
        // to match the table.
        QCOMPARE(passphraseChangeProblem(next, repeated).value_or(QString()), problem);

        PassphraseDialog dialog;
        dialog.show();
        // Eight characters are enough here: the 12-character minimum applies to the new
        // passphrase, not to the current one.
        QTest::keyClicks(dialog.currentField(), QStringLiteral("whatever"));
        dialog.nextField()->setText(next); // typed text beyond ASCII cannot be simulated key by key
        dialog.repeatField()->setText(repeated);
        QTest::keyClick(dialog.repeatField(), Qt::Key_Return); // the last field's Enter submits
        QCOMPARE(dialog.errorText(), problem);
        // Accepted exactly when there is no problem. A dialog that refuses the input keeps its
        // initial result, which is not Accepted.
        QCOMPARE(dialog.result() == QDialog::Accepted, problem.isEmpty());
        QCOMPARE(dialog.currentField()->echoMode(), QLineEdit::Password);
    }

    // One long scenario, because every stage needs the state left by the one before: the failed
    // change, the real change, the sign-out and the new sign-in all concern the same account and
    // device.
    void passphraseChangeAndSignOut()
    {
        const auto created = _server->addAccount(kAda);
        auto keyring = std::make_shared<test::MemoryStoreState>();
        auto one = device(keyring);
        // Declared after the device, so it is destroyed first, while the objects it was given
        // through the scope still exist.
        QuorvelApp app(one->scope, [] {});
        app.resize(1000, 800);
        app.show();
        runTask(one->session.restore()); // as after the first frame: the device's store opens, nobody is signed in
        runTask(one->session.signIn(kAda, test::DevServerFixture::kPassphrase), std::chrono::seconds(60));
        QCOMPARE(app.currentRoot(), QuorvelApp::Root::mailbox);
        // The page goes on the app's own stack, whose notice and depth are checked further down.
        SettingsScreen *settings = settingsOn(*one, app.pages());

        // A wrong current passphrase: the service's words, and nothing changes.
        const QString saltBefore = *one->stored(kPassphraseSaltKey);
        QTest::mouseClick(settings->tile(QStringLiteral("Change passphrase")), Qt::LeftButton);
        auto *dialog = openDialog<PassphraseDialog>(settings);
        QVERIFY(dialog);
        QTest::keyClicks(dialog->currentField(), QStringLiteral("not my passphrase at all"));
        QTest::keyClicks(dialog->nextField(), kNewPassphrase);
        QTest::keyClicks(dialog->repeatField(), kNewPassphrase);
        QTest::keyClick(dialog->repeatField(), Qt::Key_Return);
        // Any notice ends this wait, because the exact words of the refusal are not pinned down.
        // The next check rules out the success message.
        QVERIFY(waitUntil([&] { return !app.pages().notice().isEmpty(); }, std::chrono::seconds(60)));
        QVERIFY(app.pages().notice() != QStringLiteral("Passphrase changed. Other devices keep working; they will need "
                                                       "the new one the next time they sign in."));
        // The salt was read before the dialog opened. Finding the same one now shows that the
        // refused attempt replaced nothing on the device.
        QCOMPARE(*one->stored(kPassphraseSaltKey), saltBefore);

        // The right one: a second device signs in with the new passphrase only.
        QTest::mouseClick(settings->tile(QStringLiteral("Change passphrase")), Qt::LeftButton);
        dialog = openDialog<PassphraseDialog>(settings);
        QTest::keyClicks(dialog->currentField(), test::DevServerFixture::kPassphrase);
        QTest::keyClicks(dialog->nextField(), kNewPassphrase);
        QTest::keyClicks(dialog->repeatField(), kNewPassphrase);
        QTest::keyClick(dialog->repeatField(), Qt::Key_Return);
        // The notice from the failed attempt may still be showing, so this waits for the full
        // success text and not just for any notice.
        QVERIFY(waitUntil([&] {
            return app.pages().notice() == QStringLiteral("Passphrase changed. Other devices keep working; they will "
                                                          "need the new one the next time they sign in.");
        }, std::chrono::seconds(60)));
        QTemporaryDir otherFolder;
        // A separate folder and keyring leave this device nothing to start from except the address
        // and the passphrase.
        test::Device other(_server->apiBaseUrl(), otherFolder.path(), std::make_shared<test::MemoryStoreState>());
        runTask(other.session.signIn(kAda, test::DevServerFixture::kPassphrase), std::chrono::seconds(60));
        // A refused sign-in does not throw out of runTask. The session's status is where the
        // outcome shows.
        QCOMPARE(other.session.state().status, SessionStatus::signedOut);
        runTask(other.session.signIn(kAda, kNewPassphrase), std::chrono::seconds(60));
        QCOMPARE(other.session.state().status, SessionStatus::signedIn);
        // The new passphrase leads to the seed the account was created with, so a passphrase
        // change must leave the seed itself alone.
        QCOMPARE(other.vault.seed(), created.seed);
        runTask(one->session.refreshAccount()); // the first device keeps working
        QCOMPARE(one->session.state().status, SessionStatus::signedIn);

        // Sign-out: asked first; afterwards the database and its key are gone, the token is refused, and the
        // sign-in screen is the only page.
        const QString token = *one->stored(kSessionTokenKey);
        // The token was copied just above because signing out removes the stored one, and the copy
        // is needed later to ask the server about it.
        QTest::mouseClick(settings->tile(QStringLiteral("Sign out")), Qt::LeftButton);
        auto *confirm = openDialog<QMessageBox>(settings);
        QVERIFY(confirm);
        QCOMPARE(confirm->text(), QStringLiteral("Sign out of this device?"));
        // Declining must change nothing: the app stays on the mailbox and the same tile can ask
        // again.
        clickButton(confirm, QStringLiteral("Stay"));
        QCOMPARE(app.currentRoot(), QuorvelApp::Root::mailbox);
        QTest::mouseClick(settings->tile(QStringLiteral("Sign out")), Qt::LeftButton);
        confirm = openDialog<QMessageBox>(settings);
        clickButton(confirm, QStringLiteral("Sign out"));
        QVERIFY(waitUntil([&] { return app.currentRoot() == QuorvelApp::Root::signIn; }, std::chrono::seconds(30)));
        // The stack is empty, so the settings page is no longer on it and the `settings` pointer
        // is not used from here on.
        QCOMPARE(app.pages().depth(), 0);
        // The database is emptied and the key its columns were sealed with is destroyed: the secure store, its
        // fallback file included, holds nothing of the account, the seed and the local key least of all.
        QVERIFY(runTask(one->database.entriesIn(MailFolder::inbox)).isEmpty());
        QVERIFY(keyring->entries.isEmpty());
        QFile fallback(QDir(_folder->path()).filePath(QString::fromLatin1(kFallbackFileName)));
        // A missing file passes and so does one without any "quorvel_" key. The file is read only
        // if it opened.
        QVERIFY(!fallback.open(QIODevice::ReadOnly) || !fallback.readAll().contains("quorvel_"));
        QVERIFY(!one->stored(kSessionTokenKey));
        // A fresh client with the copied token asks the server directly, which shows that the
        // token was ended there and not merely forgotten by the device.
        ApiClient stale(_server->apiBaseUrl(), QStringLiteral("1.1.2"));
        stale.setToken(token);
        // Becomes true only on a 401. A successful answer or another status code leaves it false
        // and fails the test.
        bool refused = false;
        try {
            runTask(stale.get(QStringLiteral("/auth/me")));
        } catch (const ApiException &error) {
            refused = error.statusCode() == 401;
        }
        QVERIFY(refused);

        // Signing in again rebuilds the mailbox.
        runTask(one->session.signIn(kAda, kNewPassphrase), std::chrono::seconds(60));
        // The same app and session objects go round again, so sign-out must leave them usable and
        // not only emptied.
        QCOMPARE(app.currentRoot(), QuorvelApp::Root::mailbox);
    }
};

// Widgets need the QApplication this macro creates. The .moc include below is required because the
// Q_OBJECT class lives in a .cpp file.
QTEST_MAIN(SettingsScreenTest)
#include "test_settings_screen.moc"
