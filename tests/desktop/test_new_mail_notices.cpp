// New mail while the user is elsewhere, as the notification service on a private D-Bus session sees it: one
// notification for a refresh's new mail, sender and subject (or a count) and never the body, nothing for mail the
// device already knew or that came while the user was looking, and a click that names the newest message.

#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/client/controllers/new_mail_watcher.h"
#include "quorvel/client/platform/desktop_notifier.h"
#include "tests/desktop/recording_notifications.h"
#include "tests/mailbox/mailbox_support.h"
#include "tests/store/store_support.h"
#include "tests/support/dev_server_fixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QtTest>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(quorvel::DesktopNotice)
Q_DECLARE_METATYPE(QList<quorvel::MailEntry>)

namespace {

const QString kAlice = QStringLiteral("alice@quorvel.test");

qint64 minutesAgo(int minutes) { return QDateTime::currentMSecsSinceEpoch() - qint64(minutes) * 60 * 1000; }

MailEntry entry(const QString &id, const QString &fromName, const QString &subject)
{
    MailEntry e;
    e.envelope.id = id;
    e.header.from = fromName.toLower() + QStringLiteral("@example.org");
    e.header.fromName = fromName;
    e.header.subject = subject;
    return e;
}

} // namespace

class NewMailNoticesTest : public QObject {
    Q_OBJECT

    PrivateSessionBus _bus;
    RecordingNotifications _service;

private slots:
    void initTestCase()
    {
        if (PrivateSessionBus::daemonPath().isEmpty()) {
            QSKIP("dbus-daemon is needed for a private session bus; scripts/bootstrap installs it");
        }
        const QByteArray address = _bus.start();
        QVERIFY(!address.isEmpty());
        QVERIFY(_service.start(QString::fromUtf8(address)));
    }

    void noticeText_data()
    {
        QTest::addColumn<QList<MailEntry>>("arrived");
        QTest::addColumn<DesktopNotice>("expected");
        QTest::newRow("one: sender and subject")
            << QList{entry("m1", "Ada", "Plans")} << DesktopNotice{"Ada", "Plans", "m1"};
        QTest::newRow("one without a subject")
            << QList{entry("m1", "Ada", "")} << DesktopNotice{"Ada", "(no subject)", "m1"};
        QTest::newRow("markup in the subject stays text")
            << QList{entry("m1", "Ada", "<b>Win</b> & <a href='x'>")}
            << DesktopNotice{"Ada", "&lt;b&gt;Win&lt;/b&gt; &amp; &lt;a href='x'&gt;", "m1"};
        QTest::newRow("several: a count, senders once, the newest opens")
            << QList{entry("m3", "Bo", "a"), entry("m2", "Ada", "b"), entry("m1", "Bo", "c")}
            << DesktopNotice{"3 new messages", "Bo, Ada", "m3"};
        QTest::newRow("many senders are cut short")
            << QList{entry("m5", "A", ""), entry("m4", "B", ""), entry("m3", "C", ""), entry("m2", "D", ""),
                     entry("m1", "E", "")}
            << DesktopNotice{"5 new messages", "A, B, C and 2 others", "m5"};
    }

    void noticeText()
    {
        QFETCH(QList<MailEntry>, arrived);
        QFETCH(DesktopNotice, expected);
        const DesktopNotice notice = newMailNotice(arrived);
        QCOMPARE(notice.summary, expected.summary);
        QCOMPARE(notice.body, expected.body);
        QCOMPARE(notice.key, expected.key);
    }

