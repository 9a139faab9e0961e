// After signing out, no secret of the account is left anywhere in the process's memory: not the seed, the local
// key, the auth key or the session token, in any of the encodings the program handles them in (raw bytes, Base64,
// hexadecimal; UTF-8 and UTF-16 text).
//
// The test reads its own memory (/proc/self/maps and /proc/self/mem). It must not find itself: it keeps of each
// secret only a masked eight-byte prefix and two keyed hashes, and confirms a prefix match by hashing the bytes in
// place. Freed buffers inside Qt's network and JSON code (request headers, reply bodies) are beyond the program's
// reach, so the allocator clears freed memory here; what the scan finds is what the program still holds: strings
// shared with a cache that was dropped without wiping, fields never cleared, copies that were "wiped" after a
// detach.
//
// glibc fills a freed chunk (M_PERTURB) only when the chunk goes back to its bins, not when it is parked in the
// thread's small-chunk cache (tcache): an optimised build left the sign-in reply's bytes in such chunks. The test
// therefore runs with that cache turned off (it starts itself again with the glibc tunable set).
//
// A second pass runs the same sign-in and sign-out in a child process without any fill and prints what a core
// file or a memory reader would still find there: a report of the freed copies, not a failure.

#include "quorvel/client/controllers/session_controller.h"
#include "quorvel/client/store/app_secure_storage.h"
#include "quorvel_crypto/src/bytes.h"
#include "tests/store/store_support.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/test_device.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QtTest>

#include <array>
#include <cstring>
#include <vector>

#include <cstdlib>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

// Set in the child process that scans without any fill and only reports.
constexpr const char *kReportOnlyVariable = "QUORVEL_SECRETS_SCAN_WITHOUT_FILL";
// glibc's tunable that turns the per-thread cache of small freed chunks off, so that every free is filled.
constexpr const char *kNoThreadCache = "glibc.malloc.tcache_count=0";

bool reportOnly()
{
    const char *value = std::getenv(kReportOnlyVariable);
    return value && *value == '1';
}

} // namespace

// With AddressSanitizer the allocator is its own; ask it to clear what is freed. Without it, glibc does (below).
extern "C" const char *__asan_default_options()
{
    return reportOnly() ? "" : "max_free_fill_size=2147483647:free_fill_byte=0";
}

using namespace quorvel;
using quorvel::test::runTask;

namespace {

constexpr qsizetype kPrefix = 8;

// One secret in one encoding, kept so that its bytes never stand whole in this process.
struct Needle {
    QString name;
    qsizetype size = 0;
    quint64 maskedPrefix = 0;
    quint64 mask = 0;
    std::array<quint64, 2> keys{};
    std::array<quint64, 2> hashes{};
};

// FNV-1a started from a random key: a state of eight bytes, no buffer that would keep a copy of its input.
quint64 keyedHash(quint64 key, const char *bytes, qsizetype size)
{
    quint64 h = key ^ 0xcbf29ce484222325ull;
    for (qsizetype i = 0; i < size; ++i) {
        h = (h ^ uchar(bytes[i])) * 0x100000001b3ull;
    }
    return h;
}

// Takes `bytes` (wiping them) and adds its needle.
void addNeedle(std::vector<Needle> &needles, const QString &name, QByteArray bytes)
{
    QVERIFY(bytes.size() >= kPrefix);
    Needle needle;
    needle.name = name;
    needle.size = bytes.size();
    needle.mask = QRandomGenerator::system()->generate64();
    quint64 prefix = 0;
    std::memcpy(&prefix, bytes.constData(), kPrefix);
    needle.maskedPrefix = prefix ^ needle.mask;
    prefix = 0;
    for (size_t k = 0; k < needle.keys.size(); ++k) {
        needle.keys[k] = QRandomGenerator::system()->generate64();
        needle.hashes[k] = keyedHash(needle.keys[k], bytes.constData(), bytes.size());
    }
    crypto::wipe(bytes);
    needles.push_back(needle);
}

QByteArray utf16Bytes(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * qsizetype(sizeof(char16_t)));
}

// Every encoding of a secret the program may hold: the bytes, their Base64 and hexadecimal text, each as UTF-8
// and UTF-16.
void addSecret(std::vector<Needle> &needles, const QString &name, QByteArray raw)
{
    QString base64 = crypto::toBase64(raw);
    QString hex = crypto::toHex(raw);
    addNeedle(needles, name + QStringLiteral(" (Base64)"), base64.toUtf8());
    addNeedle(needles, name + QStringLiteral(" (Base64, UTF-16)"), utf16Bytes(base64));
    addNeedle(needles, name + QStringLiteral(" (hex)"), hex.toUtf8());
    addNeedle(needles, name + QStringLiteral(" (hex, UTF-16)"), utf16Bytes(hex));
    addNeedle(needles, name, std::move(raw));
    crypto::wipe(base64);
    crypto::wipe(hex);
}

