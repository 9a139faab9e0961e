#pragma once
// One device for integration tests: its secure store, vault, local key, database, API client and session, over a
// folder that a second Device can reopen (a restart). The platform secure store is an in-memory one, as on a
// machine without a keyring.

#include "quorvel/core/api_client.h"
#include "quorvel/core/app_secure_storage.h"
#include "quorvel/core/local_crypto.h"
#include "quorvel/core/local_db.h"
#include "quorvel/core/session_controller.h"
#include "quorvel/core/vault.h"
#include "tests/store/store_support.h"
#include "tests/support/run_task.h"

#include <memory>

namespace quorvel::test {

struct Device {
    Device(const QUrl &api, const QString &folder, std::shared_ptr<MemoryStoreState> keyring)
        : storage(std::make_unique<MemoryStore>(std::move(keyring)), folder), vault(storage), localCrypto(storage),
          database(localCrypto, folder), client(api, QStringLiteral("1.1.2")),
          session(client, vault, storage, localCrypto, database)
    {
    }

    std::optional<QString> stored(const char *key) { return runTask(storage.read(QString::fromLatin1(key))); }

    AppSecureStorage storage;
    Vault vault;
    LocalCrypto localCrypto;
    LocalDb database;
    ApiClient client;
    SessionController session;
};

} // namespace quorvel::test
