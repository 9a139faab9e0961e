// The server store's rows are read by column name: a name the result does not have must fail, never read as an
// empty value that looks like "not set" (an empty two-factor secret would sign in without the code step).

#include "devserver/sql_statement.h"
#include "devserver/store_error.h"

#include <QDir>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QtTest>

using quorvel::devserver::SqlRows;
using quorvel::devserver::SqlStatement;
using quorvel::devserver::StoreError;

namespace {

// Builds a one-row SQLite table in a temporary folder and runs a table of SELECTs against it,
// reducing each outcome to one string: the value, "NULL" or "StoreError". The connection is
// registered once under this name before the first case, fetched again by each case, and closed
// and removed after the last.
const QString kConnection = QStringLiteral("test-sql-rows");

} // namespace

class TestSqlRows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        db.setDatabaseName(QDir(_dir.path()).filePath(QStringLiteral("rows.db")));
        QVERIFY(db.open());
        SqlStatement(db, QStringLiteral("CREATE TABLE accounts (id TEXT NOT NULL, totp_secret BLOB)")).run();
        // The empty QVariant is bound as SQL NULL, which the column permits, so the row has one
        // set column and one null one to tell apart.
        SqlStatement(db, QStringLiteral("INSERT INTO accounts (id, totp_secret) VALUES (?, ?)"))
            .bind(QStringLiteral("a1"))
            .bind(QVariant())
            .run();
    }

    void cleanupTestCase()
    {
        // The handle is a temporary that is gone by the end of this statement; Qt warns about a
        // connection still in use if removeDatabase() runs while a handle is held.
        QSqlDatabase::database(kConnection).close();
        QSqlDatabase::removeDatabase(kConnection);
    }

    void readsByName_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QByteArray>("column");
        QTest::addColumn<QString>("reads"); // the value, "NULL", or "StoreError"

        QTest::newRow("a column wherever the SELECT puts it")
            << "SELECT totp_secret, id FROM accounts" << QByteArray("id") << "a1";
        QTest::newRow("a NULL column reads as null, not as an error")
            << "SELECT id, totp_secret FROM accounts" << QByteArray("totp_secret") << "NULL";
        QTest::newRow("a column the SELECT leaves out")
            << "SELECT id FROM accounts" << QByteArray("totp_secret") << "StoreError";
        QTest::newRow("a misspelled name") << "SELECT id, totp_secret FROM accounts" << QByteArray("totp_secrets")
                                           << "StoreError";
        QTest::newRow("a SELECT naming a column the table lacks")
            << "SELECT id, totp_secrets FROM accounts" << QByteArray("id") << "StoreError";
    }

    void readsByName()
    {
        QFETCH(QString, sql);
        QFETCH(QByteArray, column);
        QFETCH(QString, reads);

        QSqlDatabase db = QSqlDatabase::database(kConnection);
        QString read;
        // One try covers running, stepping and reading, because the cases fail at different
        // points: SQLite rejects a SELECT naming an unknown column before there is a row, while a
        // name absent from a valid result only matters at value().
        try {
            SqlRows rows = SqlStatement(db, sql).run();
            QVERIFY(rows.next());
            const QVariant value = rows.value(column.constData());
            read = value.isNull() ? QStringLiteral("NULL") : value.toString();
        } catch (const StoreError &) {
            read = QStringLiteral("StoreError");
        }
        QCOMPARE(read, reads);
    }

private:
    QTemporaryDir _dir;
};

QTEST_GUILESS_MAIN(TestSqlRows)
#include "test_sql_rows.moc"