    void refreshWhileAwayNotifiesOnce()
    {
        DevServerFixture server;
        const auto alice = server.addAccount(kAlice);
        putMail(server.server(), kAlice, mailHeader("Cy", "cy@example.org", "Known", minutesAgo(90), "old words"));
        const auto folder = scratchDir();
        SignedInDevice device(server.apiBaseUrl(), folder->path(), alice, server.sessionToken(alice));
        MailboxController &mailbox = device.mailbox;
        const auto settled = [&] { return !mailbox.state().loading && !mailbox.state().refreshing; };
        // A refresh, then a call to the service after whatever the refresh sent it: the bus keeps one sender's
        // messages in order, so once it answers, any notification the refresh asked for is recorded.
        const auto refreshed = [&] {
            QCoro::Task<void> refreshing = mailbox.refresh();
            runTask(std::move(refreshing));
            QDBusMessage probe = QDBusMessage::createMethodCall(
                "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                "GetCapabilities");
            const QDBusPendingCall answer = QDBusConnection::sessionBus().asyncCall(probe);
            QVERIFY(waitUntil([&] { return answer.isFinished(); }, 10s));
        };

        bool looking = true;
        DesktopNotifier notifier;
        NewMailWatcher watcher(mailbox, [&] { return looking; });
        connect(&watcher, &NewMailWatcher::arrived, &notifier,
                [&](const QList<MailEntry> &entries) { notifier.show(newMailNotice(entries)); });
        QSignalSpy clicked(&notifier, &DesktopNotifier::activated);

        // Start-up: the first refresh only learns what is there, even unread and with the user away.
        looking = false;
        mailbox.start();
        QVERIFY(waitUntil([&] { return settled() && mailbox.state().entries.size() == 1; }, 20s));

        // Two messages arrive while the user is in another window; one refresh finds both.
        putMail(server.server(), kAlice, mailHeader("Ada", "ada@example.org", "Plans", minutesAgo(5), "secret one"));
        const QString bo =
            putMail(server.server(), kAlice, mailHeader("Bo", "bo@example.org", "Tickets", minutesAgo(2), "secret two"));
        // One already read on another device is no news.
        putMail(server.server(), kAlice, mailHeader("Di", "di@example.org", "Read", minutesAgo(3), "x"), "inbox", true);
        refreshed();
        QVERIFY(waitUntil([&] { return !_service.shown().isEmpty(); }, 10s));
        QCOMPARE(_service.shown().size(), 1);
        const RecordedNotice notice = _service.shown().first();
        QCOMPARE(notice.summary, QStringLiteral("2 new messages"));
        QCOMPARE(notice.body, QStringLiteral("Bo, Ada"));
        QCOMPARE(notice.appName, QStringLiteral("Quorvel"));
        QCOMPARE(notice.icon, QStringLiteral("quorvel"));
        QVERIFY(notice.actions.contains(QStringLiteral("default")));
        QCOMPARE(notice.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("quorvel"));
        for (const QString &text : {notice.summary, notice.body}) {
            QVERIFY(!text.contains(QStringLiteral("secret")));
            QVERIFY(!text.contains(QStringLiteral("Known")));
        }

        // Nothing new: nothing shown.
        refreshed();
        QCOMPARE(_service.shown().size(), 1);

        // The click names the newest of them.
        _service.click(notice.id);
        QVERIFY(waitUntil([&] { return clicked.size() == 1; }));
        QCOMPARE(clicked.first().first().toString(), bo);

        // Mail that comes while the user is looking raises nothing, and is no news later either.
        looking = true;
        putMail(server.server(), kAlice, mailHeader("Ed", "ed@example.org", "Seen here", minutesAgo(1), "x"));
        refreshed();
        looking = false;
        refreshed();
        QCOMPARE(_service.shown().size(), 1);

        // A single message later replaces the bubble with its sender and subject.
        putMail(server.server(), kAlice, mailHeader("Flo", "flo@example.org", "Lunch", minutesAgo(0), "y"));
        refreshed();
        QVERIFY(waitUntil([&] { return _service.shown().size() == 2; }, 10s));
        QCOMPARE(_service.shown().last().summary, QStringLiteral("Flo"));
        QCOMPARE(_service.shown().last().body, QStringLiteral("Lunch"));
        QCOMPARE(_service.shown().last().replacesId, notice.id);
    }
};

int main(int argc, char **argv)
{
    isolateHome();
    QCoreApplication app(argc, argv);
    NewMailNoticesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_new_mail_notices.moc"