// A text secret (the token): its UTF-8 and UTF-16 forms.
void addText(std::vector<Needle> &needles, const QString &name, QString text)
{
    addNeedle(needles, name, text.toUtf8());
    addNeedle(needles, name + QStringLiteral(" (UTF-16)"), utf16Bytes(text));
    crypto::wipe(text);
}

struct Region {
    quintptr start = 0;
    quintptr end = 0;
    QByteArray label;
};

// Readable memory that can hold data: file mappings that cannot be written (code, constants) are left out, and so
// are the sanitizer's huge reserved ranges.
std::vector<Region> scannedRegions()
{
    constexpr quintptr kLargest = quintptr(1) << 30;
    std::vector<Region> out;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return out;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5) continue;
        const QList<QByteArray> range = fields[0].split('-');
        const QByteArray perms = fields[1];
        const QByteArray path = fields.size() > 5 ? fields[5] : QByteArray();
        if (range.size() != 2 || !perms.startsWith('r')) continue;
        if (path.startsWith('/') && perms.at(1) != 'w') continue;
        if (path == "[vvar]" || path == "[vsyscall]" || path == "[vvar_vclock]") continue;
        Region region{range[0].toULongLong(nullptr, 16), range[1].toULongLong(nullptr, 16), path};
        if (region.end - region.start > kLargest) continue;
        out.push_back(region);
    }
    return out;
}

// The names of the needles found, with the region each was found in.
QStringList scanMemory(const std::vector<Needle> &needles)
{
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {QStringLiteral("cannot open /proc/self/mem")};
    qsizetype longest = 0;
    std::vector<quint64> prefixes;
    std::vector<quint8> firstTwo(65536, 0);
    for (const Needle &needle : needles) {
        longest = std::max(longest, needle.size);
        prefixes.push_back(needle.maskedPrefix ^ needle.mask);
        quint16 two = 0;
        std::memcpy(&two, &prefixes.back(), sizeof two);
        firstTwo[two] = 1;
    }
    constexpr qsizetype kChunk = 1 << 20;
    std::vector<char> buffer(size_t(kChunk + longest));
    QStringList found;
    // The read buffer holds copies of what it read: scanning it would report each find twice.
    const quintptr ownStart = quintptr(buffer.data());
    const quintptr ownEnd = ownStart + buffer.size();
    for (const Region &region : scannedRegions()) {
        for (quintptr at = region.start; at < region.end; at += kChunk) {
            const qsizetype want = qsizetype(std::min<quintptr>(region.end - at, quintptr(kChunk + longest)));
            const ssize_t got = ::pread(fd, buffer.data(), size_t(want), off_t(at));
            if (got < kPrefix) break;
            const char *b = buffer.data();
            const qsizetype starts = std::min<qsizetype>(got - kPrefix + 1, kChunk);
            for (qsizetype i = 0; i < starts; ++i) {
                if (at + quintptr(i) >= ownStart && at + quintptr(i) < ownEnd) {
                    continue;
                }
                quint16 two = 0;
                std::memcpy(&two, b + i, sizeof two);
                if (!firstTwo[two]) continue;
                quint64 eight = 0;
                std::memcpy(&eight, b + i, kPrefix);
                for (size_t n = 0; n < needles.size(); ++n) {
                    const Needle &needle = needles[n];
                    if (eight != prefixes[n] || i + needle.size > got) continue;
                    if (keyedHash(needle.keys[0], b + i, needle.size) != needle.hashes[0] ||
                        keyedHash(needle.keys[1], b + i, needle.size) != needle.hashes[1]) {
                        continue;
                    }
                    found.append(QStringLiteral("%1 at 0x%2 in %3")
                                     .arg(needle.name)
                                     .arg(quint64(at + quintptr(i)), 0, 16)
                                     .arg(region.label.isEmpty() ? QStringLiteral("anonymous memory")
                                                                 : QString::fromUtf8(region.label)));
                }
            }
        }
    }
    ::close(fd);
    // What was read is itself a copy of memory: it must not be what the next scan finds.
    std::memset(buffer.data(), 0, buffer.size());
    std::fill(prefixes.begin(), prefixes.end(), 0);
    return found;
}

