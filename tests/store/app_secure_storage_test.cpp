/*
 * Exercises a secret store that prefers the platform's keyring and hands over to a JSON file when
 * the keyring fails. Most cases put an in-memory platform store behind it, flip that store's
 * `failing` or `readsNotFound` flag, and then compare three places: the platform's entries and
 * call count, the file on disk, and the captured debug lines. Folder, platform state and log are
 * new for every row, so a switch to the file never reaches the next one. One case runs the real
 * keychain store instead, and the last looks only at the shared instance's path, after main() has
 * isolated the home folder.
 */
#include "quorvel/client/store/app_secure_storage.h"
#include "tests/store/store_support.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;
using namespace Qt::StringLiterals;

namespace {

// A Qt message handler is a plain function with no context argument, so the captured lines need a
// place that both it and the tests can reach. init() empties it before each row.
QStringList &debugLines()
{
    static QStringList lines;
    return lines;
}

// Keeps debug messages only. Other types are dropped and not passed on while this handler is
// installed.
void captureDebug(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg) {
        debugLines().append(message);
    }
}

QJsonObject fileObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The marker keeps a missing file from looking like an empty object, so a comparison with
        // {} also proves that the file exists.
        return QJsonObject{{"unreadable", true}};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The owner must have both read and write, and no group or other bit may be set: 0600 passes, 0644
// fails on its two extra read bits.
bool ownerOnly(const QString &path)
{
    const QFile::Permissions permissions = QFile::permissions(path);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    return permissions.testFlags(QFile::ReadOwner | QFile::WriteOwner) && !(permissions & others);
}

// Creates the parent folder first, since init() does not make the support folder. The file is
// flushed and closed when it goes out of scope, before the store under test reads it.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

class AppSecureStorageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Shared between the test and every storage made in it, so flags set here take effect on a
    // storage that already exists, and its writes can be inspected directly.
    std::shared_ptr<MemoryStoreState> _platform;
    // Put back in cleanup(), so capturing covers one row at a time.
    QtMessageHandler _previousHandler = nullptr;

    // Only a path: nothing creates the folder up front, so the storage has to make it when it
    // first saves the file.
    QString supportDir() const { return _dir->filePath(u"support"_s); }
    QString fallbackFile() const { return supportDir() + u"/secure_store.json"_s; }
    // Each call gives a new storage over the same platform state and folder, which is how a test
    // plays a restart of the process.
    std::unique_ptr<AppSecureStorage> makeStorage() const
    {
        return std::make_unique<AppSecureStorage>(std::make_unique<MemoryStore>(_platform), supportDir());
    }

