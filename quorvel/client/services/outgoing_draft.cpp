#include "quorvel/client/services/outgoing_draft.h"

#include "quorvel/mail_format/mime_builder.h"

namespace quorvel {

QString OutgoingDraft::recipients() const
{
    return recipientAddresses(to, cc, bcc).join(QStringLiteral(", "));
}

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
    if (!message.largeAttachments.isEmpty() && draft.body.endsWith(block)) {
        draft.body.chop(block.size());
    }
    draft.attachments = message.attachments;
    for (const LargeAttachmentRef &ref : message.largeAttachments) {
        draft.largeWork.append({OutgoingAttachment{ref.filename, ref.contentType, {}}, ref, nullptr});
    }
    draft.inReplyTo = message.inReplyTo;
    draft.references = message.references;
    return draft;
}

} // namespace quorvel
