// Makes the profile a signed-in start reads: run with HOME (and the XDG folders) pointing at an empty profile, it
// signs in to the service at API_URL through the program's own session, lists the inbox into the database, and
// ends. The start-up benchmark then starts the client on copies of that profile.
//
//   startup-signed-in-profile API_URL ADDRESS PASSPHRASE

#include "quorvel/client/app_services.h"
#include "quorvel_base/version.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <exception>

namespace {

int run(quorvel::AppServices &services, const QString &address, const QString &passphrase)
{
    int status = 1;
    QEventLoop loop;
    auto work = [&]() -> QCoro::Task<void> {
        try {
            co_await services.session.restore();
            co_await services.session.signIn(address, passphrase);
            if (services.session.state().status != quorvel::SessionStatus::signedIn) {
                std::fprintf(stderr, "sign-in failed: %s\n",
                             qPrintable(services.session.state().error.value_or(QStringLiteral("no reason given"))));
            } else {
                co_await services.mailbox.select(quorvel::MailFolder::inbox);
                status = services.mailbox.state().entries.isEmpty() ? 1 : 0;
                if (status != 0) {
                    std::fprintf(stderr, "the inbox listed nothing\n");
                }
            }
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
        loop.quit();
    };
    QCoro::Task<void> task = work();
    if (!task.isReady()) {
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: startup-signed-in-profile API_URL ADDRESS PASSPHRASE\n");
        return 2;
    }
    quorvel::AppServices services(quorvel::AppStores::process(),
                                  {.apiBaseUrl = QUrl(arguments[1]), .appVersion = QString::fromLatin1(quorvel::kAppVersion)});
    const int status = run(services, arguments[2], arguments[3]);
    services.stores.database.close();
    return status;
}
