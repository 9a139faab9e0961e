#pragma once
// Decides who is signed in on this device: the two-step sign-in, the restore at start-up (without the network),
// account refresh, passphrase change, and the sign-out that destroys everything the device holds.
// The passphrase never leaves the device; the server sees the trimmed address, the derived auth key and the code.

#include "quorvel/client/models/account.h"
#include "quorvel_base/liveness.h"
#include "quorvel_crypto/src/bytes.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorvel {

class ApiClient;
class AppSecureStorage;
class LocalCrypto;
class LocalDb;
class Vault;

enum class SessionStatus { starting, signedOut, awaitingTotp, signedIn };

struct SessionState {
    SessionStatus status = SessionStatus::starting;
    std::optional<Account> account;
    std::optional<QString> error;
    bool busy = false;

    /// An omitted member keeps its value; `clearError` removes the error and wins over a given one.
    SessionState copyWith(std::optional<SessionStatus> status = {}, std::optional<Account> account = {},
                          std::optional<QString> error = {}, std::optional<bool> busy = {},
                          bool clearError = false) const;
};

class SessionController : public QObject {
    Q_OBJECT
public:
    /// Installs the client's unauthorised-response callback.
    SessionController(ApiClient &api, Vault &vault, AppSecureStorage &storage, LocalCrypto &localCrypto,
                      LocalDb &database, QObject *parent = nullptr);
    /// Over the process-wide stores.
    explicit SessionController(ApiClient &api, QObject *parent = nullptr);

    const SessionState &state() const { return _state; }

    /// Start-up: opens local encryption and the database, then signed in from what is stored, or signed out.
    QCoro::Task<void> restore();
    /// Before the first frame: a device that has never held a mailbox (no database file yet) has nothing to
    /// restore, so it is signed out at once and the sign-in screen is the first thing shown. Touches nothing else;
    /// restore() still gets the stores ready afterwards.
    void signOutAtOnceOnFirstStart();
    /// The password step. Reports only through the state.
    QCoro::Task<void> signIn(QString address, QString passphrase);
    /// The code step. Reports only through the state; a refused code keeps the pending sign-in.
    QCoro::Task<void> submitTotp(QString code);
    /// Makes a verified sign-in current. The caller keeps (and wipes) `seed`.
    QCoro::Task<void> adoptSession(Account account, const crypto::SecretBytes &seed, QString token);
    /// Reloads the account; failures leave the state as it was.
    QCoro::Task<void> refreshAccount();
    /// Raises its errors to the caller; the state is not touched.
    QCoro::Task<void> updatePassphrase(QString current, QString next);
    /// Destroys the local session: server token (optionally revoked), vault, database, local key, secure store.
    QCoro::Task<void> signOut(bool revokeOnServer = true);
    /// Bumped by every sign-out: work begun before it (a sign-in, a refresh, a passphrase change) leaves the stores
    /// and the state alone afterwards, so nothing of the old session comes back.
    quint64 generation() const { return _generation; }

signals:
    void changed();
    /// A sign-out begins: emitted before the server session is revoked and before anything is erased.
    void signingOut();

private:
    using Liveness = quorvel::Liveness<SessionController>;

    struct Pending {
        std::optional<QString> wrappedSeed;
        std::optional<QString> salt;
        std::optional<QString> passphrase;
    };

    void setState(SessionState state);
    void clearPending();
    void dropServerSession();
    QCoro::Task<void> restoreStored(bool shownEarly);
    QCoro::Task<void> completeSignIn(Account account, QString passphrase, QString salt, QString token,
                                     std::optional<QString> wrappedSeed);

    ApiClient &_api;
    Vault &_vault;
    AppSecureStorage &_storage;
    LocalCrypto &_localCrypto;
    LocalDb &_database;
    SessionState _state;
    Pending _pending;
    quint64 _generation = 0;
};

} // namespace quorvel
