#pragma once
// Shared pieces of the mail tests: one device of one account (its own secure store, local key, database file,
// vault and API client over the in-process development server) and messages delivered straight into a mailbox.

#include "devserver/dev_server.h"
#include "quorvel/client/net/api_client.h"
#include "quorvel/client/services/mail_repository.h"
#include "quorvel/client/store/app_secure_storage.h"
#include "quorvel/client/store/local_crypto.h"
#include "quorvel/client/store/local_db.h"
#include "quorvel/client/store/vault.h"
#include "tests/store/store_support.h"
#include "tests/support/restartable_server.h"
#include "tests/support/run_task.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace quorvel::test {

/// What survives a restart of the program on one device: its folder (database file, fallback store) and the
/// platform's secure store.
struct DeviceDisk {
    QTemporaryDir dir;
    std::shared_ptr<MemoryStoreState> keychain = std::make_shared<MemoryStoreState>();
};

/// One run of the program on one device, signed in as one account.
struct Device {
    Device(DeviceDisk &disk, const QUrl &apiBase, const QString &token, const crypto::SecretBytes &seed,
           ApiTimeouts timeouts = {})
        : storage(std::make_unique<MemoryStore>(disk.keychain), disk.dir.path()),
          localCrypto(storage),
          db(localCrypto, disk.dir.path()),
          vault(storage),
          api(apiBase, QStringLiteral("1.1.2"), timeouts),
          repository(api, db, vault)
    {
        api.setToken(token);
        runTask(db.init());
        runTask(vault.unlock(seed, false));
    }

    AppSecureStorage storage;
    LocalCrypto localCrypto;
    LocalDb db;
    Vault vault;
    ApiClient api;
    MailRepository repository;
};

/// A message to send as the composer hands it over.
inline OutgoingMessage letter(const QString &from, const QString &to, const QString &subject, const QString &body)
{
    OutgoingMessage message;
    message.from = {QString(), from};
    message.to = {{QString(), to}};
    message.subject = subject;
    message.body = body;
    return message;
}

/// A plain-text message as a peer writes it.
inline QByteArray plainMessage(const QString &subject, const QString &text, const QString &extraHeaders = {})
{
    return QStringLiteral("From: Ada <ada@example.org>\r\nTo: alice@quorvel.test\r\nSubject: %1\r\n%2"
                          "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n%3\r\n")
        .arg(subject, extraHeaders, text)
        .toUtf8();
}

/// A header as the service seals it for the recipient.
inline QJsonObject headerJson(const QString &subject, qint64 date, const QString &messageId = {},
                              const QJsonArray &attachments = {})
{
    QJsonObject header{{"from", "ada@example.org"}, {"fromName", "Ada"}, {"to", QJsonArray{"alice@quorvel.test"}},
                       {"subject", subject}, {"date", double(date)}, {"preview", subject}};
    if (!messageId.isEmpty()) {
        header.insert("messageId", messageId);
    }
    if (!attachments.isEmpty()) {
        header.insert("attachments", attachments);
    }
    return header;
}

/// Delivers a message straight into `address`'s folder; returns its id.
inline QString deliver(devserver::DevServer &server, const QString &address, const QByteArray &body,
                       const QJsonObject &header, const QList<QByteArray> &apart = {},
                       const QString &folder = QStringLiteral("inbox"), bool seen = false)
{
    const auto account = server.store().accounts().byAddress(address);
    devserver::MessageRecord flags;
    flags.seen = seen;
    flags.receivedAtMs = qint64(header.value("date").toDouble());
    return server.storeSealed(*account, folder, body, header, apart, flags);
}

} // namespace quorvel::test
