// Accounts and sign-in: salt, passphrase step, code step, the account, passphrase change, sign-out.

#include "devserver/account_store.h"
#include "devserver/routes.h"
#include "devserver/totp.h"
#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/constants.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/identity.h"
#include "quorvel_crypto/src/kdf.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include <openssl/crypto.h>

namespace quorvel::devserver {

namespace {

// 300,000 ms, the time a user has to type the code after the passphrase step.
constexpr qint64 kTotpPendingMs = 5 * 60 * 1000;
// The failure in hand is not yet in the token's count, so the code step compares failedAttempts +
// 1. Failures one to four find 0 to 3 stored and add one; the fifth finds 4, and 4 + 1 reaches the
// limit, which revokes the token.
constexpr int kMaxCodeAttempts = 5;
constexpr qsizetype kTotpSecretBytes = 20;
constexpr qsizetype kWrappedSeedBytes = crypto::kMinAeadBlobBytes + crypto::kSeedBytes; // 60

const QString kWrongCredentials = QStringLiteral("The address or passphrase is not correct.");
const QString kTooManyPassphrases = QStringLiteral("Too many wrong passphrases. Try again in %1 seconds.");

QString peerKey(const HttpRequest &request)
{
    return QStringLiteral("peer:") + request.peer;
}

// The key already comes out of the passphrase derivation, so a single unsalted SHA-256 is applied
// here.
QByteArray authKeyHash(QByteArrayView authKey)
{
    return QCryptographicHash::hash(authKey, QCryptographicHash::Sha256);
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, but it reads the same length from
// both sides, so the sizes must be compared first.
bool sameHash(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

// The size is that of the decoded bytes, not of the Base64 text.
QByteArray requireSized(const QJsonObject &body, const QString &key, qsizetype size)
{
    const QByteArray bytes = requireBase64(body, key);
    if (bytes.size() != size) {
        throw HttpError(400, QStringLiteral("The field \"%1\" must hold %2 bytes.").arg(key).arg(size));
    }
    return bytes;
}

// Matches lower case only, so the address must be normalized first. The dotted part is optional:
// "ann@example" passes, "ann@" does not.
bool plausibleAddress(const QString &address)
{
    static const QRegularExpression shape(QStringLiteral("^[a-z0-9._+-]+@[a-z0-9-]+(\\.[a-z0-9-]+)*$"));
    return shape.match(address).hasMatch();
}

} // namespace

// Creates an account as a client would, deriving the keys from the passphrase on the server. The
// store receives the seed only wrapped and the auth key only hashed, while the returned
// CreatedAccount carries both in the clear for the caller. The cheap checks run before the key
// derivation.
CreatedAccount DevServer::addAccount(const NewAccount &request)
{
    const QString address = normalizeAddress(request.address);
    if (!plausibleAddress(address)) {
        throw DevServerError(QStringLiteral("\"%1\" is not a mail address.").arg(request.address));
    }
    if (addressTaken(address)) {
        throw DevServerError(QStringLiteral("%1 is already taken.").arg(address));
    }
    if (request.passphrase.isEmpty()) {
        throw DevServerError(QStringLiteral("The passphrase must not be empty."));
    }

    CreatedAccount created;
    created.seed = crypto::randomSecret(crypto::kSeedBytes);
    const QByteArray salt = crypto::generateSalt();
    // One passphrase gives two keys: authKey proves knowledge of it at sign-in, and wrapKey
    // encrypts the seed.
    crypto::PassphraseKeys keys = crypto::blocking::deriveFromPassphrase(request.passphrase, salt);
    // The mail and signing keys follow from the seed, so only their public halves go into the
    // record.
    crypto::Identity identity = crypto::blocking::deriveIdentity(created.seed);

    AccountRecord account;
    account.id = ServerStore::newId();
    account.address = address;
    account.displayName = request.displayName.isEmpty() ? address.section(QLatin1Char('@'), 0, 0) : request.displayName;
    account.isAdmin = request.admin;
    account.quotaBytes = request.quotaBytes;
    account.passphraseSalt = salt;
    account.authKeyHash = authKeyHash(keys.authKey);
    account.wrappedSeed = crypto::blocking::aeadEncrypt(created.seed, keys.wrapKey);
    account.mailPublicKey = identity.mailKeys.publicKey;
    account.signingPublicKey = identity.signingKeys.publicKey;
    account.createdAtMs = nowMs();
    // Otherwise the secret stays empty, which login takes to mean that no code step is needed.
    if (request.totp) {
        account.totpSecret = crypto::randomBytes(kTotpSecretBytes);
    }
    // Must follow the copying of the public keys above. Done before the insert, so a StoreError
    // there cannot skip it.
    identity.dispose();
    _store->accounts().insert(account);

    created.id = account.id;
    created.address = address;
    created.authKey = crypto::toBase64(keys.authKey);
    created.mailPublicKey = account.mailPublicKey;
    if (request.totp) {
        created.totpSecret = account.totpSecret;
        created.totpSecretBase32 = base32Encode(account.totpSecret);
        created.otpauthUri = otpauthUri(QStringLiteral("Quorvel"), address, account.totpSecret);
    }
    return created;
}

void DevServer::addAuthRoutes()
{
    addRoute("POST", "/api/auth/salt", Access::open, [this](Context &c) {
        const QString address = normalizeAddress(requireString(c.request.jsonBody(), QStringLiteral("address")));
        QByteArray salt;
        // The client needs the salt to derive its auth key before it can sign in. The made-up salt
        // is an HMAC under the server secret, so an outsider cannot recompute it to tell it from a
        // real one, and it is cut to the same kSaltBytes.
        if (const auto account = _store->accounts().byAddress(address)) {
            salt = account->passphraseSalt;
        } else {
            // Unknown addresses get a salt that stays the same on every ask, so the answer does not tell which
            // addresses have accounts.
            salt = QMessageAuthenticationCode::hash("fake-salt:" + address.toUtf8(), _store->serverSecret(),
                                                    QCryptographicHash::Sha256)
                       .left(crypto::kSaltBytes);
        }
        return HttpReply::json({{QStringLiteral("passphraseSalt"), crypto::toBase64(salt)}});
    });

    addRoute("POST", "/api/auth/login", Access::open, [this](Context &c) {
        const QJsonObject body = c.request.jsonBody();
        const QString address = normalizeAddress(requireString(body, QStringLiteral("address")));
        // The length is not checked here: a key of the wrong size simply hashes to something else
        // and ends in the same 401.
        const QByteArray authKey = requireBase64(body, QStringLiteral("authKey"));
        // Keyed by the address asked for, known or not, so the delay does not tell which addresses exist.
        const QStringList keys{address, peerKey(c.request)};
        // Two counts are kept: this one slows guesses at one address from many peers, the next
        // slows one peer trying many addresses. Both are checked before the account is looked up.
        requireNotThrottled(_wrongPassphrases, {keys[0]}, kTooManyPassphrases);
        requireNotThrottled(_wrongPassphrasesByPeer, {keys[1]}, kTooManyPassphrases);
        const std::optional<AccountRecord> account = _store->accounts().byAddress(address);
        // An unknown address is compared against a stand-in hash, so both refusals take the same path.
        const QByteArray expected = account ? account->authKeyHash : authKeyHash(_store->serverSecret());
        // The hash comparison stands first so that it also runs for an unknown address; !account
        // then refuses even if the hashes were equal.
        if (!sameHash(authKeyHash(authKey), expected) || !account) {
            _wrongPassphrases.record(keys[0], nowMs());
            _wrongPassphrasesByPeer.record(keys[1], nowMs());
            throw HttpError(401, kWrongCredentials);
        }
        // Only the address is cleared. The peer's count stays, so signing in to one account does
        // not wipe out its failed guesses at others.
        _wrongPassphrases.clear(keys[0]);
        if (!account->totpSecret.isEmpty()) {
            // The wrapped seed is held back at this point; the client gets it only from the code
            // step.
            const QString pending =
                _store->accounts().issueToken(account->id, TokenKind::totpPending, nowMs() + kTotpPendingMs);
            return HttpReply::json({{QStringLiteral("token"), pending}, {QStringLiteral("needsTotp"), true}});
        }
        // An expiry of 0 means the session lasts until it is revoked.
        const QString token = _store->accounts().issueToken(account->id, TokenKind::session, 0);
        return HttpReply::json({
            {QStringLiteral("token"), token},
            {QStringLiteral("needsTotp"), false},
            {QStringLiteral("wrappedSeed"), crypto::toBase64(account->wrappedSeed)},
            {QStringLiteral("passphraseSalt"), crypto::toBase64(account->passphraseSalt)},
            {QStringLiteral("user"), accountJson(*account)},
        });
    });

    addRoute("POST", "/api/auth/login/totp", Access::totpPending, [this](Context &c) {
        const QString code = requireString(c.request.jsonBody(), QStringLiteral("code")).trimmed();
        const AccountRecord &account = c.me();
        // Counted per account, not per token, so repeating the passphrase step for a new pending
        // token does not reset the delay.
        requireNotThrottled(_wrongCodes, {account.id},
                            QStringLiteral("Too many wrong codes. Try again in %1 seconds."));
        // matchTotp takes seconds, hence the division. It is also given the step used last, and
        // the step it returns is stored below for the next sign-in.
        const std::optional<qint64> step = matchTotp(account.totpSecret, code, nowMs() / 1000, account.totpLastStep);
        if (!step) {
            _wrongCodes.record(account.id, nowMs());
            // Each passphrase step allows a handful of guesses; then the passphrase is needed again.
            if (c.tokenRecord.failedAttempts + 1 >= kMaxCodeAttempts) {
                _store->accounts().revokeToken(c.token);
                throw HttpError(401, QStringLiteral("Too many wrong codes. Sign in again."));
            }
            _store->accounts().countFailedAttempt(c.token);
            throw HttpError(401, QStringLiteral("That code is not correct. Enter the current code from your "
                                                "authenticator app."));
        }
        _wrongCodes.clear(account.id);
        // Storing the step, ending the pending token and issuing the session take effect together
        // at the commit, so a failure midway does not use up the code and the token without giving
        // a session.
        ServerStore::Transaction transaction(*_store);
        _store->accounts().setTotpLastStep(account.id, *step);
        _store->accounts().revokeToken(c.token);
        const QString token = _store->accounts().issueToken(account.id, TokenKind::session, 0);
        transaction.commit();
        return HttpReply::json({
            {QStringLiteral("token"), token},
            {QStringLiteral("user"), accountJson(account)},
            {QStringLiteral("wrappedSeed"), crypto::toBase64(account.wrappedSeed)},
            {QStringLiteral("passphraseSalt"), crypto::toBase64(account.passphraseSalt)},
        });
    });

    addRoute("GET", "/api/auth/me", Access::session,
             [this](Context &c) { return HttpReply::json({{QStringLiteral("user"), accountJson(c.me())}}); });

    addRoute("POST", "/api/auth/password", Access::session, [this](Context &c) {
        const QJsonObject body = c.request.jsonBody();
        // All four fields are checked for size before the passphrase is compared, so a malformed
        // request gets a 400 and does not count as a wrong guess.
        const QByteArray salt = requireSized(body, QStringLiteral("passphraseSalt"), crypto::kSaltBytes);
        const QByteArray wrapped = requireSized(body, QStringLiteral("wrappedSeed"), kWrappedSeedBytes);
        const QByteArray authKey = requireSized(body, QStringLiteral("authKey"), crypto::kArgonBytes);
        const QByteArray current = requireSized(body, QStringLiteral("currentAuthKey"), crypto::kArgonBytes);
        // 403, not 401: a wrong current passphrase must not end the session it was typed in.
        const QString key = c.me().address;
        // Shares its count with login, which uses the same address as key, so wrong guesses here
        // and there add up.
        requireNotThrottled(_wrongPassphrases, {key}, kTooManyPassphrases);
        if (!sameHash(authKeyHash(current), c.me().authKeyHash)) {
            _wrongPassphrases.record(key, nowMs());
            throw HttpError(403, QStringLiteral("The current passphrase is not correct."));
        }
        _wrongPassphrases.clear(key);
        ServerStore::Transaction transaction(*_store);
        // Salt, hash and wrapped seed belong to one passphrase and must change together. The
        // public keys are not updated, so the new blob has to hold the same seed; the server can
        // check only its size.
        _store->accounts().updatePassphrase(c.me().id, salt, authKeyHash(authKey), wrapped);
        // Sessions opened with the old passphrase end; this device continues with a fresh token.
        _store->accounts().revokeAllTokens(c.me().id);
        // Issued after the revocation, which would otherwise end this token too.
        const QString token = _store->accounts().issueToken(c.me().id, TokenKind::session, 0);
        transaction.commit();
        return HttpReply::json({{QStringLiteral("token"), token}});
    });

    addRoute("POST", "/api/auth/logout", Access::session, [this](Context &c) {
        // Ends only the session that made the request; the account's other tokens stay valid.
        _store->accounts().revokeToken(c.token);
        return HttpReply::noContent();
    });
}

} // namespace quorvel::devserver
