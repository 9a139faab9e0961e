// The root view and the sign-in screen as a user meets them: typed into and clicked, against the development server.

#include "devserver/totp.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/main/quorvel_app.h"
#include "quorvel/ui/screens/sign_in_screen.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/test_device.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>

using namespace quorvel;
using quorvel::test::waitUntil;

namespace {

/// Whether the panel is as high as the step it shows (no stretched gaps, no empty band under the last control).
bool panelFitsItsStep(SignInScreen *screen)
{
    auto *steps = screen->findChild<QWidget *>(QStringLiteral("signInSteps"));
    QWidget *page = screen->onCodeStep() ? screen->codeEdit()->parentWidget() : screen->addressField()->parentWidget();
    const int wanted = page->hasHeightForWidth() ? page->heightForWidth(steps->width()) : page->sizeHint().height();
    return steps->isVisible() && qAbs(steps->height() - wanted) <= 1;
}

} // namespace

class SignInScreenTest : public QObject {
    Q_OBJECT

    QTemporaryDir _folder;

    struct Rig {
        Rig(const QUrl &api, const QString &folder)
            : device(api, folder, std::make_shared<test::MemoryStoreState>()),
              app(device.scope, [this] { device.session.restore(); })
        {
            app.resize(1280, 800);
        }
        test::Device device;
        QuorvelApp app;

        SignInScreen *signIn() { return qobject_cast<SignInScreen *>(app.rootScreen()); }
    };

private slots:
    void initTestCase() { test::isolateHome(); }
    void cleanup() { QDir(_folder.path()).removeRecursively(); QDir().mkpath(_folder.path()); }

    void rootFollowsTheSessionThroughATwoFactorSignIn()
    {
        test::DevServerFixture server;
        const auto account = server.addAccount(QStringLiteral("bo@quorvel.test"), true);
        Rig rig(server.apiBaseUrl(), _folder.path());

        // The first frame is the splash; restore starts after it and finds nobody.
        QCOMPARE(rig.app.currentRoot(), QuorvelApp::Root::splash);
        rig.app.show();
        QVERIFY(waitUntil([&] { return rig.app.currentRoot() == QuorvelApp::Root::signIn; }));
        SignInScreen *screen = rig.signIn();
        QCOMPARE(screen->title(), QStringLiteral("Quorvel"));
        QVERIFY(screen->copyKeyButton()->isVisibleTo(screen));
        QVERIFY(waitUntil([&] { return screen->focusWidget() == screen->addressField()->edit(); }));
        QVERIFY(waitUntil([&] { return panelFitsItsStep(screen); }));
        const int passphraseHeight = screen->findChild<QWidget *>(QStringLiteral("signInSteps"))->height();

        QTest::keyClicks(screen->addressField()->edit(), QStringLiteral(" bo@quorvel.test "));
        QTest::keyClicks(screen->passphraseField()->edit(), test::DevServerFixture::kPassphrase);
        QCOMPARE(screen->passphraseField()->edit()->echoMode(), QLineEdit::Password);
        QTest::mouseClick(screen->openButton(), Qt::LeftButton);
        QVERIFY(screen->openButton()->isBusy());
        QVERIFY(!screen->openButton()->isEnabled());
        QVERIFY(!screen->continueButton()->isEnabled());

        QVERIFY(waitUntil([&] { return screen->onCodeStep(); }));
        QCOMPARE(rig.signIn(), screen); // the same screen serves both steps
        QCOMPARE(screen->title(), QStringLiteral("One more step"));
        QVERIFY(!screen->copyKeyButton()->isVisibleTo(screen));
        QVERIFY(waitUntil([&] { return panelFitsItsStep(screen); }));
        QVERIFY(screen->findChild<QWidget *>(QStringLiteral("signInSteps"))->height() != passphraseHeight);

        // Letters are dropped and a seventh digit is refused.
        QTest::keyClicks(screen->codeEdit(), QStringLiteral("12ab345678"));
        QCOMPARE(screen->codeEdit()->text(), QStringLiteral("123456"));

        screen->codeEdit()->clear();
        QTest::keyClicks(screen->codeEdit(), devserver::totpCode(account.totpSecret, QDateTime::currentSecsSinceEpoch()));
        QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return rig.app.currentRoot() == QuorvelApp::Root::mailbox; }));

#if defined(Q_OS_LINUX)
        // From start to mailbox no video was opened: the media libraries stay out of the process.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(!mapped.contains("libQt6Multimedia"));
        QVERIFY(!mapped.contains("libpulse"));
#endif
    }

    void aDifferentAccountKeepsTheTypedFields()
    {
        test::DevServerFixture server;
        server.addAccount(QStringLiteral("bo@quorvel.test"), true);
        Rig rig(server.apiBaseUrl(), _folder.path());
        rig.app.show();
        QVERIFY(waitUntil([&] { return rig.app.currentRoot() == QuorvelApp::Root::signIn; }));
        SignInScreen *screen = rig.signIn();
        screen->addressField()->setText(QStringLiteral("bo@quorvel.test"));
        screen->passphraseField()->setText(test::DevServerFixture::kPassphrase);
        QTest::keyClick(screen->passphraseField()->edit(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return screen->onCodeStep(); }));

        QTest::keyClicks(screen->codeEdit(), QStringLiteral("000000"));
        QTest::keyClick(screen->codeEdit(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !rig.device.session.state().busy; }));
        QVERIFY(!screen->shownError().isEmpty());
        QVERIFY(screen->onCodeStep());

        QTest::mouseClick(screen->otherAccountButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !screen->onCodeStep(); }));
        QCOMPARE(rig.signIn(), screen);
        QCOMPARE(screen->addressField()->text(), QStringLiteral("bo@quorvel.test"));
        QCOMPARE(screen->passphraseField()->text(), test::DevServerFixture::kPassphrase);
        QVERIFY(screen->shownError().isEmpty());
        QVERIFY(waitUntil([&] { return panelFitsItsStep(screen); }));
        QCOMPARE(screen->focusWidget(), screen->addressField()->edit());
    }

    void wrongPassphraseShowsTheErrorAndTheUiKeepsTicking()
    {
        test::DevServerFixture server;
        server.addAccount(QStringLiteral("ada@quorvel.test"));
        Rig rig(server.apiBaseUrl(), _folder.path());
        rig.app.show();
        QVERIFY(waitUntil([&] { return rig.app.currentRoot() == QuorvelApp::Root::signIn; }));
        SignInScreen *screen = rig.signIn();
        screen->addressField()->setText(QStringLiteral("ada@quorvel.test"));
        screen->passphraseField()->setText(QStringLiteral("not the passphrase"));

        // Argon2id runs on a worker: a 10 ms timer keeps firing while the sign-in runs. Were it on this thread, one
        // gap would take most of the sign-in (the rest is loopback HTTP); the bound is relative so that a loaded
        // machine's scheduling noise does not count as a stall, and a gap of a few ticks is noise whatever the
        // sign-in took.
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        clock.start();
        ticker.start();
        QTest::mouseClick(screen->openButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !rig.device.session.state().busy; }));
        const qint64 signInMs = clock.elapsed();
        ticker.stop();
        QVERIFY2(longestGap < std::max<qint64>(signInMs / 2, 3 * ticker.interval()),
                 qPrintable(QStringLiteral("the UI thread stalled for %1 of %2 ms").arg(longestGap).arg(signInMs)));
        QVERIFY(!screen->shownError().isEmpty());
        QVERIFY(screen->openButton()->isEnabled());
    }
};

QTEST_MAIN(SignInScreenTest)
#include "test_sign_in_screen.moc"
