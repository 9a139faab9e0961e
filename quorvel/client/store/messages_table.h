#pragma once
// The "messages" table of the local database: one row per message of every folder, its envelope as the service
// listed it (sealed key and header blob kept exactly as sent) and its opened header sealed under the local key.
// Every call runs on the database's thread with its connection, inside whatever transaction the caller opened.

#include "quorvel/client/models/mail_models.h"
#include "quorvel/client/store/local_crypto.h"

#include <QHash>
#include <QLatin1StringView>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QSqlDatabase;

namespace quorvel {

class MessagesTable {
public:
    static constexpr QLatin1StringView kName{"messages"};
    // The table as first shipped, and the index the listings read it through.
    static constexpr const char *kCreate[] = {
        "CREATE TABLE messages (id TEXT PRIMARY KEY, folder TEXT NOT NULL, sealed_key TEXT NOT NULL, "
        "header_blob TEXT NOT NULL, size_bytes INTEGER NOT NULL, received_at INTEGER NOT NULL, flags TEXT NOT NULL, "
        "auth_results TEXT NOT NULL, header_json TEXT, sort_date INTEGER NOT NULL, synced_at INTEGER NOT NULL)",
        "CREATE INDEX messages_folder_date ON messages (folder, sort_date DESC)",
    };
    // Added by the schema's second version; rows written before it count no attachments.
    static constexpr char kAddAttachmentCount[] =
        "ALTER TABLE messages ADD COLUMN attachment_count INTEGER NOT NULL DEFAULT 0";
    static constexpr int kMaxListed = 200;

    /// Headers are sealed and opened with `crypto`; `now` stamps each write (milliseconds since the Unix epoch).
    MessagesTable(const LocalCrypto &crypto, std::function<qint64()> now);

    /// Each envelope's header from `headers` sealed, or NULL where it has none, in the order of `envelopes`.
    /// Raises StateError without a local key; separate from writing so that happens before a transaction starts.
    QList<QVariant> sealHeaders(const QList<MailEnvelope> &envelopes,
                                const QHash<QString, MessageHeader> &headers) const;
    /// Writes each envelope whole (replacing a row with the same id) with its sealed header from sealHeaders. The
    /// row sorts by the header's date, or by when it arrived when the header has none.
    void write(const QSqlDatabase &db, const QList<MailEnvelope> &envelopes,
               const QHash<QString, MessageHeader> &headers, const QList<QVariant> &sealedHeaders) const;
    /// Deletes the folder's messages whose ids are not in `ids`; returns the ids deleted, so their bodies can go too.
    QStringList removeAllBut(const QSqlDatabase &db, MailFolder folder, const QSet<QString> &ids) const;

    /// The folder's newest entries first, at most kMaxListed. Headers that cannot be opened read as the
    /// "(not yet opened)" placeholder with decryptError "not-decrypted".
    QList<MailEntry> entriesIn(const QSqlDatabase &db, MailFolder folder) const;
    /// entriesIn right after `envelopes` were written: those with a header in `headers` are taken as they are
    /// instead of being read back and opened again.
    QList<MailEntry> entriesAfterWriting(const QSqlDatabase &db, MailFolder folder,
                                         const QList<MailEnvelope> &envelopes,
                                         const QHash<QString, MessageHeader> &headers) const;
    /// The ids among the folder's listed entries that are marked seen; reads only ids and flags.
    QSet<QString> seenIdsIn(const QSqlDatabase &db, MailFolder folder) const;

    // An unknown id changes nothing.
    void setFlags(const QSqlDatabase &db, const QString &id, const MessageFlags &flags) const;
    void move(const QSqlDatabase &db, const QString &id, MailFolder folder) const;
    void remove(const QSqlDatabase &db, const QString &id) const;

private:
    QList<MailEntry> entries(const QSqlDatabase &db, MailFolder folder, const QHash<QString, MailEntry> &known) const;
    std::optional<QList<MailEntry>> knownListing(const QSqlDatabase &db, MailFolder folder,
                                                 const QHash<QString, MailEntry> &known) const;

    const LocalCrypto &_crypto;
    std::function<qint64()> _now;
};

} // namespace quorvel
