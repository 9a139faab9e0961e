#pragma once

#include <QList>
#include <QString>

namespace quorvel {

/// A display name and an address.
struct MailAddress {
    QString name;    // decoded display name; "" when there is none
    QString address; // as written, trimmed

    /// The name when there is one, else the address.
    QString display() const { return name.isEmpty() ? address : name; }
    /// The header form (quoted or encoded name, angle-bracketed address).
    QString formatted() const;

    bool operator==(const MailAddress &) const = default;
};

} // namespace quorvel

Q_DECLARE_TYPEINFO(quorvel::MailAddress, Q_RELOCATABLE_TYPE);
