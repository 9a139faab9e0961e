/*
 * Converts a message between the composer's draft, the OutgoingMessage that is built, and a byte
 * record kept until sending. outgoingMessage and outgoingDraft are a pair, as are keptDraftBytes
 * and draftFromKeptBytes, so a new field has to be added to both sides of each. The byte record
 * has no field names or lengths to skip by: the stream operators and list helpers must read
 * exactly the order and types that were written.
 */
#include "quorvel/client/services/outgoing_draft.h"

#include "quorvel/mail_format/mime_builder.h"

#include <QDataStream>
#include <QIODevice>

namespace quorvel {

QString OutgoingDraft::recipients() const
{
    return recipientAddresses(to, cc, bcc).join(QStringLiteral(", "));
}

// Takes the large files from refs alone and does not look at draft.largeWork, so the caller must
// have finished the uploads and pass their references in the same order.
OutgoingMessage outgoingMessage(const OutgoingDraft &draft, const QList<LargeAttachmentRef> &refs)
{
    OutgoingMessage message;
    message.from = draft.from;
    message.to = draft.to;
    message.cc = draft.cc;
    message.bcc = draft.bcc;
    message.subject = draft.subject;
    message.body = appendLargeAttachmentBlock(draft.body, refs);
    message.attachments = draft.attachments;
    message.largeAttachments = refs;
    message.inReplyTo = draft.inReplyTo;
    message.references = draft.references;
    return message;
}

OutgoingDraft outgoingDraft(const OutgoingMessage &message)
{
    OutgoingDraft draft;
    draft.from = message.from;
    draft.to = message.to;
    draft.cc = message.cc;
    draft.bcc = message.bcc;
    draft.subject = message.subject;
    draft.body = message.body;
    // The block appended to an empty body is exactly what outgoingMessage put after the typed text.
    const QString block = appendLargeAttachmentBlock(QString(), message.largeAttachments);
    // The body is cut only when it ends with exactly this block; otherwise it stays whole, and the
    // large files are still listed below.
    if (!message.largeAttachments.isEmpty() && draft.body.endsWith(block)) {
        draft.body.chop(block.size());
    }
    draft.attachments = message.attachments;
    for (const LargeAttachmentRef &ref : message.largeAttachments) {
        // With the reference set and no upload, the queue counts this file as done and never tries
        // to upload its empty bytes.
        draft.largeWork.append({OutgoingAttachment{ref.filename, ref.contentType, {}}, ref, nullptr});
    }
    draft.inReplyTo = message.inReplyTo;
    draft.references = message.references;
    return draft;
}

namespace {

// The record's first bytes; a later layout takes a new tag and keeps reading this one.
constexpr quint32 kKeptDraftTag = 0x51564431; // "QVD1"

QDataStream &operator<<(QDataStream &out, const MailAddress &address)
{
    return out << address.name << address.address;
}

QDataStream &operator>>(QDataStream &in, MailAddress &address)
{
    return in >> address.name >> address.address;
}

QDataStream &operator<<(QDataStream &out, const OutgoingAttachment &attachment)
{
    return out << attachment.filename << attachment.mimeType << attachment.bytes;
}

QDataStream &operator>>(QDataStream &in, OutgoingAttachment &attachment)
{
    return in >> attachment.filename >> attachment.mimeType >> attachment.bytes;
}

// The upload in flight is not written. A work read back without a reference therefore has no
// upload either, and the queue starts one from the attachment's bytes.
QDataStream &operator<<(QDataStream &out, const OutgoingLargeWork &work)
{
    out << work.attachment << work.ref.has_value();
    if (work.ref) {
        out << work.ref->token << work.ref->filename << work.ref->sizeBytes << work.ref->downloadUrl
            << work.ref->contentType;
    }
    return out;
}

QDataStream &operator>>(QDataStream &in, OutgoingLargeWork &work)
{
    bool hasRef = false;
    in >> work.attachment >> hasRef;
    // The reference's five fields are in the stream only when the flag is true, so reading them
    // regardless would consume the data that follows.
    if (hasRef) {
        LargeAttachmentRef ref;
        in >> ref.token >> ref.filename >> ref.sizeBytes >> ref.downloadUrl >> ref.contentType;
        work.ref = std::move(ref);
    }
    return in;
}

// The list helpers must stay below the operators: those live in the unnamed namespace, where
// argument-dependent lookup does not find them, so the templates see only what is declared above.
template <typename T>
void writeList(QDataStream &out, const QList<T> &list)
{
    // Written as a fixed 64-bit number, since the width of qsizetype depends on the platform.
    out << qint64(list.size());
    for (const T &value : list) {
        out << value;
    }
}

template <typename T>
void readList(QDataStream &in, QList<T> &list)
{
    qint64 size = 0;
    in >> size;
    // The stored count is not relied on to reserve memory. If it says 1000 and the data ends after
    // 3 entries, the failed read changes the status and ends the loop; the caller then discards
    // the partial list.
    for (qint64 i = 0; i < size && in.status() == QDataStream::Ok; ++i) {
        T value;
        in >> value;
        list.append(std::move(value));
    }
    if (size < 0) {
        in.setStatus(QDataStream::ReadCorruptData);
    }
}

} // namespace

QByteArray keptDraftBytes(const OutgoingDraft &draft)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pins the encoding of Qt's own types, so a record stays readable after a Qt upgrade. The
    // reader has to set the same version.
    out.setVersion(QDataStream::Qt_6_4);
    out << kKeptDraftTag << draft.from;
    writeList(out, draft.to);
    writeList(out, draft.cc);
    writeList(out, draft.bcc);
    out << draft.subject << draft.body;
    writeList(out, draft.attachments);
    writeList(out, draft.largeWork);
    // The flag keeps an absent reply id apart from an empty one. The string is written in both
    // cases, so the reader takes it unconditionally.
    out << draft.inReplyTo.has_value() << draft.inReplyTo.value_or(QString()) << draft.references;
    return bytes;
}

std::optional<OutgoingDraft> draftFromKeptBytes(const QByteArray &bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 tag = 0;
    in >> tag;
    // Empty input also ends here, because the failed read leaves the tag at 0.
    if (tag != kKeptDraftTag) {
        return std::nullopt;
    }
    OutgoingDraft draft;
    bool hasInReplyTo = false;
    QString inReplyTo;
    in >> draft.from;
    readList(in, draft.to);
    readList(in, draft.cc);
    readList(in, draft.bcc);
    in >> draft.subject >> draft.body;
    readList(in, draft.attachments);
    readList(in, draft.largeWork);
    in >> hasInReplyTo >> inReplyTo >> draft.references;
    // One check covers all the reads above, as a stream keeps its first error. Bytes left over
    // after the last field also refuse the record, so a layout with fields added at the end needs
    // another tag.
    if (in.status() != QDataStream::Ok || !in.atEnd()) {
        return std::nullopt;
    }
    if (hasInReplyTo) {
        draft.inReplyTo = std::move(inReplyTo);
    }
    return draft;
}

} // namespace quorvel
