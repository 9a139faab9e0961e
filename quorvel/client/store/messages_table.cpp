/*
 * Turns envelopes and their opened headers into rows, and rows back into list entries. Sealing is
 * a step of its own: the list from sealHeaders goes to write, which pairs it with the same
 * envelopes by position. A listing comes back through entriesIn, or through entriesAfterWriting,
 * which first tries a query for ids and order alone and falls back to reading full rows. A header
 * that cannot be read costs an entry its header, not its place in the listing.
 */
#include "quorvel/client/store/messages_table.h"

#include "quorvel/client/store/sql_support.h"
#include "quorvel_crypto/src/errors.h"

#include <QDateTime>

namespace quorvel {

using namespace Qt::StringLiterals;
using namespace sql;

namespace {

QVariant nullText()
{
    // A null that still has the string type is bound as SQL NULL, which header_json allows. An
    // empty string would be stored as text and later handed to the crypto as if it were sealed.
    return QVariant(QMetaType::fromType<QString>());
}

// The arrival time stands in for the header's date. The entry's place is not affected, because the
// listing sorts by the sort_date column fixed when the row was written.
MessageHeader placeholderHeader(qint64 receivedAtMs)
{
    MessageHeader header;
    header.subject = u"(not yet opened)"_s;
    header.date = receivedAtMs;
    return header;
}

qint64 epochMs(const QDateTime &time)
{
    // An invalid time becomes 0, so the NOT NULL received_at column still gets a value.
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

} // namespace

MessagesTable::MessagesTable(const LocalCrypto &crypto, std::function<qint64()> now)
    : _crypto(crypto), _now(std::move(now))
{
}

QList<QVariant> MessagesTable::sealHeaders(const QList<MailEnvelope> &envelopes,
                                           const QHash<QString, MessageHeader> &headers) const
{
    QList<QVariant> sealed;
    sealed.reserve(envelopes.size());
    for (const MailEnvelope &envelope : envelopes) {
        const auto header = headers.constFind(envelope.id);
        // Envelopes without a header still add a NULL. Skipping them would shift each later header
        // onto the wrong message, since write indexes this list by envelope position.
        sealed.append(header == headers.cend()
                          ? nullText()
                          : QVariant(_crypto.sealTextNow(QString::fromUtf8(header->toJsonText()))));
    }
    return sealed;
}

void MessagesTable::write(const QSqlDatabase &db, const QList<MailEnvelope> &envelopes,
                          const QHash<QString, MessageHeader> &headers, const QList<QVariant> &sealedHeaders) const
{
    if (envelopes.isEmpty()) {
        return;
    }
    // Read once, so all rows of a batch carry the same synced_at.
    const qint64 syncedAt = _now();
    // REPLACE drops the old row whole, so nothing of it survives: an envelope that now comes
    // without a header overwrites an earlier stored header with NULL.
    QSqlQuery insert =
        prepare(db, u"INSERT OR REPLACE INTO messages (id, folder, sealed_key, header_blob, size_bytes, received_at, "
                    "flags, auth_results, header_json, sort_date, synced_at, attachment_count) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
    for (qsizetype i = 0; i < envelopes.size(); ++i) {
        const MailEnvelope &envelope = envelopes[i];
        const qint64 receivedAt = epochMs(envelope.receivedAt);
        const auto header = headers.constFind(envelope.id);
        // A header date below 1 counts as missing. With receivedAt 5000, a header date of 7000
        // sorts the row at 7000, while a date of 0 sorts it at 5000.
        const qint64 sortDate = header != headers.cend() && header->date >= 1 ? header->date : receivedAt;
        // Values are bound by position, so these twelve must stay in the order of the INSERT's
        // column list.
        run(insert, {envelope.id, envelope.folder.wire(), envelope.sealedKey, envelope.headerBlob, envelope.sizeBytes,
                     receivedAt, QString::fromUtf8(envelope.flags.toJsonText()),
                     QString::fromUtf8(envelope.authResults.toJsonText()), sealedHeaders[i], sortDate, syncedAt,
                     envelope.attachmentCount});
    }
}

QStringList MessagesTable::removeAllBut(const QSqlDatabase &db, MailFolder folder, const QSet<QString> &ids) const
{
    QStringList stale;
    {
        // Ids are gathered first and the query goes out of scope before the deletes start, so no
        // row is removed under an open read of the same table. With an empty `ids`, the whole
        // folder is stale.
        QSqlQuery rows = exec(db, u"SELECT id FROM messages WHERE folder = ?"_s, {folder.wire()});
        while (rows.next()) {
            const QString id = rows.value(0).toString();
            if (!ids.contains(id)) {
                stale.append(id);
            }
        }
    }
    if (stale.isEmpty()) {
        return stale;
    }
    QSqlQuery deleteMessage = prepare(db, u"DELETE FROM messages WHERE id = ?"_s);
    for (const QString &id : std::as_const(stale)) {
        run(deleteMessage, {id});
    }
    return stale;
}

QList<MailEntry> MessagesTable::entriesIn(const QSqlDatabase &db, MailFolder folder) const
{
    return entries(db, folder, {});
}

QList<MailEntry> MessagesTable::entriesAfterWriting(const QSqlDatabase &db, MailFolder folder,
                                                    const QList<MailEnvelope> &envelopes,
                                                    const QHash<QString, MessageHeader> &headers) const
{
    // Holds only envelopes that have a header; the others were stored with NULL and have to read
    // back as placeholders. For an id given twice the later envelope wins, as it does in the
    // table.
    QHash<QString, MailEntry> written;
    written.reserve(envelopes.size());
    for (const MailEnvelope &envelope : envelopes) {
        if (const auto header = headers.constFind(envelope.id); header != headers.cend()) {
            written.insert(envelope.id, MailEntry{envelope, *header, std::nullopt});
        }
    }
    // When the shortcut gives up, `written` still spares the full read from opening the headers it
    // holds.
    if (auto listing = knownListing(db, folder, written)) {
        return std::move(*listing);
    }
    return entries(db, folder, written);
}

// Entries just written are not read back whole: only the folder's order is read, and when every listed entry is
// one of them, that is the listing.
std::optional<QList<MailEntry>> MessagesTable::knownListing(const QSqlDatabase &db, MailFolder folder,
                                                            const QHash<QString, MailEntry> &known) const
{
    // With nothing known, the order query could at best prove the folder empty, so it is not run.
    if (known.isEmpty()) {
        return std::nullopt;
    }
    QSqlQuery order =
        exec(db, u"SELECT id, received_at FROM messages WHERE folder = ? ORDER BY sort_date DESC LIMIT ?"_s,
             {folder.wire(), kMaxListed});
    QList<MailEntry> entries;
    entries.reserve(known.size());
    while (order.next()) {
        const auto given = known.constFind(order.value(0).toString());
        // A single listed row that was not just written with a header ends the shortcut: with 200
        // rows listed and 199 of them known, the full read runs instead.
        if (given == known.cend()) {
            return std::nullopt;
        }
        MailEntry entry = *given;
        // Rebuilt from the stored milliseconds, so the entry carries the same time the full read
        // would give; an invalid time, for example, reads as the epoch on both paths.
        entry.envelope.receivedAt = QDateTime::fromMSecsSinceEpoch(order.value(1).toLongLong());
        entries.append(std::move(entry));
    }
    return entries;
}

QList<MailEntry> MessagesTable::entries(const QSqlDatabase &db, MailFolder folder,
                                        const QHash<QString, MailEntry> &known) const
{
    QSqlQuery rows = exec(db, u"SELECT * FROM messages WHERE folder = ? ORDER BY sort_date DESC LIMIT ?"_s,
                          {folder.wire(), kMaxListed});
    // Row refers to `rows` without copying it, so the query must outlive it. A column read below
    // but not named here would come back as NULL, without an error.
    const Row row(rows, {"id", "folder", "sealed_key", "header_blob", "size_bytes", "received_at", "flags",
                         "auth_results", "header_json", "attachment_count"});
    QList<MailEntry> entries;
    while (rows.next()) {
        MailEntry entry;
        MailEnvelope &envelope = entry.envelope;
        const qint64 receivedAt = row.integer("received_at");
        envelope.id = row.text("id").value_or(QString());
        envelope.folder = MailFolder::fromWire(row.text("folder").value_or(QString()));
        envelope.sealedKey = row.text("sealed_key").value_or(QString());
        envelope.headerBlob = row.text("header_blob").value_or(QString());
        envelope.sizeBytes = row.integer("size_bytes");
        envelope.receivedAt = QDateTime::fromMSecsSinceEpoch(receivedAt);
        envelope.flags = MessageFlags::fromJson(row.object("flags"));
        envelope.authResults = AuthResults::fromJson(row.object("auth_results"));
        envelope.attachmentCount = row.integer("attachment_count");

        std::optional<MessageHeader> header;
        if (const auto given = known.constFind(envelope.id); given != known.cend()) {
            // Only rows outside `known` pay for opening a sealed header.
            header = given->header;
        } else if (const auto json = _crypto.openJsonNow(row.text("header_json"))) {
            try {
                header = MessageHeader::fromJson(*json);
            } catch (const FormatError &) {
                // A damaged header reads like one that could not be opened; the listing itself still works.
            }
        }
        if (header) {
            entry.header = std::move(*header);
        } else {
            entry.header = placeholderHeader(receivedAt);
            entry.decryptError = u"not-decrypted"_s;
        }
        entries.append(std::move(entry));
    }
    return entries;
}

QSet<QString> MessagesTable::seenIdsIn(const QSqlDatabase &db, MailFolder folder) const
{
    // Folder, order and limit must match those in entries, or the ids would come from a different
    // set of messages than the one listed.
    QSqlQuery rows = exec(db, u"SELECT id, flags FROM messages WHERE folder = ? ORDER BY sort_date DESC LIMIT ?"_s,
                          {folder.wire(), kMaxListed});
    const Row row(rows, {"id", "flags"});
    QSet<QString> seen;
    while (rows.next()) {
        if (MessageFlags::fromJson(row.object("flags")).seen) {
            seen.insert(row.text("id").value_or(QString()));
        }
    }
    return seen;
}

void MessagesTable::setFlags(const QSqlDatabase &db, const QString &id, const MessageFlags &flags) const
{
    // Replaces the stored flags as a whole; nothing is merged with the earlier value.
    exec(db, u"UPDATE messages SET flags = ? WHERE id = ?"_s, {QString::fromUtf8(flags.toJsonText()), id});
}

void MessagesTable::move(const QSqlDatabase &db, const QString &id, MailFolder folder) const
{
    // sort_date stays, so the message takes its place by date in the new folder's listing.
    exec(db, u"UPDATE messages SET folder = ? WHERE id = ?"_s, {folder.wire(), id});
}

void MessagesTable::remove(const QSqlDatabase &db, const QString &id) const
{
    // Touches this table alone; the message's body lives in another one and has to be removed by
    // the caller.
    exec(db, u"DELETE FROM messages WHERE id = ?"_s, {id});
}

} // namespace quorvel
