// The three pairing pages as a user meets them: clicked, typed into and read, with pictures given where the file
// dialog would give them, against real crypto and the in-process development server.

#include "quorvel/client/platform/local_authentication.h"
#include "quorvel/client/services/key_transfer.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/screens/approve_sign_in_screen.h"
#include "quorvel/ui/screens/receive_key_screen.h"
#include "quorvel/ui/screens/share_key_screen.h"
#include "quorvel_crypto/src/identity.h"
#include "quorvel_crypto/src/visual_code.h"
#include "tests/pairing/pairing_support.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/test_device.h"
#include "vorn_ui/src/settings_choice_picker.h"
#include "vorn_ui/src/theme.h"

#include <QClipboard>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Drives the share, receive and approve pages through their own buttons and fields and then checks
// both what they show and what became of the vault or the sign-in channel. `queued` replaces the
// capture, so each press of a pick or scan button consumes the next picture in the list. Work on
// the pages finishes after the click returns, so a test clicks, waits for a visible change and
// only then compares. The share and receive tests use a `KeyTransfer` with no server; the approve
// tests open a channel on the development server and read its state back at the end.
const QString kNoCode = QStringLiteral("No code found. Fill the circle in the frame and hold steady.");

/// Hands out the pictures a test queued, as the file dialog would; nothing once they run out (a cancel).
CodeCapture queued(QList<QByteArray> &pictures, QStringList &titles)
{
    // Both lists are captured by reference, so they must live as long as the page may ask for a
    // picture. The title is noted before the list is checked, so a cancelled pick leaves its title
    // too.
    return [&pictures, &titles](QString title) -> QCoro::Task<std::optional<QByteArray>> {
        titles.append(title);
        if (pictures.isEmpty()) {
            co_return std::nullopt;
        }
        co_return pictures.takeFirst();
    };
}

/// A platform check that is there and always refused.
class RefusingAuthentication final : public LocalAuthentication {
public:
    bool isAvailable() const override { return true; }
    QCoro::Task<bool> authenticate(QString reason) override
    {
        // Noted before refusing, so a test can wait for the entry to know that the check was
        // reached.
        reasons.append(reason);
        co_return false;
    }
    QStringList reasons;
};

/// Shows `page` offscreen at a size where every control is laid out, so that clicks land on real geometry.
void showPage(QWidget &page)
{
    page.resize(900, 1600);
    page.show();
    QCoreApplication::processEvents();
}

/// The laid-out tile of `code` on the confirm view.
vorn::ui::SettingsChoiceTile *tileFor(ApproveSignInScreen &screen, const QString &code)
{
    vorn::ui::SettingsChoiceTile *found = nullptr;
    // Tiles may exist before the layout has given them a width, and a click needs real geometry.
    // If the wait runs out the result is null.
    waitUntil([&] {
        for (auto *tile : screen.choicePicker()->tiles()) {
            if (tile->choice().label == code && tile->width() > 0) {
                found = tile;
            }
        }
        return found != nullptr;
    });
    return found;
}

} // namespace

class PairingScreensTest : public QObject {
    Q_OBJECT

    QTemporaryDir _folders;

    Device device(const QString &name)
    {
        // Built in place in the caller's variable, so nothing is moved or copied. Each call makes
        // a new, empty store; the folder is set by `name`.
        return Device(QUrl(QStringLiteral("http://127.0.0.1:9/api")), _folders.filePath(name),
                      std::make_shared<MemoryStoreState>());
    }

private slots:
    void initTestCase() { isolateHome(); }

