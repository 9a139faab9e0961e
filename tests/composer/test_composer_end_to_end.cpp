// Two accounts writing to each other through the composer, against the development server: files small and
// far over the message budget (sent as a secure link, uploaded while writing), reply to all threaded under the
// original, a forward, a draft with a file taken up again and sent, and a message written while the service is
// down, delivered exactly once after the service and the client restart. A reply saved as a draft with a blind copy
// keeps both through the service, and taken up again goes out threaded, to the blind copy too, without naming it.

#include "quorvel/client/services/compose_attachments.h"
#include "quorvel/client/services/mailbox_functions.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/screens/composer_screen.h"
#include "tests/support/restartable_server.h"
#include "tests/support/run_task.h"
#include "tests/support/test_device.h"

#include <QCryptographicHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QtTest>

using namespace quorvel;
using quorvel::test::runTask;
using quorvel::test::waitUntil;

namespace {

const QString kAlice = QStringLiteral("alice@quorvel.test");
const QString kBob = QStringLiteral("bob@quorvel.test");
const QString kCarol = QStringLiteral("carol@quorvel.test");
constexpr auto kLong = std::chrono::seconds(120);

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

/// One installation signed in as one account, with a window to open composers in.
struct Installation {
    Installation(const QUrl &api, const QString &folder, std::shared_ptr<test::MemoryStoreState> keyring)
        : device(api, folder, std::move(keyring))
    {
        pages.setRoot(new QWidget);
        pages.resize(900, 800);
        pages.show(); // a composer asks for its sending addresses once it is on screen
    }
    void signIn(const devserver::CreatedAccount &account, const QString &token)
    {
        runTask(device.session.adoptSession(Account{.id = account.id, .primaryAddress = account.address},
                                            account.seed, token));
        runTask(device.database.init());
    }
    ComposerScreen *compose(ComposerInputs inputs = {})
    {
        auto *composer = new ComposerScreen(device.repository, device.mailbox, device.session, pages, std::move(inputs));
        pages.showPage(composer);
        if (!waitUntil([&] { return composer->identitiesLoaded(); })) {
            qWarning("the composer did not learn its sending addresses");
        }
        return composer;
    }
    /// Sends what the composer holds and waits until the queue has delivered it.
    bool sendAndDeliver(ComposerScreen *composer)
    {
        if (!waitUntil([&] { return !composer->attachments().stillReading(); }, kLong)) {
            return false;
        }
        composer->send();
        if (composer->errorText()) {
            qWarning("%s", qPrintable(*composer->errorText()));
            return false;
        }
        return waitUntil([&] { return device.mailbox.outgoing().items().isEmpty(); }, kLong);
    }
    MailEntry latest(MailFolder folder, const QString &subject)
    {
        for (const MailEntry &entry : runTask(device.repository.syncFolder(folder))) {
            if (entry.header.subject == subject) {
                return entry;
            }
        }
        return {};
    }

    test::Device device;
    PageStack pages;
};

const MailAttachment *attachmentNamed(const ParsedMessage &parsed, const QString &name)
{
    for (const MailAttachment &attachment : parsed.attachments) {
        if (attachment.filename == name) {
            return &attachment;
        }
    }
    return nullptr;
}

} // namespace

class ComposerEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateHome(); }

    void twoAccountsWriteToEachOther()
    {
        test::RestartableServer server;
        const auto alice = server.addAccount(kAlice);
        const auto bob = server.addAccount(kBob);
        QTemporaryDir files;
        QTemporaryDir aliceFolder;
        QTemporaryDir bobFolder;
        auto aliceKeyring = std::make_shared<test::MemoryStoreState>();
        auto a = std::make_unique<Installation>(server.apiBaseUrl(), aliceFolder.path(), aliceKeyring);
        Installation b(server.apiBaseUrl(), bobFolder.path(), std::make_shared<test::MemoryStoreState>());
        a->signIn(alice, server.token(alice));
        b.signIn(bob, server.token(bob));

        const QByteArray small = randomBytes(100 * 1024);
        const QByteArray large = randomBytes(30 * 1024 * 1024);
        const auto write = [&](const QString &name, const QByteArray &bytes) {
            QFile out(files.filePath(name));
            out.open(QIODevice::WriteOnly);
            out.write(bytes);
            return out.fileName();
        };

        // A writes to B with a small file and one far over the budget, which uploads while A writes.
        ComposerScreen *first = a->compose();
        first->toField()->setText(kBob);
        first->subjectField()->setText(QStringLiteral("Harbour photos"));
        first->bodyEdit()->setPlainText(QStringLiteral("Both files attached."));
        first->attachFiles({write("small.bin", small), write("large.bin", large)});
        QVERIFY(waitUntil([&] { return first->attachments().anyLarge(); }, kLong));
        QVERIFY(a->sendAndDeliver(first));

        // B opens it: both files arrive byte for byte, the large one through its link.
        const MailEntry received = b.latest(MailFolder::inbox, QStringLiteral("Harbour photos"));
        QVERIFY(!received.envelope.id.isEmpty());
        const OpenedMessage opened = runTask(b.device.repository.open(received), kLong);
        QVERIFY(attachmentNamed(opened.parsed, "small.bin"));
        QVERIFY(attachmentNamed(opened.parsed, "large.bin"));
        QCOMPARE(sha256(attachmentNamed(opened.parsed, "small.bin")->data), sha256(small));
        QCOMPARE(sha256(attachmentNamed(opened.parsed, "large.bin")->data), sha256(large));

        // B replies to all; the reply carries the original's Message-ID in In-Reply-To and References.
        ComposerScreen *reply = b.compose({.parsed = opened.parsed, .replyAll = true});
        QCOMPARE(reply->toField()->text(), kAlice);
        reply->bodyEdit()->setPlainText(QStringLiteral("Lovely.") + reply->bodyEdit()->toPlainText());
        QVERIFY(b.sendAndDeliver(reply));
        const MailEntry answer = a->latest(MailFolder::inbox, QStringLiteral("Re: Harbour photos"));
        const MailEntry original = a->latest(MailFolder::sent, QStringLiteral("Harbour photos"));
        QVERIFY(!answer.envelope.id.isEmpty());
        const OpenedMessage answerOpened = runTask(a->device.repository.open(answer));
        QCOMPARE(answerOpened.parsed.inReplyTo, opened.parsed.messageId);
        QVERIFY(answerOpened.parsed.references.contains(opened.parsed.messageId));
        QVERIFY(!original.envelope.id.isEmpty());
        // B's copy of the original and the answer form one conversation.
        const MailEntry bobsOriginal = received;
        const MailEntry bobsAnswer = b.latest(MailFolder::sent, QStringLiteral("Re: Harbour photos"));
        QCOMPARE(bobsAnswer.header.inReplyTo, std::optional<QString>(opened.parsed.messageId));
        const QList<MailThread> threads = buildThreads({bobsOriginal, answer});
        QCOMPARE(threads.size(), 1);
        QCOMPARE(threads.first().messages.size(), 2);

        // A forwards the reply.
        ComposerScreen *forward = a->compose({.parsed = answerOpened.parsed, .forward = true});
        QVERIFY(forward->toField()->text().isEmpty());
        forward->toField()->setText(kBob);
        QVERIFY(a->sendAndDeliver(forward));
        const MailEntry forwarded = b.latest(MailFolder::inbox, QStringLiteral("Fwd: Re: Harbour photos"));
        QVERIFY(!forwarded.envelope.id.isEmpty());
        QVERIFY(runTask(b.device.repository.open(forwarded)).parsed.text.contains(
            QStringLiteral("---------- Forwarded message ----------")));

        // A draft with a file, taken up again and sent.
        ComposerScreen *drafting = a->compose();
        drafting->toField()->setText(kBob);
        drafting->subjectField()->setText(QStringLiteral("Draft with a file"));
        drafting->attachFiles({write("notes.txt", "draft notes")});
        QVERIFY(waitUntil([&] { return !drafting->attachments().stillReading(); }));
        QCoro::Task<void> saving = drafting->saveDraft();
        runTask(std::move(saving), kLong);
        const MailEntry draft = a->latest(MailFolder::drafts, QStringLiteral("Draft with a file"));
        QVERIFY(!draft.envelope.id.isEmpty());
        const OpenedMessage draftOpened = runTask(a->device.repository.open(draft));
        ComposerScreen *takenUp = a->compose({.draft = draftOpened.parsed, .draftId = draft.envelope.id});
        QVERIFY(a->sendAndDeliver(takenUp));
        const MailEntry fromDraft = b.latest(MailFolder::inbox, QStringLiteral("Draft with a file"));
        QVERIFY(!fromDraft.envelope.id.isEmpty());
        const OpenedMessage fromDraftOpened = runTask(b.device.repository.open(fromDraft));
        QVERIFY(attachmentNamed(fromDraftOpened.parsed, "notes.txt"));
        QCOMPARE(attachmentNamed(fromDraftOpened.parsed, "notes.txt")->data, QByteArray("draft notes"));

        // Written while the service is down: it waits, survives a restart of both, and goes out once.
        server.stop();
        ComposerScreen *offline = a->compose();
        offline->toField()->setText(kBob);
        offline->subjectField()->setText(QStringLiteral("Written on the train"));
        offline->send();
        QVERIFY(waitUntil([&] {
            const auto &items = a->device.mailbox.outgoing().items();
            return !items.isEmpty() && items.first().phase == OutgoingPhase::queued && items.first().keptInOutbox;
        }, kLong));
        a.reset(); // the program ends
        server.start();
        a = std::make_unique<Installation>(server.apiBaseUrl(), aliceFolder.path(), aliceKeyring);
        runTask(a->device.session.restore());
        QCOMPARE(a->device.session.state().status, SessionStatus::signedIn);
        runTask(a->device.mailbox.start(), kLong);
        runTask(a->device.mailbox.refresh(), kLong);
        QCOMPARE(runTask(a->device.repository.pendingCount()), 0);
        int copies = 0;
        for (const MailEntry &entry : runTask(b.device.repository.syncFolder(MailFolder::inbox))) {
            copies += entry.header.subject == QStringLiteral("Written on the train") ? 1 : 0;
        }
        QCOMPARE(copies, 1);
    }

    void aReplyDraftKeepsItsBlindCopyAndThreading()
    {
        test::RestartableServer server;
        const auto alice = server.addAccount(kAlice);
        const auto bob = server.addAccount(kBob);
        const auto carol = server.addAccount(kCarol);
        QTemporaryDir aliceFolder;
        QTemporaryDir bobFolder;
        QTemporaryDir carolFolder;
        Installation a(server.apiBaseUrl(), aliceFolder.path(), std::make_shared<test::MemoryStoreState>());
        Installation b(server.apiBaseUrl(), bobFolder.path(), std::make_shared<test::MemoryStoreState>());
        Installation c(server.apiBaseUrl(), carolFolder.path(), std::make_shared<test::MemoryStoreState>());
        a.signIn(alice, server.token(alice));
        b.signIn(bob, server.token(bob));
        c.signIn(carol, server.token(carol));

        ComposerScreen *question = a.compose();
        question->toField()->setText(kBob);
        question->subjectField()->setText(QStringLiteral("Lunch"));
        QVERIFY(a.sendAndDeliver(question));
        const OpenedMessage asked = runTask(b.device.repository.open(b.latest(MailFolder::inbox, "Lunch")));
        QVERIFY(!asked.parsed.messageId.isEmpty());

        // Bob answers, copies Carol in secret and saves the answer for later.
        ComposerScreen *answer = b.compose({.parsed = asked.parsed});
        QTest::mouseClick(answer->copiesButton(), Qt::LeftButton);
        QTest::keyClicks(answer->bccField(), kCarol);
        answer->bodyEdit()->setPlainText(QStringLiteral("Noon suits me."));
        QCoro::Task<void> saving = answer->saveDraft();
        runTask(std::move(saving), kLong);

        // The draft comes back from the service with its blind copy and its place in the thread; its sealed copy
        // still names only To and Cc.
        const MailEntry draft = b.latest(MailFolder::drafts, QStringLiteral("Re: Lunch"));
        QVERIFY(!draft.envelope.id.isEmpty());
        QCOMPARE(draft.header.to, QStringList{kAlice});
        const OpenedMessage saved = runTask(b.device.repository.open(draft));
        QCOMPARE(outgoingFromParsed(saved.parsed).bcc, (QList<MailAddress>{{QString(), kCarol}}));
        QCOMPARE(saved.parsed.inReplyTo, asked.parsed.messageId);
        QCOMPARE(saved.parsed.references, QStringList{asked.parsed.messageId});

        // Taken up again, the Bcc line shows Carol, and the answer goes out threaded under the question.
        ComposerScreen *takenUp = b.compose({.draft = saved.parsed, .draftId = draft.envelope.id});
        QVERIFY(takenUp->copiesShown());
        QCOMPARE(takenUp->bccField()->text(), kCarol);
        QVERIFY(b.sendAndDeliver(takenUp));
        const OpenedMessage received = runTask(a.device.repository.open(a.latest(MailFolder::inbox, "Re: Lunch")));
        QCOMPARE(received.parsed.inReplyTo, asked.parsed.messageId);
        QCOMPARE(received.parsed.references, QStringList{asked.parsed.messageId});
        QCOMPARE(received.parsed.text, QStringLiteral("Noon suits me."));
        QVERIFY(!received.parsed.headers.contains(QStringLiteral("bcc")));
        QVERIFY(!c.latest(MailFolder::inbox, QStringLiteral("Re: Lunch")).envelope.id.isEmpty());
    }
};

QTEST_MAIN(ComposerEndToEndTest)
#include "test_composer_end_to_end.moc"
