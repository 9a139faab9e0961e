/*
 * Looks at a client after a restart: what it still owes the service, and what the service holds
 * for the account. drain alternates refreshes with owedNow until nothing is owed or the time is
 * up; serviceReport then pages through the folders and decrypts the subjects with the vault's mail
 * keys. The driver signs in before calling any of these.
 */
#include "tests/crash/recovery.h"

#include "quorvel_crypto/src/bytes.h"
#include "quorvel_crypto/src/message.h"

#include <QDeadlineTimer>
#include <QJsonArray>

#include <qcoro/qcorosignal.h>

namespace quorvel::crash {

namespace {

} // namespace

// The three counts are read one after another across awaits, so they are not a snapshot of a
// single instant.
QCoro::Task<Owed> owedNow(CrashClient &client)
{
    Owed now;
    QCoro::Task<qint64> counting = client.services.repository.pendingCount();
    now.outbox = co_await counting;
    QCoro::Task<QList<PendingChange>> listing = client.database.pendingChanges();
    now.changes = (co_await listing).size();
    now.queued = client.services.mailbox.outgoing().items().size();
    co_return now;
}

namespace {

// Opens the message's content key with the mail keys, then the header with that content key; the
// id goes into both steps. A std::exception from either yields "?", so one unreadable message does
// not stop the report.
QString subjectOf(const QJsonObject &envelope, const crypto::RawKeyPair &keys)
{
    const QString id = envelope.value(QLatin1String("id")).toString();
    try {
        const crypto::SecretBytes key = crypto::blocking::openContentKey(
            crypto::fromBase64(envelope.value(QLatin1String("sealedKey")).toString()), keys, id);
        const QJsonObject header = crypto::blocking::decryptHeader(
            crypto::fromBase64(envelope.value(QLatin1String("headerBlob")).toString()), key, id);
        return header.value(QLatin1String("subject")).toString();
    } catch (const std::exception &) {
        return QStringLiteral("?");
    }
}

} // namespace

QCoro::Task<Owed> drain(CrashClient &client, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    OutgoingQueue &queue = client.services.mailbox.outgoing();
    while (true) {
        QCoro::Task<void> refreshing = client.services.mailbox.refresh();
        co_await refreshing;
        QCoro::Task<Owed> counting = owedNow(client);
        const Owed now = co_await counting;
        // Checked after the refresh and the count, so even a limit of 0 gives one full pass, and a
        // pass under way when the limit ends is completed. The caller tells the two outcomes apart
        // by drained().
        if (now.drained() || deadline.hasExpired()) {
            co_return now;
        }
        if (now.queued > 0) {
            // The queue works on its own: the next look comes when it moves, or after a while at most.
            auto moving = qCoro(&queue, &OutgoingQueue::changed, std::chrono::milliseconds(1000));
            co_await moving;
        }
    }
}

QCoro::Task<QJsonObject> serviceReport(CrashClient &client)
{
    const crypto::RawKeyPair &keys = client.vault.identity().mailKeys;
    QJsonArray messages;
    for (const MailFolder folder : MailFolder::all()) {
        QString cursor;
        // The first request of a folder carries no cursor, later ones the previous page's. With
        // full pages, 250 messages take three requests: 100, 100 and 50.
        do {
            QMap<QString, QString> query{{QStringLiteral("folder"), folder.wire()},
                                         {QStringLiteral("limit"), QStringLiteral("100")}};
            if (!cursor.isEmpty()) {
                query.insert(QStringLiteral("cursor"), cursor);
            }
            QCoro::Task<QJsonObject> listing = client.services.api.get(QStringLiteral("/mail/messages"), query);
            const QJsonObject page = co_await listing;
            for (const QJsonValue &value : page.value(QLatin1String("messages")).toArray()) {
                const QJsonObject envelope = value.toObject();
                const QJsonObject flags = envelope.value(QLatin1String("flags")).toObject();
                messages.append(QJsonObject{{"id", envelope.value(QLatin1String("id"))},
                                            {"folder", folder.wire()},
                                            {"subject", subjectOf(envelope, keys)},
                                            {"seen", flags.value(QLatin1String("seen")).toBool()},
                                            {"flagged", flags.value(QLatin1String("flagged")).toBool()}});
            }
            // A missing nextCursor reads as an empty string and ends the folder.
            cursor = page.value(QLatin1String("nextCursor")).toString();
        } while (!cursor.isEmpty());
    }
    co_return QJsonObject{{"messages", messages}};
}

} // namespace quorvel::crash
