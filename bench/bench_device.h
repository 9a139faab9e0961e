#pragma once
// A device signed in to a development server, as the mail benchmarks use it: its own folder, a local database and
// an unlocked vault. Secrets stay in memory: the benchmarks measure the mailbox, not the desktop's keyring.

#include "bench/bench_support.h"
#include "quorvel/client/net/api_client.h"
#include "quorvel/client/services/mail_repository.h"
#include "quorvel/client/store/app_secure_storage.h"
#include "quorvel/client/store/local_crypto.h"
#include "quorvel/client/store/local_db.h"
#include "quorvel/client/store/vault.h"
#include "quorvel_crypto/src/bytes.h"
#include "tests/store/store_support.h"

#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace quorvel::bench {

struct SignedInDevice {
    QTemporaryDir dir;
    std::unique_ptr<AppSecureStorage> storage;
    std::unique_ptr<LocalCrypto> localCrypto;
    std::unique_ptr<LocalDb> db;
    std::unique_ptr<Vault> vault;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<MailRepository> repository;

    SignedInDevice(const QUrl &apiBaseUrl, const QString &token, const crypto::SecretBytes &seed)
    {
        storage = std::make_unique<AppSecureStorage>(std::make_unique<test::MemoryStore>(), dir.path());
        localCrypto = std::make_unique<LocalCrypto>(*storage);
        db = std::make_unique<LocalDb>(*localCrypto, dir.path());
        vault = std::make_unique<Vault>(*storage);
        api = std::make_unique<ApiClient>(apiBaseUrl, "1.1.2");
        api->setToken(token);
        repository = std::make_unique<MailRepository>(*api, *db, *vault);
        await(db->init());
        await(vault->unlock(seed, false));
    }
};

} // namespace quorvel::bench
