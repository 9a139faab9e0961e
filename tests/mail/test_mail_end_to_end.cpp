// The mailbox from end to end: two accounts on the in-process development server, each with its own database file,
// the mailbox controller and its outgoing queue, and a restart of the program while a message waits.

#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/mail_format/mime_builder.h"
#include "tests/mail/mail_support.h"

#include <QtTest>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Plays one long scenario in which later stages build on the mailbox that earlier ones left:
// reading mail with stored and linked attachments, flagging, moving, removing, drafting, sending,
// then losing the service and coming back. The server and the two DeviceDisk objects live for the
// whole test and carry what lasts, while Device and MailboxController objects come and go in inner
// scopes as runs of the program. Results are checked from both sides: in the controller's state,
// and in the server's store or Bob's inbox.
const QString kAlice = QStringLiteral("alice@quorvel.test");
const QString kBob = QStringLiteral("bob@quorvel.test");

OutgoingDraft draftTo(const QString &from, const QString &to, const QString &subject, const QString &body)
{
    OutgoingDraft draft;
    draft.from = {QString(), from};
    draft.to = {{QString(), to}};
    draft.subject = subject;
    draft.body = body;
    return draft;
}

// Returns the first match as a pointer into the given list, or null. It holds only as long as that
// list does, so an entry needed after the mailbox changes has to be copied.
const MailEntry *withSubject(const QList<MailEntry> &entries, const QString &subject)
{
    for (const MailEntry &e : entries) {
        if (e.header.subject == subject) {
            return &e;
        }
    }
    return nullptr;
}

} // namespace

class MailEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { isolateHome(); }

    void mailboxFromEndToEnd()
    {
        RestartableServer server;
        const auto alice = server.addAccount(kAlice);
        const auto bob = server.addAccount(kBob);
        // Both of Alice's runs sign in with this one token, so it has to stay valid across the
        // server's stop and start.
        const QString aliceToken = server.token(alice);
        DeviceDisk aliceDisk;
        DeviceDisk bobDisk;

        // Received mail: two attachments stored apart by the service, and a large file behind its link.
        const QString ref = deliver(server.server(), kAlice, plainMessage("Monday", "Everything for Monday."),
                                    headerJson("Monday", QDateTime::currentMSecsSinceEpoch() - 60'000, "monday@x",
                                               QJsonArray{QJsonObject{{"name", "agenda.txt"}, {"mimeType", "text/plain"}},
                                                          QJsonObject{{"name", "map.png"}, {"mimeType", "image/png"}}}),
                                    {"agenda", "map"});
        {
            // Bob's device is closed again at the end of this block, before a later one opens the
            // same disk.
            Device uploader(bobDisk, server.apiBaseUrl(), server.token(bob), bob.seed);
            const LargeAttachmentRef large =
                runTask(uploader.repository.uploadLargeAttachment({"film.mp4", "video/mp4", QByteArray(70'000, 'v')}));
            // The header lists no attachment here, so the film can only be found through the block
            // in the text.
            deliver(server.server(), kAlice, plainMessage("Film", appendLargeAttachmentBlock("The film.", {large})),
                    headerJson("Film", QDateTime::currentMSecsSinceEpoch() - 120'000, "film@x"));
        }
        // Pairs each name with its byte count, which shows that the content arrived and not just
        // the name: "agenda" gives agenda.txt:6.
        const auto namesOf = [](const OpenedMessage &opened) {
            QStringList names;
            for (const MailAttachment &a : opened.parsed.attachments) {
                names.append(a.filename + QLatin1Char(':') + QString::number(a.data.size()));
            }
            return names;
        };

        {
            // Declared before the controller, which refers to its repository, so that the
            // controller is destroyed first when the block ends.
            auto device = std::make_unique<Device>(aliceDisk, server.apiBaseUrl(), aliceToken, alice.seed);
            MailboxController mailbox(device->repository);
            runTask(mailbox.start());
            QCOMPARE(mailbox.state().entries.size(), 2);
            // A copy, because opening the message changes the entry in the controller's state. The
            // seen check below looks the entry up afresh for the same reason.
            const MailEntry monday = *withSubject(mailbox.state().entries, "Monday");
            QCOMPARE(monday.envelope.id, ref);
            const OpenedMessage opened = runTask(mailbox.open(monday));
            QCOMPARE(namesOf(opened), (QStringList{"agenda.txt:6", "map.png:3"}));
            QVERIFY(withSubject(mailbox.state().entries, "Monday")->envelope.flags.seen);

            const OpenedMessage film = runTask(mailbox.open(*withSubject(mailbox.state().entries, "Film")));
            QCOMPARE(namesOf(film), QStringList{"film.mp4:70000"});
            QCOMPARE(film.parsed.text.trimmed(), QStringLiteral("The film."));

            runTask(mailbox.toggleFlag(*withSubject(mailbox.state().entries, "Monday")));
            QVERIFY(server.server().store().mail().message(alice.id, ref)->flagged);
            runTask(mailbox.move(*withSubject(mailbox.state().entries, "Monday"), MailFolder::archive));
            // Two entries less the moved one leaves only Film, with no refresh asked for in
            // between.
            QCOMPARE(mailbox.state().entries.size(), 1);
            runTask(mailbox.select(MailFolder::archive));
            QVERIFY(mailbox.state().entries.first().envelope.flags.flagged);
            runTask(mailbox.remove(mailbox.state().entries.first()));
            // Removing from the archive keeps the record on the server and only changes its
            // folder.
            QCOMPARE(server.server().store().mail().message(alice.id, ref)->folder, QStringLiteral("trash"));

            // A draft, then a message to a second local account.
            OutgoingMessage draft;
            draft.from = {QString(), kAlice};
            draft.to = {{QString(), kBob}};
            draft.subject = "Unfinished";
            draft.body = "Half a thought";
            runTask(device->repository.saveDraft(draft));
            runTask(mailbox.select(MailFolder::drafts));
            QCOMPARE(mailbox.threads().size(), 1);

            mailbox.outgoing().enqueue(draftTo(kAlice, kBob, "Hello Bob", "Are you there?"));
            // Sending goes on in the background after enqueue returns; an empty queue means the
            // message has left it.
            QVERIFY(waitUntil([&] { return mailbox.outgoing().items().isEmpty(); }));
            // Waiting here also keeps that refresh from overlapping the server stop further down.
            QVERIFY(waitUntil([&] { return !mailbox.state().refreshing; })); // the refresh a sent message starts

            Device bobDevice(bobDisk, server.apiBaseUrl(), server.token(bob), bob.seed);
            const QList<MailEntry> bobInbox = runTask(bobDevice.repository.syncFolder(MailFolder::inbox));
            const MailEntry *hello = withSubject(bobInbox, "Hello Bob");
            QVERIFY(hello);
            QCOMPARE(runTask(bobDevice.repository.open(*hello)).parsed.text.trimmed(), QStringLiteral("Are you there?"));

            // The service goes away: the mailbox is offline and a new message waits.
            server.stop();
            // With the server gone the task still ends normally, and the failure shows only in the
            // offline state.
            runTask(mailbox.refresh());
            QVERIFY(mailbox.state().offline);
            mailbox.outgoing().enqueue(draftTo(kAlice, kBob, "While offline", "Written on the train"));
            QVERIFY(waitUntil([&] { return mailbox.outgoing().items().first().phase == OutgoingPhase::queued; }));
            // The count comes from the database, the part that outlives this block, so the message
            // does not depend on the controller's memory.
            QCOMPARE(runTask(device->repository.pendingCount()), 1);
            // The program ends here.
        }

        // The next run of the program, over the same database, with the service back.
        server.start();
        Device device(aliceDisk, server.apiBaseUrl(), aliceToken, alice.seed);
        MailboxController mailbox(device.repository);
        // The waiting message is not put back into the new controller's queue items. It goes out
        // from the stored outbox when start runs.
        QVERIFY(mailbox.outgoing().items().isEmpty());
        runTask(mailbox.start());
        QVERIFY(!mailbox.state().offline);
        QCOMPARE(mailbox.state().outboxCount, 0);
        QCOMPARE(runTask(device.repository.pendingCount()), 0);
        runTask(mailbox.select(MailFolder::sent));
        QVERIFY(withSubject(mailbox.state().entries, "While offline"));

        Device bobDevice(bobDisk, server.apiBaseUrl(), server.token(bob), bob.seed);
        const QList<MailEntry> bobInbox = runTask(bobDevice.repository.syncFolder(MailFolder::inbox));
        // Counts the matches, since a lookup by subject would not notice a second copy.
        const auto delivered = std::count_if(bobInbox.cbegin(), bobInbox.cend(),
                                             [](const MailEntry &e) { return e.header.subject == "While offline"; });
        QCOMPARE(delivered, 1); // once, never twice
    }
};

QTEST_GUILESS_MAIN(MailEndToEndTest)
#include "test_mail_end_to_end.moc"
