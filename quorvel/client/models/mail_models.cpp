/*
 * Converts mail values between the service's JSON and the program's structs, and derives the few
 * values shown from them, such as a message's date, its sender and the used share of the quota.
 * Decoding goes through the readers of json_read: most scalar members fall back to a default,
 * while a wrongly typed list or nested object throws and no value is returned. Encoding has two
 * paths that must agree on members: toJson() builds a QJsonObject, and toJsonText() writes bytes
 * directly through JsonWriter. A member added to a struct with both therefore has to be added to
 * its reader and to both writers.
 */
#include "quorvel/client/models/mail_models.h"

#include "quorvel/client/models/json_read.h"

#include "quorvel_crypto/src/errors.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

using namespace Qt::StringLiterals;
using namespace json; // the reading rules every value below follows

namespace {

QList<MailAlias> aliasList(const QJsonObject &json, QLatin1StringView key)
{
    QList<MailAlias> out;
    // Elements that are not objects are skipped, but a member that is itself not an array still
    // throws. SendingIdentity::listFromJson() is stricter and refuses the whole list for one such
    // element.
    for (const QJsonValue &element : arrayOrEmpty(json, key, "alias book")) {
        if (element.isObject()) {
            out.append(MailAlias::fromJson(element.toObject()));
        }
    }
    return out;
}

// Compact JSON text written directly: the header, flags and sender checks are turned into text for every stored
// message, and going through QJsonDocument cost about three times the SQLite insert itself.
class JsonWriter {
public:
    // The name is copied without escaping, so it must be plain ASCII without quotes, backslashes
    // or control characters. Exactly one value has to follow, because the pending flag makes the
    // next separate() leave out its comma.
    JsonWriter &key(QLatin1StringView name)
    {
        separate();
        _out += '"';
        _out += QByteArrayView(name.data(), name.size());
        _out += "\":";
        _pendingValue = true;
        return *this;
    }
    JsonWriter &text(QStringView value)
    {
        separate();
        _out += '"';
        // Escaping can work byte by byte because each byte of a multi-byte UTF-8 sequence is 0x80
        // or higher and so matches none of the escaped characters. Non-ASCII text is written as it
        // is.
        for (const char c : value.toUtf8()) {
            // Where char is signed, a byte such as 0xC3 is negative and would pass the test for
            // control characters below; the unsigned copy keeps it at 195.
            const auto u = static_cast<unsigned char>(c);
            switch (c) {
            case '"': _out += "\\\""; break;
            case '\\': _out += "\\\\"; break;
            case '\b': _out += "\\b"; break;
            case '\f': _out += "\\f"; break;
            case '\n': _out += "\\n"; break;
            case '\r': _out += "\\r"; break;
            case '\t': _out += "\\t"; break;
            default:
                if (u < 0x20) {
                    _out += "\\u00";
                    _out += "0123456789abcdef"[u >> 4];
                    _out += "0123456789abcdef"[u & 0xf];
                } else {
                    _out += c;
                }
            }
        }
        _out += '"';
        return *this;
    }
    JsonWriter &integer(qint64 value)
    {
        separate();
        _out += QByteArray::number(value);
        return *this;
    }
    JsonWriter &number(double value)
    {
        separate();
        if (!std::isfinite(value)) {
            // Whole numbers below 2^53 in magnitude are written as integers, so 3.0 becomes 3. The
            // size limit also keeps the cast to qint64 in range, so it must stay. Other values,
            // such as 2.5, get the fewest digits that read back as the same double.
            _out += "null"; // JSON has no NaN or infinity
        } else if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0) {
            _out += QByteArray::number(static_cast<qint64>(value));
        } else {
            _out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
        }
        return *this;
    }
    JsonWriter &boolean(bool value)
    {
        separate();
        _out += value ? "true" : "false";
        return *this;
    }
    JsonWriter &texts(const QStringList &values)
    {
        beginArray();
        for (const QString &value : values) {
            text(value);
        }
        return endArray();
    }
    JsonWriter &beginObject() { return open('{'); }
    JsonWriter &endObject() { return close('}'); }
    JsonWriter &beginArray() { return open('['); }
    JsonWriter &endArray() { return close(']'); }
    // Moves the text out and leaves the comma state as it was, so a writer serves for one document
    // only. Nothing checks that brackets are balanced; the caller must have closed them.
    QByteArray take() { return std::move(_out); }

private:
    JsonWriter &open(char bracket)
    {
        // The bracket is itself an element of the enclosing container, so the comma is settled
        // before _first is reset for the new level.
        separate();
        _out += bracket;
        _first = true;
        return *this;
    }
    JsonWriter &close(char bracket)
    {
        _out += bracket;
        // One flag is enough for any nesting depth: the container just closed was an element of
        // its parent, so whatever follows there needs a comma. An empty array sets the flag on
        // opening and clears it here, giving [] and then a comma before the next element.
        _first = false;
        return *this;
    }
    // A comma before every element but the first; none between a key and its value.
    void separate()
    {
        // _first is already false here, since key() called separate() for the name. In
        // {"seen":true,"flagged":false} the comma comes from the second key, not from a value.
        if (_pendingValue) {
            _pendingValue = false;
            return;
        }
        if (!_first) {
            _out += ',';
        }
        _first = false;
    }

