#pragma once
// Accounts, their session tokens and the code step each used last. A token itself is never stored, only its
// SHA-256. Failures raise StoreError.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QSqlDatabase;

namespace quorvel::devserver {

struct AccountRecord {
    QString id;
    QString address; // lower case
    QString displayName;
    bool isAdmin = false;
    qint64 quotaBytes = 0;
    QByteArray passphraseSalt;
    QByteArray authKeyHash; // SHA-256 of the auth key; the key itself is never stored
    QByteArray wrappedSeed;
    QByteArray mailPublicKey;
    QByteArray signingPublicKey;
    QByteArray totpSecret; // empty when two-factor sign-in is not enrolled
    qint64 totpLastStep = -1;
    qint64 createdAtMs = 0;
};

enum class TokenKind { session, totpPending };

struct TokenRecord {
    QString accountId;
    TokenKind kind = TokenKind::session;
    qint64 expiresAtMs = 0; // 0: no expiry
    int failedAttempts = 0;
};

class AccountStore {
public:
    /// Works on `db`, which its ServerStore keeps open for as long as this store lives.
    explicit AccountStore(QSqlDatabase &db) : _db(db) {}
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    void insert(const AccountRecord &account);
    /// The account of a lower-case address.
    std::optional<AccountRecord> byAddress(const QString &address);
    std::optional<AccountRecord> byId(const QString &id);
    /// Every account, oldest first.
    QList<AccountRecord> all();
    void updatePassphrase(const QString &accountId, const QByteArray &salt, const QByteArray &authKeyHash,
                          const QByteArray &wrappedSeed);
    void setTotpLastStep(const QString &accountId, qint64 step);

    /// A fresh token of 32 random bytes (Base64url) for the account; `expiresAtMs` 0 never expires.
    QString issueToken(const QString &accountId, TokenKind kind, qint64 expiresAtMs);
    std::optional<TokenRecord> token(const QString &token);
    /// One more wrong code typed under a code-step token.
    void countFailedAttempt(const QString &token);
    void revokeToken(const QString &token);
    void revokeAllTokens(const QString &accountId);

private:
    QSqlDatabase &_db;
};

} // namespace quorvel::devserver
