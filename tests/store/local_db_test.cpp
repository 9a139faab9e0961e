/*
 * Tests LocalDb, the SQLite store for envelopes, headers, bodies, folder counts, queued messages
 * and pending changes, on real files in a scratch folder. Store bundles secure storage,
 * LocalCrypto and LocalDb over one folder, and RawDb opens the same file separately to inspect or
 * damage what was written. The fixture builds a Store for each test but leaves the database
 * closed, so a test calls db().init() before working with it. The program can also start itself as
 * a child that writes batches until it is killed, which shows what a crash leaves behind.
 */
#include "quorvel/client/store/local_db.h"
#include "quorvel_crypto/src/errors.h"
#include "tests/store/store_support.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <cstdio>
#include <functional>

#include <sys/stat.h>

using namespace quorvel;
using quorvel::test::stateErrorOf;
using namespace quorvel::test;
using namespace Qt::StringLiterals;

namespace {

// A second connection to the same file, to look at (and damage) what LocalDb wrote.
class RawDb {
public:
    // Qt keeps connections in a global table by name, and adding a name again replaces the earlier
    // connection. The counter gives each RawDb its own name.
    explicit RawDb(const QString &path) : _name(u"raw-%1"_s.arg(++counter()))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, _name);
        db.setDatabaseName(path);
        // Aborts the whole test program, because a helper outside a test function cannot fail the
        // test and return from it.
        if (!db.open()) {
            qFatal("cannot open %s", qPrintable(path));
        }
    }
    ~RawDb()
    {
        // The handle is a temporary that is gone at the end of this statement. A handle still
        // alive during removeDatabase() would make Qt warn that the connection is in use. Passing
        // false keeps database() from opening the connection again.
        QSqlDatabase::database(_name, false).close();
        QSqlDatabase::removeDatabase(_name);
    }
    /// Runs one statement; the first column of the first row, if any.
    QVariant value(const QString &sql, const QVariantList &args = {}) const
    {
        // The query is local, so its statement is finished on return and does not hold a read lock
        // on the file while LocalDb works.
        QSqlQuery query(QSqlDatabase::database(_name, false));
        query.prepare(sql);
        for (qsizetype i = 0; i < args.size(); ++i) {
            // Binds by position: the first argument goes to the first question mark in the
            // statement.
            query.bindValue(int(i), args[i]);
        }
        if (!query.exec()) {
            qFatal("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        }
        // A statement that yields no row, such as an INSERT, gives an invalid QVariant.
        return query.next() ? query.value(0) : QVariant();
    }

private:
    // Returned by reference so that the constructor can raise it; the first connection is named
    // raw-1.
    static int &counter()
    {
        static int n = 0;
        return n;
    }
    QString _name;
};

MailEnvelope envelope(const QString &id, MailFolder folder, qint64 receivedAtMs)
{
    // The sealed key and header blob are derived from the id, so "a" gives "sealed-a" and "blob-a"
    // and rows can be told apart. Flags, sender checks and the attachment count keep their
    // defaults.
    MailEnvelope envelope;
    envelope.id = id;
    envelope.folder = folder;
    envelope.sealedKey = u"sealed-"_s + id;
    envelope.headerBlob = u"blob-"_s + id;
    envelope.sizeBytes = 1000;
    envelope.receivedAt = QDateTime::fromMSecsSinceEpoch(receivedAtMs);
    return envelope;
}

MessageHeader header(const QString &subject, qint64 date)
{
    MessageHeader header;
    header.from = u"ann@example.org"_s;
    header.to = {u"bob@example.org"_s};
    header.subject = subject;
    // Milliseconds since the epoch, like receivedAtMs above. Zero means the message has no date,
    // and LocalDb then sorts it by its arrival time.
    header.date = date;
    header.preview = u"preview of "_s + subject;
    return header;
}

QStringList idsOf(const QList<MailEntry> &entries)
{
    // Keeps the order of the entries, so comparing the result with a list checks the sorting as
    // well as the contents.
    QStringList ids;
    for (const MailEntry &entry : entries) {
        ids.append(entry.envelope.id);
    }
    return ids;
}

// One program's worth of the store over a folder: secure storage (falling back to its file there), local
// encryption and the database. Two of them over the same folder behave like two runs of the program.
struct Store {
    explicit Store(const QString &folder, std::function<qint64()> clock = {})
        : platform(std::make_shared<MemoryStoreState>()),
          storage(std::make_unique<MemoryStore>(platform), folder), crypto(storage), db(crypto, folder, std::move(clock))
    {
        platform->failing = true; // keep the key in the folder's fallback file, shared by every run
    }
    // Members are initialised in this order, whatever the initialiser list says: storage takes
    // platform, crypto takes storage and db takes crypto. Destruction runs backwards, so the
    // database goes before the things it uses. Keep the order when adding members.
    std::shared_ptr<MemoryStoreState> platform;
    AppSecureStorage storage;
    LocalCrypto crypto;
    LocalDb db;
};

// Shared by the child that writes and the test that counts: as long as only whole batches survive,
// the number of rows is a multiple of 500.
constexpr int kChildBatchRows = 500;

// Run as a child process: writes batches of envelopes until it is killed.
int writeBatchesForever(const QString &folder)
{
    Store store(folder);
    runTask(store.db.init());
    // There is no way out of this loop; the parent ends it by killing the process.
    for (int batch = 0;; ++batch) {
        QList<MailEnvelope> envelopes;
        QHash<QString, MessageHeader> headers;
        for (int i = 0; i < kChildBatchRows; ++i) {
            // The batch number is part of the id, so b1-0 is a new row beside b0-0. Each batch
            // adds 500 rows instead of replacing the previous ones.
            const QString id = u"b%1-%2"_s.arg(batch).arg(i);
            envelopes.append(envelope(id, MailFolder::inbox, 1'700'000'000'000 + i));
            headers.insert(id, header(u"batch %1"_s.arg(batch), 1'700'000'000'000 + i));
        }
        runTask(store.db.upsertEnvelopes(envelopes, headers));
        // Printed only after the upsert has finished, so each line the parent reads stands for a
        // batch that is already in the database. Counting starts at 1.
        std::printf("committed %d\n", batch + 1);
        // Output to a pipe is buffered in the process. Without the flush the parent would wait for
        // lines that are still in the buffer, and a kill would lose them.
        std::fflush(stdout);
    }
}

int modeOf(const QString &path)
{
    struct stat info {};
    // The mask drops the file type and keeps the permission bits: 0100600 becomes 0600. A path
    // that cannot be read gives -1, which equals no expected mode.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

class LocalDbTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // A fake clock that moves on by one at each reading, so two readings never give the same time
    // unless a test sets it back.
    qint64 _now = 1'000'000;
    std::unique_ptr<Store> _store;

    // Looks up _store at each call, so it stays right after a test has replaced the Store.
    LocalDb &db() { return _store->db; }
    QString dbPath() const { return _dir->filePath(u"quorvel.db"_s); }

private slots:
    // Qt Test calls this before each test function and again for each data row, so rows do not see
    // each other's database.
    void init()
    {
        _dir = scratchDir();
        _now = 1'000'000;
        // The clock reads the fixture's _now, so time goes on when a test builds another Store
        // this way, and a test can set the time directly.
        _store = std::make_unique<Store>(_dir->path(), [this] { return ++_now; });
    }
    // Lets go of the database before the next init() replaces the folder it lies in.
    void cleanup() { _store.reset(); }

    void everyOperationNeedsInit()
    {
        const QString closed = u"The local store is not open."_s;
        // Calls with harmless arguments, made before init(). Each must throw StateError with the
        // same message instead of opening the file by itself.
        const QList<std::function<void()>> calls = {
            [&] { runTask(db().upsertEnvelopes({envelope(u"m"_s, MailFolder::inbox, 1)}, {})); },
            [&] { runTask(db().entriesIn(MailFolder::inbox)); },
            [&] { runTask(db().retainOnly(MailFolder::inbox, {})); },
            [&] { runTask(db().cacheBody(u"m"_s, "x")); },
            [&] { runTask(db().cachedBody(u"m"_s)); },
            [&] { runTask(db().trimBodies()); },
            [&] { runTask(db().clearBodies()); },
            [&] { runTask(db().setFlags(u"m"_s, {})); },
            [&] { runTask(db().moveMessage(u"m"_s, MailFolder::trash)); },
            [&] { runTask(db().deleteMessage(u"m"_s)); },
            [&] { runTask(db().saveFolderCounts({})); },
            [&] { runTask(db().folderCounts()); },
            [&] { runTask(db().addOutgoing(u"s"_s, {})); },
            [&] { runTask(db().pendingOutgoing()); },
            [&] { runTask(db().markOutgoingFailed(u"s"_s, u"e"_s)); },
            [&] { runTask(db().removeOutgoing(u"s"_s)); },
            [&] { runTask(db().outboxCount()); },
            [&] { runTask(db().seenIdsIn(MailFolder::inbox)); },
            [&] { runTask(db().storeListing(MailFolder::inbox, {}, {}, std::nullopt)); },
            [&] { runTask(db().addChange({.messageId = u"m"_s, .kind = PendingChange::kMove, .request = {}})); },
            [&] { runTask(db().pendingChanges()); },
            [&] { runTask(db().removeChange(1)); },
        };
        for (qsizetype i = 0; i < calls.size(); ++i) {
            // The number in the message is the zero-based place in the list above: operation 0 is
            // upsertEnvelopes and operation 3 is cacheBody.
            QVERIFY2(stateErrorOf(calls[i]) == closed, qPrintable(u"operation %1"_s.arg(i)));
        }
        // Nothing to write and nothing to clear are fine without a database, and create no file.
        runTask(db().upsertEnvelopes({}, {}));
        runTask(db().clear());
        QVERIFY(!QFile::exists(dbPath()));
    }

    void newDatabaseHasTheCurrentSchema()
    {
        runTask(db().init());
        runTask(db().init()); // once
        QVERIFY(db().isOpen());
        // Opening the database also makes local encryption ready, which is why other tests call
        // only db().init() before they store sealed values.
        QVERIFY(_store->crypto.isReady());
        RawDb raw(dbPath());
        QCOMPARE(raw.value(u"PRAGMA user_version"_s).toInt(), LocalDb::kSchemaVersion);
        QCOMPARE(raw.value(u"SELECT COUNT(*) FROM pragma_table_info('messages') WHERE name = 'attachment_count'"_s)
                     .toInt(),
                 1);
        // Seven tables and the index messages_folder_date make eight names.
        QCOMPARE(raw.value(u"SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                           "('messages', 'bodies', 'folders', 'outbox', 'meta', 'changes', 'unsent', "
                           "'messages_folder_date')"_s)
                     .toInt(),
                 8);
    }

    // Files as earlier versions of the program left them, with a row in every table they had: version 1 (no
    // attachment_count, a header kept as plain JSON text), and version 2 without or with the changes table, which
    // the program used to create beside version 2. Each opens with all its rows, at version 3 with the changes
    // table, and a second opening finds nothing left to upgrade.
    void opensFilesOfEarlierVersions_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("withChanges");
        QTest::newRow("version 1") << 1 << false;
        QTest::newRow("version 2 without the changes table") << 2 << false;
        QTest::newRow("version 2 with the changes table") << 2 << true;
    }
    void opensFilesOfEarlierVersions()
    {
        QFETCH(int, version);
        QFETCH(bool, withChanges);
        // The key those versions sealed with; init finds it stored and keeps it.
        runTask(_store->crypto.ensureReady());
        // Refers into the current Store, which the loop below replaces, so it may be used only
        // while the old file is being built.
        const LocalCrypto &crypto = _store->crypto;
        const QJsonObject payload{{"to", QJsonArray{"bob@example.org"}}};
        {
            // The block ends this connection before LocalDb opens the file and changes its schema.
            RawDb raw(dbPath());
            raw.value(u"CREATE TABLE messages (id TEXT PRIMARY KEY, folder TEXT NOT NULL, sealed_key TEXT NOT NULL, "
                      "header_blob TEXT NOT NULL, size_bytes INTEGER NOT NULL, received_at INTEGER NOT NULL, "
                      "flags TEXT NOT NULL, auth_results TEXT NOT NULL, header_json TEXT, sort_date INTEGER NOT NULL, "
                      "synced_at INTEGER NOT NULL)"_s);
            raw.value(u"CREATE INDEX messages_folder_date ON messages (folder, sort_date DESC)"_s);
            raw.value(u"CREATE TABLE bodies (id TEXT PRIMARY KEY, body BLOB NOT NULL, fetched_at INTEGER NOT NULL)"_s);
            raw.value(u"CREATE TABLE folders (name TEXT PRIMARY KEY, total INTEGER NOT NULL, unread INTEGER NOT NULL)"_s);
            raw.value(u"CREATE TABLE outbox (id TEXT PRIMARY KEY, payload TEXT NOT NULL, created_at INTEGER NOT NULL, "
                      "attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT)"_s);
            raw.value(u"CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"_s);
            // The arrival time 5000 and the header date 7000 differ on purpose, so a mix-up of the
            // two shows when the entry is read back.
            raw.value(u"INSERT INTO messages (id, folder, sealed_key, header_blob, size_bytes, received_at, flags, "
                      "auth_results, header_json, sort_date, synced_at) "
                      "VALUES ('old', 'inbox', 'k', 'b', 10, 5000, '{\"seen\":true}', '{}', ?, 7000, 1)"_s,
                      {QString::fromUtf8(header(u"From before"_s, 7000).toJsonText())});
            raw.value(u"INSERT INTO bodies VALUES ('old', ?, 1)"_s, {crypto.sealBytesNow("the body")});
            raw.value(u"INSERT INTO folders VALUES ('inbox', 3, 1)"_s);
            // One failed attempt is already recorded, and pendingOutgoing() must still report 1
            // after the upgrade.
            raw.value(u"INSERT INTO outbox VALUES ('s1', ?, 1, 1, 'Request failed (422)')"_s,
                      {crypto.sealTextNow(QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)))});
            raw.value(u"INSERT INTO meta VALUES ('k', 'v')"_s);
            if (version >= 2) {
                // The value 2 differs from the column's default of 0. An upgrade that added or
                // rebuilt the column for a version 2 file would lose it, while a version 1 file is
                // expected to end with 0.
                raw.value(u"ALTER TABLE messages ADD COLUMN attachment_count INTEGER NOT NULL DEFAULT 0"_s);
                raw.value(u"UPDATE messages SET attachment_count = 2"_s);
            }
            if (withChanges) {
                raw.value(u"CREATE TABLE IF NOT EXISTS changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                          "message_id TEXT NOT NULL, kind TEXT NOT NULL, request TEXT NOT NULL, "
                          "created_at INTEGER NOT NULL)"_s);
                // The first row of an AUTOINCREMENT table gets seq 1, which the expected list
                // below relies on.
                raw.value(u"INSERT INTO changes (message_id, kind, request, created_at) VALUES ('old', 'move', ?, 1)"_s,
                          {crypto.sealTextNow(u"{\"folder\":\"spam\"}"_s)});
            }
            raw.value(u"PRAGMA user_version = %1"_s.arg(version));
        }
        QList<PendingChange> changes;
        if (withChanges) {
            changes.append({1, u"old"_s, PendingChange::kMove, {{"folder", "spam"}}});
        }

        // The first round upgrades the file and the second opens the result. The expected changes
        // grow by one row each round.
        for (int opening = 1; opening <= 2; ++opening) {
            // The new Store is built before the old one is destroyed, but its database is not
            // opened until init() on the next line, when the old connection is gone.
            _store = std::make_unique<Store>(_dir->path(), [this] { return ++_now; });
            runTask(db().init());
            {
                RawDb raw(dbPath());
                const int userVersion = raw.value(u"PRAGMA user_version"_s).toInt();
                QVERIFY2(userVersion == LocalDb::kSchemaVersion, qPrintable(u"opening %1: version %2"_s.arg(opening).arg(userVersion)));
                QCOMPARE(raw.value(u"SELECT attachment_count FROM messages WHERE id = 'old'"_s),
                         QVariant(qint64(version >= 2 ? 2 : 0)));
                QCOMPARE(raw.value(u"SELECT value FROM meta WHERE key = 'k'"_s), QVariant(u"v"_s));
            }
            const QList<MailEntry> entries = runTask(db().entriesIn(MailFolder::inbox));
            QCOMPARE(entries.size(), 1);
            QCOMPARE(entries[0].header, header(u"From before"_s, 7000));
            QCOMPARE(entries[0].decryptError, std::nullopt);
            QCOMPARE(entries[0].envelope.flags.seen, true);
            QCOMPARE(entries[0].envelope.authResults, AuthResults{});
            QCOMPARE(runTask(db().cachedBody(u"old"_s)), std::optional<QByteArray>("the body"));
            QCOMPARE(runTask(db().folderCounts()), (QList<FolderCount>{{MailFolder::inbox, 3, 1}}));
            QCOMPARE(runTask(db().pendingOutgoing()), (QList<OutgoingRecord>{{1, u"s1"_s, payload}}));
            QCOMPARE(runTask(db().pendingChanges()), changes);
            // The changes table takes new rows after the ones the file held.
            changes.append(runTask(db().addChange({.messageId = u"new-%1"_s.arg(opening),
                                                   .kind = PendingChange::kMove,
                                                   .request = {{"folder", "archive"}}})));
            // Holds because no row is removed and each round uses a new message id, so nothing is
            // merged. With the changes table in the old file the new rows get 2 and 3, without it
            // 1 and 2.
            QCOMPARE(changes.last().seq, qint64(changes.size()));
            QCOMPARE(runTask(db().pendingChanges()), changes);
        }
    }

    void unreadableFileFailsInitAndStaysClosed()
    {
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Not a SQLite header. SQLite reads a file only when it is first used, not when it is
        // opened, so init() has to run a statement to notice.
        file.write(QByteArray(4096, 'z'));
        file.close();
        QVERIFY_THROWS_EXCEPTION(DatabaseError, runTask(db().init()));
        QVERIFY(!db().isOpen());
        QCOMPARE(QFile(dbPath()).size(), 4096); // not overwritten
    }

    void storesAndListsEntries()
    {
        runTask(db().init());
        // Many fields get values other than their defaults, so the comparison of whole envelopes
        // below notices a column that is not stored or not read back.
        MailEnvelope full = envelope(u"a"_s, MailFolder::inbox, 1'000);
        full.flags = MessageFlags{.seen = true, .flagged = false, .answered = true, .draft = false};
        full.authResults.spf = u"pass"_s;
        full.authResults.spamScore = 1.5;
        full.authResults.receivedFromIp = u"192.0.2.1"_s;
        full.attachmentCount = 3;
        full.sizeBytes = 123456;
        MessageHeader fullHeader = header(u"Quarterly plans"_s, 5'000);
        fullHeader.fromName = u"Ann"_s;
        fullHeader.attachments = {AttachmentInfo{u"plan.pdf"_s, 99, u"application/pdf"_s}};
        fullHeader.messageId = u"m1@example.org"_s;

        // The sort dates become 5'000 for "a", 4'000 for "b" and 3'000 for "c". Sorting by arrival
        // alone would give b, c, a, so the expected order shows that header dates come first. "s"
        // has the latest time but belongs to another folder.
        runTask(db().upsertEnvelopes(
            {full, envelope(u"b"_s, MailFolder::inbox, 4'000), envelope(u"c"_s, MailFolder::inbox, 2'000),
             envelope(u"s"_s, MailFolder::sent, 9'000)},
            {{u"a"_s, fullHeader}, {u"b"_s, header(u"undated"_s, 0)}, {u"c"_s, header(u"Old"_s, 3'000)}}));

        const QList<MailEntry> entries = runTask(db().entriesIn(MailFolder::inbox));
        // "b" has no header date, so it sorts by when it arrived.
        QCOMPARE(idsOf(entries), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        QCOMPARE(entries[0].envelope, full);
        QCOMPARE(entries[0].header, fullHeader);
        QCOMPARE(entries[0].decryptError, std::nullopt);
        QCOMPARE(entries[1].date(), QDateTime::fromMSecsSinceEpoch(4'000));
        QCOMPARE(idsOf(runTask(db().entriesIn(MailFolder::sent))), QStringList{u"s"_s});
        QVERIFY(runTask(db().entriesIn(MailFolder::trash)).isEmpty());

        // Headers are sealed at rest; what the server sent stays as it was.
        RawDb raw(dbPath());
        QVERIFY(raw.value(u"SELECT header_json FROM messages WHERE id = 'a'"_s).toString().startsWith(u"qvenc1:"_s));
        QCOMPARE(raw.value(u"SELECT sealed_key FROM messages WHERE id = 'a'"_s).toString(), u"sealed-a"_s);
        // The clock moves at each reading, so equal times show that one upsert reads it once and
        // stamps its whole batch with that value.
        QCOMPARE(raw.value(u"SELECT synced_at FROM messages WHERE id = 'a'"_s),
                 raw.value(u"SELECT synced_at FROM messages WHERE id = 's'"_s));
        // Searches the raw bytes of the file, which also covers places that a query would not
        // return.
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("Quarterly plans"));
    }

    void listingIsCappedAtTheNewest200()
    {
        runTask(db().init());
        QList<MailEnvelope> envelopes;
        for (int i = 0; i < 250; ++i) {
            // Arrival times run from 1'000 to 1'249, and with no headers they decide the order.
            // The newest 200 are therefore m249 down to m50, and m49 to m0 are left out.
            envelopes.append(envelope(u"m%1"_s.arg(i), MailFolder::archive, 1'000 + i));
        }
        runTask(db().upsertEnvelopes(envelopes, {}));
        const QList<MailEntry> entries = runTask(db().entriesIn(MailFolder::archive));
        QCOMPARE(entries.size(), 200);
        QCOMPARE(entries.first().envelope.id, u"m249"_s);
        QCOMPARE(entries.last().envelope.id, u"m50"_s);
    }

    void unopenedHeadersReadAsPlaceholders_data()
    {
        QTest::addColumn<QVariant>("headerJson"); // what the column holds; invalid: NULL
        QTest::newRow("NULL") << QVariant();
        // 60 bytes is long enough for a sealed value, so it is the decryption that fails here and
        // not a length check.
        QTest::newRow("sealed under another key")
            << QVariant(u"qvenc1:"_s + QString::fromLatin1(QByteArray(60, 'q').toBase64()));
        QTest::newRow("not Base64") << QVariant(u"qvenc1:###"_s);
        QTest::newRow("plain JSON array") << QVariant(u"[1, 2]"_s);
        QTest::newRow("plain text") << QVariant(u"subject: hi"_s);
        // An object whose "to" is a string and not a list. The header is turned down as a whole,
        // so the readable subject "x" is not used either.
        QTest::newRow("wrong member types") << QVariant(u"{\"subject\": \"x\", \"to\": \"bob@example.org\"}"_s);
    }
    void unopenedHeadersReadAsPlaceholders()
    {
        QFETCH(QVariant, headerJson);
        runTask(db().init());
        runTask(db().upsertEnvelopes({envelope(u"m"_s, MailFolder::inbox, 4'242)}, {{u"m"_s, header(u"s"_s, 9)}}));
        {
            RawDb raw(dbPath());
            // An invalid variant is replaced by a null string, which is bound as SQL NULL.
            raw.value(u"UPDATE messages SET header_json = ?"_s,
                      {headerJson.isValid() ? headerJson : QVariant(QMetaType::fromType<QString>())});
        }
        const QList<MailEntry> entries = runTask(db().entriesIn(MailFolder::inbox));
        QCOMPARE(entries.size(), 1);
        MessageHeader placeholder;
        placeholder.subject = u"(not yet opened)"_s;
        // The arrival time, not the date 9 of the header that was stored first: a header that
        // cannot be read gives no date.
        placeholder.date = 4'242;
        QCOMPARE(entries[0].header, placeholder);
        QCOMPARE(entries[0].decryptError, std::optional<QString>(u"not-decrypted"_s));
    }

    void upsertWithoutHeaderForgetsTheOldOne()
    {
        runTask(db().init());
        runTask(db().upsertEnvelopes({envelope(u"m"_s, MailFolder::inbox, 1'000)}, {{u"m"_s, header(u"s"_s, 9'000)}}));
        MailEnvelope moved = envelope(u"m"_s, MailFolder::inbox, 1'000);
        moved.flags.flagged = true;
        // The same id again, without a header. The row is replaced, not added: the new flag is
        // there, the old header is gone and the sort date goes from 9'000 back to the arrival time
        // 1'000.
        runTask(db().upsertEnvelopes({moved}, {}));
        const QList<MailEntry> entries = runTask(db().entriesIn(MailFolder::inbox));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].decryptError, std::optional<QString>(u"not-decrypted"_s));
        QCOMPARE(entries[0].envelope.flags.flagged, true);
        RawDb raw(dbPath());
        QCOMPARE(raw.value(u"SELECT sort_date FROM messages"_s).toLongLong(), 1'000);
    }

    void upsertWithoutLocalKeyWritesNothing()
    {
        runTask(db().init());
        // Takes away the key while the database stays open, so the next upsert can reach the
        // tables but cannot seal a header.
        runTask(_store->crypto.reset());
        // "a" has no header and needs no sealing; only "b" fails. The empty folder afterwards
        // shows that "a" was not written on its own.
        QVERIFY_THROWS_EXCEPTION(StateError, runTask(db().upsertEnvelopes(
                                                 {envelope(u"a"_s, MailFolder::inbox, 1), envelope(u"b"_s, MailFolder::inbox, 2)},
                                                 {{u"b"_s, header(u"s"_s, 1)}})));
        QVERIFY(runTask(db().entriesIn(MailFolder::inbox)).isEmpty());
    }

    void retainOnly_data()
    {
        QTest::addColumn<QStringList>("keep");
        QTest::addColumn<QStringList>("remaining");
        QTest::newRow("every id") << QStringList{u"a"_s, u"b"_s, u"c"_s} << QStringList{u"a"_s, u"b"_s, u"c"_s};
        // "z" is not stored. Naming it must neither fail nor create an entry.
        QTest::newRow("more than stored") << QStringList{u"a"_s, u"b"_s, u"c"_s, u"z"_s}
                                          << QStringList{u"a"_s, u"b"_s, u"c"_s};
        // "x" exists, but in the spam folder, so it must not turn up among the inbox entries.
        QTest::newRow("some") << QStringList{u"b"_s, u"x"_s} << QStringList{u"b"_s};
        // An empty set is taken literally and empties the folder.
        QTest::newRow("none") << QStringList{} << QStringList{};
    }
    void retainOnly()
    {
        QFETCH(QStringList, keep);
        QFETCH(QStringList, remaining);
        runTask(db().init());
        runTask(db().upsertEnvelopes({envelope(u"a"_s, MailFolder::inbox, 3), envelope(u"b"_s, MailFolder::inbox, 2),
                                      envelope(u"c"_s, MailFolder::inbox, 1), envelope(u"x"_s, MailFolder::spam, 1)},
                                     {}));
        for (const QString &id : {u"a"_s, u"b"_s, u"c"_s, u"x"_s}) {
            // Each body is its own id, so a body returned for the wrong message would be noticed.
            runTask(db().cacheBody(id, id.toUtf8()));
        }
        runTask(db().retainOnly(MailFolder::inbox, QSet<QString>(keep.begin(), keep.end())));
        QCOMPARE(idsOf(runTask(db().entriesIn(MailFolder::inbox))), remaining);
        // Removing an entry must take its cached body along, and the entries that stay must keep
        // theirs.
        for (const QString &id : {u"a"_s, u"b"_s, u"c"_s}) {
            QCOMPARE(runTask(db().cachedBody(id)).has_value(), remaining.contains(id));
        }
        // Another folder is not touched, even when its ids are not in the set.
        QCOMPARE(idsOf(runTask(db().entriesIn(MailFolder::spam))), QStringList{u"x"_s});
        QCOMPARE(runTask(db().cachedBody(u"x"_s)), std::optional<QByteArray>("x"));
    }

    void bodyCache()
    {
        runTask(db().init());
        const QByteArray mime = "Subject: secret\r\n\r\nthe body text";
        runTask(db().cacheBody(u"m"_s, mime));
        QCOMPARE(runTask(db().cachedBody(u"m"_s)), std::optional(mime));
        QCOMPARE(runTask(db().cachedBody(u"other"_s)), std::nullopt);
        {
            QFile file(dbPath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(!file.readAll().contains("the body text"));
            RawDb raw(dbPath());
            // A text value that was never sealed, in a column that normally holds sealed blobs.
            // Reading it counts as not cached and does not throw.
            raw.value(u"INSERT INTO bodies VALUES ('text', 'not a blob', 1)"_s);
        }
        QCOMPARE(runTask(db().cachedBody(u"text"_s)), std::nullopt);

        // After the local key is replaced, old bodies are simply gone from the cache's point of view.
        runTask(_store->crypto.reset());
        runTask(_store->crypto.ensureReady());
        QCOMPARE(runTask(db().cachedBody(u"m"_s)), std::nullopt);
    }

    void trimKeepsThe200MostRecentlyFetched()
    {
        runTask(db().init());
        // Cached newest-first by id, so insertion order and fetch order differ from id order.
        for (int i = 0; i < 201; ++i) {
            // b0 is set to 15'000 and the others to 10'001 up to 10'200, before the clock's own
            // step. b0 is thus written first but fetched last, and b1 is the one to go; trimming
            // by insertion order would drop b0.
            _now = 10'000 + (i == 0 ? 5'000 : i);
            runTask(db().cacheBody(u"b%1"_s.arg(i), "x"));
        }
        runTask(db().trimBodies());
        RawDb raw(dbPath());
        QCOMPARE(raw.value(u"SELECT COUNT(*) FROM bodies"_s).toInt(), 200);
        QCOMPARE(runTask(db().cachedBody(u"b1"_s)), std::nullopt); // the oldest fetch
        QVERIFY(runTask(db().cachedBody(u"b0"_s)).has_value());
        QVERIFY(runTask(db().cachedBody(u"b2"_s)).has_value());
        // Exactly 200 bodies is within the limit, so a second trim removes nothing.
        runTask(db().trimBodies());
        QCOMPARE(raw.value(u"SELECT COUNT(*) FROM bodies"_s).toInt(), 200);
    }

    // Ids, dates, flags, sender checks and outbox errors are for the owner only, whatever the umask: the folders
    // the database lives in, the file, and the side files SQLite creates later while writing.
    void filesAreOwnerOnlyWhateverTheUmask()
    {
        // With this umask, plain creation would give folders 0755 and files 0644. The 0700 and
        // 0600 expected below can therefore come only from modes set by the store.
        const mode_t previous = ::umask(022);
        // The umask belongs to the whole process, and a failing check returns early, so a guard
        // puts it back on every path.
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        // Neither of the two levels exists yet, so the store has to create both, and both are
        // checked.
        const QString folder = _dir->filePath(u"support/quorvel"_s);
        Store store(folder);
        runTask(store.db.init());
        runTask(store.db.addOutgoing(u"s"_s, QJsonObject{{u"to"_s, u"a@x"_s}}));
        QCOMPARE(modeOf(_dir->filePath(u"support"_s)), 0700);
        QCOMPARE(modeOf(folder), 0700);
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
        QVERIFY(files.size() >= 2); // the database and the fallback key store
        for (const QFileInfo &file : files) {
            QVERIFY2(modeOf(file.filePath()) == 0600, qPrintable(file.fileName()));
        }

        const QString path = store.db.filePath();
        RawDb raw(path);
        // Opens a write transaction and keeps it open. The rollback journal appears with the first
        // change and goes away at the commit, so its mode has to be read in between.
        raw.value(u"BEGIN IMMEDIATE"_s);
        raw.value(u"INSERT INTO meta (key, value) VALUES ('k', 'v')"_s);
        QCOMPARE(modeOf(path + u"-journal"_s), 0600);
        raw.value(u"COMMIT"_s);
        // In WAL mode SQLite keeps a -wal and a -shm file beside the database while it is in use.
        // SQLite gives such side files the permissions of the database file, so a narrow main file
        // covers them too.
        raw.value(u"PRAGMA journal_mode = WAL"_s);
        raw.value(u"INSERT INTO meta (key, value) VALUES ('k2', 'v')"_s);
        QCOMPARE(modeOf(path + u"-wal"_s), 0600);
        QCOMPARE(modeOf(path + u"-shm"_s), 0600);
    }

    void filesOfAnEarlierVersionAreNarrowed()
    {
        const mode_t previous = ::umask(022);
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        const QString folder = _dir->filePath(u"old"_s);
        QVERIFY(QDir().mkpath(folder));
        QFile old(folder + u"/quorvel.db"_s);
        // SQLite takes a file of zero bytes as an empty database, so init() can open it and create
        // the schema.
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        // Confirms the wide starting modes. Without this, the checks after init() could pass with
        // nothing having been narrowed.
        QCOMPARE(modeOf(folder), 0755);
        QCOMPARE(modeOf(old.fileName()), 0644);
        Store store(folder);
        runTask(store.db.init());
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(old.fileName()), 0600);
    }

    void deletedMessagesLeaveNoRemainsInTheFile()
    {
        runTask(db().init());
        // The id is also part of the sealed key and header blob that envelope() makes, so the
        // search below covers those columns too.
        const QString id = u"remains-of-7f3a9c"_s;
        runTask(db().upsertEnvelopes({envelope(id, MailFolder::inbox, 1)}, {}));
        // SQLite may leave the bytes of a deleted row in the file's free space, where no query
        // shows them. That is why the file is searched and not the table.
        runTask(db().deleteMessage(id));
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(id.toUtf8()));
    }

    void localChangesToMessages()
    {
        runTask(db().init());
        runTask(db().upsertEnvelopes({envelope(u"a"_s, MailFolder::inbox, 2), envelope(u"b"_s, MailFolder::inbox, 1)},
                                     {{u"a"_s, header(u"A"_s, 2)}}));
        runTask(db().cacheBody(u"a"_s, "body a"));

        const MessageFlags flags{.seen = true, .flagged = true, .answered = false, .draft = true};
        runTask(db().setFlags(u"a"_s, flags));
        runTask(db().moveMessage(u"b"_s, MailFolder::trash));
        // Ids that are not stored are accepted without an error and must not create rows; the
        // lists below hold just "a" and "b".
        runTask(db().setFlags(u"unknown"_s, flags));
        runTask(db().moveMessage(u"unknown"_s, MailFolder::trash));
        runTask(db().deleteMessage(u"unknown"_s));

        QList<MailEntry> inbox = runTask(db().entriesIn(MailFolder::inbox));
        QCOMPARE(idsOf(inbox), QStringList{u"a"_s});
        QCOMPARE(inbox[0].envelope.flags, flags);
        QCOMPARE(inbox[0].header.subject, u"A"_s);
        const QList<MailEntry> trash = runTask(db().entriesIn(MailFolder::trash));
        // The move is seen from both sides: "b" is missing from the inbox above and listed here
        // with its folder field changed.
        QCOMPARE(idsOf(trash), QStringList{u"b"_s});
        QCOMPARE(trash[0].envelope.folder, MailFolder::trash);

        runTask(db().clearBodies());
        QCOMPARE(runTask(db().cachedBody(u"a"_s)), std::nullopt);
        QCOMPARE(runTask(db().entriesIn(MailFolder::inbox)).size(), 1); // the list still works offline

        // Caches the body again because clearBodies() has just removed it; otherwise the last
        // check would pass without the deletion doing anything.
        runTask(db().cacheBody(u"a"_s, "body a"));
        runTask(db().deleteMessage(u"a"_s));
        QVERIFY(runTask(db().entriesIn(MailFolder::inbox)).isEmpty());
        QCOMPARE(runTask(db().cachedBody(u"a"_s)), std::nullopt);
    }

    void folderCounts()
    {
        runTask(db().init());
        QVERIFY(runTask(db().folderCounts()).isEmpty());
        runTask(db().saveFolderCounts({{MailFolder::inbox, 10, 2}, {MailFolder::spam, 4, 4}}));
        // Naming only the inbox updates that row and leaves the spam row as it was: saving does
        // not replace the whole table.
        runTask(db().saveFolderCounts({{MailFolder::inbox, 11, 3}}));
        const QList<FolderCount> counts = runTask(db().folderCounts());
        QCOMPARE(counts.size(), 2);
        QVERIFY(counts.contains(FolderCount{MailFolder::inbox, 11, 3}));
        QVERIFY(counts.contains(FolderCount{MailFolder::spam, 4, 4}));
    }

    void outbox()
    {
        runTask(db().init());
        const QJsonObject first{{"to", QJsonArray{"bob@example.org"}}, {"raw", "cmF3"}};
        const QJsonObject second{{"to", QJsonArray{"cy@example.org"}}};
        runTask(db().addOutgoing(u"s1"_s, first));
        runTask(db().addOutgoing(u"s2"_s, second));
        runTask(db().addOutgoing(u"s1"_s, second)); // already queued: kept as it was
        {
            RawDb raw(dbPath());
            QVERIFY(raw.value(u"SELECT payload FROM outbox WHERE id = 's1'"_s).toString().startsWith(u"qvenc1:"_s));
            // A payload sealed under a key this device no longer has, queued before the others.
            raw.value(u"INSERT INTO outbox (id, payload, created_at) VALUES ('lost', ?, 1)"_s,
                      {u"qvenc1:"_s + QString::fromLatin1(QByteArray(64, 'l').toBase64())});
        }
        // Counts rows without opening their payloads, so s1, s2 and the unreadable one make 3.
        QCOMPARE(runTask(db().outboxCount()), 3);
        // Two failures in a row must add up to 2 attempts, while s1 stays at 0.
        runTask(db().markOutgoingFailed(u"s2"_s, u"Request failed (422)"_s));
        runTask(db().markOutgoingFailed(u"s2"_s, u"Request failed (422)"_s));

        // Reading the queue also deletes rows whose payload cannot be opened, which is why the
        // count drops from 3 to 2 afterwards.
        const QList<OutgoingRecord> pending = runTask(db().pendingOutgoing());
        QCOMPARE(pending, (QList<OutgoingRecord>{{0, u"s1"_s, first}, {2, u"s2"_s, second}}));
        QCOMPARE(runTask(db().outboxCount()), 2); // the unreadable one is gone for good

        RawDb raw(dbPath());
        QCOMPARE(raw.value(u"SELECT last_error FROM outbox WHERE id = 's2'"_s).toString(), u"Request failed (422)"_s);
        runTask(db().removeOutgoing(u"s1"_s));
        QCOMPARE(runTask(db().outboxCount()), 1);
    }

    // A message not built yet is kept sealed until it becomes a submission; the move to the outbox is one step.
    void unsentDraftsBecomeSubmissions()
    {
        runTask(db().init());
        runTask(db().addUnsent(u"u1"_s, "first draft"));
        runTask(db().addUnsent(u"u2"_s, "second draft"));
        runTask(db().addUnsent(u"u1"_s, "first draft, again")); // the same message kept again replaces it
        {
            RawDb raw(dbPath());
            QVERIFY(!raw.value(u"SELECT draft FROM unsent WHERE id = 'u2'"_s).toByteArray().contains("second"));
            // 64 bytes that were never sealed, dated before the others. The row must be skipped
            // without hiding the readable drafts after it.
            raw.value(u"INSERT INTO unsent (id, draft, created_at) VALUES ('lost', ?, 0)"_s, {QByteArray(64, 'l')});
        }
        // Keeping u1 again also gave it a later time, so it now comes after u2.
        QCOMPARE(runTask(db().unsentDrafts()),
                 (QList<UnsentRecord>{{u"u2"_s, "second draft"}, {u"u1"_s, "first draft, again"}}));

        const QJsonObject payload{{"raw", "cmF3"}};
        // The draft's id and the submission's id differ: u2 leaves the drafts and s2 enters the
        // outbox with 0 attempts.
        runTask(db().moveUnsentToOutbox(u"u2"_s, u"s2"_s, payload));
        QCOMPARE(runTask(db().unsentDrafts()), (QList<UnsentRecord>{{u"u1"_s, "first draft, again"}}));
        QCOMPARE(runTask(db().pendingOutgoing()), (QList<OutgoingRecord>{{0, u"s2"_s, payload}}));
        runTask(db().removeUnsent(u"u1"_s));
        QCOMPARE(runTask(db().unsentDrafts()), QList<UnsentRecord>());
    }

    // One row per kind and message, in the order of the last change; a deletion makes moves (and when permanent,
    // everything) moot; the requests are sealed.
    void pendingChangesCoalescePerMessage()
    {
        runTask(db().init());
        const auto add = [&](const char *id, QLatin1StringView kind, const QJsonObject &request) {
            return runTask(
                db().addChange(PendingChange{.messageId = QString::fromLatin1(id), .kind = kind, .request = request}));
        };
        add("a", PendingChange::kFlags, {{"seen", true}});
        add("b", PendingChange::kMove, {{"folder", "archive"}});
        add("a", PendingChange::kMove, {{"folder", "spam"}});
        // Merged with the earlier flags change of "a" into one row, which moves to the end of the
        // order.
        add("a", PendingChange::kFlags, {{"flagged", true}});
        // A later move replaces the earlier one, so only "spam" remains for "b".
        add("b", PendingChange::kMove, {{"folder", "spam"}});
        add("c", PendingChange::kFlags, {{"flagged", true}});
        add("c", PendingChange::kMove, {{"folder", "archive"}});
        // Not permanent: the pending move of "c" is dropped, but its flags change stays.
        add("c", PendingChange::kDelete, {{"permanent", false}});
        // Permanent: both the merged flags and the move of "a" are dropped, and only the deletion
        // is left.
        add("a", PendingChange::kDelete, {{"permanent", true}});
        {
            RawDb raw(dbPath());
            QVERIFY(raw.value(u"SELECT request FROM changes LIMIT 1"_s).toString().startsWith(u"qvenc1:"_s));
            raw.value(u"INSERT INTO changes (message_id, kind, request, created_at) VALUES ('lost', 'flags', ?, 1)"_s,
                      {u"qvenc1:"_s + QString::fromLatin1(QByteArray(64, 'l').toBase64())});
        }
        const QList<PendingChange> pending = runTask(db().pendingChanges());
        QStringList shape;
        // Plain strings leave out the sequence numbers, so the comparison covers order, kind and
        // request only.
        for (const PendingChange &change : pending) {
            shape.append(change.messageId + u' ' + change.kind + u' ' +
                         QString::fromUtf8(QJsonDocument(change.request).toJson(QJsonDocument::Compact)));
        }
        QCOMPARE(shape, (QStringList{uR"(b move {"folder":"spam"})"_s, uR"(c flags {"flagged":true})"_s,
                                     uR"(c delete {"permanent":false})"_s, uR"(a delete {"permanent":true})"_s}));
        // Four readable rows were pending, so removing one by its sequence number leaves 3.
        runTask(db().removeChange(pending.first().seq));
        QCOMPARE(runTask(db().pendingChanges()).size(), 3); // the unreadable row is gone for good too
    }

    void mergedFlagsKeepBothFields()
    {
        runTask(db().init());
        runTask(db().addChange({.messageId = u"a"_s, .kind = PendingChange::kFlags, .request = {{"seen", true}}}));
        // addChange returns the row as stored, after merging. The false value must survive as a
        // field of its own, since it asks for the flag to be cleared and is not the same as a
        // missing field.
        const PendingChange stored = runTask(
            db().addChange({.messageId = u"a"_s, .kind = PendingChange::kFlags, .request = {{"flagged", false}}}));
        const QJsonObject both{{"seen", true}, {"flagged", false}};
        QCOMPARE(stored.request, both);
        QCOMPARE(runTask(db().pendingChanges()),
                 (QList<PendingChange>{{stored.seq, u"a"_s, PendingChange::kFlags, both}}));
    }

    void clearEmptiesEveryTable()
    {
        runTask(db().init());
        // From here on, each table named in the loop below gets a row, so a table that clear()
        // forgets shows up as a count other than 0.
        runTask(db().upsertEnvelopes({envelope(u"a"_s, MailFolder::inbox, 1)}, {}));
        runTask(db().cacheBody(u"a"_s, "x"));
        runTask(db().saveFolderCounts({{MailFolder::inbox, 1, 1}}));
        runTask(db().addOutgoing(u"s"_s, {}));
        runTask(db().addUnsent(u"u"_s, "draft"));
        runTask(db().addChange({.messageId = u"a"_s, .kind = PendingChange::kMove, .request = {{"folder", "spam"}}}));
        {
            RawDb raw(dbPath());
            // Written directly, to give the meta table a row as well.
            raw.value(u"INSERT INTO meta VALUES ('k', 'v')"_s);
        }
        runTask(db().clear());
        QVERIFY(db().isOpen());
        RawDb raw(dbPath());
        for (const QString &table :
             {u"messages"_s, u"bodies"_s, u"folders"_s, u"outbox"_s, u"meta"_s, u"changes"_s, u"unsent"_s}) {
            // A table name cannot be bound as a parameter, so it is put into the statement text.
            QCOMPARE(raw.value(u"SELECT COUNT(*) FROM %1"_s.arg(table)).toInt(), 0);
        }
        // The schema version must survive; a file that lost it would no longer be recognised as
        // current at the next opening.
        QCOMPARE(raw.value(u"PRAGMA user_version"_s).toInt(), LocalDb::kSchemaVersion);
        runTask(db().upsertEnvelopes({envelope(u"b"_s, MailFolder::inbox, 1)}, {}));
        QCOMPARE(runTask(db().entriesIn(MailFolder::inbox)).size(), 1);
    }

    // A program killed in the middle of writing a listing leaves the database as it was before that batch.
    void killedWriterLosesOnlyTheUnfinishedBatch()
    {
        // Closes this process's own Store before the child starts working in the same folder.
        _store.reset();
        QProcess child;
        // The child is this same program; main() sees the argument and writes batches instead of
        // running tests.
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({u"--write-batches"_s, _dir->path()});
        // Errors of the child appear in the test's output, while its standard output is collected
        // below.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        QVERIFY(child.waitForStarted(10'000));
        QByteArray output;
        // Returns true once the child has ended, so the waits below stop at once and do not run
        // through their full 60 seconds.
        const auto readOutput = [&] {
            output += child.readAllStandardOutput();
            return child.state() == QProcess::NotRunning;
        };
        // The newline is part of the search text, so "committed 10" would not match. After this,
        // at least one whole batch is in the file.
        QVERIFY(waitUntil([&] { return readOutput() || output.contains("committed 1\n"); }, 60s));
        QVERIFY2(child.state() == QProcess::Running, output.constData());
        // The rollback journal exists exactly while a batch is being written.
        const QString journal = dbPath() + u"-journal"_s;
        QVERIFY(waitUntil([&] { return readOutput() || QFile::exists(journal); }, 60s));
        // On Unix this is SIGKILL, which the child cannot catch, so it neither rolls back nor
        // closes anything. The batch may have finished just before the kill, and the checks below
        // allow for both cases.
        child.kill();
        QVERIFY(child.waitForFinished(10'000));
        // Lines written before the kill may still be in the pipe, and the comparison with the row
        // count needs them.
        output += child.readAllStandardOutput();

        Store next(_dir->path());
        // If a journal was left behind, SQLite rolls the unfinished batch back when the file is
        // next read.
        runTask(next.db.init());
        RawDb raw(dbPath());
        QCOMPARE(raw.value(u"PRAGMA integrity_check"_s).toString(), u"ok"_s);
        const int rows = raw.value(u"SELECT COUNT(*) FROM messages"_s).toInt();
        // 1500 rows would be three whole batches; 1700 would leave a remainder of 200 and mean
        // that part of a batch was kept.
        QVERIFY2(rows >= kChildBatchRows && rows % kChildBatchRows == 0, qPrintable(u"%1 rows"_s.arg(rows)));
        // Not an equality: the kill can fall between a commit and its printed line, giving for
        // example 4 batches and 3 lines. Fewer batches than lines would mean that committed data
        // was lost.
        QVERIFY(rows / kChildBatchRows >= output.count("committed"));
        // What survived is whole and readable with the key the killed program stored.
        const QList<MailEntry> entries = runTask(next.db.entriesIn(MailFolder::inbox));
        // At least 500 rows are in the inbox, so the listing is at its limit of 200.
        QCOMPARE(entries.size(), 200);
        QCOMPARE(entries[0].decryptError, std::nullopt);
        QVERIFY(entries[0].header.subject.startsWith(u"batch "_s));
    }
};

int main(int argc, char **argv)
{
    isolateHome();
    QCoreApplication app(argc, argv);
    // Checked before Qt Test sees the arguments, since it would turn down an option it does not
    // know. The child shares the setup above, and its call does not return.
    if (argc == 3 && qstrcmp(argv[1], "--write-batches") == 0) {
        return writeBatchesForever(QString::fromLocal8Bit(argv[2]));
    }
    LocalDbTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "local_db_test.moc"
