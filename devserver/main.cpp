// quorvel-devserver: serves the mail service's API on 127.0.0.1, or adds an account to its data folder.

#include "devserver/demo.h"
#include "devserver/dev_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

using namespace quorvel::devserver;

namespace {

// The demo accounts' passphrase unless --demo-passphrase gives another.
const QString kDemoPassphrase = QStringLiteral("orchard lantern seventeen");

// One buffered stream shared by the whole program, created on first use. Text may stay in the
// buffer until it is flushed, which matters before the event loop starts.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Creates the account and returns the exit code: 2 for missing or invalid options, 0 on success.
// Errors thrown by addAccount() pass through to main(), which prints them and returns 1.
int addAccount(DevServer &server, const QCommandLineParser &parser)
{
    NewAccount account;
    account.address = parser.value(QStringLiteral("address"));
    account.passphrase = parser.value(QStringLiteral("passphrase"));
    account.displayName = parser.value(QStringLiteral("name"));
    account.totp = parser.isSet(QStringLiteral("totp"));
    account.admin = parser.isSet(QStringLiteral("admin"));
    if (account.address.isEmpty() || account.passphrase.isEmpty()) {
        err() << "account add needs --address and --passphrase\n";
        return 2;
    }
    // Without --quota the default of NewAccount stays in place. Text that is not a number and
    // values of zero or less are refused before anything is created.
    if (parser.isSet(QStringLiteral("quota"))) {
        bool ok = false;
        account.quotaBytes = parser.value(QStringLiteral("quota")).toLongLong(&ok);
        if (!ok || account.quotaBytes <= 0) {
            err() << "--quota takes a number of bytes above zero\n";
            return 2;
        }
    }
    const CreatedAccount created = server.addAccount(account);
    out() << "Created " << created.address << "\n";
    // The secret and its URI are printed only when --totp was given.
    if (account.totp) {
        out() << "Two-factor secret: " << created.totpSecretBase32 << "\n"
              << "Authenticator URI: " << created.otpauthUri << "\n";
    }
    return 0;
}

// Publishes an archive under the given version. The changelog is read first, so a file that cannot
// be opened ends the command with code 1 before anything is published.
int addRelease(DevServer &server, const QCommandLineParser &parser, const QString &archive)
{
    const QString version = parser.value(QStringLiteral("version"));
    if (version.isEmpty()) {
        err() << "release add needs --version X.Y.Z\n";
        return 2;
    }
    QStringList changelog;
    if (parser.isSet(QStringLiteral("changelog"))) {
        QFile file(parser.value(QStringLiteral("changelog")));
        if (!file.open(QIODevice::ReadOnly)) {
            err() << "Cannot read the changelog " << file.fileName() << ": " << file.errorString() << "\n";
            return 1;
        }
        changelog = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        // A final line break leaves an empty entry after the split: "A", "B" and a line break give
        // three entries, and the last is dropped. Blank lines between entries are kept.
        while (!changelog.isEmpty() && changelog.last().trimmed().isEmpty()) {
            changelog.removeLast();
        }
    }
    const PublishedRelease release =
        server.downloads().publish(archive, version, changelog, parser.value(QStringLiteral("platform")));
    out() << "Published " << release.file << " as " << release.label << " (build " << release.buildNumber << ", "
          << release.sizeBytes << " bytes, SHA-256 " << release.sha256 << ")\n";
    return 0;
}

// The downloads site's faults for trying resumption by hand: --downloads-cut-after N, --downloads-slow MS.
bool applyDownloadFaults(DevServer &server, const QCommandLineParser &parser)
{
    DownloadFaults faults;
    bool ok = true;
    if (parser.isSet(QStringLiteral("downloads-cut-after"))) {
        faults.cutAfterBytes = parser.value(QStringLiteral("downloads-cut-after")).toLongLong(&ok);
        if (!ok || faults.cutAfterBytes < 0) {
            err() << "--downloads-cut-after takes a number of bytes\n";
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("downloads-slow"))) {
        faults.chunkDelayMs = parser.value(QStringLiteral("downloads-slow")).toInt(&ok);
        if (!ok || faults.chunkDelayMs < 0) {
            err() << "--downloads-slow takes milliseconds between chunks of 64 KiB\n";
            return false;
        }
    }
    server.downloads().setFaults(faults);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to exist before the parser processes its arguments and before the event loop can run.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvel-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The local stand-in for the Quorvel mail service, on 127.0.0.1.\n"
        "  quorvel-devserver [--data DIR] [--port N] [--demo]\n"
        "  quorvel-devserver [--data DIR] account add --address A --passphrase P [--name N] [--totp] [--admin] "
        "[--quota BYTES]\n"
        "  quorvel-devserver [--data DIR] release add ARCHIVE --version X.Y.Z [--changelog FILE] [--platform KEY]"));
    parser.addHelpOption();
    // The generic data location is shared by all programs of the user, so the server adds a folder
    // of its own.
    const QString defaultData =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("quorvel-devserver"));
    // Entries with a value name, such as DIR or N, take an argument; those without one are
    // switches read through isSet(). The last text of an entry, where present, is its default, so
    // value() returns it when the option is missing.
    parser.addOptions({
        {QStringLiteral("data"), QStringLiteral("Folder of the server's database (default %1).").arg(defaultData),
         QStringLiteral("DIR"), defaultData},
        {QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (default 8787)."), QStringLiteral("N"),
         QStringLiteral("8787")},
        {QStringLiteral("demo"), QStringLiteral("Create the demo accounts and mailbox when missing, then serve.")},
        {QStringLiteral("demo-passphrase"), QStringLiteral("Passphrase of the demo accounts (default %1).")
                                                .arg(kDemoPassphrase),
         QStringLiteral("P"), kDemoPassphrase},
        {QStringLiteral("address"), QStringLiteral("account add: the address."), QStringLiteral("A")},
        {QStringLiteral("passphrase"), QStringLiteral("account add: the passphrase."), QStringLiteral("P")},
        {QStringLiteral("name"), QStringLiteral("account add: the display name."), QStringLiteral("N")},
        {QStringLiteral("totp"), QStringLiteral("account add: enrol two-factor sign-in and print its secret.")},
        {QStringLiteral("admin"), QStringLiteral("account add: make the account an administrator.")},
        {QStringLiteral("quota"), QStringLiteral("account add: storage quota in bytes."), QStringLiteral("BYTES")},
        {QStringLiteral("version"), QStringLiteral("release add: the version, X.Y.Z."), QStringLiteral("X.Y.Z")},
        {QStringLiteral("changelog"), QStringLiteral("release add: a text file of changelog lines."),
         QStringLiteral("FILE")},
        {QStringLiteral("platform"), QStringLiteral("release add: the manifest key (default quorvelLinux)."),
         QStringLiteral("KEY"), QStringLiteral("quorvelLinux")},
        {QStringLiteral("downloads-cut-after"),
         QStringLiteral("Close the next archive download after this many bytes (once)."), QStringLiteral("N")},
        {QStringLiteral("downloads-slow"), QStringLiteral("Wait this long between chunks of 64 KiB of an archive."),
         QStringLiteral("MS")},
    });
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("Nothing to serve, \"account add\" or \"release add ARCHIVE\"."));
    // Ends the process itself for --help and for unknown options or missing values, so the code
    // below sees only arguments that parsed.
    parser.process(app);

    const QStringList command = parser.positionalArguments();
    bool portOk = false;
    const uint port = parser.value(QStringLiteral("port")).toUInt(&portOk);
    // The range is checked while the number is still wide. Converted to 16 bits unchecked, 70000
    // would turn into port 4464. The check comes before the commands, so a bad --port also stops
    // "account add".
    if (!portOk || port == 0 || port > 65535) {
        err() << "--port takes a number from 1 to 65535\n";
        return 2;
    }

    try {
        DevServerOptions options;
        options.dataDir = parser.value(QStringLiteral("data"));
        options.port = quint16(port);
        // The two commands below work on this same server object and return without calling
        // start(), so they do not serve anything.
        DevServer server(options);

        // The whole list must match, so an extra word after "account add" falls through to the
        // unknown command message.
        if (command == QStringList{QStringLiteral("account"), QStringLiteral("add")}) {
            return addAccount(server, parser);
        }
        // The third word is the archive. Without it, "release add" is reported as an unknown
        // command.
        if (command.size() == 3 && command[0] == QLatin1String("release") && command[1] == QLatin1String("add")) {
            return addRelease(server, parser, command[2]);
        }
        if (!command.isEmpty()) {
            err() << "Unknown command: " << command.join(QLatin1Char(' ')) << "\n";
            // Prints the usage and ends the process with code 2, so an unknown command never goes
            // on to serving.
            parser.showHelp(2);
        }

        // Set before start(), so the faults already apply to the first download.
        if (!applyDownloadFaults(server, parser)) {
            return 2;
        }
        server.start();
        if (parser.isSet(QStringLiteral("demo"))) {
            // Runs once the server has started, and prints the text that seedDemo() returns.
            out() << seedDemo(server, parser.value(QStringLiteral("demo-passphrase")));
        }
        out() << "quorvel-devserver on " << server.baseUrl().toString() << " (API " << server.apiBaseUrl().toString() << ", downloads " << server.downloadsBaseUrl().toString()
              << "), data in " << QDir(options.dataDir).absolutePath() << "\n";
        out() << "Browser sign-in page: " << server.baseUrl().toString() << "/ (approve it from a signed-in Quorvel)\n";
        // app.exec() blocks until the server stops, so without the flush the addresses above could
        // stay in the buffer unseen.
        out().flush();
        // Runs inside the try block because the server is a local of it and must live as long as
        // the event loop.
        return app.exec();
    } catch (const DevServerError &error) {
        // These errors carry a message meant for the user, so it is printed as it is. Other
        // exceptions get the program name in front. Both return 1, which keeps failures apart from
        // the code 2 for wrong usage.
        err() << error.message() << "\n";
        return 1;
    } catch (const std::exception &error) {
        err() << "quorvel-devserver: " << error.what() << "\n";
        return 1;
    }
}
