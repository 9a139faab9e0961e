#pragma once
// Approving a browser's sign-in from this device: read the circle the sign-in page shows, fetch what the service
// knows of the waiting browser, and hand that browser the identity seed sealed to its own key with a signature
// binding the approval to the channel, the browser key and the web origin. The service relays what it cannot read.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace quorvel {

class ApiClient;
class Vault;

/// An approval that did not work, with the text to show the user and, for a picture that did not read, a plain
/// hint on what to change.
class SignInApprovalFailure : public std::runtime_error {
public:
    explicit SignInApprovalFailure(const QString &message, QString hint = {})
        : std::runtime_error(message.toStdString()), _message(message), _hint(std::move(hint))
    {
    }
    QString message() const { return _message; }
    QString hint() const { return _hint; }

private:
    QString _message;
    QString _hint;
};

/// A waiting browser as the service describes it.
struct SignInRequest {
    QString channelId;        // 32 lower-case hexadecimal digits
    QString browserPublicKey; // Base64 of the browser's X25519 public key
    QString origin;           // the sign-in page's web origin
    QString userAgent;
    QString ip;
    QString approximateLocation;
    bool adminRequested = false;
    QString matchCode = QStringLiteral("--");
    QStringList matchChoices;
    QDateTime expiresAt;

    /// The host of `origin` when it is a URL with a host, otherwise `origin` as it stands.
    QString originHost() const;
    bool isExpired(const QDateTime &now = QDateTime::currentDateTime()) const { return now > expiresAt; }

    /// The request from the service's context answer for `requestedChannel` (32 hexadecimal digits). Choices that
    /// are not two digits are dropped; fewer than four are rebuilt from the match code and the channel, as the
    /// page does. SignInApprovalFailure for an answer this program cannot use safely (see `unusableReason`, and a
    /// field of the wrong type).
    static SignInRequest fromContext(const QJsonObject &answer, const QString &requestedChannel);
};

/// Why `request` must not be approved (a channel that is not 32 hexadecimal digits, a browser key that is not
/// Base64 of 32 bytes, a text longer than the service would ever send), or nothing when it may be.
std::optional<QString> unusableReason(const SignInRequest &request);

class SignInApproval {
public:
    SignInApproval(ApiClient &api, Vault &vault);

    /// Reads the sign-in circle in `picture` and fetches its request. SignInApprovalFailure with the user's text
    /// for a picture without a code, a code of another kind or program, an expired code, or a refusal.
    QCoro::Task<SignInRequest> inspect(QByteArray picture);
    /// GET "/auth/scan/channel/{channel}/context". SignInApprovalFailure with the service's message, or for a
    /// channel or an answer that cannot be used.
    QCoro::Task<SignInRequest> fetchContext(QString channel);
    /// Seals the vault's seed to the browser's key, signs channel | browser key | origin and sends both with the
    /// chosen code. SignInApprovalFailure for an expired or unusable request (nothing is sealed or sent) and for
    /// the service's refusal; StateError while the vault is locked.
    QCoro::Task<void> approve(SignInRequest request, QString chosen);
    /// Tells the service the request was refused here; a failure to reach it is ignored.
    QCoro::Task<void> reject(SignInRequest request);

private:
    ApiClient &_api;
    Vault &_vault;
};

} // namespace quorvel
