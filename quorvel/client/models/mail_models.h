#pragma once
// The mail values passed between the service, the local store and the screens, with their JSON forms.
//
// Decoding rules shared by every fromJson here:
// - an absent key or JSON null takes the member's default;
// - numbers may be integers or floating point and are truncated toward zero;
// - a Boolean is true only for the literal `true` (not "true", not 1);
// - a member that must be an object or an array but holds another JSON type raises FormatError, and the whole
//   value fails to decode;
// - keys that are not listed are ignored.

#include "quorvel/mail_format/mail_address.h"
#include "quorvel/mail_format/outgoing.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace quorvel {

/// The server folders, in the order the folder rail shows them.
class MailFolder {
public:
    enum Value : quint8 { inbox, sent, drafts, archive, spam, trash };

    constexpr MailFolder(Value value = inbox) : _value(value) {} // NOLINT: implicit on purpose
    constexpr operator Value() const { return _value; }

    /// The first folder whose wire name equals `text` exactly (case-sensitive); anything else gives inbox.
    static MailFolder fromWire(QStringView text);
    /// Every folder, in display order.
    static constexpr std::array<MailFolder, 6> all() { return {inbox, sent, drafts, archive, spam, trash}; }

    /// The name on the wire and in the local database: "inbox", "sent", ...
    QString wire() const;
    /// The name shown to the user: "Inbox", "Sent", ...
    QString label() const;

    friend size_t qHash(MailFolder folder, size_t seed = 0) noexcept { return qHash(int(folder._value), seed); }

private:
    Value _value;
};

/// The per-message flags the server keeps.
struct MessageFlags {
    bool seen = false;
    bool flagged = false;
    bool answered = false;
    bool draft = false;

    static MessageFlags fromJson(const QJsonObject &json);
    /// All four keys.
    QJsonObject toJson() const;
    /// The same as compact JSON text.
    QByteArray toJsonText() const;
    /// Only seen and flagged can change; answered and draft are carried over.
    MessageFlags copyWith(std::optional<bool> seen = std::nullopt, std::optional<bool> flagged = std::nullopt) const;

    bool operator==(const MessageFlags &) const = default;
};

/// The server's sender checks of a received message.
struct AuthResults {
    QString spf = QStringLiteral("none");
    QString dkim = QStringLiteral("none");
    QString dmarc = QStringLiteral("none");
    double spamScore = 0; // the JSON number unchanged (integer or not)
    bool tls = false;
    QString receivedFromIp;

    static AuthResults fromJson(const QJsonObject &json);
    /// All six keys.
    QJsonObject toJson() const;
    /// The same as compact JSON text.
    QByteArray toJsonText() const;
    /// spf, dkim and dmarc are each exactly "pass".
    bool fullyAuthenticated() const;

    bool operator==(const AuthResults &) const = default;
};

/// One message as the server lists it; everything in it is readable by the server.
struct MailEnvelope {
    QString id;
    MailFolder folder;
    QString sealedKey;  // Base64 of the sealed content key
    QString headerBlob; // Base64 of the encrypted header
    qint64 sizeBytes = 0;
    QDateTime receivedAt; // local time
    MessageFlags flags;
    AuthResults authResults;
    qint64 attachmentCount = 0; // attachments the server stores apart from the body

    /// FormatError when "id" is not a string or "flags"/"authResults" are not objects. A "receivedAt" that is
    /// absent or not an ISO 8601 date-time gives the current local time.
    static MailEnvelope fromJson(const QJsonObject &json);
    MailEnvelope copyWith(const MessageFlags &newFlags) const;

    bool operator==(const MailEnvelope &) const = default;
};

/// An attachment as the header lists it.
struct AttachmentInfo {
    QString name;
    qint64 sizeBytes = 0;
    QString mimeType = QStringLiteral("application/octet-stream");

    static AttachmentInfo fromJson(const QJsonObject &json);
    /// All three keys.
    QJsonObject toJson() const;

    bool operator==(const AttachmentInfo &) const = default;
};

/// The part of a message only the account can read. Message-IDs are kept without angle brackets.
struct MessageHeader {
    QString from;
    std::optional<QString> fromName; // an empty name is still present
    QStringList to;
    QStringList cc;
    QString subject;
    qint64 date = 0; // milliseconds since the Unix epoch
    QString preview;
    QList<AttachmentInfo> attachments;
    std::optional<QString> messageId;
    std::optional<QString> inReplyTo;
    QStringList references;

