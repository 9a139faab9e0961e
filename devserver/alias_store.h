#pragma once
// Aliases: further addresses that deliver to an account. A team alias may be shared by several accounts.
// Failures raise StoreError.

#include <QList>
#include <QString>

#include <optional>

class QSqlDatabase;

namespace quorvel::devserver {

struct AliasRecord {
    QString id;
    QString accountId;
    QString address;
    QString localPart;
    QString domain;
    bool isTeam = false;
};

class AliasStore {
public:
    /// Works on `db`, which its ServerStore keeps open for as long as this store lives.
    explicit AliasStore(QSqlDatabase &db) : _db(db) {}
    AliasStore(const AliasStore &) = delete;
    AliasStore &operator=(const AliasStore &) = delete;

    /// The account's aliases, its own before team aliases, each group by address.
    QList<AliasRecord> ofAccount(const QString &accountId);
    /// Every alias of a lower-case address: one, or the members of a team alias.
    QList<AliasRecord> byAddress(const QString &address);
    std::optional<AliasRecord> byId(const QString &id);
    void insert(const AliasRecord &alias);
    void remove(const QString &id);

private:
    QSqlDatabase &_db;
};

} // namespace quorvel::devserver