    QByteArray _out;
    bool _first = true;
    bool _pendingValue = false;
};

} // namespace

// ---- MailFolder

MailFolder MailFolder::fromWire(QStringView text)
{
    // Searches by calling wire() on each folder, so the names are kept in one place and both
    // directions agree. An unknown name, or "Sent" with a capital, ends as inbox, and writing the
    // folder again then gives "inbox".
    for (const MailFolder folder : all()) {
        if (folder.wire() == text) {
            return folder;
        }
    }
    return inbox;
}

QString MailFolder::wire() const
{
    switch (_value) {
    case inbox: return u"inbox"_s;
    case sent: return u"sent"_s;
    case drafts: return u"drafts"_s;
    case archive: return u"archive"_s;
    case spam: return u"spam"_s;
    case trash: return u"trash"_s;
    }
    return u"inbox"_s;
}

QString MailFolder::label() const
{
    switch (_value) {
    case inbox: return u"Inbox"_s;
    case sent: return u"Sent"_s;
    case drafts: return u"Drafts"_s;
    case archive: return u"Archive"_s;
    case spam: return u"Spam"_s;
    case trash: return u"Trash"_s;
    }
    return u"Inbox"_s;
}

// ---- MessageFlags

MessageFlags MessageFlags::fromJson(const QJsonObject &json)
{
    return MessageFlags{
        .seen = literalTrue(json, "seen"_L1),
        .flagged = literalTrue(json, "flagged"_L1),
        .answered = literalTrue(json, "answered"_L1),
        .draft = literalTrue(json, "draft"_L1),
    };
}

QJsonObject MessageFlags::toJson() const
{
    return QJsonObject{{"seen"_L1, seen}, {"flagged"_L1, flagged}, {"answered"_L1, answered}, {"draft"_L1, draft}};
}

QByteArray MessageFlags::toJsonText() const
{
    // The keys come out in the order of these calls, whereas a QJsonObject sorts its keys. The
    // text therefore differs from a serialized toJson() in order, though not in content.
    JsonWriter json;
    json.beginObject();
    json.key("seen"_L1).boolean(seen).key("flagged"_L1).boolean(flagged);
    json.key("answered"_L1).boolean(answered).key("draft"_L1).boolean(draft);
    return json.endObject().take();
}

MessageFlags MessageFlags::copyWith(std::optional<bool> newSeen, std::optional<bool> newFlagged) const
{
    MessageFlags copy = *this;
    // An empty optional keeps the current value, while false clears it: copyWith(std::nullopt,
    // true) sets flagged and leaves seen alone.
    copy.seen = newSeen.value_or(seen);
    copy.flagged = newFlagged.value_or(flagged);
    return copy;
}

// ---- AuthResults

AuthResults AuthResults::fromJson(const QJsonObject &json)
{
    // Starts from the struct's own defaults and passes them as fallbacks, so an absent or
    // non-string check reads as "none". An empty string is still a string and stays empty.
    AuthResults results;
    results.spf = textOr(json, "spf"_L1, results.spf);
    results.dkim = textOr(json, "dkim"_L1, results.dkim);
    results.dmarc = textOr(json, "dmarc"_L1, results.dmarc);
    const QJsonValue score = json.value("spamScore"_L1);
    results.spamScore = score.isDouble() ? score.toDouble() : 0;
    results.tls = literalTrue(json, "tls"_L1);
    results.receivedFromIp = textOr(json, "receivedFromIp"_L1);
    return results;
}

