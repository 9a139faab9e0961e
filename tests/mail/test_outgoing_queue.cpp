// The outgoing queue against the development server: phases, uploads, offline waits, refusals, the outbox.

#include "quorvel/client/services/outgoing_queue.h"
#include "tests/mail/mail_support.h"
#include "tests/support/holding_proxy.h"

#include <QtTest>

using namespace quorvel;
using namespace quorvel::test;

namespace {

const QString kAlice = QStringLiteral("alice@quorvel.test");
const QString kBob = QStringLiteral("bob@quorvel.test");

OutgoingDraft draftTo(const QString &to, const QString &subject, const QString &body = QStringLiteral("Hello"))
{
    OutgoingDraft draft;
    draft.from = {QStringLiteral("Alice"), kAlice};
    draft.to = {{QString(), to}};
    draft.subject = subject;
    draft.body = body;
    return draft;
}

// Every phase an item went through, in order, without repeats.
struct PhaseLog {
    QList<OutgoingPhase> phases;
    int sent = 0;

    // Both callbacks hold the log by address, so a test must see the queue settle before its log
    // goes out of scope. Watch before enqueue(), or the first phase is missed.
    void watch(OutgoingQueue &queue)
    {
        QObject::connect(&queue, &OutgoingQueue::changed, &queue, [this, &queue] {
            // Looks at the first item alone, so the log suits tests that queue one message.
            // Further signals in the same phase add nothing, and neither does a list that has
            // become empty.
            if (!queue.items().isEmpty() && (phases.isEmpty() || phases.last() != queue.items().first().phase)) {
                phases.append(queue.items().first().phase);
            }
        });
        queue.setOnSent([this] { ++sent; });
    }
};

} // namespace

// Runs a real queue over a device database against a server in the same process. A test calls
// start(), hands over a draft, waits for a phase with waitUntil(), then compares three places: the
// queue's items, what the device still holds, and Bob's inbox in the server's store. Stopping
// _server plays the offline service, and calling startProgram() again plays a restart, since _disk
// outlives the device. cleanup() takes everything down after each data row.
class OutgoingQueueTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RestartableServer> _server;
    std::unique_ptr<devserver::CreatedAccount> _alice;
    // Kept apart from the device, so that startProgram() can drop the device and open a new one
    // over the same stored data.
    std::unique_ptr<DeviceDisk> _disk;
    std::unique_ptr<Device> _device;
    // Declared last and so destroyed first: it works on the repository inside _device.
    std::unique_ptr<OutgoingQueue> _queue;

    // Server, account and disk have to exist before startProgram(), which asks the server for
    // Alice's token and opens the device on the disk. The options reach the server alone;
    // refusalFailsUntilRetried() uses them to lower its request limit.
    void start(devserver::DevServerOptions options = {})
    {
        _server = std::make_unique<RestartableServer>(std::move(options));
        _alice = std::make_unique<devserver::CreatedAccount>(_server->addAccount(kAlice));
        _server->addAccount(kBob);
        _disk = std::make_unique<DeviceDisk>();
        startProgram(_server->apiBaseUrl());
    }

    // The program on this device starts (again): only what its database holds carries over.
    void startProgram(const QUrl &api)
    {
        // The queue goes first because it uses the device's repository. Both are reset by hand
        // because assigning from make_unique alone would build the new device while the old one
        // still had the disk open.
        _queue.reset();
        _device.reset();
        _device = std::make_unique<Device>(*_disk, api, _server->token(*_alice), _alice->seed,
                                           ApiTimeouts{.connect = std::chrono::milliseconds(2000)});
        _queue = std::make_unique<OutgoingQueue>(_device->repository);
    }

    // Messages the device still holds: not built yet, or built and waiting in the outbox.
    qsizetype heldOnDevice()
    {
        // Building moves a message from the first count to the second, so one message gives 1 in
        // either state. A 2 would mean it is held twice, and could go out twice.
        return runTask(_device->repository.unsentMessages()).size() + runTask(_device->repository.pendingCount());
    }

    // Read straight from the server's store, so Bob needs no device. The entries are message ids,
    // which is why callers compare only the size of the list.
    QStringList bobsSubjects()
    {
        const auto bob = _server->server().store().accounts().byAddress(kBob);
        QStringList out;
        for (const auto &m : _server->server().store().mail().listMessages(bob->id, "inbox", 100, std::nullopt)) {
            out.append(m.id);
        }
        return out;
    }

    // Items that wait as queued or failed count as idle; only an upload or a submission under way
    // does not.
    bool idle() { return _queue->items().isEmpty() || std::none_of(_queue->items().cbegin(), _queue->items().cend(), [](const OutgoingItem &i) {
        return i.phase == OutgoingPhase::sending || i.phase == OutgoingPhase::uploading;
    }); }

