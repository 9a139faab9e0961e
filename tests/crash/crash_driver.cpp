// quorvel_crash_driver: the client as a scripted user drives it, for the crash harness (scripts/crash-test).
//   run      signs in (or resumes the profile's session) and acts until it is killed, journaling every action
//   recover  starts again over the same profile, lets what is owed drain, and writes what the service holds
// Both take --profile DIR --api URL --address A --passphrase P; run also --journal FILE --saves DIR --seed N;
// recover also --report FILE [--drain-ms MS].

#include "tests/crash/crash_client.h"
#include "tests/crash/crash_journal.h"
#include "tests/crash/recovery.h"
#include "tests/crash/scripted_user.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace quorvel;
using namespace quorvel::crash;

namespace {

// Filled once in main and passed by value from there on, so each coroutine owns its copy across
// suspensions. drainMs stays at 60000 unless --drain-ms is given.
struct Options {
    QString mode;
    QString profile;
    QUrl api;
    Credentials account;
    QString journal;
    QString saves;
    quint64 seed = 1;
    QString report;
    qint64 drainMs = 60000;
};

// Returns 3 when sign-in fails and 4 when the user's run comes to an end by itself; a run that is
// killed, as intended, returns nothing.
QCoro::Task<int> runUser(Options options)
{
    Journal journal(options.journal);
    QDir().mkpath(options.saves);
    CrashClient client(options.api, options.profile);
    // The number ties this start to its accepted or failed line. With a journal whose highest
    // action is 7, the start is 8.
    const int starting = journal.intent(QStringLiteral("start"));
    QString error;
    QCoro::Task<bool> signingIn = client.signIn(options.account, &error);
    if (!co_await signingIn) {
        journal.failed(starting, error);
        co_return 3;
    }
    QCoro::Task<void> opening = client.openMailbox();
    co_await opening;
    // Written only once the mailbox is open, so a kill during sign-in or opening leaves the intent
    // without an outcome.
    journal.accepted(starting);
    ScriptedUser user(client, journal, options.account.address, options.saves, options.seed);
    QCoro::Task<void> acting = user.run();
    co_await acting;
    co_return 4;
}

// QSaveFile writes to a temporary file that commit renames, so a failure at any step gives false
// and leaves an earlier report at this path as it was.
bool writeReport(const QString &path, const QJsonObject &report)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(report).toJson()) > 0 && file.commit();
}

QCoro::Task<int> recover(Options options)
{
    CrashClient client(options.api, options.profile);
    QString error;
    QJsonObject report;
    QCoro::Task<bool> signingIn = client.signIn(options.account, &error);
    if (!co_await signingIn) {
        report.insert("error", error);
        writeReport(options.report, report);
        co_return 3;
    }
    // What the kill left owed, for reading a fault's report.
    QCoro::Task<Owed> counting = owedNow(client);
    // Counted before openMailbox, because its refresh and the drain after it can already change
    // these numbers.
    const Owed found = co_await counting;
    QCoro::Task<void> opening = client.openMailbox();
    co_await opening;
    QCoro::Task<Owed> draining = drain(client, std::chrono::milliseconds(options.drainMs));
    const Owed owed = co_await draining;
    QCoro::Task<QJsonObject> reading = serviceReport(client);
    // Replaces the whole object, so the counts have to be inserted after this line.
    report = co_await reading;
    report.insert("outbox", owed.outbox);
    report.insert("changes", owed.changes);
    report.insert("queued", owed.queued);
    report.insert("drained", owed.drained());
    report.insert("found", QJsonObject{{"outbox", found.outbox}, {"changes", found.changes}});
    // Exit code 0 says only that the report was written; whether everything drained is in its
    // "drained" field.
    co_return writeReport(options.report, report) ? 0 : 5;
}

// Turns the outcome of either mode into the exit code. An exception thrown inside a mode, such as
// for a journal that cannot be opened, resurfaces at the co_await and becomes 6. The code pointer
// must stay valid until the task ends, which holds because main keeps the variable until exec
// returns.
QCoro::Task<void> runMode(Options options, int *code)
{
    try {
        if (options.mode == QLatin1String("run")) {
            QCoro::Task<int> running = runUser(options);
            *code = co_await running;
        } else {
            QCoro::Task<int> recovering = recover(options);
            *code = co_await recovering;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "quorvel_crash_driver: %s\n", error.what());
        *code = 6;
    }
    QCoreApplication::exit(*code);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("run or recover"));
    for (const char *name : {"profile", "api", "address", "passphrase", "journal", "saves", "seed", "report", "drain-ms"}) {
        parser.addOption({QString::fromLatin1(name), QString::fromLatin1(name), QStringLiteral("value")});
    }
    parser.process(app);
    Options options;
    // Empty when no mode is given, which the check below rejects.
    options.mode = parser.positionalArguments().value(0);
    options.profile = parser.value(QStringLiteral("profile"));
    options.api = QUrl(parser.value(QStringLiteral("api")));
    options.account = {parser.value(QStringLiteral("address")), parser.value(QStringLiteral("passphrase"))};
    options.journal = parser.value(QStringLiteral("journal"));
    options.saves = parser.value(QStringLiteral("saves"));
    options.seed = parser.value(QStringLiteral("seed")).toULongLong();
    options.report = parser.value(QStringLiteral("report"));
    if (parser.isSet(QStringLiteral("drain-ms"))) {
        options.drainMs = parser.value(QStringLiteral("drain-ms")).toLongLong();
    }
    // Each mode needs its own paths: run a journal and a saves folder, recover a report.
    const bool valid = options.mode == QLatin1String("run") ? !options.journal.isEmpty() && !options.saves.isEmpty()
                       : options.mode == QLatin1String("recover") ? !options.report.isEmpty()
                                                                  : false;
    if (!valid || options.profile.isEmpty() || !options.api.isValid() || options.account.address.isEmpty()) {
        std::fprintf(stderr, "usage: quorvel_crash_driver run|recover --profile DIR --api URL --address A "
                             "--passphrase P (--journal FILE --saves DIR --seed N | --report FILE [--drain-ms MS])\n");
        return 2;
    }
    QDir().mkpath(options.profile);
    int code = 0;
    // Started from the event loop because QCoreApplication::exit has no effect before exec runs.
    // Dropping the returned Task does not stop the coroutine.
    QTimer::singleShot(0, &app, [&] { runMode(options, &code); });
    app.exec();
    return code;
}