private slots:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _platform = std::make_shared<MemoryStoreState>();
        debugLines().clear();
        _previousHandler = qInstallMessageHandler(captureDebug);
    }
    void cleanup() { qInstallMessageHandler(_previousHandler); }

    void workingPlatformStoreKeepsTheFileOut()
    {
        auto store = makeStorage();
        runTask(store->write(u"quorvel_session_token_v1"_s, u"tok"_s));
        QCOMPARE(runTask(store->read(u"quorvel_session_token_v1"_s)), std::optional<QString>(u"tok"_s));
        QCOMPARE(_platform->entries.value(u"quorvel_session_token_v1"_s), u"tok"_s);
        // While the platform store works, an ordinary write must leave no copy of the secret on
        // disk.
        QVERIFY(!QFile::exists(fallbackFile()));
        QVERIFY(!store->usingFallback());

        runTask(store->remove(u"quorvel_session_token_v1"_s));
        QCOMPARE(runTask(store->read(u"quorvel_session_token_v1"_s)), std::nullopt);
        QVERIFY(debugLines().isEmpty());
    }

    void clearEmptiesBothStoresAndLeavesAnEmptyFile()
    {
        auto store = makeStorage();
        runTask(store->write(u"quorvel_account_v1"_s, u"{}"_s));
        runTask(store->write(u"custom_key"_s, u"x"_s));
        // Put in behind the storage's back: clear() must also remove entries that this object
        // never wrote.
        _platform->entries.insert(u"quorvel_identity_seed_v1"_s, u"from an earlier run"_s);
        runTask(store->clear());
        QVERIFY(_platform->entries.isEmpty());
        // The file is there and holds {}, even though the platform store worked and nothing had
        // been written to the file before.
        QCOMPARE(fileObject(fallbackFile()), QJsonObject{});
        QVERIFY(!store->usingFallback());
    }

    // Whichever operation fails first makes the switch, but only read and write log it. The line
    // ends with the platform store's own error text. A failed delete or clear switches silently.
    void firstFailureSwitchesForTheRestOfTheProcess_data()
    {
        QTest::addColumn<QString>("firstOperation");
        QTest::addColumn<QString>("logLine"); // empty: nothing printed
        QTest::newRow("read") << u"read"_s << u"secure storage read failed, using fallback: no secret service"_s;
        QTest::newRow("write") << u"write"_s << u"secure storage write failed, using fallback: no secret service"_s;
        QTest::newRow("delete") << u"delete"_s << QString();
        QTest::newRow("clear") << u"clear"_s << QString();
    }
    void firstFailureSwitchesForTheRestOfTheProcess()
    {
        QFETCH(QString, firstOperation);
        QFETCH(QString, logLine);
        _platform->failing = true;
        auto store = makeStorage();
        if (firstOperation == u"read"_s) {
            QCOMPARE(runTask(store->read(u"k"_s)), std::nullopt);
        } else if (firstOperation == u"write"_s) {
            // This value lands in the file and is overwritten by "v" below, so every row ends with
            // the same file contents.
            runTask(store->write(u"k"_s, u"v0"_s));
        } else if (firstOperation == u"delete"_s) {
            runTask(store->remove(u"k"_s));
        } else {
            runTask(store->clear());
        }
        QVERIFY(store->usingFallback());
        QCOMPARE(debugLines(), logLine.isEmpty() ? QStringList() : QStringList{logLine});

        // Taken after the failing operation, so however many calls that one needed, the four
        // operations that follow must add none.
        const int callsAtSwitch = _platform->calls;
        _platform->failing = false; // even a store that works again is not asked
        runTask(store->write(u"k"_s, u"v"_s));
        QCOMPARE(runTask(store->read(u"k"_s)), std::optional<QString>(u"v"_s));
        runTask(store->write(u"other"_s, u"w"_s));
        runTask(store->remove(u"other"_s));
        QCOMPARE(_platform->calls, callsAtSwitch);
        QVERIFY(_platform->entries.isEmpty());
        QCOMPARE(fileObject(fallbackFile()), (QJsonObject{{"k", "v"}}));
        // The switch is logged at most once. Later operations on the file add no lines.
        QCOMPARE(debugLines().size(), logLine.isEmpty() ? 0 : 1);

        QVERIFY(ownerOnly(fallbackFile()));
        // Hidden files are listed too, so a temporary file left over from saving would show up
        // here.
        const QStringList leftovers = QDir(supportDir()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(leftovers, QStringList{u"secure_store.json"_s});

        // The next process reads what this one saved.
        auto next = makeStorage();
        // A new storage starts out with the platform store again. Making that fail forces the read
        // through to the file.
        _platform->failing = true;
        QCOMPARE(runTask(next->read(u"k"_s)), std::optional<QString>(u"v"_s));
    }

    // The write has already made the switch by the time clear() runs. The file goes from {"a":"1"}
    // to {} and is not deleted.
    void clearAfterTheSwitchLeavesAnEmptyFile()
    {
        _platform->failing = true;
        auto store = makeStorage();
        runTask(store->write(u"a"_s, u"1"_s));
        runTask(store->clear());
        QCOMPARE(fileObject(fallbackFile()), QJsonObject{});
        QCOMPARE(runTask(store->read(u"a"_s)), std::nullopt);
    }

    // The file is taken whole or not at all: in {"a":"1","b":2} the number makes even "a" read as
    // missing. An empty `readBack` stands for "not found", which works because no row stores an
    // empty text under "a".
    void fallbackFileContents_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("readBack"); // what "a" reads as before the next write
        QTest::newRow("plain object") << QByteArray(R"({"a":"1","b":"2"})") << u"1"_s;
        QTest::newRow("not JSON") << QByteArray("garbage{") << QString();
        QTest::newRow("an array") << QByteArray(R"(["a","1"])") << QString();
        QTest::newRow("a value that is not text") << QByteArray(R"({"a":"1","b":2})") << QString();
        QTest::newRow("empty file") << QByteArray() << QString();
    }
    void fallbackFileContents()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, readBack);
        writeFile(fallbackFile(), content);
        // Starts with a file that others can read, so the check at the end shows that saving
        // tightens the permissions of an existing file.
        QFile::setPermissions(fallbackFile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        _platform->failing = true;
        auto store = makeStorage();
        QCOMPARE(runTask(store->read(u"a"_s)), readBack.isEmpty() ? std::nullopt : std::optional(readBack));
        runTask(store->write(u"c"_s, u"3"_s));
        // Usable contents are kept and "c" is added to them. Rejected contents are replaced, which
        // leaves only {"c":"3"}.
        const QJsonObject expected = readBack.isEmpty() ? QJsonObject{{"c", "3"}}
                                                        : QJsonObject{{"a", "1"}, {"b", "2"}, {"c", "3"}};
        QCOMPARE(fileObject(fallbackFile()), expected);
        QVERIFY(ownerOnly(fallbackFile()));
    }

    // A locked keyring refuses writes (which then land in the file) and answers later reads with "not found".
    void notFoundOnThePlatformReadsTheFile()
    {
        writeFile(fallbackFile(), R"({"quorvel_identity_seed_v1":"c2VlZA=="})");
        // Unlike `failing`, this makes the platform answer without an error.
        _platform->readsNotFound = true;
        auto store = makeStorage();
        QCOMPARE(runTask(store->read(u"quorvel_identity_seed_v1"_s)), std::optional<QString>(u"c2VlZA=="_s));
        // "Not found" is an answer and not a failure, so the file is consulted for this key
        // without giving up on the platform store.
        QVERIFY(!store->usingFallback());
        QCOMPARE(runTask(store->read(u"missing"_s)), std::nullopt);

        // A delete must reach the file too, or the old seed would come back on the next read.
        runTask(store->remove(u"quorvel_identity_seed_v1"_s));
        QCOMPARE(runTask(store->read(u"quorvel_identity_seed_v1"_s)), std::nullopt);
        QCOMPARE(fileObject(fallbackFile()), QJsonObject{});
    }

    // After a successful platform write the file's copy of that key has to go. If it stayed, a
    // later "not found" from the platform would bring back "old". Keys that were not written, such
    // as "other", stay in the file.
    void platformWriteSupersedesAnOlderFileCopy()
    {
        writeFile(fallbackFile(), R"({"quorvel_session_token_v1":"old","other":"kept"})");
        auto store = makeStorage();
        runTask(store->write(u"quorvel_session_token_v1"_s, u"new"_s));
        QCOMPARE(runTask(store->read(u"quorvel_session_token_v1"_s)), std::optional<QString>(u"new"_s));
        QCOMPARE(fileObject(fallbackFile()), (QJsonObject{{"other", "kept"}}));
    }

    void unsavableFileSurfacesToTheWriter()
    {
        // The support folder cannot be created under a regular file.
        writeFile(_dir->filePath(u"blocker"_s), "x");
        _platform->failing = true;
        // Built by hand because makeStorage() always uses the ordinary support folder.
        AppSecureStorage store(std::make_unique<MemoryStore>(_platform), _dir->filePath(u"blocker/support"_s));
        QCOMPARE(runTask(store.read(u"a"_s)), std::nullopt); // reads never fail
        // With the platform failing and the file impossible to save, the value would be kept
        // nowhere, so the writer has to be told. The same goes for clear(), which cannot leave its
        // empty file.
        QVERIFY_THROWS_EXCEPTION(StorageError, runTask(store.write(u"a"_s, u"1"_s)));
        QVERIFY_THROWS_EXCEPTION(StorageError, runTask(store.clear()));
    }

    // The real QtKeychain store on a machine without a secret service: it must fail fast and hand over. Without
    // any session bus it does not even ask D-Bus (which would start a bus of its own).
    void keychainWithoutSecretServiceFallsBack_data()
    {
        QTest::addColumn<bool>("busNamed");
        QTest::newRow("bus address naming no bus") << true;
        QTest::newRow("no session bus at all") << false;
    }
    void keychainWithoutSecretServiceFallsBack()
    {
        QFETCH(bool, busNamed);
        // These variables stay changed for the rest of the process. The test after this one
        // depends on XDG_DATA_HOME, which neither row touches.
        if (busNamed) {
            // A well-formed address whose socket does not exist, so connecting to it fails.
            qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + _dir->filePath(u"no-bus"_s)).toUtf8());
        } else {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            qputenv("XDG_RUNTIME_DIR", _dir->path().toUtf8()); // holds no "bus" socket
        }
        AppSecureStorage store(std::make_unique<KeychainSecureStore>(u"quorvel-test"_s), supportDir());
        // The five-second limit is part of the check: a keychain call that hangs would fail here.
        QCOMPARE(runTask(store.read(u"quorvel_session_token_v1"_s), 5s), std::nullopt);
        QVERIFY(store.usingFallback());
        QCOMPARE(debugLines().size(), 1);
        QVERIFY(debugLines().first().startsWith(u"secure storage read failed, using fallback: "_s));
        // Only the row without a bus gives that as its reason. With an address set, the error has
        // other words.
        QCOMPARE(debugLines().first().contains(u"no session bus"_s), !busNamed);
        runTask(store.write(u"quorvel_session_token_v1"_s, u"tok"_s));
        QCOMPARE(fileObject(fallbackFile()), (QJsonObject{{"quorvel_session_token_v1", "tok"}}));
    }

    // Looks at the path alone and stores nothing through the shared instance.
    void instanceLivesInTheApplicationSupportFolder()
    {
        QVERIFY(AppSecureStorage::instance().fallbackPath().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
        QVERIFY(AppSecureStorage::instance().fallbackPath().endsWith(u"/secure_store.json"_s));
    }
};

// Written out in place of a Qt Test main macro so that isolateHome() runs before the application
// object exists, and the application name is set before any test asks for the shared instance. No
// widgets are used, so QCoreApplication is enough.
int main(int argc, char **argv)
{
    isolateHome();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"quorvel-test"_s);
    AppSecureStorageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "app_secure_storage_test.moc"
