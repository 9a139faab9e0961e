// The mailbox controller against the development server: stored-then-synced lists, one refresh at a time, seen
// marks, offline and refusals, moves and deletions, drafts, reset and the periodic refresh.

#include "quorvel/client/controllers/mailbox_controller.h"
#include "tests/mail/mail_support.h"
#include "tests/support/holding_proxy.h"
#include "tests/support/scripted_http_server.h"

#include <QtTest>

using namespace quorvel;
using namespace quorvel::test;

namespace {

const QString kAlice = QStringLiteral("alice@quorvel.test");

// Keeps the order of the entries, so a comparison with a literal list checks the sorting as well
// as the contents.
QStringList subjectsOf(const QList<MailEntry> &entries)
{
    QStringList out;
    for (const MailEntry &e : entries) {
        out.append(e.header.subject);
    }
    return out;
}

// Gives -1 when the folder has no count at all, so a missing count cannot pass for a folder with 0
// unread.
qint64 unreadOf(const QList<FolderCount> &counts, MailFolder folder)
{
    for (const FolderCount &c : counts) {
        if (c.folder == folder) {
            return c.unread;
        }
    }
    return -1;
}

qint64 unreadOf(const MailboxState &state, MailFolder folder)
{
    return unreadOf(state.counts, folder);
}

} // namespace

class MailboxControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RestartableServer> _server;
    // The tests need its id to look into the server's own store, and its seed to build a Device,
    // also a second one after a restart.
    std::unique_ptr<devserver::CreatedAccount> _alice;
    // Kept apart from the device so that a new Device can be built on what an earlier one stored.
    std::unique_ptr<DeviceDisk> _disk;
    std::unique_ptr<Device> _device;
    std::unique_ptr<MailboxController> _mailbox;

    // Looked up on each call, so no test holds a reference to the development server across stop()
    // and start().
    devserver::DevServer &server() { return _server->server(); }

    // Needs _device in place. When a controller already exists, the new one is constructed before
    // the assignment destroys the old one, so both live for a moment.
    void make(std::chrono::milliseconds interval = MailboxController::kRefreshInterval)
    {
        _mailbox = std::make_unique<MailboxController>(_device->repository, interval);
    }

