// pairing-screenshots DIR: renders the pairing pages in representative states, wide (1280 x 800) and narrow
// (600 x 900), to DIR/{page}-{state}-{wide|narrow}.png, offscreen, against an in-process development server.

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
#include "tests/support/screenshots.h"
#include "tests/support/test_device.h"
#include "vorn_ui/src/settings_choice_picker.h"
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <cstdio>

using namespace quorvel;
using namespace quorvel::test;

namespace {

using namespace quorvel::test::screenshots;


// Makes a capture that ignores its argument and yields the given picture without waiting, so the
// buttons can be clicked with no camera or file dialog.
CodeCapture giving(QByteArray picture)
{
    return [picture](QString) -> QCoro::Task<std::optional<QByteArray>> { co_return picture; };
}

// Uses two devices with separate folders and stores. Only the first vault is unlocked here; the
// second device gets the key through the picture and the PIN, and no server is started for it.
void shareAndReceive(const QString &folder)
{
    Device a(QUrl(QStringLiteral("http://127.0.0.1:9/api")), folder + QStringLiteral("/a"),
             std::make_shared<MemoryStoreState>());
    runTask(a.vault.unlock(crypto::randomSecret(32), false));
    KeyTransfer shower(a.vault);
    {
        ShareKeyScreen share(shower);
        waitUntil([&] { return share.showsCode(); });
        both(share, QStringLiteral("share-key-code"));
    }
    // The offer is made directly, after the share screen is gone, because the receiving side needs
    // both the picture and its matching PIN.
    const KeyTransferOffer offer = runTask(shower.createOffer());

    Device b(QUrl(QStringLiteral("http://127.0.0.1:9/api")), folder + QStringLiteral("/b"),
             std::make_shared<MemoryStoreState>());
    KeyTransfer receiver(b.vault);
    {
        ReceiveKeyScreen receive(receiver, b.vault);
        both(receive, QStringLiteral("receive-key-start"));
        // A picture without a code comes first, to bring up the error state; the real one follows
        // on the same screen.
        receive.setCapture(giving(blankPicture()));
        QTest::mouseClick(receive.pickButton(), Qt::LeftButton);
        waitUntil([&] { return receive.hasPicture(); });
        // The PIN is typed once and serves both attempts.
        QTest::keyClicks(receive.pinEdit(), offer.pin);
        QTest::mouseClick(receive.useButton(), Qt::LeftButton);
        waitUntil([&] { return !receive.isBusy(); });
        both(receive, QStringLiteral("receive-key-no-code"));
        receive.setCapture(giving(offer.picture));
        QTest::mouseClick(receive.pickButton(), Qt::LeftButton);
        // hasPicture() is already true from the first attempt and would not wait for anything. The
        // error going away is the sign that the new picture has been taken in.
        waitUntil([&] { return receive.shownError().isEmpty(); });
        QTest::mouseClick(receive.useButton(), Qt::LeftButton);
        waitUntil([&] { return receive.isDone(); });
        both(receive, QStringLiteral("receive-key-done"));
    }
}

// Walks one sign-in request through the approval screen: start, a picture without a code, the
// confirmation and the end. The device holds a session token for the account and its vault is
// unlocked with the same seed.
void approve(const QString &folder)
{
    // Declared first, so it is destroyed last and outlives the device and the screen that talk to
    // it.
    DevServerFixture server;
    devserver::NewAccount admin;
    admin.address = QStringLiteral("root@quorvel.test");
    admin.passphrase = DevServerFixture::kPassphrase;
    admin.admin = true;
    const auto account = server.server().addAccount(admin);
    Device d(server.apiBaseUrl(), folder + QStringLiteral("/approve"), std::make_shared<MemoryStoreState>());
    d.client.setToken(server.server().store().accounts().issueToken(account.id, devserver::TokenKind::session, 0));
    runTask(d.vault.unlock(account.seed, false));
    SignInApproval approval(d.client, d.vault);

    devserver::NewSignInChannel request;
    // Only the public half is kept, since nothing here plays the browser's part after the
    // approval.
    request.browserPublicKey = crypto::blocking::generateEphemeralKeyPair().publicKey;
    request.origin = QStringLiteral("https://mail.quorvel.test");
    request.userAgent = QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0");
    request.ip = QStringLiteral("192.0.2.7");
    request.approximateLocation = QStringLiteral("Lisbon, Portugal");
    request.adminRequested = true;
    const devserver::ScanChannel channel = server.server().openSignInChannel(request);

    ApproveSignInScreen screen(approval, QStringLiteral(QUORVEL_WEB_URL), LocalAuthentication::platform());
    both(screen, QStringLiteral("approve-sign-in-start"));
    screen.setCapture(giving(blankPicture()));
    QTest::mouseClick(screen.scanButton(), Qt::LeftButton);
    // Not being busy could also hold before the scan has begun, so the wait asks for the error as
    // well.
    waitUntil([&] { return !screen.isBusy() && !screen.shownError().isEmpty(); });
    both(screen, QStringLiteral("approve-sign-in-no-code"));
    // The picture goes straight to the screen, without the scan button. The channel id is turned
    // from hex into raw bytes, and the expiry from milliseconds into the seconds that the payload
    // carries.
    runTask(screen.inspectPicture(blocking::renderVisualCode(
        signInPayload(QByteArray::fromHex(channel.id.toLatin1()), channel.expiresAtMs / 1000))));
    // A tile can exist before it is laid out. The click below is aimed at its middle, so it needs
    // a real size first.
    waitUntil([&] { return !screen.choicePicker()->tiles().isEmpty() && screen.choicePicker()->tiles().first()->width() > 0; });
    for (auto *tile : screen.choicePicker()->tiles()) {
        // Only the tile that shows the server's match code is clicked.
        if (tile->choice().label == channel.matchCode) {
            QTest::mouseClick(tile, Qt::LeftButton);
        }
    }
    both(screen, QStringLiteral("approve-sign-in-confirm"));
    QTest::mouseClick(screen.approveButton(), Qt::LeftButton);
    waitUntil([&] { return screen.view() == ApproveSignInScreen::View::done; });
    both(screen, QStringLiteral("approve-sign-in-done"));
}

} // namespace

int main(int argc, char **argv)
{
    // The platform is read when QApplication is constructed, so it has to be set before that. A
    // value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    isolateHome();
    QApplication app(argc, argv);
    vorn::ui::VornTheme::apply(app);
    // Checked after QApplication is built, because that removes the options Qt handles itself from
    // argc and argv.
    if (argc < 2) {
        std::fprintf(stderr, "usage: pairing-screenshots DIR\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    QTemporaryDir data;
    shareAndReceive(data.path());
    approve(data.path());
    std::printf("%d pictures\n", written);
    // Eight states, one for sharing, three for receiving and four for approving, each wide and
    // narrow, make 16 pictures. A new state raises this number by two.
    return written == 16 ? 0 : 1;
}
