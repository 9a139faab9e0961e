/*
 * Converts an account between its struct and the JSON object used for storage and for the server's
 * answer. Both directions use the same seven member names, so a renamed key must change in both,
 * or an account already stored reads back with that member at its default.
 */
#include "quorvel/client/models/account.h"

#include "quorvel/client/models/json_read.h"

namespace quorvel {

using namespace Qt::StringLiterals;

// A text member of the wrong type raises an error here, so no half-filled account reaches the
// caller.
Account Account::fromJson(const QJsonObject &json)
{
    constexpr const char *kOwner = "account";
    return Account{
        .id = json::strictText(json, "id"_L1, kOwner),
        .primaryAddress = json::strictText(json, "primaryAddress"_L1, kOwner),
        .displayName = json::strictText(json, "displayName"_L1, kOwner),
        .isAdmin = json::literalTrue(json, "isAdmin"_L1),
        .quotaBytes = json::integerOr(json, "quotaBytes"_L1),
        .usedBytes = json::integerOr(json, "usedBytes"_L1),
        .totpEnrolled = json::literalTrue(json, "totpEnrolled"_L1),
    };
}

QJsonObject Account::toJson() const
{
    return QJsonObject{
        {u"id"_s, id},
        {u"primaryAddress"_s, primaryAddress},
        {u"displayName"_s, displayName},
        {u"isAdmin"_s, isAdmin},
        {u"quotaBytes"_s, QJsonValue(quotaBytes)},
        {u"usedBytes"_s, QJsonValue(usedBytes)},
        {u"totpEnrolled"_s, totpEnrolled},
    };
}

} // namespace quorvel