QJsonObject AuthResults::toJson() const
{
    return QJsonObject{{"spf"_L1, spf},           {"dkim"_L1, dkim}, {"dmarc"_L1, dmarc},
                       {"spamScore"_L1, spamScore}, {"tls"_L1, tls},   {"receivedFromIp"_L1, receivedFromIp}};
}

QByteArray AuthResults::toJsonText() const
{
    JsonWriter json;
    json.beginObject();
    json.key("spf"_L1).text(spf).key("dkim"_L1).text(dkim).key("dmarc"_L1).text(dmarc);
    json.key("spamScore"_L1).number(spamScore).key("tls"_L1).boolean(tls);
    json.key("receivedFromIp"_L1).text(receivedFromIp);
    return json.endObject().take();
}

bool AuthResults::fullyAuthenticated() const
{
    const QString pass = u"pass"_s;
    // The comparison is exact, so "Pass" does not count, and neither does the default "none" of a
    // check the service left out.
    return spf == pass && dkim == pass && dmarc == pass;
}

// ---- MailEnvelope

MailEnvelope MailEnvelope::fromJson(const QJsonObject &json)
{
    // The id is the one member that has no default: absent and null are refused as well as other
    // types. An empty string passes.
    const QJsonValue id = json.value("id"_L1);
    if (!id.isString()) {
        wrongType("mail envelope", "id"_L1, "a string");
    }
    MailEnvelope envelope;
    envelope.id = id.toString();
    envelope.folder = MailFolder::fromWire(textOr(json, "folder"_L1, u"inbox"_s));
    envelope.sealedKey = textOr(json, "sealedKey"_L1);
    envelope.headerBlob = textOr(json, "headerBlob"_L1);
    envelope.sizeBytes = integerOr(json, "sizeBytes"_L1, 0);
    const QDateTime received = QDateTime::fromString(textOr(json, "receivedAt"_L1), Qt::ISODateWithMs);
    // A time of 10:00Z becomes 12:00 on a device at UTC+2. Because the fallback is the current
    // moment, decoding the same JSON twice without a valid date can give envelopes that compare
    // unequal.
    envelope.receivedAt = received.isValid() ? received.toLocalTime() : QDateTime::currentDateTime();
    // A missing object arrives as an empty one, which gives all flags false and all three checks
    // "none".
    envelope.flags = MessageFlags::fromJson(objectOrEmpty(json, "flags"_L1, "mail envelope"));
    envelope.authResults = AuthResults::fromJson(objectOrEmpty(json, "authResults"_L1, "mail envelope"));
    envelope.attachmentCount = integerOr(json, "attachmentCount"_L1, 0);
    return envelope;
}

MailEnvelope MailEnvelope::copyWith(const MessageFlags &newFlags) const
{
    MailEnvelope copy = *this;
    copy.flags = newFlags;
    return copy;
}

// ---- AttachmentInfo

AttachmentInfo AttachmentInfo::fromJson(const QJsonObject &json)
{
    AttachmentInfo info;
    info.name = textOr(json, "name"_L1);
    info.sizeBytes = integerOr(json, "sizeBytes"_L1, 0);
    info.mimeType = textOr(json, "mimeType"_L1, info.mimeType);
    return info;
}

QJsonObject AttachmentInfo::toJson() const
{
    return QJsonObject{{"name"_L1, name}, {"sizeBytes"_L1, sizeBytes}, {"mimeType"_L1, mimeType}};
}

// ---- MessageHeader

MessageHeader MessageHeader::fromJson(const QJsonObject &json)
{
    constexpr const char *kOwner = "message header";
    MessageHeader header;
    header.from = textOr(json, "from"_L1);
    // optionalText() keeps "" as a present name, and toJson() writes it back; null and other types
    // read as no name.
    header.fromName = optionalText(json, "fromName"_L1);
    header.to = stringList(json, "to"_L1, kOwner);
    header.cc = stringList(json, "cc"_L1, kOwner);
    header.subject = textOr(json, "subject"_L1);
    header.date = integerOr(json, "date"_L1, 0);
    header.preview = textOr(json, "preview"_L1);
    for (const QJsonValue &element : arrayOrEmpty(json, "attachments"_L1, kOwner)) {
        // One element of another type fails the whole header, so an attachment is never dropped
        // silently from the list.
        if (!element.isObject()) {
            wrongType(kOwner, "attachments"_L1, "a list of objects");
        }
        header.attachments.append(AttachmentInfo::fromJson(element.toObject()));
    }
    header.messageId = optionalText(json, "messageId"_L1);
    header.inReplyTo = optionalText(json, "inReplyTo"_L1);
    header.references = stringList(json, "references"_L1, kOwner);
    return header;
}

