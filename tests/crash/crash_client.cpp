/*
 * Composes one whole client over a profile folder and takes it to an open mailbox. The constructor
 * wires the stores to the services, the driver runs signIn first and openMailbox once that has
 * succeeded, and the destructor closes the database.
 */
#include "tests/crash/crash_client.h"

#include "tests/store/store_support.h"

#include <memory>

namespace quorvel::crash {

namespace {

std::unique_ptr<PlatformSecureStore> failingKeyring()
{
    auto state = std::make_shared<test::MemoryStoreState>();
    state->failing = true;
    return std::make_unique<test::MemoryStore>(state);
}

AppServicesOptions optionsFor(const QUrl &api)
{
    AppServicesOptions options;
    options.apiBaseUrl = api;
    options.appVersion = QStringLiteral("1.1.2");
    return options;
}

} // namespace

// Members are initialised in the order the header declares them, so storage exists before vault
// and localCrypto take it, and database before services.
CrashClient::CrashClient(const QUrl &api, const QString &profile)
    : storage(failingKeyring(), profile), vault(storage), localCrypto(storage), database(localCrypto, profile),
      services(AppStores{storage, vault, localCrypto, database}, optionsFor(api))
{
}

CrashClient::~CrashClient()
{
    // Runs before any member is destroyed, while localCrypto and services still exist.
    database.close();
}

QCoro::Task<bool> CrashClient::signIn(Credentials account, QString *error)
{
    SessionController &session = services.session;
    QCoro::Task<void> restoring = session.restore();
    co_await restoring;
    if (session.state().status != SessionStatus::signedIn) {
        QCoro::Task<void> signingIn = session.signIn(account.address, account.passphrase);
        co_await signingIn;
    }
    if (session.state().status != SessionStatus::signedIn) {
        *error = session.state().error.value_or(QStringLiteral("not signed in"));
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> CrashClient::openMailbox()
{
    QCoro::Task<void> opening = services.mailbox.start();
    co_await opening;
}

} // namespace quorvel::crash
