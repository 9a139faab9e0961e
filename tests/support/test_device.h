#pragma once
// One device for integration tests: its secure store, vault, local key and database over a folder that a second
// Device can reopen (a restart), and the client composed over them exactly as the program composes it. The
// platform secure store is an in-memory one, as on a machine without a keyring.

#include "quorvel/client/app_scope.h"
#include "quorvel/client/app_services.h"
#include "quorvel/client/store/app_secure_storage.h"
#include "quorvel/client/store/local_crypto.h"
#include "quorvel/client/store/local_db.h"
#include "quorvel/client/store/vault.h"
#include "tests/store/store_support.h"
#include "tests/support/run_task.h"

#include <memory>

namespace quorvel::test {

struct Device {
    Device(const QUrl &api, const QString &folder, std::shared_ptr<MemoryStoreState> keyring,
           std::chrono::milliseconds refreshInterval = MailboxController::kRefreshInterval)
        : storage(std::make_unique<MemoryStore>(std::move(keyring)), folder), vault(storage), localCrypto(storage),
          database(localCrypto, folder),
          services(AppStores{storage, vault, localCrypto, database},
                   {.apiBaseUrl = api, .appVersion = QStringLiteral("1.1.2"), .refreshInterval = refreshInterval})
    {
    }

    std::optional<QString> stored(const char *key) { return runTask(storage.read(QString::fromLatin1(key))); }

    AppSecureStorage storage;
    Vault vault;
    LocalCrypto localCrypto;
    LocalDb database;
    AppServices services;
    ApiClient &client = services.api;
    SessionController &session = services.session;
    MailRepository &repository = services.repository;
    MailboxController &mailbox = services.mailbox;
    AppScope scope{services.session,     services.mailbox,        services.repository, services.updates,
                   services.keyTransfer, services.signInApproval, database,             vault};
};

} // namespace quorvel::test
