// The program's window and its notifications, over a private D-Bus session with a recording notification service:
// new mail while the window is in the background raises one notification (the texts and the rules of what counts
// as new are tested in test_new_mail_notices), and a click brings the window to the front with the message open.

#include "quorvel/ui/main/quorvel_app.h"
#include "quorvel/ui/screens/mailbox_screen.h"
#include "tests/desktop/recording_notifications.h"
#include "tests/mailbox/mailbox_support.h"
#include "tests/store/store_support.h"
#include "tests/support/dev_server_fixture.h"

#include <QtTest>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;


namespace {

const QString kAlice = QStringLiteral("alice@quorvel.test");

qint64 minutesAgo(int minutes) { return QDateTime::currentMSecsSinceEpoch() - qint64(minutes) * 60 * 1000; }

} // namespace

class DesktopNotificationsTest : public QObject {
    Q_OBJECT

    PrivateSessionBus _bus;
    RecordingNotifications _service;

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        if (PrivateSessionBus::daemonPath().isEmpty()) {
            QSKIP("dbus-daemon is needed for a private session bus; scripts/bootstrap installs it");
        }
        const QByteArray address = _bus.start();
        QVERIFY(!address.isEmpty());
        QVERIFY(_service.start(QString::fromUtf8(address)));
    }

    void newMailWhileAwayNotifiesOnceAndOpensOnClick()
    {
        DevServerFixture server;
        const auto alice = server.addAccount(kAlice);
        putMail(server.server(), kAlice, mailHeader("Cy", "cy@example.org", "Known", minutesAgo(90), "old words"));
        const auto folder = scratchDir();
        SignedInDevice device(server.apiBaseUrl(), folder->path(), alice, server.sessionToken(alice));
        MailboxController &mailbox = device.mailbox;
        const auto settled = [&] { return !mailbox.state().loading && !mailbox.state().refreshing; };

        QuorvelApp app(device.scope, [] {});
        app.resize(1280, 800);
        app.show();
        QVERIFY(waitUntil([&] { return app.mailboxScreen() != nullptr && settled() &&
                                       mailbox.state().entries.size() == 1; }, 20s));

        // The user turns to another window; two messages arrive, and the timer's refresh finds them.
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(waitUntil([&] { return !app.isActiveWindow(); }));
        const QString ada =
            putMail(server.server(), kAlice, mailHeader("Ada", "ada@example.org", "Plans", minutesAgo(5), "secret one"));
        const QString bo =
            putMail(server.server(), kAlice, mailHeader("Bo", "bo@example.org", "Tickets", minutesAgo(2), "secret two"));
        mailbox.refresh();
        QVERIFY(waitUntil([&] { return !_service.shown().isEmpty(); }, 20s));
        QVERIFY(waitUntil(settled));

        QCOMPARE(_service.shown().size(), 1);
        const RecordedNotice notice = _service.shown().first();
        QCOMPARE(notice.summary, QStringLiteral("2 new messages"));
        QCOMPARE(notice.body, QStringLiteral("Bo, Ada"));
        QCOMPARE(notice.appName, QStringLiteral("Quorvel"));
        QCOMPARE(notice.icon, QStringLiteral("quorvel"));
        QVERIFY(notice.actions.contains(QStringLiteral("default")));
        for (const QString &text : {notice.summary, notice.body}) {
            QVERIFY(!text.contains(QStringLiteral("secret")));
            QVERIFY(!text.contains(QStringLiteral("Known")));
        }

        // A refresh that finds nothing new shows nothing.
        mailbox.refresh();
        QVERIFY(waitUntil([&] { return mailbox.state().refreshing; }, 5s) || settled());
        QVERIFY(waitUntil(settled, 20s));
        QCOMPARE(_service.shown().size(), 1);

        // The click: the window comes to the front with the newest message open.
        _service.click(notice.id);
        QVERIFY(waitUntil([&] { return app.mailboxScreen()->selectedEntry().has_value(); }, 10s));
        QCOMPARE(app.mailboxScreen()->selectedEntry()->envelope.id, bo);
        QVERIFY(waitUntil([&] { return app.isActiveWindow(); }));

        // Mail that arrives while the user is looking raises nothing, and is not news later either.
        putMail(server.server(), kAlice, mailHeader("Di", "di@example.org", "Seen here", minutesAgo(1), "x"));
        mailbox.refresh();
        QVERIFY(waitUntil([&] { return mailbox.state().entries.size() == 4 && settled(); }, 20s));
        elsewhere.activateWindow();
        QVERIFY(waitUntil([&] { return !app.isActiveWindow(); }));
        mailbox.refresh();
        QVERIFY(waitUntil([&] { return mailbox.state().refreshing; }, 5s) || settled());
        QVERIFY(waitUntil(settled, 20s));
        QCOMPARE(_service.shown().size(), 1);
        Q_UNUSED(ada)
    }
};

int main(int argc, char **argv)
{
    isolateHome();
    QApplication app(argc, argv);
    DesktopNotificationsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_desktop_notifications.moc"
