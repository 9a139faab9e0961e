#pragma once
// A device signed in to one account with its mailbox controller, for the mailbox screen's tests and screenshots:
// secure store, vault, local database, API client, session and mail repository over a folder of its own.

#include "devserver/dev_server.h"
#include "tests/support/run_task.h"
#include "tests/support/test_device.h"

#include <QJsonArray>
#include <QJsonObject>

namespace quorvel::test {

struct SignedInDevice {
    SignedInDevice(const QUrl &api, const QString &folder, const devserver::CreatedAccount &account,
                   const QString &token, const QString &displayName = QStringLiteral("Alice Liddell"))
        : device(api, folder, std::make_shared<MemoryStoreState>())
    {
        Account who;
        who.id = account.id;
        who.primaryAddress = account.address;
        who.displayName = displayName;
        who.quotaBytes = devserver::kDefaultQuotaBytes;
        runTask(device.session.adoptSession(who, account.seed, token));
        runTask(device.database.init());
    }

    Device device;
    MailRepository &repository = device.repository;
    MailboxController &mailbox = device.mailbox;
    AppScope &scope = device.scope;
};

/// A header as the service seals it for the recipient.
inline QJsonObject mailHeader(const QString &fromName, const QString &from, const QString &subject, qint64 date,
                              const QString &preview, const QString &messageId = {})
{
    QJsonObject header{{"from", from}, {"fromName", fromName}, {"to", QJsonArray{"alice@quorvel.test"}},
                       {"subject", subject}, {"date", double(date)}, {"preview", preview}};
    if (!messageId.isEmpty()) {
        header.insert("messageId", messageId);
    }
    return header;
}

/// Puts a message straight into `address`'s folder; returns its id.
inline QString putMail(devserver::DevServer &server, const QString &address, const QJsonObject &header,
                       const QString &folder = QStringLiteral("inbox"), bool seen = false)
{
    const auto account = server.store().accounts().byAddress(address);
    devserver::MessageRecord flags;
    flags.seen = seen;
    flags.receivedAtMs = qint64(header.value("date").toDouble());
    const QByteArray body = QStringLiteral("From: %1\r\nSubject: %2\r\nContent-Type: text/plain\r\n\r\n%3\r\n")
                                .arg(header.value("from").toString(), header.value("subject").toString(),
                                     header.value("preview").toString())
                                .toUtf8();
    return server.storeSealed(*account, folder, body, header, {}, flags);
}

} // namespace quorvel::test
