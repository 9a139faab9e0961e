// The local store's two hot paths: writing a listing of 100 envelopes with their headers (one transaction) and
// reading a 200-row folder out of a 5000-row database (200 headers opened).

#include "quorvel/client/store/local_db.h"
#include "tests/store/store_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QHash>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <memory>

namespace {

using namespace quorvel;
using namespace Qt::StringLiterals;

// Creates the application object on first use unless the process already has one. The argc and
// argv it is given must live as long as it does, so they are static, and the object itself is not
// deleted here.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "quorvel-bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// Declaration order matters: each member is built from earlier ones, and destruction runs
// backwards, so the database goes first and the folder holding its files goes last.
struct BenchStore {
    QTemporaryDir dir;
    // The local key stays in memory: the benchmark measures the database, not a keyring.
    AppSecureStorage storage{std::make_unique<test::MemoryStore>(), dir.path()};
    LocalCrypto crypto{storage};
    LocalDb db{crypto, dir.path()};

    // Waiting for init() spins an event loop, which needs the application object, hence the order
    // of these two calls.
    BenchStore()
    {
        ensureApplication();
        QCoro::waitFor(db.init());
    }
};

// The key and header are runs of one letter: they give the row a realistic size but hold nothing
// that could be opened.
MailEnvelope makeEnvelope(const QString &id, MailFolder folder, qint64 receivedAt)
{
    MailEnvelope envelope;
    envelope.id = id;
    envelope.folder = folder;
    envelope.sealedKey = QString(80, u'k');   // a sealed 32-byte key in Base64
    envelope.headerBlob = QString(600, u'h'); // a typical encrypted header in Base64
    envelope.sizeBytes = 24'000;
    envelope.receivedAt = QDateTime::fromMSecsSinceEpoch(receivedAt);
    envelope.authResults.spf = u"pass"_s;
    return envelope;
}

// The index varies the sender, subject and message id from row to row; recipient, preview and
// references stay the same.
MessageHeader makeHeader(int i, qint64 date)
{
    MessageHeader header;
    header.from = u"sender%1@example.org"_s.arg(i);
    header.fromName = u"Sender %1"_s.arg(i);
    header.to = {u"me@quorvel.test"_s};
    header.subject = u"Re: the quarterly numbers, round %1"_s.arg(i);
    header.date = date;
    header.preview = QString(140, u'p');
    header.messageId = u"%1.abcdef@example.org"_s.arg(i);
    header.references = {u"root@example.org"_s};
    return header;
}

// Ids join the folder's wire name and the index, so index 7 in two folders gives two rows. Each
// header is keyed by its envelope's id, which is what pairs them in the upsert.
void writeListing(LocalDb &db, MailFolder folder, int first, int count)
{
    QList<MailEnvelope> envelopes;
    QHash<QString, MessageHeader> headers;
    for (int i = first; i < first + count; ++i) {
        const QString id = u"%1-%2"_s.arg(folder.wire()).arg(i);
        envelopes.append(makeEnvelope(id, folder, 1'700'000'000'000 + i * 1000));
        headers.insert(id, makeHeader(i, 1'700'000'000'000 + i * 1000));
    }
    QCoro::waitFor(db.upsertEnvelopes(envelopes, headers));
}

// The rows are built before the loop, so only the write is timed. All iterations send the same 100
// ids, so after the first one the rows already exist.
void BM_UpsertEnvelopes100(benchmark::State &state)
{
    BenchStore store;
    QList<MailEnvelope> envelopes;
    QHash<QString, MessageHeader> headers;
    for (int i = 0; i < 100; ++i) {
        const QString id = u"m%1"_s.arg(i);
        envelopes.append(makeEnvelope(id, MailFolder::inbox, 1'700'000'000'000 + i));
        headers.insert(id, makeHeader(i, 1'700'000'000'000 + i));
    }
    for (auto _ : state) {
        QCoro::waitFor(store.db.upsertEnvelopes(envelopes, headers));
    }
    // Counts envelopes, not batches: 10 iterations report 1000 items.
    state.SetItemsProcessed(state.iterations() * envelopes.size());
}
BENCHMARK(BM_UpsertEnvelopes100)->Unit(benchmark::kMillisecond);

// The floor for the listing write: the same 100 rows as bare bound INSERTs in one transaction, nothing sealed or
// turned into JSON.
void BM_RawInsert100Floor(benchmark::State &state)
{
    // Supplies the application object and the temporary folder; the rows below go to a separate
    // file, floor.db.
    BenchStore store;
    // Qt keeps connections in a process-wide table by name. The store's address keeps this name
    // apart from that of any other live store.
    const QString connection = u"floor-%1"_s.arg(quintptr(&store));
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection);
    db.setDatabaseName(QDir(store.dir.path()).filePath(u"floor.db"_s));
    db.open();
    QSqlQuery(u"CREATE TABLE messages (id TEXT PRIMARY KEY, folder TEXT, sealed_key TEXT, header_blob TEXT, "
              "size_bytes INTEGER, received_at INTEGER, flags TEXT, auth_results TEXT, header_json TEXT, "
              "sort_date INTEGER, synced_at INTEGER, attachment_count INTEGER)"_s,
              db);
    const QString sealedKey(80, u'k');
    const QString headerBlob(600, u'h');
    const QString headerJson(560, u'j'); // the size of a sealed header
    for (auto _ : state) {
        // Without the explicit transaction SQLite would commit each of the 100 inserts on its own,
        // and the commits would dominate the time.
        db.transaction();
        QSqlQuery insert(db);
        // The ids m0 to m99 return in each iteration, so a plain INSERT would break the primary
        // key from the second one on.
        insert.prepare(u"INSERT OR REPLACE INTO messages VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
        for (int i = 0; i < 100; ++i) {
            const QVariantList row{u"m%1"_s.arg(i), u"inbox"_s, sealedKey, headerBlob, 24000, 1, u"{}"_s, u"{}"_s,
                                   headerJson, 1, 1, 0};
            for (int c = 0; c < row.size(); ++c) {
                insert.bindValue(c, row[c]);
            }
            insert.exec();
        }
        db.commit();
    }
    db.close();
    // removeDatabase() expects no handle on the connection to be left, so the local one is
    // replaced by an empty one first.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection);
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_RawInsert100Floor)->Unit(benchmark::kMillisecond);

// Four folders of 1200 rows plus 200 in the inbox make the 5000, so the query has to pick out one
// row in 25. Filling happens before the loop and is not timed.
void BM_EntriesIn200Of5000(benchmark::State &state)
{
    BenchStore store;
    const MailFolder others[] = {MailFolder::archive, MailFolder::sent, MailFolder::trash, MailFolder::spam};
    for (int batch = 0; batch < 4; ++batch) {
        writeListing(store.db, others[batch], 0, 1200);
    }
    writeListing(store.db, MailFolder::inbox, 0, 200);
    for (auto _ : state) {
        auto entries = QCoro::waitFor(store.db.entriesIn(MailFolder::inbox));
        // Keeps the compiler from dropping a result that nothing else reads.
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_EntriesIn200Of5000)->Unit(benchmark::kMillisecond);

} // namespace
