// quorvel-devserver: serves the mail service's API on 127.0.0.1, or adds an account to its data folder.

#include "devserver/dev_server.h"
#include "devserver/demo.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTextStream>

using namespace quorvel::devserver;

namespace {

// The demo accounts' passphrase unless --demo-passphrase gives another.
const QString kDemoPassphrase = QStringLiteral("orchard lantern seventeen");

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
    if (account.totp) {
        out() << "Two-factor secret: " << created.totpSecretBase32 << "\n"
              << "Authenticator URI: " << created.otpauthUri << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvel-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The local stand-in for the Quorvel mail service, on 127.0.0.1.\n"
        "  quorvel-devserver [--data DIR] [--port N] [--demo]\n"
        "  quorvel-devserver [--data DIR] account add --address A --passphrase P [--name N] [--totp] [--admin] "
        "[--quota BYTES]"));
    parser.addHelpOption();
    const QString defaultData =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("quorvel-devserver"));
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
    });
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("Nothing to serve, or \"account add\"."));
    parser.process(app);

    const QStringList command = parser.positionalArguments();
    bool portOk = false;
    const uint port = parser.value(QStringLiteral("port")).toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535) {
        err() << "--port takes a number from 1 to 65535\n";
        return 2;
    }

    try {
        DevServerOptions options;
        options.dataDir = parser.value(QStringLiteral("data"));
        options.port = quint16(port);
        DevServer server(options);

        if (command == QStringList{QStringLiteral("account"), QStringLiteral("add")}) {
            return addAccount(server, parser);
        }
        if (!command.isEmpty()) {
            err() << "Unknown command: " << command.join(QLatin1Char(' ')) << "\n";
            parser.showHelp(2);
        }

        server.start();
        if (parser.isSet(QStringLiteral("demo"))) {
            out() << seedDemo(server, parser.value(QStringLiteral("demo-passphrase")));
        }
        out() << "quorvel-devserver on " << server.baseUrl().toString() << " (API " << server.apiBaseUrl().toString()
              << "), data in " << QDir(options.dataDir).absolutePath() << "\n";
        out() << "Browser sign-in page: " << server.baseUrl().toString() << "/ (approve it from a signed-in Quorvel)\n";
        out().flush();
        return app.exec();
    } catch (const DevServerError &error) {
        err() << error.message() << "\n";
        return 1;
    } catch (const std::exception &error) {
        err() << "quorvel-devserver: " << error.what() << "\n";
        return 1;
    }
}
