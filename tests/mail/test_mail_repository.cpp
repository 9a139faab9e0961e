// The mail repository against the in-process development server, a real database file and real crypto.

#include "quorvel/client/services/mailbox_functions.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/message.h"
#include "tests/mail/mail_support.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/scripted_http_server.h"

#include <QFile>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Runs the repository through syncing, opening, changing, drafting and sending, and compares what
// it returns with the device's database and the server's own store. Each test starts from the
// fresh server, account and device that init builds; most deliver sealed mail to Alice, sync a
// folder to get entries, then act on those entries. To play a failing service, two tests build a
// second MailRepository over the same database and vault with a different ApiClient, so both
// repositories see the same local state.
const QString kAlice = QStringLiteral("alice@quorvel.test");
const QString kBob = QStringLiteral("bob@quorvel.test");

// Runs the task to its end and returns the text of the exception it threw, dropping any result.
// The marker returned on success is a visible string, so a failure that did not happen shows up
// plainly in a comparison.
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

// Keeps the order of the entries, so comparing the result checks the order as well as the content.
QStringList subjectsOf(const QList<MailEntry> &entries)
{
    QStringList out;
    for (const MailEntry &e : entries) {
        out.append(e.header.subject);
    }
    return out;
}

// Returns a pointer into the given list, or null when the id is absent. The list must outlive
// every use of the pointer.
const MailEntry *byId(const QList<MailEntry> &entries, const QString &id)
{
    for (const MailEntry &e : entries) {
        if (e.envelope.id == id) {
            return &e;
        }
    }
    return nullptr;
}

// Puts name, type and content into one string, such as plan.pdf|application/pdf|first, so that one
// comparison covers all three and the order of the attachments.
QStringList namesOf(const QList<MailAttachment> &attachments)
{
    QStringList out;
    for (const MailAttachment &a : attachments) {
        out.append(a.filename + QLatin1Char('|') + a.contentType + QLatin1Char('|') + QString::fromUtf8(a.data));
    }
    return out;
}

} // namespace

// Holds the environment of the running test. The device depends on the disk and the server, which
// fixes the order in which init builds them and cleanup takes them down.
class MailRepositoryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerFixture> _server;
    std::unique_ptr<devserver::CreatedAccount> _alice;
    std::unique_ptr<DeviceDisk> _disk;
    std::unique_ptr<Device> _device;

    // Like repo below, usable only between init and cleanup, when the pointers are set.
    devserver::DevServer &server() { return _server->server(); }
    MailRepository &repo() { return _device->repository; }

