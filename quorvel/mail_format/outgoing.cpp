#include "quorvel/mail_format/outgoing.h"

namespace quorvel {

QStringList OutgoingMessage::recipients() const
{
    QStringList out;
    for (const auto *list : {&to, &cc, &bcc}) {
        for (const auto &address : *list) {
            out.append(address.address);
        }
    }
    return out;
}

} // namespace quorvel