private slots:
    void initTestCase() { isolateHome(); }

    // Runs before each test function. The order follows the needs: the account is created on the
    // server, the token and seed come from the account, and the controller is built from the
    // device's repository.
    void init()
    {
        _server = std::make_unique<RestartableServer>();
        _alice = std::make_unique<devserver::CreatedAccount>(_server->addAccount(kAlice));
        _disk = std::make_unique<DeviceDisk>();
        _device = std::make_unique<Device>(*_disk, _server->apiBaseUrl(), _server->token(*_alice), _alice->seed);
        make();
    }

    // Runs after each test function and takes things down against the order of init(): the
    // controller goes before the device whose repository it was given, and the server goes last.
    void cleanup()
    {
        // A test may end while a refresh is still under way, for instance one begun by the 50 ms
        // timer; it has to finish before the objects it works with are destroyed.
        QVERIFY(waitUntil([this] { return !_mailbox->state().refreshing; }));
        _mailbox.reset();
        _device.reset();
        _disk.reset();
        _server.reset();
    }

    // Puts one message in the local store and a second only on the server, then records each state
    // on the way, so the stored list and the synced list can be told apart.
    void selectShowsStoredMessagesThenSynced()
    {
        deliver(server(), kAlice, plainMessage("Old", "o"), headerJson("Old", 1000));
        // Syncs through the repository, past the controller: "Old" is now stored on the device
        // while the controller has not loaded anything yet.
        runTask(_device->repository.syncFolder(MailFolder::inbox));
        deliver(server(), kAlice, plainMessage("New", "n"), headerJson("New", 2000));

        QList<MailboxState> states;
        // Copies the whole state at each signal; the final state alone could not show that the
        // stored list came first.
        connect(_mailbox.get(), &MailboxController::changed, this, [&] { states.append(_mailbox->state()); });
        runTask(_mailbox->start());
        QVERIFY(states.first().loading);
        QVERIFY(states.first().entries.isEmpty());
        // The first state that is no longer loading must be the stored list, so it holds "Old"
        // without "New".
        const auto loaded = std::find_if(states.cbegin(), states.cend(), [](const MailboxState &s) { return !s.loading; });
        QCOMPARE(subjectsOf(loaded->entries), QStringList{"Old"});
        // After the sync the later date, 2000, stands before 1000.
        QCOMPARE(subjectsOf(_mailbox->state().entries), (QStringList{"New", "Old"}));
        QCOMPARE(unreadOf(_mailbox->state(), MailFolder::inbox), 2);
        QVERIFY(_mailbox->state().quota);
        QVERIFY(!_mailbox->state().refreshing);
        QVERIFY(_mailbox->isTimerRunning());
    }

    void aStoreThatFailsIsSaidNotSpunOn()
    {
        deliver(server(), kAlice, plainMessage("M", "m"), headerJson("M", 1000));
        runTask(_mailbox->start());
        // A copy, since the controller's own list may change during the calls that follow.
        const MailEntry entry = _mailbox->state().entries.first();
        // Closes the database under a running controller, so the next write to it has to fail.
        _device->db.close();
        // A move the device cannot record fails to its caller (which keeps the message open) and says why.
        bool failed = false;
        try {
            // The exception thrown inside the coroutine comes out of runTask here, which is how
            // the caller learns that the move was not recorded.
            runTask(_mailbox->move(entry, MailFolder::archive));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY(!_mailbox->state().loading);
        QCOMPARE(_mailbox->state().error, std::optional<QString>(QStringLiteral("The local store is not open.")));

        _device->db.close();
        runTask(_mailbox->select(MailFolder::archive)); // never fails: nobody awaits a folder pick
        QVERIFY(!_mailbox->state().loading);
        // The pick itself holds even though the list of the new folder could not be read.
        QCOMPARE(_mailbox->state().folder, MailFolder::archive);
        QCOMPARE(_mailbox->state().error, std::optional<QString>(QStringLiteral("The local store is not open.")));
    }

    // A QCoro task runs at once up to its first suspension, so the first call has already set the
    // refreshing mark when the second call is made.
    void oneRefreshAtATime()
    {
        QCoro::Task<void> first = _mailbox->refresh();
        QCoro::Task<void> second = _mailbox->refresh();
        QVERIFY(_mailbox->state().refreshing);
        QVERIFY(second.isReady()); // dropped, not queued
        QVERIFY(!first.isReady());
        // Only the first task needs awaiting; the second was finished when it was returned.
        runTask(std::move(first));
        QVERIFY(!_mailbox->state().refreshing);
    }

    // Follows the seen mark through the places it must reach: the state in memory, the server's
    // store and the counts stored on the device.
    void openingMarksTheThreadSeen()
    {
        deliver(server(), kAlice, plainMessage("Plan", "1"), headerJson("Plan", 1000, "a@x"));
        QJsonObject reply = headerJson("Re: Plan", 2000, "b@x");
        // The second message joins the thread through inReplyTo, the third through its references,
        // so both kinds of link are needed to get one thread of three.
        reply.insert("inReplyTo", "a@x");
        deliver(server(), kAlice, plainMessage("Re: Plan", "2"), reply);
        QJsonObject last = headerJson("Re: Plan", 3000, "c@x");
        last.insert("references", QJsonArray{"a@x", "b@x"});
        deliver(server(), kAlice, plainMessage("Re: Plan", "3"), last);
        runTask(_mailbox->start());
        QCOMPARE(_mailbox->threads().size(), 1);
        QCOMPARE(_mailbox->threads().first().unreadCount, 3);
        QCOMPARE(unreadOf(_mailbox->state(), MailFolder::inbox), 3);

        const MailEntry newest = _mailbox->threads().first().latest;
        // Started but not awaited, so the two checks below see what open() did before it first
        // suspended. Awaiting it here would hide whether the marks came before or after the
        // answer.
        QCoro::Task<OpenedMessage> opening = _mailbox->open(newest);
        // Marked in memory before the body arrives.
        QCOMPARE(unreadOf(_mailbox->state(), MailFolder::inbox), 0);
        QCOMPARE(_mailbox->threads().first().unreadCount, 0);
        // The body "3" belongs to the message dated 3000, which shows that the thread's latest
        // entry was the one opened.
        QCOMPARE(runTask(std::move(opening)).parsed.text.trimmed(), QStringLiteral("3"));
        const auto serverSeen = [&] {
            const auto all = server().store().mail().listMessages(_alice->id, "inbox", 10, std::nullopt);
            return std::all_of(all.cbegin(), all.cend(), [](const devserver::MessageRecord &m) { return m.seen; });
        };
        // The mark may reach the server after open() has returned the body, hence a wait and not a
        // single check. The stored counts below are waited for in the same way.
        QVERIFY(waitUntil(serverSeen));
        QVERIFY(waitUntil([&] { return unreadOf(runTask(_device->repository.cachedCounts()),
                                                MailFolder::inbox) == 0; }));

        // Opening it again changes nothing and writes nothing.
        QSignalSpy changes(_mailbox.get(), &MailboxController::changed);
        // The list is newest first, so this is the same message again. The spy is created after
        // both waits, so signals sent before then do not count against the expected 0.
        runTask(_mailbox->open(_mailbox->state().entries.first()));
        QCOMPARE(changes.count(), 0);
    }

    // An unreachable server sets offline and leaves error empty; the two are separate, and a
    // refresh that gets through clears offline again.
    void offlineThenBack()
    {
        runTask(_mailbox->start());
        deliver(server(), kAlice, plainMessage("Kept", "k"), headerJson("Kept", 1000));
        runTask(_mailbox->refresh());
        _server->stop();
        runTask(_mailbox->refresh());
        QVERIFY(_mailbox->state().offline);
        QVERIFY(!_mailbox->state().error);
        QCOMPARE(subjectsOf(_mailbox->state().entries), QStringList{"Kept"}); // stored entries stay

        // The device still uses the address it was given in init(), so the restarted server has to
        // answer there.
        _server->start();
        runTask(_mailbox->refresh());
        QVERIFY(!_mailbox->state().offline);
    }

    // The real server does not fail this way on demand: a scripted one answers every request with a 500.
    void refusalShowsItsMessage()
    {
        // These locals are destroyed in reverse order: the controller first, then its repository
        // and client, and the scripted server last. The database and the vault are borrowed from
        // the fixture's device.
        ScriptedHttpServer scripted;
        scripted.setReply(ScriptedHttpServer::reply(500, "application/json", R"({"error":"Mailbox is busy"})"));
        ApiClient api(scripted.url().resolved(QUrl("/api")), "1.1.2");
        MailRepository repository(api, _device->db, _device->vault);
        MailboxController mailbox(repository);
        runTask(mailbox.refresh());
        // The text comes from the "error" field of the JSON body, not from the status code.
        QCOMPARE(mailbox.state().error, std::optional<QString>("Mailbox is busy"));
        // A 500 is still an answer, so the service counts as reached.
        QVERIFY(!mailbox.state().offline);
        mailbox.showOutgoing();
        QVERIFY(mailbox.state().showingOutgoing);
        // Turning to the outgoing view clears the error left by the refresh.
        QVERIFY(!mailbox.state().error);
    }

    // The same remove() call has two outcomes, depending on where the message lies: from the inbox
    // it goes to the trash, from the trash it is deleted for good.
    void deleteIsPermanentOnlyInTrash()
    {
        const QString inTrash = deliver(server(), kAlice, plainMessage("T", "t"), headerJson("T", 1000), {}, "trash");
        const QString inInbox = deliver(server(), kAlice, plainMessage("I", "i"), headerJson("I", 1000));
        runTask(_mailbox->start());
        // start() lists the inbox, so the first entry is "I"; "T" is in the trash and not in this
        // list.
        runTask(_mailbox->remove(_mailbox->state().entries.first()));
        QCOMPARE(server().store().mail().message(_alice->id, inInbox)->folder, QStringLiteral("trash"));
        QVERIFY(_mailbox->state().entries.isEmpty());

        runTask(_mailbox->select(MailFolder::trash));
        QCOMPARE(_mailbox->state().entries.size(), 2);
        // The loop walks over a copy, because each remove() takes an entry out of the controller's
        // own list.
        const QList<MailEntry> trash = _mailbox->state().entries;
        for (const MailEntry &entry : trash) {
            runTask(_mailbox->remove(entry));
        }
        QVERIFY(!server().store().mail().messageExists(inTrash));
        QVERIFY(!server().store().mail().messageExists(inInbox));
    }

    void flagAndMove()
    {
        const QString id = deliver(server(), kAlice, plainMessage("M", "m"), headerJson("M", 1000));
        runTask(_mailbox->start());
        // Not awaited yet, so the next check sees the star before the server's answer; the
        // server's copy is checked once the task is done.
        QCoro::Task<void> flagging = _mailbox->toggleFlag(_mailbox->state().entries.first());
        QVERIFY(_mailbox->state().entries.first().envelope.flags.flagged); // at once
        runTask(std::move(flagging));
        QVERIFY(server().store().mail().message(_alice->id, id)->flagged);

        runTask(_mailbox->move(_mailbox->state().entries.first(), MailFolder::archive));
        QVERIFY(_mailbox->state().entries.isEmpty());
        QCOMPARE(server().store().mail().message(_alice->id, id)->folder, QStringLiteral("archive"));
    }

    void failedMoveReloadsTheFolder()
    {
        const QString id = deliver(server(), kAlice, plainMessage("M", "m"), headerJson("M", 1000));
        runTask(_mailbox->start());
        const MailEntry entry = _mailbox->state().entries.first();
        server().store().mail().deleteMessage(_alice->id, id); // gone from the service meanwhile
        // Ends normally although the service refuses it, unlike a move that the local store cannot
        // record, which throws. The refusal shows only in the state.
        runTask(_mailbox->move(entry, MailFolder::spam));
        QVERIFY(_mailbox->state().entries.isEmpty());
        QVERIFY(_mailbox->state().error); // the service's reason stays visible after the reload
        // A refusal is an answer from the service, so it must not be taken for being offline.
        QVERIFY(!_mailbox->state().offline);
    }

    // A star, a move and a deletion made while the service is away are shown at once, kept across a restart of
    // the program, and carried out once each when the service is back; the refresh then shows them as made.
    void offlineChangesOutliveARestart()
    {
        // The dates 3000, 2000 and 1000 fix the order of the list, so listed[0], listed[1] and
        // listed[2] below are the star, the move and the deletion.
        const QString starred = deliver(server(), kAlice, plainMessage("Star", "s"), headerJson("Star", 3000));
        const QString moved = deliver(server(), kAlice, plainMessage("Move", "m"), headerJson("Move", 2000));
        const QString deleted = deliver(server(), kAlice, plainMessage("Delete", "d"), headerJson("Delete", 1000));
        runTask(_mailbox->start());
        QCOMPARE(subjectsOf(_mailbox->state().entries), (QStringList{"Star", "Move", "Delete"}));
        // Copied before the changes, since moving and removing shorten the controller's list and
        // would shift the indexes.
        const QList<MailEntry> listed = _mailbox->state().entries;

        _server->stop();
        // With the server stopped, the three calls still return normally: being offline is not a
        // failure as long as the device can record the change.
        runTask(_mailbox->toggleFlag(listed[0]));
        runTask(_mailbox->move(listed[1], MailFolder::archive));
        runTask(_mailbox->remove(listed[2]));
        QVERIFY(_mailbox->state().offline);
        QVERIFY(!_mailbox->state().error);
        QCOMPARE(subjectsOf(_mailbox->state().entries), QStringList{"Star"});
        QVERIFY(_mailbox->state().entries[0].envelope.flags.flagged);

        // The program restarts (through a proxy that counts what is sent), then the service comes back.
        _mailbox.reset();
        // _disk is left alone, so the next Device opens the same storage and finds the recorded
        // changes there.
        _device.reset();
        // Comes before the proxy, which is given the port of the running server.
        _server->start();
        HoldingProxy proxy(_server->apiBaseUrl().port());
        _device = std::make_unique<Device>(*_disk, proxy.url("/api"), _server->token(*_alice), _alice->seed);
        make();
        runTask(_mailbox->start());
        QVERIFY(!_mailbox->state().offline);
        QVERIFY(!_mailbox->state().error);
        QCOMPARE(subjectsOf(_mailbox->state().entries), QStringList{"Star"});
        QVERIFY(_mailbox->state().entries[0].envelope.flags.flagged);
        QVERIFY(server().store().mail().message(_alice->id, starred)->flagged);
        QCOMPARE(server().store().mail().message(_alice->id, moved)->folder, QStringLiteral("archive"));
        QCOMPARE(server().store().mail().message(_alice->id, deleted)->folder, QStringLiteral("trash"));
        // Nothing may stay queued once the service has taken the changes, or the next refresh
        // would send them again.
        QVERIFY(runTask(_device->db.pendingChanges()).isEmpty());

        // One more refresh before counting: a change sent a second time would raise a count below
        // to 2.
        runTask(_mailbox->refresh());
        // The space at the end closes the path, so a longer path with the same beginning is not
        // counted.
        QCOMPARE(proxy.requestsStartingWith("PATCH /api/mail/messages/" + starred.toUtf8() + "/flags "), 1);
        QCOMPARE(proxy.requestsStartingWith("POST /api/mail/messages/move "), 1);
        QCOMPARE(proxy.requestsStartingWith("POST /api/mail/messages/delete "), 1);
        runTask(_mailbox->select(MailFolder::archive));
        QCOMPARE(subjectsOf(_mailbox->state().entries), QStringList{"Move"});
    }

    // A change the service turns down when it is carried later is dropped, and the mailbox says so.
    void refusedOfflineChangeIsDroppedAndSaid()
    {
        const QString id = deliver(server(), kAlice, plainMessage("Gone", "g"), headerJson("Gone", 1000));
        runTask(_mailbox->start());
        const MailEntry entry = _mailbox->state().entries.first();
        _server->stop();
        runTask(_mailbox->move(entry, MailFolder::archive));
        _server->start();
        // Done after the server is back but before the refresh that carries the change, so the
        // queued move meets a message that no longer exists.
        server().store().mail().deleteMessage(_alice->id, id); // deleted on another device meanwhile
        runTask(_mailbox->refresh());
        QVERIFY(!_mailbox->state().offline);
        QVERIFY(_mailbox->state().error);
        QVERIFY(_mailbox->state().error->startsWith("The service did not accept a change made while offline: "));
        // A refused change leaves the queue as well; if it stayed, each later refresh would be
        // refused again.
        QVERIFY(runTask(_device->db.pendingChanges()).isEmpty());
        runTask(_mailbox->refresh());
        QVERIFY(!_mailbox->state().error); // said once
    }

    // Both drafts carry the same message id, "same@x", which must not join them into one thread.
    void draftsAreOneThreadEach()
    {
        deliver(server(), kAlice, plainMessage("D1", "1"), headerJson("D1", 1000, "same@x"), {}, "drafts");
        deliver(server(), kAlice, plainMessage("D2", "2"), headerJson("D2", 2000, "same@x"), {}, "drafts");
        runTask(_mailbox->select(MailFolder::drafts));
        QCOMPARE(_mailbox->threads().size(), 2);
        // Takes effect without a task to await: the thread list is narrowed at once, and "d2"
        // finds "D2" in any case.
        _mailbox->search("d2");
        QCOMPARE(_mailbox->threads().size(), 1);
        QCOMPARE(_mailbox->threads().first().latest.header.subject, QStringLiteral("D2"));
    }

    // Starting, choosing another folder and typing a query first gives reset() values to undo; on
    // a fresh controller several of these checks would hold anyway.
    void resetClearsAndStopsTheTimer()
    {
        deliver(server(), kAlice, plainMessage("A", "a"), headerJson("A", 1000));
        runTask(_mailbox->start());
        runTask(_mailbox->select(MailFolder::sent));
        _mailbox->search("x");
        _mailbox->reset();
        QCOMPARE(_mailbox->state().folder, MailFolder::inbox);
        QVERIFY(_mailbox->state().entries.isEmpty());
        QVERIFY(_mailbox->state().counts.isEmpty());
        QVERIFY(!_mailbox->state().quota);
        QVERIFY(_mailbox->state().query.isEmpty());
        QVERIFY(!_mailbox->isTimerRunning());
    }

    void timerRefreshes()
    {
        // Replaces the controller from init() with one that refreshes every 50 ms, so the wait
        // below stays short.
        make(std::chrono::milliseconds(50));
        runTask(_mailbox->start());
        // Delivered after start() has finished, and the test never calls refresh(), so only the
        // timer can bring this message in.
        deliver(server(), kAlice, plainMessage("Later", "l"), headerJson("Later", 1000));
        QVERIFY(waitUntil([&] { return _mailbox->state().entries.size() == 1; }));
    }
};

// Runs the tests on a QCoreApplication: there is an event loop for timers and sockets, but no
// display is needed. The class with Q_OBJECT lives in this .cpp, so its .moc has to be included
// below.
QTEST_GUILESS_MAIN(MailboxControllerTest)
#include "test_mailbox_controller.moc"