// Signs an account in and out on a fresh device against a server that is then gone, and returns what the scan still
// finds once deferred deletes have run: at once in the report-only pass, else after waiting up to 20 s for it to be
// nothing.
QStringList secretsLeftAfterSignOut(const QString &folder)
{
    std::vector<Needle> needles;
    std::unique_ptr<test::Device> device;
    {
        test::DevServerFixture server;
        device = std::make_unique<test::Device>(server.apiBaseUrl(), folder, std::make_shared<test::MemoryStoreState>());
        runTask(device->session.restore());
        {
            devserver::CreatedAccount created = server.addAccount(QStringLiteral("ada@quorvel.test"));
            runTask(device->session.signIn(QStringLiteral("ada@quorvel.test"), test::DevServerFixture::kPassphrase));
            if (device->session.state().status != SessionStatus::signedIn) {
                return {QStringLiteral("the sign-in failed")};
            }
            addSecret(needles, QStringLiteral("seed"), created.seed.toByteArray());
            addSecret(needles, QStringLiteral("auth key"), crypto::fromBase64(created.authKey));
            crypto::wipe(created.authKey);
            std::optional<QString> localKey = device->stored(kVaultKeyKey);
            std::optional<QString> token = device->stored(kSessionTokenKey);
            if (!localKey || !token) {
                return {QStringLiteral("the signed-in device stored no local key or no token")};
            }
            addSecret(needles, QStringLiteral("local key"), crypto::fromBase64(*localKey));
            crypto::wipe(localKey);
            addText(needles, QStringLiteral("token"), *token);
            crypto::wipe(token);
        }
        // Before signing out, the scan sees the secrets the session holds: it would find a leak.
        if (scanMemory(needles).isEmpty()) {
            return {QStringLiteral("the scan did not see the secrets of the signed-in session")};
        }
        runTask(device->session.signOut());
        if (device->session.state().status != SessionStatus::signedOut) {
            return {QStringLiteral("the sign-out failed")};
        }
    }
    // The server stands for another machine: it is gone. The client stays running, signed out.
    QStringList found;
    test::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        found = scanMemory(needles);
        return found.isEmpty() || reportOnly();
    }, std::chrono::seconds(20));
    return found;
}

} // namespace

class SecretsAfterSignOutTest : public QObject {
    Q_OBJECT

    QTemporaryDir _folder;

private slots:
    void initTestCase()
    {
        test::isolateHome();
        if (!reportOnly()) {
            mallopt(M_PERTURB, 0x5a);
        }
    }

    void noSecretOutlivesSignOut()
    {
        const QStringList found = secretsLeftAfterSignOut(_folder.path());
        if (reportOnly()) {
            for (const QString &line : found) {
                std::printf("left without fill: %s\n", qPrintable(line));
            }
            std::printf("left without fill: %lld copies\n", static_cast<long long>(found.size()));
            return;
        }
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("\n"))));
    }

    // The same scan without the allocator's fill, in a child process: what is left in freed memory is printed as
    // a report (Qt's request and reply buffers, freed without being wiped); only a child that fails to run fails.
    void reportWithoutAllocatorFill()
    {
        if (reportOnly()) {
            QSKIP("the child process runs the scan only");
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kReportOnlyVariable), QStringLiteral("1"));
        environment.remove(QStringLiteral("GLIBC_TUNABLES"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("noSecretOutlivesSignOut")});
        QVERIFY2(child.waitForFinished(90'000), "the report's child process did not finish");
        const QByteArray output = child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, output.constData());
        QStringList report;
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("left without fill: ")) {
                report.append(QString::fromUtf8(line.mid(19)));
            }
        }
        QVERIFY2(!report.isEmpty(), output.constData());
        qInfo().noquote() << "Secrets left in freed memory after sign-out without the allocator's fill:\n  "
                                 + report.join(QStringLiteral("\n  "));
    }
};

// glibc reads its tunables once, at start: without the thread cache turned off, start again with it.
void restartWithoutThreadCache(char **argv)
{
#if !defined(__SANITIZE_ADDRESS__)
    if (reportOnly()) {
        return;
    }
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    const QByteArray current = tunables ? QByteArray(tunables) : QByteArray();
    if (current.contains(kNoThreadCache)) {
        return;
    }
    const QByteArray wanted = current.isEmpty() ? QByteArray(kNoThreadCache) : current + ':' + kNoThreadCache;
    ::setenv("GLIBC_TUNABLES", wanted.constData(), 1);
    ::execv("/proc/self/exe", argv);
    std::perror("restarting without glibc's thread cache");
    std::exit(2);
#else
    (void)argv;
#endif
}

int main(int argc, char **argv)
{
    restartWithoutThreadCache(argv);
    QCoreApplication app(argc, argv);
    SecretsAfterSignOutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_secrets_after_sign_out.moc"
