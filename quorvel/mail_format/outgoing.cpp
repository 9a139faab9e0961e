/*
 * Flattens the three recipient lists of a message into one list of bare addresses.
 */
#include "quorvel/mail_format/outgoing.h"

namespace quorvel {

QStringList recipientAddresses(const QList<MailAddress> &to, const QList<MailAddress> &cc,
                               const QList<MailAddress> &bcc)
{
    QStringList out;
    // Nothing is merged: an address in both to and cc appears twice.
    for (const auto *list : {&to, &cc, &bcc}) {
        for (const auto &address : *list) {
            out.append(address.address);
        }
    }
    return out;
}

QStringList OutgoingMessage::recipients() const
{
    return recipientAddresses(to, cc, bcc);
}

} // namespace quorvel
