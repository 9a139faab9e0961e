#pragma once
// Signs that a message pretends to come from someone else, computed on the device from what it already holds: no
// address or message leaves it for this. They are hints to read with care, never a verdict; ordinary mail raises
// none of them.

#include "quorvel/client/models/mail_models.h"
#include "quorvel/mail_format/mail_address.h"

#include <QList>
#include <QSet>
#include <QString>

namespace quorvel {

struct PhishingSignal {
    enum class Kind {
        lookalikeDomain,       // the sender's domain can be mistaken for one the user corresponds with
        nameShowsOtherAddress, // the display name holds an address that is not the sender's
        replyToOtherDomain,    // replies go to another domain than the sender's
    };

    Kind kind;
    QString text; // one sentence, in the program's words

    bool operator==(const PhishingSignal &) const = default;
};

/// The domain of an address in Unicode form, lower case ("ann@Bücher.Example" gives "bücher.example"); empty when
/// the address has no "@" or no valid domain.
QString domainOfAddress(const QString &address);

/// The domains of every sender and recipient of `entries`, with `ownAddresses` added: the domains the user
/// corresponds with. Unicode form, lower case.
QSet<QString> correspondentDomains(const QList<MailEntry> &entries, const QStringList &ownAddresses = {});

/// The signals `from` and `replyTo` raise against the domains the user corresponds with, in the order of Kind.
/// A domain confusable with a known one is judged by ICU's spoof checker (the Unicode confusables data), never by
/// a table of our own; the sender's own domain being known is no signal. A Reply-To on the sender's domain or a
/// sub-domain of it is ordinary.
QList<PhishingSignal> phishingSignals(const MailAddress &from, const QList<MailAddress> &replyTo,
                                      const QSet<QString> &knownDomains);

/// The signals as the one line under the sender checks: their sentences joined with a space; empty for none.
QString phishingLine(const QList<PhishingSignal> &raised);

} // namespace quorvel