    void shareScreenShowsCodePinAndCountdown()
    {
        Device a(QUrl(QStringLiteral("http://127.0.0.1:9/api")), _folders.filePath(QStringLiteral("share")),
                 std::make_shared<MemoryStoreState>());
        runTask(a.vault.unlock(crypto::randomSecret(32), false));
        KeyTransfer transfer(a.vault);
        ShareKeyScreen screen(transfer);
        showPage(screen);
        QCOMPARE(screen.title(), QStringLiteral("Add another device"));
        // Until the first offer arrives the page shows a loader and placeholder dots, and there is
        // nothing to save yet.
        QVERIFY(screen.showsLoader());
        QCOMPARE(screen.shownPin(), QStringLiteral("· · · · · ·"));
        QCOMPARE(screen.countdown(), QStringLiteral("Getting a new code"));
        QVERIFY(!screen.savePictureButton()->isEnabled());

        QVERIFY(waitUntil([&] { return screen.showsCode(); }));
        // A copy, so the checks below keep comparing with this offer even if the page moves on to
        // another.
        const KeyTransferOffer offer = *screen.offer();
        QCOMPARE(screen.shownPin().remove(QLatin1Char(' ')), offer.pin);
        // Six digits with five spaces between them.
        QCOMPARE(screen.shownPin().size(), 11);
        // A little less than sixty seconds is left by now, and the page shows whole seconds
        // rounded down: 59.8 reads as 59.
        QCOMPARE(screen.countdown(), QStringLiteral("New code in 59s"));

        // The saved picture is the code on show, readable by its owner alone, and carries the key.
        const QString saved = _folders.filePath(QStringLiteral("code.png"));
        QVERIFY(screen.savePicture(saved));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), offer.picture);
        // Takes away the read and write bits of the owner and of the current user; what is left
        // must be empty, so a bit for the group or for others would fail the check.
        QCOMPARE(QFileInfo(saved).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions());
        const auto payload = runTask(decodeVisualCode(offer.picture));
        QVERIFY(payload && crypto::peekCodeType(*payload) == crypto::CodeType::keyTransfer);
    }

    void shareScreenReplacesALapsedCode()
    {
        Device a = device(QStringLiteral("lapse"));
        runTask(a.vault.unlock(crypto::randomSecret(32), false));
        // A life of a second and a half lets the code lapse while the test waits.
        KeyTransfer transfer(a.vault, std::chrono::milliseconds(1500));
        ShareKeyScreen screen(transfer);
        QVERIFY(waitUntil([&] { return screen.showsCode(); }));
        const QByteArray first = screen.offer()->picture;
        // The lapsed code and its PIN leave the screen before the new pair arrives.
        bool sawGap = false;
        QVERIFY(waitUntil([&] {
            // The polling itself looks for the gap: each round notes whether the offer was gone
            // and the dots were back, and the wait ends when a different picture is up.
            sawGap = sawGap || (!screen.offer() && screen.shownPin() == QStringLiteral("· · · · · ·"));
            return screen.offer() && screen.offer()->picture != first;
        }));
        QVERIFY(sawGap);
        QVERIFY(screen.showsCode());
    }

    void shareScreenFromALockedVault()
    {
        Device a = device(QStringLiteral("locked"));
        KeyTransfer transfer(a.vault);
        ShareKeyScreen screen(transfer);
        // The page asks for its offer without being shown, so no `showPage` is needed here;
        // nothing is clicked.
        QVERIFY(waitUntil([&] { return !screen.shownError().isEmpty(); }));
        QCOMPARE(screen.shownError(), QStringLiteral("The vault is locked."));
        QCOMPARE(screen.shownPin(), QStringLiteral("· · · · · ·"));
        QVERIFY(!screen.showsCode());
    }

    void receiveScreenFromPictureToUnlockedVault()
    {
        const crypto::SecretBytes seed = crypto::randomSecret(32);
        const QString pin = QStringLiteral("402917");
        const QByteArray code = blocking::renderVisualCode(crypto::blocking::encodeKeyTransfer(seed, pin));
        Device b = device(QStringLiteral("receive"));
        KeyTransfer transfer(b.vault);
        ReceiveKeyScreen screen(transfer, b.vault);
        showPage(screen);
        QSignalSpy left(&screen, &Page::finished);
        // Taken in this order: a picture without a code, a code of the wrong kind, then the right
        // one. The fourth pick finds the list empty and counts as a cancel.
        QList<QByteArray> pictures{blankPicture(),
                                   blocking::renderVisualCode(signInPayload(QByteArray(16, 's'), 2'000'000'000)), code};
        QStringList titles;
        screen.setCapture(queued(pictures, titles));

        QCOMPARE(screen.title(), QStringLiteral("Copy my key"));
        QCOMPARE(screen.pickButton()->text(), QStringLiteral("Point camera at the code"));
        QVERIFY(!screen.useButton()->isEnabled());

        // The field takes digits only, six at most.
        QTest::keyClicks(screen.pinEdit(), QStringLiteral("4a0-2 9"));
        QCOMPARE(screen.pinEdit()->text(), QStringLiteral("4029"));

        QTest::mouseClick(screen.pickButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return screen.hasPicture(); }));
        QCOMPARE(titles, QStringList{QStringLiteral("Read the key code")});
        QCOMPARE(screen.pickButton()->text(), QStringLiteral("Code captured — scan again"));
        QVERIFY(screen.useButton()->isEnabled());

        // A picture is enough to enable the button; the length of the PIN is checked on the press,
        // and the error is there at once, with no wait.
        QTest::mouseClick(screen.useButton(), Qt::LeftButton);
        QCOMPARE(screen.shownError(), QStringLiteral("The PIN is six digits."));

        QTest::keyClicks(screen.pinEdit(), QStringLiteral("17"));
        QTest::mouseClick(screen.useButton(), Qt::LeftButton);
        // While the attempt runs the button stays disabled: a second press does nothing.
        QVERIFY(screen.isBusy());
        QVERIFY(!screen.useButton()->isEnabled());
        QVERIFY(waitUntil([&] { return !screen.isBusy(); }));
        QCOMPARE(screen.shownError(), kNoCode);
        QVERIFY(!screen.shownHint().isEmpty());

        QTest::mouseClick(screen.pickButton(), Qt::LeftButton);
        // A picture is already held from the first pick, so `hasPicture` could not show that the
        // second has arrived. The old error going away does. The PIN stays in the field through
        // the failed attempts and is not typed again.
        QVERIFY(waitUntil([&] { return screen.shownError().isEmpty(); }));
        QTest::mouseClick(screen.useButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !screen.isBusy(); }));
        QCOMPARE(screen.shownError(), QStringLiteral("That is a sign-in code, not a key transfer code."));
        QVERIFY(screen.shownHint().isEmpty());

        QTest::mouseClick(screen.pickButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return screen.shownError().isEmpty(); }));
        // A cancelled pick keeps the picture.
        QTest::mouseClick(screen.pickButton(), Qt::LeftButton);
        QVERIFY(screen.hasPicture());
        QTest::mouseClick(screen.useButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return screen.isDone(); }));
        QVERIFY(b.vault.seed() == seed);
        // The PIN does not stay on the page once the key has been received.
        QVERIFY(screen.pinEdit()->text().isEmpty());

        // The button has no width until the finished view is laid out, and a click before that
        // would miss it.
        QVERIFY(waitUntil([&] { return screen.backToSignInButton()->width() > 0; }));
        QTest::mouseClick(screen.backToSignInButton(), Qt::LeftButton);
        QCOMPARE(left.size(), 1);
        // Leaving after success reports `true`.
        QCOMPARE(left.first().at(0), QVariant(true));
    }

    void pasteAndDropFeedTheSamePath()
    {
        const crypto::SecretBytes seed = crypto::randomSecret(32);
        const QByteArray code = blocking::renderVisualCode(crypto::blocking::encodeKeyTransfer(seed, QStringLiteral("555123")));
        Device b = device(QStringLiteral("paste"));
        KeyTransfer transfer(b.vault);
        ReceiveKeyScreen screen(transfer, b.vault);
        showPage(screen);

        // An empty clipboard says so; a copied screenshot becomes the picture.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(screen.pasteButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !screen.shownError().isEmpty(); }));
        QVERIFY(!screen.hasPicture());
        QGuiApplication::clipboard()->setImage(QImage::fromData(code, "PNG"));
        QTest::mouseClick(screen.pasteButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return screen.hasPicture(); }));
        QVERIFY(screen.shownError().isEmpty());

        // A dropped picture file replaces it; a dropped file that is no picture by name is not taken.
        const QString file = _folders.filePath(QStringLiteral("dropped.png"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(code);
        // Closed before the drop, so the whole picture is on disk when the page reads it.
        out.close();
        // notes.txt is not written by the test, so the answer rests on the file's name.
        QMimeData notes;
        notes.setUrls({QUrl::fromLocalFile(_folders.filePath(QStringLiteral("notes.txt")))});
        QVERIFY(!carriesPicture(&notes));
        QMimeData dropped;
        dropped.setUrls({QUrl::fromLocalFile(file)});
        QVERIFY(carriesPicture(&dropped));
        // Built by hand and sent straight to the page, as no real drag takes place. `dropped`
        // belongs to the test and must outlive the event.
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&screen, &drop);
        QVERIFY(waitUntil([&] { return screen.hasPicture(); }));

        QTest::keyClicks(screen.pinEdit(), QStringLiteral("555123"));
        QTest::mouseClick(screen.useButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return screen.isDone(); }));
        QVERIFY(b.vault.seed() == seed);
    }

    void approveScreenSignsInTheBrowser()
    {
        DevServerFixture server;
        // Filled in by hand because this account has to be an administrator for the request below.
        devserver::NewAccount admin;
        admin.address = QStringLiteral("root@quorvel.test");
        admin.passphrase = DevServerFixture::kPassphrase;
        admin.admin = true;
        const auto account = server.server().addAccount(admin);
        Device d(server.apiBaseUrl(), _folders.filePath(QStringLiteral("approve")), std::make_shared<MemoryStoreState>());
        d.client.setToken(server.server().store().accounts().issueToken(account.id, devserver::TokenKind::session, 0));
        runTask(d.vault.unlock(account.seed, false));
        SignInApproval approval(d.client, d.vault);

        // Plays the browser's part. The public key goes into the request; the test stops at the
        // server's record and does not open the sealed answer.
        const crypto::RawKeyPair browser = crypto::blocking::generateEphemeralKeyPair();
        devserver::NewSignInChannel request;
        request.browserPublicKey = browser.publicKey;
        // These fields come back on the confirm view: the origin without its scheme, the user
        // agent as it is, and the address and place joined by a dot.
        request.origin = QStringLiteral("https://mail.quorvel.test");
        request.userAgent = QStringLiteral("Firefox 128 on Linux");
        request.ip = QStringLiteral("192.0.2.7");
        request.approximateLocation = QStringLiteral("Lisbon, PT");
        request.adminRequested = true;
        const devserver::ScanChannel channel = server.server().openSignInChannel(request);
        // The channel id is hex text and goes into the code as raw bytes. The expiry changes from
        // milliseconds to whole seconds, the fraction cut off: 90 999 ms becomes 90 s.
        const QByteArray circle = blocking::renderVisualCode(
            signInPayload(QByteArray::fromHex(channel.id.toLatin1()), channel.expiresAtMs / 1000));

        ApproveSignInScreen screen(approval, QStringLiteral("https://mail.quorvel.test/"), LocalAuthentication::platform());
        showPage(screen);
        QList<QByteArray> pictures{blankPicture(), circle};
        QStringList titles;
        screen.setCapture(queued(pictures, titles));
        QCOMPARE(screen.title(), QStringLiteral("Approve a sign-in"));
        QVERIFY(screen.startText().startsWith(QStringLiteral("Open https://mail.quorvel.test/ on the computer")));

        QTest::mouseClick(screen.scanButton(), Qt::LeftButton);
        // Waits for both: an idle page alone says nothing about whether the picture was read.
        QVERIFY(waitUntil([&] { return !screen.isBusy() && !screen.shownError().isEmpty(); }));
        QCOMPARE(titles.first(), QStringLiteral("Approve a sign-in"));
        QCOMPARE(screen.shownError(), kNoCode);
        QVERIFY(!screen.shownHint().isEmpty());

        QTest::mouseClick(screen.scanButton(), Qt::LeftButton);
        // Busy as soon as the click returns, before any events are processed, so the button's
        // changed text can be checked without a wait.
        QVERIFY(screen.isBusy());
        QCOMPARE(screen.scanButton()->text(), QStringLiteral("Reading…"));
        QVERIFY(waitUntil([&] { return screen.view() == ApproveSignInScreen::View::confirm; }));
        QCOMPARE(screen.website(), QStringLiteral("mail.quorvel.test"));
        QCOMPARE(screen.browser(), QStringLiteral("Firefox 128 on Linux"));
        QCOMPARE(screen.whereFrom(), QStringLiteral("192.0.2.7 · Lisbon, PT"));
        QVERIFY(screen.showsAdministratorChip());
        QCOMPARE(screen.choicePicker()->tiles().size(), 4);
        // Approval stays closed until a tile has been chosen; the click on the right tile below
        // opens it.
        QVERIFY(!screen.approveButton()->isEnabled());

        QTest::mouseClick(tileFor(screen, channel.matchCode), Qt::LeftButton);
        QVERIFY(screen.approveButton()->isEnabled());
        QTest::mouseClick(screen.approveButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return screen.view() == ApproveSignInScreen::View::done; }));
        // Read from the server's store, so the test shows that the approval arrived and not merely
        // that the page says so.
        QCOMPARE(server.server().store().scanChannels().byId(channel.id)->state, QStringLiteral("approved"));
    }

    void approveScreenWrongCodeDeclineAndRefusedCheck_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("channelState");
        QTest::newRow("wrong match code") << QStringLiteral("wrong") << QStringLiteral("rejected");
        QTest::newRow("that was not me") << QStringLiteral("decline") << QStringLiteral("rejected");
        // A refused owner check sends no decision, so the channel is still pending, unlike the two
        // rows above.
        QTest::newRow("owner check refused") << QStringLiteral("refused") << QStringLiteral("pending");
    }

    void approveScreenWrongCodeDeclineAndRefusedCheck()
    {
        QFETCH(QString, action);
        QFETCH(QString, channelState);
        DevServerFixture server;
        const auto account = server.addAccount(QStringLiteral("alice@quorvel.test"));
        Device d(server.apiBaseUrl(), _folders.filePath(QStringLiteral("decline")), std::make_shared<MemoryStoreState>());
        d.client.setToken(server.sessionToken(account));
        runTask(d.vault.unlock(account.seed, false));
        SignInApproval approval(d.client, d.vault);
        devserver::NewSignInChannel request;
        request.browserPublicKey = crypto::blocking::generateEphemeralKeyPair().publicKey;
        // The address, the place and the administrator flag are left unset, which is what the
        // "Unknown" and the missing chip below rest on.
        request.origin = QStringLiteral("https://mail.quorvel.test");
        const devserver::ScanChannel channel = server.server().openSignInChannel(request);

        // Declared before the page, so it is destroyed after it, and kept as its own type, so the
        // test can read the reasons it was given.
        RefusingAuthentication refusing;
        ApproveSignInScreen screen(approval, QStringLiteral("https://mail.quorvel.test/"),
                                   action == QLatin1String("refused") ? static_cast<LocalAuthentication &>(refusing)
                                                                      : LocalAuthentication::platform());
        showPage(screen);
        QSignalSpy left(&screen, &Page::finished);
        // Hands the picture to the page directly and runs the task to its end, so the confirm view
        // is up without a capture or a wait.
        runTask(screen.inspectPicture(blocking::renderVisualCode(
            signInPayload(QByteArray::fromHex(channel.id.toLatin1()), channel.expiresAtMs / 1000))));
        QCOMPARE(screen.view(), ApproveSignInScreen::View::confirm);
        QVERIFY(!screen.showsAdministratorChip());
        QCOMPARE(screen.whereFrom(), QStringLiteral("Unknown"));

        if (action == QLatin1String("decline")) {
            QTest::mouseClick(screen.declineButton(), Qt::LeftButton);
            QVERIFY(waitUntil([&] { return left.size() == 1; }));
        } else {
            // The refused row keeps the right code, so the owner check is the one thing that can
            // stop it.
            QString code = channel.matchCode;
            if (action == QLatin1String("wrong")) {
                // Runs through the tiles and ends with the last one whose label differs from the
                // right code; which wrong one it is does not matter.
                for (auto *tile : screen.choicePicker()->tiles()) {
                    if (tile->choice().label != channel.matchCode) {
                        code = tile->choice().label;
                    }
                }
            }
            QTest::mouseClick(tileFor(screen, code), Qt::LeftButton);
            QTest::mouseClick(screen.approveButton(), Qt::LeftButton);
            if (action == QLatin1String("wrong")) {
                // A wrong code uses up the circle: the page goes back to its start and asks for a
                // new one.
                QVERIFY(waitUntil([&] { return screen.view() == ApproveSignInScreen::View::start; }));
                QCOMPARE(screen.shownError(), QStringLiteral("That code does not match the website. Scan a new circle."));
            } else {
                // The view is already `confirm` before the press, so it could not show that the
                // check has run; the noted reason does. Afterwards the page stays where it was,
                // without an error.
                QVERIFY(waitUntil([&] { return !refusing.reasons.isEmpty(); }));
                QCOMPARE(refusing.reasons.first(), QStringLiteral("Confirm it is you before signing in that browser"));
                QCOMPARE(screen.view(), ApproveSignInScreen::View::confirm);
                QVERIFY(screen.shownError().isEmpty());
            }
        }
        // Each action ends here, so what the page showed is matched with the state the server
        // kept.
        QCOMPARE(server.server().store().scanChannels().byId(channel.id)->state, channelState);
    }
};

QTEST_MAIN(PairingScreensTest)
#include "test_pairing_screens.moc"