private slots:
    void initTestCase() { isolateHome(); }

    void cleanup()
    {
        // Wait for running work before the queue and its repository are destroyed. A null _queue
        // passes, because progress() and keptDraftsReadBackOnlyWhole() never call start().
        QVERIFY(waitUntil([this] { return !_queue || idle(); }));
        _queue.reset();
        _device.reset();
        _disk.reset();
        _server.reset();
    }

    void progress_data()
    {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("expected"); // -1: unchanged

        QTest::newRow("unknown total leaves it") << qint64(10) << qint64(0) << -1;
        QTest::newRow("negative total leaves it") << qint64(10) << qint64(-1) << -1;
        // 99.9 percent would round to 100, so the 99 expected here comes from a cap and not from
        // rounding.
        QTest::newRow("999 of 1000 shows 99") << qint64(999) << qint64(1000) << 99;
        QTest::newRow("all of it still shows 99") << qint64(1000) << qint64(1000) << 99;
        // 1 of 200 is 0.5 percent, which rounds up to 1; cutting off the fraction would give 0.
        QTest::newRow("rounded") << qint64(1) << qint64(200) << 1;
        QTest::newRow("nothing yet") << qint64(0) << qint64(1000) << 0;
    }

    void progress()
    {
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        QFETCH(int, expected);
        // An empty result stands for "leave the shown number alone" and is folded into -1, which
        // no percentage in the table can equal.
        QCOMPARE(outgoingProgress(sent, total).value_or(-1), expected);
    }

    void labels_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QStringList>("to");
        QTest::addColumn<QStringList>("bcc");
        QTest::addColumn<QString>("recipientsText");
        QTest::addColumn<QString>("subjectText");

        // A subject of blanks counts as none, and the " Hi " below loses its outer blanks.
        QTest::newRow("blank subject") << "   " << QStringList{"a@x.test"} << QStringList{} << "a@x.test" << "(no subject)";
        // With nobody in To, the Bcc addresses stand in for the recipients, joined by a comma and
        // a blank.
        QTest::newRow("only Bcc") << " Hi " << QStringList{} << QStringList{"b@x.test", "c@x.test"}
                                  << "b@x.test, c@x.test" << "Hi";
        QTest::newRow("nobody") << "Hi" << QStringList{} << QStringList{} << "(no recipients)" << "Hi";
    }

    void labels()
    {
        QFETCH(QString, subject);
        QFETCH(QStringList, to);
        QFETCH(QStringList, bcc);
        QFETCH(QString, recipientsText);
        QFETCH(QString, subjectText);
        start();
        _server->stop(); // the items only need to stay in the list
        OutgoingDraft draft = draftTo(QString(), subject);
        // draftTo() has put in one recipient with an empty address; left there, it would join the
        // table's addresses and "nobody" would not be empty.
        draft.to.clear();
        for (const QString &a : to) {
            draft.to.append({QString(), a});
        }
        for (const QString &a : bcc) {
            draft.bcc.append({QString(), a});
        }
        _queue->enqueue(draft);
        // Read without running the event loop, so the item and both its texts must be in place
        // when enqueue() returns.
        QCOMPARE(_queue->items().first().recipientsText, recipientsText);
        QCOMPARE(_queue->items().first().subjectText, subjectText);
    }

    void sendsStraightAway()
    {
        start();
        PhaseLog log;
        log.watch(*_queue);
        _queue->enqueue(draftTo(kBob, "Plain"));
        // With no large file there is nothing to upload, so the item is in the sending phase as
        // soon as enqueue() returns.
        QCOMPARE(_queue->items().first().phase, OutgoingPhase::sending);
        QVERIFY(waitUntil([&] { return log.sent == 1; }));
        QVERIFY(_queue->items().isEmpty());
        QCOMPARE(log.phases, QList<OutgoingPhase>{OutgoingPhase::sending});
        QCOMPARE(bobsSubjects().size(), 1);
    }

    void uploadsLargeFilesBeforeSending()
    {
        start();
        PhaseLog log;
        log.watch(*_queue);
        OutgoingDraft draft = draftTo(kBob, "With a big file");
        // Neither a reference nor a running upload comes with the file, so the queue has to start
        // the upload itself.
        draft.largeWork.append({{"big.bin", "application/octet-stream", QByteArray(300'000, 'x')}, std::nullopt, nullptr});
        _queue->enqueue(draft);
        QCOMPARE(_queue->items().first().phase, OutgoingPhase::uploading);
        QVERIFY(waitUntil([&] { return log.sent == 1; }));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(log.phases, (QList<OutgoingPhase>{OutgoingPhase::uploading, OutgoingPhase::sending}));
        QCOMPARE(bobsSubjects().size(), 1);
    }

    // The upload went up before the service vanished; the message waits, also in the outbox, and goes out once,
    // without uploading the file again.
    void offlineSubmissionWaitsAndGoesOutOnce()
    {
        start();
        PhaseLog log;
        log.watch(*_queue);
        OutgoingDraft draft = draftTo(kBob, "Later");
        const OutgoingAttachment file{"notes.txt", "text/plain", "some notes"};
        auto upload = PendingUpload::start(_device->repository, file);
        // The upload has to finish while the server is still up, so that after stop() the
        // submission is the one step left to fail.
        QVERIFY(waitUntil([&] { return upload->isFinished(); }));
        draft.largeWork.append({file, std::nullopt, upload});
        _server->stop();

        _queue->enqueue(draft);
        QVERIFY(waitUntil([&] { return _queue->items().first().phase == OutgoingPhase::queued; }));
        const OutgoingItem item = _queue->items().first();
        // An unreachable service is no error for the item: it waits as queued, while a refusal
        // ends as failed with a text.
        QVERIFY(!item.error);
        // The draft came with an upload but no reference. The queue has filled it in from the
        // finished upload, so a retry can build on it without sending the file again.
        QVERIFY(item.draft.largeWork[0].ref);
        QVERIFY(item.keptInOutbox);
        QCOMPARE(runTask(_device->repository.pendingCount()), 1);
        // The outbox row carries the submission's id. That is how a flush can ask the queue
        // whether a row is its own.
        QVERIFY(_queue->handlesOutboxRow(item.submission->id));

        _server->start();
        // A refresh's outbox flush passes over the row the queue owns; the queue sends it.
        QCOMPARE(runTask(_device->repository.flushOutbox(
                     [this](const QString &id) { return _queue->handlesOutboxRow(id); })),
                 0);
        // The task ends only after the waiting item has been tried, so the checks below need no
        // waitUntil().
        runTask(_queue->retryQueued());
        QCOMPARE(log.sent, 1);
        QVERIFY(_queue->items().isEmpty());
        QCOMPARE(runTask(_device->repository.pendingCount()), 0);
        // The flush and the retry both had the chance to send it, so exactly one message shows
        // that they did not both do so.
        QCOMPARE(bobsSubjects().size(), 1);
    }

    // Quitting (or a crash) at any moment after the message was handed over loses nothing and sends nothing twice:
    // the next run takes it up from the database, built or not.
    void aMessageHandedOverOutlivesTheProgram_data()
    {
        QTest::addColumn<bool>("largeFile");
        QTest::newRow("still uploading its large file") << true;
        QTest::newRow("built, the service away") << false;
    }

    void aMessageHandedOverOutlivesTheProgram()
    {
        QFETCH(bool, largeFile);
        start();
        // Stopped before enqueue(), so nothing can leave the device in the first run.
        _server->stop();
        OutgoingDraft draft = draftTo(kBob, "Survivor");
        // Bcc, reply reference and attachment are filled so that the comparison of the kept draft
        // covers them too. Alice's own copy does not disturb the count, which looks at Bob's
        // inbox.
        draft.bcc = {{QStringLiteral("Hidden"), kAlice}};
        draft.inReplyTo = QStringLiteral("earlier@quorvel.test");
        draft.attachments.append({"note.txt", "text/plain", "inline"});
        if (largeFile) {
            draft.largeWork.append({{"big.bin", "", QByteArray(100'000, 'b')}, std::nullopt, nullptr});
        }
        _queue->enqueue(draft);
        QVERIFY(waitUntil([&] { return _queue->items().first().phase == OutgoingPhase::queued; }));
        // Both rows give 1, from different places: with the large file the upload failed and the
        // draft is kept unbuilt, without it the message is built and in the outbox.
        QCOMPARE(heldOnDevice(), 1);
        if (largeFile) {
            const QList<UnsentRecord> kept = runTask(_device->repository.unsentMessages());
            // The draft is wrapped in an optional because QCOMPARE wants the same type on both
            // sides.
            QCOMPARE(draftFromKeptBytes(kept.first().draft), std::optional<OutgoingDraft>(draft));
        }

        _server->start();
        startProgram(_server->apiBaseUrl());
        PhaseLog log;
        log.watch(*_queue);
        // What a mailbox refresh does: the outbox first, then the queue with what it takes up.
        runTask(_device->repository.flushOutbox([this](const QString &id) { return _queue->handlesOutboxRow(id); }));
        // The new queue does not claim the built row, so the flush above has already sent it. What
        // is left for this call is the unbuilt draft, which it uploads, builds and submits.
        runTask(_queue->retryQueued());
        QVERIFY(waitUntil([&] { return idle(); }));
        QVERIFY(_queue->items().isEmpty());
        QCOMPARE(bobsSubjects().size(), 1);
        QCOMPARE(heldOnDevice(), 0);
        QCOMPARE(log.sent, largeFile ? 1 : 0); // the outbox, not the queue, delivered a built one

        // Taken up once: a later refresh finds nothing more to send.
        runTask(_queue->retryQueued());
        QCOMPARE(bobsSubjects().size(), 1);
    }

    void keptDraftsReadBackOnlyWhole()
    {
        OutgoingDraft draft = draftTo(kBob, "Kept", "Body\nwith lines");
        draft.cc = {{QStringLiteral("Cy"), QStringLiteral("cy@quorvel.test")}};
        draft.references = {QStringLiteral("a@x"), QStringLiteral("b@x")};
        // This entry already has its reference, which has to survive the round trip, or a restart
        // would upload the file again.
        draft.largeWork.append({{"done.bin", "", "bytes"},
                                LargeAttachmentRef{"tok", "done.bin", 5, "https://files.test/d", "application/x"},
                                nullptr});
        const QByteArray bytes = keptDraftBytes(draft);
        QCOMPARE(draftFromKeptBytes(bytes), std::optional<OutgoingDraft>(draft));
        // Nothing at all, a few bytes, half, and one byte short: each has to give no draft instead
        // of one with parts missing. The casts give the list a single element type.
        for (const qsizetype cut : {qsizetype(0), qsizetype(3), bytes.size() / 2, bytes.size() - 1}) {
            QCOMPARE(draftFromKeptBytes(bytes.left(cut)), std::nullopt);
        }
        // One byte too many is refused as well, so the bytes must be used up exactly.
        QCOMPARE(draftFromKeptBytes(bytes + "x"), std::nullopt);
    }

    // By the time the first byte of the submission leaves, the outbox holds it; it goes only once confirmed.
    void theOutboxHoldsTheSubmissionWhileItTravels()
    {
        start();
        HoldingProxy proxy(_server->apiBaseUrl().port());
        // start() connected the device straight to the server; this restart sends its requests
        // through the proxy.
        startProgram(proxy.url(QStringLiteral("/api")));
        // Hold before enqueue(), or the submission could pass through before the outbox is looked
        // at.
        proxy.hold();
        _queue->enqueue(draftTo(kBob, "On its way"));
        // The blank after the path keeps longer paths that begin the same way out of the count.
        QVERIFY(waitUntil([&] { return proxy.requestsStartingWith("POST /api/submit ") == 1; }));
        QCOMPARE(runTask(_device->repository.pendingCount()), 1);
        QCOMPARE(runTask(_device->repository.unsentMessages()).size(), 0);
        proxy.release();
        QVERIFY(waitUntil([&] { return _queue->items().isEmpty(); }));
        QCOMPARE(heldOnDevice(), 0);
        QCOMPARE(bobsSubjects().size(), 1);
    }

    void discardedBeforeBuildingLeavesNothing()
    {
        start();
        _server->stop();
        OutgoingDraft draft = draftTo(kBob, "Never mind");
        // With the server stopped this file cannot be uploaded, so the message is never built and
        // is held as an unsent draft.
        draft.largeWork.append({{"big.bin", "", QByteArray(1000, 'b')}, std::nullopt, nullptr});
        _queue->enqueue(draft);
        QVERIFY(waitUntil([&] { return _queue->items().first().phase == OutgoingPhase::queued; }));
        runTask(_queue->discard(_queue->items().first()));
        QCOMPARE(heldOnDevice(), 0);
        _server->start();
        // An empty list in the old queue would not prove much; only a new program reading the same
        // database shows that no draft was left to take up.
        startProgram(_server->apiBaseUrl());
        runTask(_queue->retryQueued());
        QVERIFY(_queue->items().isEmpty());
        QCOMPARE(bobsSubjects().size(), 0);
    }

    void everyoneWaitingForAnUploadGetsItsReference()
    {
        // The composer and the queue both wait for the same upload: each gets the whole reference.
        start();
        const OutgoingAttachment file{"plan.pdf", "application/pdf", "%PDF-1.4 plan"};
        auto upload = PendingUpload::start(_device->repository, file);
        QVERIFY(waitUntil([&] { return upload->isFinished(); }));
        const LargeAttachmentRef first = runTask(upload->result());
        const LargeAttachmentRef second = runTask(upload->result());
        QCOMPARE(first.filename, QStringLiteral("plan.pdf"));
        // Two empty references would also be equal, so the first is checked to be a real one
        // before the second is compared with it.
        QVERIFY(!first.token.isEmpty());
        QCOMPARE(second, first);
    }

    void failedUploadIsStartedAgain()
    {
        start();
        _server->stop();
        OutgoingDraft draft = draftTo(kBob, "Retry upload");
        draft.largeWork.append({{"data.bin", "", QByteArray(1000, 'd')}, std::nullopt, nullptr});
        _queue->enqueue(draft);
        QVERIFY(waitUntil([&] { return _queue->items().first().phase == OutgoingPhase::queued; }));
        QVERIFY(!_queue->items().first().draft.largeWork[0].ref);
        // The failed upload is let go, so the retry starts a new one instead of waiting for a
        // result that cannot come.
        QVERIFY(!_queue->items().first().draft.largeWork[0].upload);
        QVERIFY(!_queue->items().first().keptInOutbox); // never built, so nothing to keep there
        QCOMPARE(runTask(_device->repository.unsentMessages()).size(), 1); // but kept whole until it is

        _server->start();
        runTask(_queue->retryQueued());
        QVERIFY(_queue->items().isEmpty());
        QCOMPARE(bobsSubjects().size(), 1);
    }

    void refusalFailsUntilRetried()
    {
        devserver::DevServerOptions options;
        options.maxRequestBytes = 4096;
        start(options);
        OutgoingDraft draft = draftTo(kBob, "Too big");
        // An ordinary attachment travels inside the submission, and its 8000 bytes alone exceed
        // the limit of 4096.
        draft.attachments.append({"photo.jpg", "image/jpeg", QByteArray(8000, 'p')});
        _queue->enqueue(draft);
        QVERIFY(waitUntil([&] { return _queue->items().first().phase == OutgoingPhase::failed; }));
        const OutgoingItem failed = _queue->items().first();
        // A missing error is read as an empty text, so this fails for both.
        QCOMPARE(failed.error.value_or("").isEmpty(), false);
        QVERIFY(failed.error != QStringLiteral("Quorvel could not reach the server. Showing what is stored on this device."));
        QCOMPARE(runTask(_device->repository.pendingCount()), 0); // a refusal is not kept for later

        _queue->retry(failed);
        // retry() changes the phase before it returns. The wait below therefore sees the second
        // refusal and not the first.
        QCOMPARE(_queue->items().first().phase, OutgoingPhase::sending);
        QVERIFY(!_queue->items().first().error);
        QVERIFY(waitUntil([&] { return _queue->items().first().phase == OutgoingPhase::failed; }));
        QCOMPARE(_queue->items().first().error, failed.error);

        // `failed` was copied before the retry and still finds its item. The task is not awaited,
        // so the item has to leave the list during the call itself.
        _queue->discard(failed);
        QVERIFY(_queue->items().isEmpty());
    }

    void discardDuringSubmissionStillSends()
    {
        start();
        PhaseLog log;
        log.watch(*_queue);
        _queue->enqueue(draftTo(kBob, "Gone from the list"));
        // enqueue() has already begun the submission. Discarding now takes the item off the list
        // but does not call the message back, and the sent callback still runs.
        _queue->discard(_queue->items().first());
        QVERIFY(_queue->items().isEmpty());
        QVERIFY(waitUntil([&] { return log.sent == 1; }));
        QCOMPARE(bobsSubjects().size(), 1);
    }

    void newestWaitingItemGoesNext()
    {
        start();
        QStringList waiting{"First", "Second", "Third"};
        QStringList order;
        _queue->setOnSent([&] {
            // The callback is not told which message went, so it looks for the subject that is no
            // longer listed. This works because an item leaves the list before the callback runs.
            // The break is needed because removeOne() changes the list being walked.
            for (const QString &subject : std::as_const(waiting)) {
                const bool listed = std::any_of(_queue->items().cbegin(), _queue->items().cend(),
                                                [&](const OutgoingItem &i) { return i.subjectText == subject; });
                if (!listed) {
                    order.append(subject);
                    waiting.removeOne(subject);
                    break;
                }
            }
        });
        OutgoingDraft first = draftTo(kBob, "First");
        // The upload keeps the first message busy while the other two are queued behind it.
        first.largeWork.append({{"a.bin", "", QByteArray(200'000, 'a')}, std::nullopt, nullptr});
        _queue->enqueue(first);
        _queue->enqueue(draftTo(kBob, "Second"));
        _queue->enqueue(draftTo(kBob, "Third"));
        QVERIFY(waitUntil([&] { return order.size() == 3; }));
        // The first keeps the loop while it uploads and submits; then the loop starts again from the newest.
        QCOMPARE(order, (QStringList{"First", "Third", "Second"}));
        QCOMPARE(bobsSubjects().size(), 3);
    }
};

QTEST_GUILESS_MAIN(OutgoingQueueTest)
#include "test_outgoing_queue.moc"