    /// FormatError when "to", "cc", "references" or "attachments" is not an array, or holds an element of the
    /// wrong type (strings for the first three, objects for "attachments").
    static MessageHeader fromJson(const QJsonObject &json);
    /// "from", "to", "subject", "date", "preview" always; "fromName", "messageId", "inReplyTo" when present;
    /// "cc", "attachments", "references" when not empty.
    QJsonObject toJson() const;
    /// The same members as compact JSON text with the keys in declaration order: the text that is encrypted into
    /// a header blob and kept in the local store.
    QByteArray toJsonText() const;

    bool operator==(const MessageHeader &) const = default;
};

/// One message of a mailbox list: the envelope joined with its opened header.
struct MailEntry {
    MailEnvelope envelope;
    MessageHeader header;                // the placeholder header when opening failed
    std::optional<QString> decryptError; // "not-decrypted" with the placeholder header

    /// The header's date, or the envelope's receivedAt when the header has no date (below 1).
    QDateTime date() const;
    /// The sender's name when present and not empty, else the address, else "Unknown sender".
    QString displayFrom() const;
    /// The same entry with the envelope's flags replaced.
    MailEntry withFlags(const MessageFlags &flags) const;

    bool operator==(const MailEntry &) const = default;
};

/// Message counts of one folder (an element of the "folders" list of GET /mail/folders).
struct FolderCount {
    MailFolder folder;
    qint64 total = 0;
    qint64 unread = 0;

    /// Reads "name", "total" and "unread".
    static FolderCount fromJson(const QJsonObject &json);

    bool operator==(const FolderCount &) const = default;
};

/// The account's storage use (the "quota" object of GET /mail/folders).
struct QuotaUsage {
    qint64 usedBytes = 0;
    qint64 quotaBytes = 0;

    static QuotaUsage fromJson(const QJsonObject &json);
    /// used / quota clamped to [0, 1]; 0 when the quota is not positive.
    double fraction() const;

    bool operator==(const QuotaUsage &) const = default;
};

/// A conversation as the list shows it.
struct MailThread {
    MailEntry latest;          // the last of messages
    QList<MailEntry> messages; // oldest first
    qint64 unreadCount = 0;    // messages not seen

    bool operator==(const MailThread &) const = default;
};

/// An address alias of the account.
struct MailAlias {
    QString id;
    QString address;
    QString localPart;
    QString domain;

    static MailAlias fromJson(const QJsonObject &json);
    QJsonObject toJson() const;

    bool operator==(const MailAlias &) const = default;
};

/// The reply of GET /mail/aliases.
struct AliasBook {
    std::optional<MailAlias> primary; // absent unless "primary" is an object
    QList<MailAlias> aliases;         // elements that are not objects are skipped
    QList<MailAlias> teamAliases;
    qint64 limit = 25;
    qint64 remaining = 0;

    /// FormatError when "aliases" or "teamAliases" is not an array.
    static AliasBook fromJson(const QJsonObject &json);

    bool operator==(const AliasBook &) const = default;
};

/// One address the account may send from (an element of "identities" of GET /mail/identities).
struct SendingIdentity {
    QString address;
    bool isPrimary = false;
    bool isTeam = false;

    static SendingIdentity fromJson(const QJsonObject &json);
    /// Every element must be an object, else FormatError.
    static QList<SendingIdentity> listFromJson(const QJsonArray &json);

    bool operator==(const SendingIdentity &) const = default;
};

/// The reply of POST /mail/large-attachments for `uploaded`: "filename", "sizeBytes" and "contentType" default to
/// the uploaded file's name, byte count and type.
LargeAttachmentRef largeAttachmentRefFromUpload(const QJsonObject &json, const OutgoingAttachment &uploaded);

/// The account's own encrypted copy of a sent message or draft.
struct SealedForSelf {
    QString id;         // 24 lowercase hexadecimal characters
    QString sealedKey;  // Base64 of the content key sealed to the account's own public key
    QString headerBlob; // Base64 of the encrypted header
    QString bodyBlob;   // Base64 of the encrypted raw MIME message
    QString raw;        // Base64 of the raw MIME message in clear; sent only as the submission's "raw" member

    /// "id", "sealedKey", "headerBlob", "bodyBlob"; never "raw".
    QJsonObject toJson() const;

    bool operator==(const SealedForSelf &) const = default;
};

} // namespace quorvel