namespace {
// The header's members in the order they are written, leaving out those that are not written.
QList<std::pair<QLatin1StringView, QJsonValue>> headerMembers(const MessageHeader &header)
{
    // What is left out here reads back to the same value: an empty cc, attachments or references
    // list as an empty list, an absent optional as absent. An empty "to" is still written, as [].
    // The conditions must match those in MessageHeader::toJsonText().
    QList<std::pair<QLatin1StringView, QJsonValue>> members;
    members.append({"from"_L1, header.from});
    if (header.fromName) {
        members.append({"fromName"_L1, *header.fromName});
    }
    members.append({"to"_L1, QJsonArray::fromStringList(header.to)});
    if (!header.cc.isEmpty()) {
        members.append({"cc"_L1, QJsonArray::fromStringList(header.cc)});
    }
    members.append({"subject"_L1, header.subject});
    members.append({"date"_L1, header.date});
    members.append({"preview"_L1, header.preview});
    if (!header.attachments.isEmpty()) {
        QJsonArray attachments;
        for (const AttachmentInfo &attachment : header.attachments) {
            attachments.append(attachment.toJson());
        }
        members.append({"attachments"_L1, attachments});
    }
    if (header.messageId) {
        members.append({"messageId"_L1, *header.messageId});
    }
    if (header.inReplyTo) {
        members.append({"inReplyTo"_L1, *header.inReplyTo});
    }
    if (!header.references.isEmpty()) {
        members.append({"references"_L1, QJsonArray::fromStringList(header.references)});
    }
    return members;
}
} // namespace

QJsonObject MessageHeader::toJson() const
{
    QJsonObject json;
    for (const auto &[key, value] : headerMembers(*this)) {
        // The QJsonObject keeps its keys sorted, so the order of headerMembers() is lost at this
        // point. Use toJsonText() where the order of the text matters.
        json.insert(key, value);
    }
    return json;
}

QByteArray MessageHeader::toJsonText() const
{
    // Repeats the member order and conditions of headerMembers() by hand, without building JSON
    // values. Moving a call changes the resulting bytes. A default header gives
    // {"from":"","to":[],"subject":"","date":0,"preview":""}.
    JsonWriter json;
    json.beginObject();
    json.key("from"_L1).text(from);
    if (fromName) {
        json.key("fromName"_L1).text(*fromName);
    }
    json.key("to"_L1).texts(to);
    if (!cc.isEmpty()) {
        json.key("cc"_L1).texts(cc);
    }
    json.key("subject"_L1).text(subject);
    json.key("date"_L1).integer(date);
    json.key("preview"_L1).text(preview);
    if (!attachments.isEmpty()) {
        json.key("attachments"_L1).beginArray();
        for (const AttachmentInfo &attachment : attachments) {
            // The keys must stay the same as in AttachmentInfo::toJson(), because
            // AttachmentInfo::fromJson() reads both forms.
            json.beginObject();
            json.key("name"_L1).text(attachment.name);
            json.key("sizeBytes"_L1).integer(attachment.sizeBytes);
            json.key("mimeType"_L1).text(attachment.mimeType);
            json.endObject();
        }
        json.endArray();
    }
    if (messageId) {
        json.key("messageId"_L1).text(*messageId);
    }
    if (inReplyTo) {
        json.key("inReplyTo"_L1).text(*inReplyTo);
    }
    if (!references.isEmpty()) {
        json.key("references"_L1).texts(references);
    }
    return json.endObject().take();
}

// ---- MailEntry

QDateTime MailEntry::date() const
{
    // Zero is what MessageHeader::fromJson() stores for a missing date, so it cannot mean the
    // epoch itself; negative dates are treated the same way. Both branches give local time.
    if (header.date < 1) {
        return envelope.receivedAt;
    }
    return QDateTime::fromMSecsSinceEpoch(header.date);
}

QString MailEntry::displayFrom() const
{
    // A present but empty name falls through to the address. A name made of blanks is not empty
    // and is returned as it is.
    if (header.fromName && !header.fromName->isEmpty()) {
        return *header.fromName;
    }
    if (!header.from.isEmpty()) {
        return header.from;
    }
    return u"Unknown sender"_s;
}

MailEntry MailEntry::withFlags(const MessageFlags &flags) const
{
    MailEntry copy = *this;
    // Replaces the flags alone; the opened header and any decryptError stay, so a flag change
    // needs no new decryption.
    copy.envelope = envelope.copyWith(flags);
    return copy;
}

