#include "quorvel/client/controllers/session_controller.h"

#include "quorvel/client/models/json_read.h"
#include "quorvel/client/net/api_client.h"
#include "quorvel/client/store/app_secure_storage.h"
#include "quorvel/client/store/local_crypto.h"
#include "quorvel/client/store/local_db.h"
#include "quorvel/client/store/vault.h"
#include "quorvel_base/process_tuning.h"
#include "quorvel_crypto/src/account.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/openssl_ready.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>

#include <cmath>

namespace quorvel {

namespace {

const QString kActivationMessage = QStringLiteral(
    "This account has not finished setting up its keys. Open the activation link that was emailed to you.");
const QString kWrongPassphraseMessage = QStringLiteral(
    "That passphrase did not open your mailbox key. If you changed it on another device, sign in there first.");
const QString kIncompleteReplyMessage =
    QStringLiteral("The server's reply could not be understood. Please try again later.");
const QString kEmptyPassphraseMessage = QStringLiteral("Enter your passphrase.");

/// A reply that lacks a field the sign-in needs, or holds it with the wrong type.
struct IncompleteReply : std::runtime_error {
    IncompleteReply() : std::runtime_error("incomplete reply") {}
};

/// A sign-in attempt refused before anything is sent, with the text to show.
struct RefusedInput : std::runtime_error {
    explicit RefusedInput(const QString &message) : std::runtime_error(message.toStdString()) {}
};

std::optional<QString> optionalString(const QJsonObject &json, const char *key)
{
    return json::optionalText(json, QLatin1StringView(key));
}

QString requireString(const QJsonObject &json, const char *key)
{
    auto value = optionalString(json, key);
    if (!value) {
        throw IncompleteReply();
    }
    return *value;
}

std::optional<QString> nonEmptyOr(const QJsonObject &json, const char *key, std::optional<QString> fallback)
{
    return json::nonEmptyTextOr(json, QLatin1StringView(key), std::move(fallback));
}

Account requireAccount(const QJsonObject &json)
{
    const QJsonValue user = json.value(QLatin1String("user"));
    if (!user.isObject()) {
        throw IncompleteReply();
    }
    return Account::fromJson(user.toObject());
}

// The account's stored text keeps the members in their declared order (QJsonObject would sort them).
QString accountText(const Account &account)
{
    const QJsonObject json = account.toJson();
    QStringList members;
    for (const char *key : {"id", "primaryAddress", "displayName", "isAdmin", "quotaBytes", "usedBytes", "totpEnrolled"}) {
        const QByteArray value = QJsonDocument(QJsonArray{json.value(QLatin1String(key))}).toJson(QJsonDocument::Compact);
        members.append(QStringLiteral("\"%1\":%2").arg(QLatin1String(key), QString::fromUtf8(value.mid(1, value.size() - 2))));
    }
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

SessionState SessionState::copyWith(std::optional<SessionStatus> status, std::optional<Account> account,
                                    std::optional<QString> error, std::optional<bool> busy, bool clearError) const
{
    SessionState next = *this;
    if (status) next.status = *status;
    if (account) next.account = std::move(account);
    if (error) next.error = std::move(error);
    if (clearError) next.error.reset();
    if (busy) next.busy = *busy;
    return next;
}

SessionController::SessionController(ApiClient &api, Vault &vault, AppSecureStorage &storage,
                                     LocalCrypto &localCrypto, LocalDb &database, QObject *parent)
    : QObject(parent), _api(api), _vault(vault), _storage(storage), _localCrypto(localCrypto), _database(database)
{
    _api.setOnUnauthorized([this] {
        if (_state.status == SessionStatus::signedIn) {
            dropServerSession();
        }
    });
}

SessionController::SessionController(ApiClient &api, QObject *parent)
    : SessionController(api, Vault::instance(), AppSecureStorage::instance(), LocalCrypto::instance(),
                        LocalDb::instance(), parent)
{
}

void SessionController::setState(SessionState state)
{
    _state = std::move(state);
    emit changed();
}

void SessionController::clearPending()
{
    crypto::wipe(_pending.passphrase);
    _pending = Pending{};
}

void SessionController::signOutAtOnceOnFirstStart()
{
    if (_state.status == SessionStatus::starting && !QFileInfo::exists(_database.filePath())) {
        setState(SessionState{SessionStatus::signedOut, std::nullopt, std::nullopt, false});
    }
}

QCoro::Task<void> SessionController::restore()
{
    const QPointer<SessionController> self(this); // the session may go with its owner while this waits
    // A device that has never held a mailbox (no database file yet: a first start) shows the sign-in screen at
    // once; the secure store, the local key and the database get ready behind it, long before a sign-in needs
    // them. Should the store still hold a session after all, the restore below opens it as usual, unless the
    // user has begun signing in meanwhile: what they do wins over what the restore finds.
    const bool shownEarly = !QFileInfo::exists(_database.filePath());
    if (!shownEarly) {
        crypto::prepareOpenSslInBackground(); // a stored session opens its keys in a moment
    }
    try {
        co_await restoreStored(shownEarly);
    } catch (const std::exception &error) {
        // Nobody awaits the start-up: a secure store or vault that fails must end the splash with a reason, not
        // leave it up. Nothing is wiped: the stored session may open on the next start.
        if (!self || _state.status == SessionStatus::signedIn || _state.busy) {
            co_return;
        }
        setState(SessionState{SessionStatus::signedOut, std::nullopt,
                              QStringLiteral("This device's stored session could not be opened: %1").arg(describe(error)),
                              false});
    }
}

QCoro::Task<void> SessionController::restoreStored(bool shownEarly)
{
    const QPointer<SessionController> self(this);
    if (shownEarly && _state.status == SessionStatus::starting) {
        setState(SessionState{SessionStatus::signedOut, std::nullopt, std::nullopt, false});
    }
    const auto userActed = [this, shownEarly] {
        return shownEarly &&
               (_state.status != SessionStatus::signedOut || _state.busy || _state.account || _state.error);
    };
    try {
        co_await _localCrypto.ensureReady();
        if (!self) {
            co_return;
        }
        co_await _database.init();
        if (!self) {
            co_return;
        }
    } catch (const std::exception &error) {
        if (!self) {
            co_return;
        }
        if (userActed()) {
            co_return; // their sign-in meets the same failure and says so
        }
        // Nothing is wiped: the stored session may open on the next start, once the store is readable again.
        setState(SessionState{SessionStatus::signedOut, std::nullopt,
                              QStringLiteral("This device's mail store could not be opened: %1").arg(describe(error)),
                              false});
        co_return;
    }
    std::optional<QString> token = co_await _storage.read(QString::fromLatin1(kSessionTokenKey));
    const auto wipeToken = qScopeGuard([&token] { crypto::wipe(token); });
    if (!self) {
        co_return;
    }
    const std::optional<QString> accountText = co_await _storage.read(QString::fromLatin1(kAccountKey));
    if (!self) {
        co_return;
    }
    if (userActed()) {
        co_return;
    }
    if (!accountText) {
        setState(SessionState{SessionStatus::signedOut, std::nullopt, std::nullopt, false});
        co_return;
    }
    const bool unlocked = co_await _vault.unlockFromStorage();
    if (!self) {
        co_return;
    }
    std::optional<Account> account;
    if (unlocked) {
        const QJsonDocument document = QJsonDocument::fromJson(accountText->toUtf8());
        try {
            if (document.isObject()) {
                account = Account::fromJson(document.object());
            }
        } catch (const FormatError &) {
            if (!self) {
                co_return;
            }
        }
    }
    if (!account) {
        // A stored account without a usable seed (or unreadable) cannot open the mailbox: start clean.
        co_await signOut(false);
        if (!self) {
            co_return;
        }
        co_return;
    }
    const bool tokenCounts = token && !token->isEmpty();
    _api.setToken(tokenCounts ? token : std::nullopt);
    setState(SessionState{SessionStatus::signedIn, account, std::nullopt, false});
    if (tokenCounts) {
        refreshAccount(); // not awaited: the mailbox opens without the network
    }
}

QCoro::Task<void> SessionController::signIn(QString address, QString passphrase)
{
    const Liveness self(this); // the session may go with its owner, or be signed out, while this waits
    // This frame's copies of the secrets go when it ends, however it ends; a copy still shared (the pending
    // code step's passphrase, the client's token) is wiped by its holder.
    QString authKey;
    QString token;
    const auto wipeSecrets = qScopeGuard([&] {
        crypto::wipe(passphrase);
        crypto::wipe(authKey);
        crypto::wipe(token);
    });
    setState(_state.copyWith({}, {}, {}, true, true));
    try {
        if (passphrase.isEmpty()) {
            throw RefusedInput(kEmptyPassphraseMessage);
        }
        const QString trimmed = address.trimmed();
        auto saltCall = _api.post(QStringLiteral("/auth/salt"), QJsonObject{{QStringLiteral("address"), trimmed}});
        const QJsonObject saltReply = co_await saltCall;
        if (!self) {
            co_return;
        }
        const QString salt = requireString(saltReply, "passphraseSalt");
        auto derivation = crypto::deriveAuthKey(passphrase, salt);
        authKey = co_await derivation;
        if (!self) {
            co_return;
        }
        auto loginCall = _api.post(QStringLiteral("/auth/login"), QJsonObject{{QStringLiteral("address"), trimmed},
                                                                             {QStringLiteral("authKey"), authKey}});
        crypto::wipe(authKey);
        const QJsonObject login = co_await loginCall;
        if (!self) {
            co_return;
        }
        token = requireString(login, "token");
        _api.setToken(token);

        if (json::literalTrue(login, QLatin1StringView("needsTotp"))) {
            _pending = Pending{optionalString(login, "wrappedSeed"), nonEmptyOr(login, "passphraseSalt", salt),
                               passphrase};
            setState(_state.copyWith(SessionStatus::awaitingTotp, {}, {}, false));
            co_return;
        }
        const Account account = requireAccount(login);
        const QString replySalt = nonEmptyOr(login, "passphraseSalt", salt).value_or(salt);
        auto completion = completeSignIn(account, passphrase, replySalt, token, optionalString(login, "wrappedSeed"));
        co_await completion;
        if (!self) {
            co_return;
        }
    } catch (const ApiException &error) {
        if (!self) {
            co_return;
        }
        _api.setToken(std::nullopt);
        setState(_state.copyWith(SessionStatus::signedOut, {}, error.message(), false));
    } catch (const RefusedInput &error) {
        if (!self) {
            co_return;
        }
        setState(_state.copyWith({}, {}, describe(error), false));
    } catch (const tuning::MissingLibrary &error) {
        if (!self) {
            co_return;
        }
        _api.setToken(std::nullopt);
        setState(_state.copyWith(SessionStatus::signedOut, {}, error.message(), false));
    } catch (const std::exception &) {
        if (!self) {
            co_return;
        }
        // A reply without its fields, a salt that is not 16 bytes of Base64, a store that cannot be written.
        _api.setToken(std::nullopt);
        setState(_state.copyWith(SessionStatus::signedOut, {}, kIncompleteReplyMessage, false));
    }
}

QCoro::Task<void> SessionController::submitTotp(QString code)
{
    const Liveness self(this); // the session may go with its owner, or be signed out, while this waits
    setState(_state.copyWith({}, {}, {}, true, true));
    try {
        auto call = _api.post(QStringLiteral("/auth/login/totp"), QJsonObject{{QStringLiteral("code"), code}});
        const QJsonObject reply = co_await call;
        if (!self) {
            co_return;
        }
        QString token = requireString(reply, "token");
        const auto wipeToken = qScopeGuard([&token] { crypto::wipe(token); });
        const Account account = requireAccount(reply);
        const auto wrappedSeed = nonEmptyOr(reply, "wrappedSeed", _pending.wrappedSeed);
        const auto salt = nonEmptyOr(reply, "passphraseSalt", _pending.salt);
        auto completion =
            completeSignIn(account, _pending.passphrase.value_or(QString()), salt.value_or(QString()), token, wrappedSeed);
        co_await completion;
        if (!self) {
            co_return;
        }
    } catch (const ApiException &error) {
        if (!self) {
            co_return;
        }
        setState(_state.copyWith({}, {}, error.message(), false));
    } catch (const tuning::MissingLibrary &error) {
        if (!self) {
            co_return;
        }
        setState(_state.copyWith({}, {}, error.message(), false));
    } catch (const std::exception &) {
        if (!self) {
            co_return;
        }
        setState(_state.copyWith({}, {}, kIncompleteReplyMessage, false));
    }
}

QCoro::Task<void> SessionController::completeSignIn(Account account, QString passphrase, QString salt, QString token,
                                                    std::optional<QString> wrappedSeed)
{
    const Liveness self(this); // the session may go with its owner, or be signed out, while this waits
    const auto wipeSecrets = qScopeGuard([&] {
        crypto::wipe(passphrase);
        crypto::wipe(token);
    });
    if (!wrappedSeed || wrappedSeed->isEmpty()) {
        setState(_state.copyWith({}, {}, kActivationMessage, false));
        co_return;
    }
    std::optional<crypto::SecretBytes> seed;
    try {
        auto unwrapping = crypto::unwrapSeed(*wrappedSeed, passphrase, salt);
        seed = co_await unwrapping;
        if (!self) {
            co_return;
        }
    } catch (const std::exception &) {
        if (!self) {
            co_return;
        }
        setState(_state.copyWith({}, {}, kWrongPassphraseMessage, false));
        co_return;
    }
    co_await _storage.write(QString::fromLatin1(kPassphraseSaltKey), salt);
    if (!self) {
        co_return;
    }
    auto adoption = adoptSession(account, *seed, token);
    co_await adoption;
    if (!self) {
        co_return;
    }
    seed->wipe();
    setState(_state.copyWith({}, {}, {}, false));
}

QCoro::Task<void> SessionController::adoptSession(Account account, const crypto::SecretBytes &seed, QString token)
{
    const Liveness self(this); // the session may go with its owner, or be signed out, while this waits
    const auto wipeToken = qScopeGuard([&token] { crypto::wipe(token); });
    const crypto::SecretBytes seedCopy = seed.clone(); // the caller's array may go before this finishes
    _api.setToken(token);
    co_await _localCrypto.ensureReady();
    if (!self) {
        co_return;
    }
    co_await _database.init(); // done by restore at start; a sign-in that overtakes it waits for it here
    if (!self) {
        co_return;
    }
    co_await _vault.unlock(seedCopy, true);
    if (!self) {
        co_return;
    }
    co_await _storage.write(QString::fromLatin1(kSessionTokenKey), token);
    if (!self) {
        co_return;
    }
    co_await _storage.write(QString::fromLatin1(kAccountKey), accountText(account));
    if (!self) {
        co_return;
    }
    clearPending();
    setState(SessionState{SessionStatus::signedIn, account, std::nullopt, false});
}

QCoro::Task<void> SessionController::refreshAccount()
{
    const Liveness self(this);
    try {
        auto call = _api.get(QStringLiteral("/auth/me"));
        const QJsonObject reply = co_await call;
        // A sign-out while the request was out, or while a write below waited, must not bring the account back.
        if (!self || _state.status != SessionStatus::signedIn) {
            co_return;
        }
        const Account account = requireAccount(reply);
        std::optional<QString> token = optionalString(reply, "token");
        const auto wipeToken = qScopeGuard([&token] { crypto::wipe(token); });
        if (token && !token->isEmpty()) {
            _api.setToken(*token);
            co_await _storage.write(QString::fromLatin1(kSessionTokenKey), *token);
            if (!self) {
                co_return;
            }
        }
        co_await _storage.write(QString::fromLatin1(kAccountKey), accountText(account));
        if (!self) {
            co_return;
        }
        setState(_state.copyWith({}, account));
    } catch (const std::exception &) {
        // Unreachable or refused alike: the locally stored session stays as it is.
    }
}

void SessionController::dropServerSession()
{
    _api.setToken(std::nullopt);
    _storage.remove(QString::fromLatin1(kSessionTokenKey)); // not awaited: the callback runs inside a reply
}

QCoro::Task<void> SessionController::updatePassphrase(QString current, QString next)
{
    const Liveness self(this); // the session may go with its owner, or be signed out, while this waits
    const auto wipeSecrets = qScopeGuard([&] {
        crypto::wipe(current);
        crypto::wipe(next);
    });
    const std::optional<QString> salt = co_await _storage.read(QString::fromLatin1(kPassphraseSaltKey));
    if (!self) {
        co_return;
    }
    if (!salt) {
        throw StateError(QStringLiteral("This device does not know the current salt."));
    }
    auto building = crypto::changePassphrase(_vault.seed(), current, *salt, next);
    const crypto::PassphraseChange change = co_await building;
    if (!self) {
        co_return;
    }
    auto call = _api.post(QStringLiteral("/auth/password"), change.toJson());
    const QJsonObject reply = co_await call;
    if (!self) {
        co_return;
    }
    std::optional<QString> token = optionalString(reply, "token");
    const auto wipeToken = qScopeGuard([&token] { crypto::wipe(token); });
    if (token) {
        _api.setToken(*token);
        co_await _storage.write(QString::fromLatin1(kSessionTokenKey), *token);
        if (!self) {
            co_return;
        }
    }
    co_await _storage.write(QString::fromLatin1(kPassphraseSaltKey), change.passphraseSalt);
    if (!self) {
        co_return;
    }
}

QCoro::Task<void> SessionController::signOut(bool revokeOnServer)
{
    const QPointer<SessionController> self(this); // the session may go with its owner while this waits
    ++_generation;
    // Whatever shows or fetches this account's mail stops before anything is erased.
    emit signingOut();
    if (revokeOnServer) {
        try {
            auto call = _api.post(QStringLiteral("/auth/logout"));
            co_await call;
            if (!self) {
                co_return;
            }
        } catch (const ApiException &) {
            if (!self) {
                co_return;
            }
            // An unreachable server does not stop the sign-out.
        }
    }
    _api.setToken(std::nullopt);
    clearPending();

    // Every step runs even when an earlier one failed, so that as little as possible stays behind.
    std::optional<QString> failure;
    auto attempt = [&failure](const std::exception &error) {
        if (!failure) failure = describe(error);
    };
    try { co_await _vault.forget(); } catch (const std::exception &error) { attempt(error); }
    if (!self) co_return;
    try { co_await _database.clear(); } catch (const std::exception &error) { attempt(error); }
    if (!self) co_return;
    try { co_await _localCrypto.reset(); } catch (const std::exception &error) { attempt(error); }
    if (!self) co_return;
    try { co_await _storage.clear(); } catch (const std::exception &error) { attempt(error); }
    if (!self) co_return;

    std::optional<QString> error;
    if (failure) {
        error = QStringLiteral("Some data could not be erased from this device: %1").arg(*failure);
    }
    setState(SessionState{SessionStatus::signedOut, std::nullopt, error, false});
}

} // namespace quorvel
