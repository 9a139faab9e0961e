#pragma once
// The program as the driver runs it: the client composed over a profile folder exactly as tests compose a device,
// with the in-memory platform store told to fail, so that the secrets go to the profile's fallback file as on a
// machine without a keyring, and a restart of the process finds them again.

#include "quorvel/client/app_services.h"
#include "quorvel/client/store/app_secure_storage.h"
#include "quorvel/client/store/local_crypto.h"
#include "quorvel/client/store/local_db.h"
#include "quorvel/client/store/vault.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace quorvel::crash {

struct Credentials {
    QString address;
    QString passphrase;
};

class CrashClient {
public:
    CrashClient(const QUrl &api, const QString &profile);
    ~CrashClient();

    /// Restores the stored session, or signs in when there is none. Returns false, with `error`, when the device
    /// cannot be signed in.
    QCoro::Task<bool> signIn(Credentials account, QString *error);
    /// Opens the mailbox: the inbox as stored, then refreshed.
    QCoro::Task<void> openMailbox();

    AppSecureStorage storage;
    Vault vault;
    LocalCrypto localCrypto;
    LocalDb database;
    AppServices services;
};

} // namespace quorvel::crash