private slots:
    void initTestCase() { isolateHome(); }

    // Qt Test calls this before each test function and again for each data row, so rows share no
    // mail, keys or database.
    void init()
    {
        _server = std::make_unique<DevServerFixture>();
        _alice = std::make_unique<devserver::CreatedAccount>(_server->addAccount(kAlice));
        _disk = std::make_unique<DeviceDisk>();
        // The Device constructor sets the token, opens the database and unlocks the vault with
        // Alice's seed, so a test can sync at once.
        _device = std::make_unique<Device>(*_disk, _server->apiBaseUrl(), _server->sessionToken(*_alice), _alice->seed);
    }

    void cleanup()
    {
        // The device goes first, while the folder holding its database file and the server it
        // talks to still exist.
        _device.reset();
        _disk.reset();
        _server.reset();
    }

    void syncFolderOpensHeadersAndKeepsForeignOnesUnopened()
    {
        deliver(server(), kAlice, plainMessage("Hello", "hi"), headerJson("Hello", 2000));
        // Sealed to somebody else's key: the header cannot be opened here.
        const auto bob = _server->addAccount(kBob);
        // A copy of Alice's record with Bob's public key: the message is filed in her mailbox, but
        // its key is sealed for him.
        devserver::AccountRecord foreign = *server().store().accounts().byAddress(kAlice);
        foreign.mailPublicKey = bob.mailPublicKey;
        const QString foreignId = server().storeSealed(foreign, "inbox", "x", headerJson("Secret", 1000), {}, {});

        const QList<MailEntry> entries = runTask(repo().syncFolder(MailFolder::inbox));
        QCOMPARE(entries.size(), 2);
        const MailEntry *foreignEntry = byId(entries, foreignId);
        // Picks whichever of the two entries is not the foreign one, so the test does not depend
        // on their order. The size check above makes both indexes valid.
        const MailEntry &opened = entries[foreignEntry == &entries[0] ? 1 : 0];
        QCOMPARE(opened.header.subject, QStringLiteral("Hello"));
        QCOMPARE(opened.header.fromName, std::optional<QString>("Ada"));
        QVERIFY(!opened.decryptError);
        // One unreadable header does not fail the sync. The entry stays in the list with a
        // placeholder subject and an error code, and only opening it throws.
        QCOMPARE(foreignEntry->header.subject, QStringLiteral("(not yet opened)"));
        QCOMPARE(foreignEntry->decryptError, std::optional<QString>("not-decrypted"));
        QVERIFY(failureOf(repo().open(*foreignEntry)) != "<no error>");
        // What the sync stored is what the folder shows offline.
        QCOMPARE(runTask(repo().cachedEntries(MailFolder::inbox)), entries);
    }

    void syncFolderDropsUnlistedOnlyWhenTheListingIsComplete()
    {
        const QString kept = deliver(server(), kAlice, plainMessage("Kept", "k"), headerJson("Kept", 5000));
        const QString gone = deliver(server(), kAlice, plainMessage("Gone", "g"), headerJson("Gone", 4000));
        QList<MailEntry> entries = runTask(repo().syncFolder(MailFolder::inbox));
        runTask(repo().open(*byId(entries, gone))); // caches its body
        // Deleted directly in the server's store, so the device can learn of it only from a later
        // listing.
        server().store().mail().deleteMessage(_alice->id, gone);

        // 100 newer messages: the listing of the newest 100 has a next page, so nothing local is dropped.
        for (int i = 0; i < 100; ++i) {
            // Dates from 10000 up are newer than Kept at 5000 and Gone at 4000, which pushes both
            // off the first page.
            deliver(server(), kAlice, "b", headerJson(QStringLiteral("Bulk %1").arg(i), 10'000 + i));
        }
        entries = runTask(repo().syncFolder(MailFolder::inbox));
        // 100 bulk messages plus Kept and Gone. Kept is still on the server and Gone is not, but a
        // partial listing misses both alike, so dropping either would risk losing mail that still
        // exists.
        QCOMPARE(entries.size(), 102);
        QVERIFY(byId(entries, gone));
        QVERIFY(byId(entries, kept));
        // The listing a sync returns is what the database reads afterwards, whether the folder holds only what
        // was just listed or older messages too.
        QCOMPARE(runTask(repo().cachedEntries(MailFolder::inbox)), entries);

        // A complete listing drops it, and its cached body with it.
        for (const MailEntry &e : entries) {
            if (e.header.subject.startsWith("Bulk")) {
                // Once the bulk messages are deleted the server holds only Kept, so the next
                // listing fits on one page and the absence of Gone now means something.
                server().store().mail().deleteMessage(_alice->id, e.envelope.id);
            }
        }
        entries = runTask(repo().syncFolder(MailFolder::inbox));
        QCOMPARE(subjectsOf(entries), QStringList{"Kept"});
        QCOMPARE(entries[0].envelope.id, kept);
        QCOMPARE(runTask(repo().cachedEntries(MailFolder::inbox)), entries);
        // The body was cached by the open call near the start. Without that step this check would
        // pass even if the sync left bodies behind.
        QVERIFY(!runTask(_device->db.cachedBody(gone)));
    }

    void messageSeenOnThisDeviceStaysSeen()
    {
        const QString id = deliver(server(), kAlice, plainMessage("Unread", "u"), headerJson("Unread", 1000));
        const QList<MailEntry> entries = runTask(repo().syncFolder(MailFolder::inbox));
        QVERIFY(!entries[0].envelope.flags.seen);
        // Written straight to the database, past the repository, so the service is never told and
        // goes on listing the message as unseen.
        runTask(_device->db.setFlags(id, entries[0].envelope.flags.copyWith(true)));

        const QList<MailEntry> again = runTask(repo().syncFolder(MailFolder::inbox));
        // The sync merges the flag instead of taking the server's value. Otherwise a message read
        // here would turn unread again at the next listing.
        QVERIFY(again[0].envelope.flags.seen);
        QVERIFY(!server().store().mail().message(_alice->id, id)->seen); // the server still lists it unseen
    }

    void openDecryptsOnceThenServesTheCache()
    {
        deliver(server(), kAlice, plainMessage("Lunch", "Noon at the usual place?"), headerJson("Lunch", 1000));
        const MailEntry entry = runTask(repo().syncFolder(MailFolder::inbox)).first();
        const OpenedMessage first = runTask(repo().open(entry));
        // The first open has to fetch and decrypt the body, and it leaves a copy in the database
        // for the second one.
        QVERIFY(!first.fromCache);
        QCOMPARE(first.parsed.subject, QStringLiteral("Lunch"));
        QCOMPARE(first.parsed.text.trimmed(), QStringLiteral("Noon at the usual place?"));

        server().store().mail().deleteMessage(_alice->id, entry.envelope.id); // the service could not serve it again
        const OpenedMessage second = runTask(repo().open(entry));
        QVERIFY(second.fromCache);
        // The cached result must equal the fresh one in full, not only in its text.
        QCOMPARE(second.parsed, first.parsed);
    }

    void openWithLockedVaultFails()
    {
        deliver(server(), kAlice, plainMessage("Locked", "l"), headerJson("Locked", 1000));
        const MailEntry entry = runTask(repo().syncFolder(MailFolder::inbox)).first();
        // Locks the vault after the sync, so the entry is already at hand and only opening its
        // body is put to the test.
        runTask(_device->vault.forget());
        QCOMPARE(failureOf(repo().open(entry)), QStringLiteral("The vault is locked. Unlock it before reading mail."));
        // Headers that cannot be opened are stored without one.
        QCOMPARE(runTask(repo().syncFolder(MailFolder::inbox)).first().decryptError,
                 std::optional<QString>("not-decrypted"));
    }

    void storedAttachmentsAreNamed_data()
    {
        // The column markers puts an attachment block into the message text, and listed puts names
        // into the sealed header. The service stores the same two parts in each row.
        QTest::addColumn<bool>("markers");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QStringList>("expected");

        // Both sources are present here and give different names, so the row also shows that the
        // markers win over the header.
        QTest::newRow("markers name them") << true << true
                                           << QStringList{"plan.pdf|application/pdf|first", "photo.jpg|image/jpeg|second"};
        QTest::newRow("header names them") << false << true
                                           << QStringList{"a.txt|text/plain|first", "b.bin|application/x-b|second"};
        // Without names the parts are numbered from 1 in stored order and get the general binary
        // type.
        QTest::newRow("numbered when nothing names them")
            << false << false
            << QStringList{"attachment-1|application/octet-stream|first", "attachment-2|application/octet-stream|second"};
    }

    void storedAttachmentsAreNamed()
    {
        QFETCH(bool, markers);
        QFETCH(bool, listed);
        QFETCH(QStringList, expected);
        QString text = QStringLiteral("Two files for you.");
        if (markers) {
            // The contents expected in the rows are those of the stored parts, so these links
            // supply only names and types. The sizes 5 and 6 match "first" and "second".
            text = appendLargeAttachmentBlock(
                text, {{"t1", "plan.pdf", 5, "http://127.0.0.1:9/d/t1", "application/pdf"},
                       {"t2", "photo.jpg", 6, "http://127.0.0.1:9/d/t2", "image/jpeg"}});
        }
        const QJsonArray infos{QJsonObject{{"name", "a.txt"}, {"sizeBytes", 5}, {"mimeType", "text/plain"}},
                               QJsonObject{{"name", "b.bin"}, {"sizeBytes", 6}, {"mimeType", "application/x-b"}}};
        deliver(server(), kAlice, plainMessage("Files", text), headerJson("Files", 1000, {}, listed ? infos : QJsonArray()),
                {"first", "second"});
        const MailEntry entry = runTask(repo().syncFolder(MailFolder::inbox)).first();
        // The envelope counts the stored parts themselves, so it gives 2 even when the header
        // lists none.
        QCOMPARE(entry.envelope.attachmentCount, 2);

        const OpenedMessage opened = runTask(repo().open(entry));
        QCOMPARE(namesOf(opened.parsed.attachments), expected);
        // The marker block is taken out of the text that the reader sees.
        QCOMPARE(opened.parsed.text.trimmed(), QStringLiteral("Two files for you."));
    }

    void largeAttachmentsComeFromTheirLinks_data()
    {
        QTest::addColumn<QString>("link"); // "{upload}" stands for the uploaded file's own link
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("uploaded file") << "{upload}" << QStringList{"report.csv|text/csv|a,b\n1,2\n"};
        // A link that leads nowhere costs only its attachment; opening the message still succeeds.
        QTest::newRow("404 is left out") << "{server}/d/unknowntoken" << QStringList{};
        QTest::newRow("local file is never read") << "file://{secret}" << QStringList{};
        QTest::newRow("other schemes are never fetched") << "ftp://127.0.0.1/d/x" << QStringList{};
    }

    void largeAttachmentsComeFromTheirLinks()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QFile secret(dir.filePath("secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("do not read me");
        secret.close();

        const OutgoingAttachment file{"report.csv", "text/csv", "a,b\n1,2\n"};
        // Each row uploads the file, then swaps in its own link. Name, type and size stay genuine,
        // so the link is the only thing that differs between rows.
        LargeAttachmentRef ref = runTask(repo().uploadLargeAttachment(file));
        QCOMPARE(ref.filename, QStringLiteral("report.csv"));
        QCOMPARE(ref.sizeBytes, file.bytes.size());
        QVERIFY(ref.downloadUrl.startsWith("http://127.0.0.1:"));
        // Changes link in place. A row contains at most one of the placeholders, so the other
        // replacements do nothing.
        link.replace("{upload}", ref.downloadUrl)
            .replace("{server}", server().baseUrl().toString())
            .replace("{secret}", secret.fileName());
        ref.downloadUrl = link;

        const QString text = appendLargeAttachmentBlock(QStringLiteral("The numbers."), {ref});
        deliver(server(), kAlice, plainMessage("Numbers", text), headerJson("Numbers", 1000));
        const MailEntry entry = runTask(repo().syncFolder(MailFolder::inbox)).first();
        const OpenedMessage opened = runTask(repo().open(entry));
        QCOMPARE(namesOf(opened.parsed.attachments), expected);
        // For the other schemes the test says nothing about the remaining text.
        if (link.startsWith("http")) {
            QCOMPARE(opened.parsed.text.trimmed(), QStringLiteral("The numbers."));
        }
    }

    void localChangesComeFirst()
    {
        const QString a = deliver(server(), kAlice, plainMessage("A", "a"), headerJson("A", 3000));
        const QString b = deliver(server(), kAlice, plainMessage("B", "b"), headerJson("B", 2000));
        const QString c = deliver(server(), kAlice, plainMessage("C", "c"), headerJson("C", 1000));
        const QList<MailEntry> entries = runTask(repo().syncFolder(MailFolder::inbox));

        // The two values are seen and flagged, in that order; passing nullopt for one leaves it as
        // it was.
        runTask(repo().setFlags(*byId(entries, a), true, true));
        QVERIFY(server().store().mail().message(_alice->id, a)->seen);
        QVERIFY(server().store().mail().message(_alice->id, a)->flagged);
        runTask(repo().move(*byId(entries, b), MailFolder::archive));
        QCOMPARE(server().store().mail().message(_alice->id, b)->folder, QStringLiteral("archive"));
        // The archive has not been synced, so B appears there only because the move also changed
        // the local database.
        QCOMPARE(subjectsOf(runTask(repo().cachedEntries(MailFolder::archive))), QStringList{"B"});
        // With false the message goes to the trash folder; with true, as below, it is deleted for
        // good.
        runTask(repo().remove(*byId(entries, c), false));
        QCOMPARE(server().store().mail().message(_alice->id, c)->folder, QStringLiteral("trash"));
        // Uses the entry from a fresh trash listing, since the one in entries still describes the
        // inbox. The temporary list lives until the whole statement ends, so the pointer from byId
        // stays valid throughout the call.
        runTask(repo().remove(*byId(runTask(repo().syncFolder(MailFolder::trash)), c), true));
        QVERIFY(!server().store().mail().messageExists(c));
        // B was moved and C removed, so only A is left, without another sync of the inbox.
        QCOMPARE(subjectsOf(runTask(repo().cachedEntries(MailFolder::inbox))), QStringList{"A"});
    }

    // The local change and its record for the service are written together: a local change left without its
    // record (a crash or a full disk between the two) would never reach the service, and the next listing would
    // quietly undo it. Here the record cannot be written, so the change must not stand locally either.
    void aChangeThatCannotBeRecordedIsNotMadeLocally_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("star") << QStringLiteral("star");
        QTest::newRow("move") << QStringLiteral("move");
        QTest::newRow("delete") << QStringLiteral("delete");
    }

    void aChangeThatCannotBeRecordedIsNotMadeLocally()
    {
        QFETCH(QString, kind);
        const QString id = deliver(server(), kAlice, plainMessage("A", "a"), headerJson("A", 1000));
        const MailEntry entry = runTask(repo().syncFolder(MailFolder::inbox)).first();
        const QString blocker = QStringLiteral("changes-blocked");
        {
            // A second connection to the device's own database file, under its own name. A trigger
            // is stored in the file, so it also applies to inserts made through the device's
            // connection.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), blocker);
            other.setDatabaseName(_device->db.filePath());
            QVERIFY(other.open());
            // In SQLite, ABORT undoes only the failing statement and leaves an open transaction
            // open. The local change therefore disappears only if the code under test rolls back
            // the rest.
            QVERIFY(QSqlQuery(other).exec(QStringLiteral("CREATE TRIGGER no_room BEFORE INSERT ON changes "
                                                         "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
            other.close();
        }
        // Qt wants all QSqlDatabase and QSqlQuery objects of a connection gone before it is
        // removed, which is why the block above ends first.
        QSqlDatabase::removeDatabase(blocker);

        const QString failure = kind == u"star"   ? failureOf(repo().setFlags(entry, std::nullopt, true))
                                : kind == u"move" ? failureOf(repo().move(entry, MailFolder::archive))
                                                  : failureOf(repo().remove(entry, false));
        // The trigger's own message has to reach the caller, which shows that the blocked insert
        // caused the failure and not something else.
        QVERIFY2(failure.contains(QStringLiteral("full")), qPrintable(failure));

        const QList<MailEntry> inbox = runTask(_device->db.entriesIn(MailFolder::inbox));
        QCOMPARE(subjectsOf(inbox), QStringList{"A"});
        QVERIFY(!inbox.first().envelope.flags.flagged);
        QVERIFY(runTask(_device->db.entriesIn(MailFolder::archive)).isEmpty());
        QVERIFY(runTask(_device->db.pendingChanges()).isEmpty());
        // The server must be untouched too: a change that could not be recorded is not sent
        // either.
        const auto held = server().store().mail().message(_alice->id, id);
        QCOMPARE(held->folder, QStringLiteral("inbox"));
        QVERIFY(!held->flagged);
    }

    void offlineFlagsStayLocalMovesReport()
    {
        const QString id = deliver(server(), kAlice, plainMessage("A", "a"), headerJson("A", 1000));
        const MailEntry entry = runTask(repo().syncFolder(MailFolder::inbox)).first();
        // The same device, but the service cannot be reached.
        ApiClient unreachable(QUrl("http://127.0.0.1:1/api"), "1.1.2");
        // Shares the device's database and vault, so only the connection to the service differs.
        MailRepository offline(unreachable, _device->db, _device->vault);

        // Offline, a flag change succeeds without an error, while the move below reports the
        // failure even though its local effect stays.
        runTask(offline.setFlags(entry, std::nullopt, true));
        QVERIFY(runTask(offline.cachedEntries(MailFolder::inbox)).first().envelope.flags.flagged);
        QCOMPARE(failureOf(offline.move(entry, MailFolder::spam)),
                 QStringLiteral("Quorvel could not reach the server. Showing what is stored on this device."));
        QCOMPARE(subjectsOf(runTask(offline.cachedEntries(MailFolder::spam))), QStringList{"A"}); // not undone
        QCOMPARE(server().store().mail().message(_alice->id, id)->folder, QStringLiteral("inbox"));
    }

    void saveDraftStoresSealedCopyAndReplaces()
    {
        OutgoingMessage draft;
        draft.from = {"Alice", kAlice};
        draft.to = {{"", "carol@example.org"}};
        draft.bcc = {{"", "hidden@example.org"}};
        draft.subject = "Plans";
        draft.body = "First thoughts";
        // An empty last argument means there is no earlier draft to replace.
        const QString first = runTask(repo().saveDraft(draft, {}, QString()));
        QCOMPARE(first.size(), 24);

        draft.body = "Second thoughts";
        // Passing the first id makes this a replacement: the new text is stored under a new id and
        // the old message disappears from the server.
        const QString second = runTask(repo().saveDraft(draft, {}, first));
        QVERIFY(second != first);
        QVERIFY(!server().store().mail().messageExists(first));

        // No sync of the drafts folder comes before this, so saving has itself written the new
        // entry and removed the old one locally.
        const QList<MailEntry> drafts = runTask(repo().cachedEntries(MailFolder::drafts));
        QCOMPARE(drafts.size(), 1);
        QCOMPARE(drafts[0].envelope.id, second);
        QCOMPARE(drafts[0].header.preview, QStringLiteral("Second thoughts"));
        QCOMPARE(drafts[0].header.to, QStringList{"carol@example.org"}); // Bcc never enters the copy
        QCOMPARE(runTask(repo().open(drafts[0])).parsed.text.trimmed(), QStringLiteral("Second thoughts"));
        const auto counts = runTask(repo().cachedCounts());
        // The stored folder counts follow as well: a total of 1, not 2, after two saves.
        QVERIFY(std::any_of(counts.cbegin(), counts.cend(),
                            [](const FolderCount &c) { return c.folder == MailFolder::drafts && c.total == 1; }));
    }

    // Other implementations write the header's members in the mail model's order; the account's own copies must
    // match them byte for byte, not come out with the keys sorted.
    void ownCopyHeaderKeepsTheModelOrder()
    {
        const QList<OutgoingAttachment> attachments{{"notes.txt", "text/plain", "abc"}};
        // Seals with the vault alone and sends nothing, so the result can be taken apart here.
        const SealedForSelf sealed =
            runTask(sealForSelf(_device->vault, attachments, {"Alice", kAlice}, "raw", "Plans", "First thoughts",
                                {{"", "carol@example.org"}, {"Dan", "dan@example.org"}}, QStringLiteral("p@x"),
                                {"r@x", "p@x"}));
        // The id is used both to open the content key and to decrypt the header, so it has to be
        // the one the copy was sealed under.
        const crypto::SecretBytes key = crypto::blocking::openContentKey(
            crypto::fromBase64(sealed.sealedKey), _device->vault.identity().mailKeys, sealed.id);
        const QByteArray text =
            crypto::blocking::aeadDecrypt(crypto::fromBase64(sealed.headerBlob), key, sealed.id.toUtf8());
        // The date is set during sealing, so it is read back and placed into the expected text.
        // Parsing serves only this purpose: QJsonObject sorts its keys, and comparing parsed
        // objects would hide a wrong order.
        const qint64 date = QJsonDocument::fromJson(text).object().value("date").toInteger();
        QVERIFY(date > 0);
        // Recipients appear as bare addresses, so the name Dan is dropped. The size 3 is the
        // length of "abc", and the references keep the order in which they were given.
        const QByteArray expected =
            R"({"from":"alice@quorvel.test","fromName":"Alice","to":["carol@example.org","dan@example.org"],)"
            R"("subject":"Plans","date":)" + QByteArray::number(date) +
            R"(,"preview":"First thoughts","attachments":[{"name":"notes.txt","sizeBytes":3,"mimeType":"text/plain"}],)"
            R"("inReplyTo":"p@x","references":["r@x","p@x"]})";
        QCOMPARE(text, expected);
    }

    void foldersIdentitiesAndAliases()
    {
        deliver(server(), kAlice, plainMessage("A", "a"), headerJson("A", 1000));
        const FolderSync sync = runTask(repo().syncFolders());
        QVERIFY(std::any_of(sync.folders.cbegin(), sync.folders.cend(), [](const FolderCount &c) {
            return c.folder == MailFolder::inbox && c.total == 1 && c.unread == 1;
        }));
        QVERIFY(sync.quota.quotaBytes > 0);
        // The counts returned by the sync are also stored, so the folder list can be shown without
        // the service.
        QCOMPARE(runTask(repo().cachedCounts()), sync.folders);

        const MailAlias alias = runTask(repo().createAlias("shop"));
        QCOMPARE(alias.address, QStringLiteral("shop@quorvel.test"));
        const QList<SendingIdentity> identities = runTask(repo().identities());
        // The account's own address plus the new alias, with the primary one first.
        QCOMPARE(identities.size(), 2);
        QVERIFY(identities[0].isPrimary);
        QCOMPARE(runTask(repo().aliases()).aliases.size(), 1);
        runTask(repo().deleteAlias(alias.id));
        QCOMPARE(runTask(repo().aliases()).aliases.size(), 0);
    }

    // The outbox against scripted replies: a refusal for good, a success, then no reply at all.
    void flushOutboxStopsWhenOffline()
    {
        ScriptedHttpServer scripted;
        const QList<QByteArray> replies{
            ScriptedHttpServer::reply(422, "application/json", R"({"error":"Unprocessable"})"),
            ScriptedHttpServer::reply(200, "application/json", "{}"), QByteArray()};
        // Picks the reply by the number of requests so far: the first gets index 0 and the 422,
        // the second the 200, the third an empty reply, which stands for silence.
        connect(&scripted, &ScriptedHttpServer::received, &scripted,
                [&] { scripted.setReply(replies.value(scripted.requests().size() - 1)); });
        // The short receive timeout lets the unanswered third request fail after 300 ms instead of
        // holding up the test.
        ApiClient api(scripted.url().resolved(QUrl("/api")), "1.1.2", ApiTimeouts{.receive = std::chrono::milliseconds(300)});
        MailRepository outbox(api, _device->db, _device->vault);
        for (const char *id : {"refused", "delivered", "waiting"}) {
            runTask(_device->db.addOutgoing(id, QJsonObject{{"raw", id}}));
        }

        // Only the delivered row counts. The refused one is dropped, since sending it again would
        // not help, and the unanswered one stays and ends the run.
        QCOMPARE(runTask(outbox.flushOutbox()), 1);
        const QList<OutgoingRecord> left = runTask(_device->db.pendingOutgoing());
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0].id, QStringLiteral("waiting"));
        QCOMPARE(scripted.requests().size(), 3);
        // The stored payload goes out as the request body unchanged.
        QCOMPARE(scripted.requests()[1].body, QByteArray(R"({"raw":"delivered"})"));

        // A server error is recorded on the row, which stays; rows handled elsewhere are passed over.
        scripted.setReply(ScriptedHttpServer::reply(503, "application/json", R"({"error":"Busy"})"));
        // Without this the handler would run again on the fourth request, find nothing at index 3
        // and replace the 503 with silence.
        disconnect(&scripted, nullptr, &scripted, nullptr);
        runTask(_device->db.addOutgoing("mine", QJsonObject{{"raw", "mine"}}));
        // The predicate returns true for rows to skip, so only "waiting" is tried and exactly one
        // more request is made.
        QCOMPARE(runTask(outbox.flushOutbox([](const QString &id) { return id == "mine"; })), 0);
        QCOMPARE(scripted.requests().size(), 4);
        // One attempt after two tries: the earlier timeout was not counted against the row, but
        // the 503 was.
        QCOMPARE(runTask(_device->db.pendingOutgoing()).first().attempts, 1);
        // Both rows remain: "waiting" after its server error, and "mine" because it was skipped.
        QCOMPARE(runTask(outbox.pendingCount()), 2);
    }
};

QTEST_GUILESS_MAIN(MailRepositoryTest)
#include "test_mail_repository.moc"
