#pragma once

#include <QJsonObject>
#include <QString>

namespace quorvel {

/// The signed-in account, stored under "quorvel_account_v1" and received as "user".
struct Account {
    QString id;
    QString primaryAddress;
    QString displayName;
    bool isAdmin = false;
    qint64 quotaBytes = 0;
    qint64 usedBytes = 0;
    bool totpEnrolled = false;

    /// Absent or null members take their defaults; FormatError when a text member holds something other than a
    /// string.
    static Account fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const Account &) const = default;
};

} // namespace quorvel