// ---- FolderCount, QuotaUsage

FolderCount FolderCount::fromJson(const QJsonObject &json)
{
    return FolderCount{
        .folder = MailFolder::fromWire(textOr(json, "name"_L1, u"inbox"_s)),
        .total = integerOr(json, "total"_L1, 0),
        .unread = integerOr(json, "unread"_L1, 0),
    };
}

QuotaUsage QuotaUsage::fromJson(const QJsonObject &json)
{
    return QuotaUsage{
        .usedBytes = integerOr(json, "usedBytes"_L1, 0),
        .quotaBytes = integerOr(json, "quotaBytes"_L1, 0),
    };
}

double QuotaUsage::fraction() const
{
    // Also avoids dividing by zero when the service sent no quota. Both numbers are converted to
    // double first, as integer division would turn 30 of 40 into 0 instead of 0.75; 50 of 40 is
    // clamped to 1.
    if (quotaBytes <= 0) {
        return 0;
    }
    return std::clamp(static_cast<double>(usedBytes) / static_cast<double>(quotaBytes), 0.0, 1.0);
}

// ---- Aliases and identities

MailAlias MailAlias::fromJson(const QJsonObject &json)
{
    return MailAlias{
        .id = textOr(json, "id"_L1),
        .address = textOr(json, "address"_L1),
        .localPart = textOr(json, "localPart"_L1),
        .domain = textOr(json, "domain"_L1),
    };
}

QJsonObject MailAlias::toJson() const
{
    return QJsonObject{{"id"_L1, id}, {"address"_L1, address}, {"localPart"_L1, localPart}, {"domain"_L1, domain}};
}

AliasBook AliasBook::fromJson(const QJsonObject &json)
{
    AliasBook book;
    const QJsonValue primary = json.value("primary"_L1);
    // A primary of another type counts as absent here, while the two alias lists throw when they
    // are not arrays.
    if (primary.isObject()) {
        book.primary = MailAlias::fromJson(primary.toObject());
    }
    book.aliases = aliasList(json, "aliases"_L1);
    book.teamAliases = aliasList(json, "teamAliases"_L1);
    // This fallback repeats the default of AliasBook::limit, so the two have to change together.
    book.limit = integerOr(json, "limit"_L1, 25);
    book.remaining = integerOr(json, "remaining"_L1, 0);
    return book;
}

SendingIdentity SendingIdentity::fromJson(const QJsonObject &json)
{
    return SendingIdentity{
        .address = textOr(json, "address"_L1),
        .isPrimary = literalTrue(json, "isPrimary"_L1),
        .isTeam = literalTrue(json, "isTeam"_L1),
    };
}

QList<SendingIdentity> SendingIdentity::listFromJson(const QJsonArray &json)
{
    QList<SendingIdentity> out;
    for (const QJsonValue &element : json) {
        if (!element.isObject()) {
            // A top-level array has no key to name, so the error is built here instead of in
            // wrongType(). Identities decoded before the bad element are discarded.
            throw FormatError(u"sending identities: every element must be an object"_s);
        }
        out.append(fromJson(element.toObject()));
    }
    return out;
}

// ---- Outgoing values

LargeAttachmentRef largeAttachmentRefFromUpload(const QJsonObject &json, const OutgoingAttachment &uploaded)
{
    LargeAttachmentRef ref;
    ref.token = textOr(json, "token"_L1);
    // The fallback depends on the type, not the content: a reply with "filename" set to "" keeps
    // the empty name. If "sizeBytes" is missing after a 3-byte upload, the size is 3. The token
    // and the download URL have no fallback and stay empty when the reply lacks them.
    ref.filename = textOr(json, "filename"_L1, uploaded.filename);
    ref.sizeBytes = integerOr(json, "sizeBytes"_L1, uploaded.bytes.size());
    ref.downloadUrl = textOr(json, "downloadUrl"_L1);
    ref.contentType = textOr(json, "contentType"_L1, uploaded.mimeType);
    return ref;
}

QJsonObject SealedForSelf::toJson() const
{
    // raw is left out because it holds the message in clear; the other members are encrypted or
    // sealed, apart from the id.
    return QJsonObject{
        {"id"_L1, id}, {"sealedKey"_L1, sealedKey}, {"headerBlob"_L1, headerBlob}, {"bodyBlob"_L1, bodyBlob}};
}

} // namespace quorvel
