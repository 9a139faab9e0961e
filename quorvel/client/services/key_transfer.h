#pragma once
// Moving the identity seed to another device without the server: the signed-in device shows a circular code
// holding the seed encrypted under a key derived from a fresh six-digit PIN, printed beside it; the new device
// reads a picture of the code, takes the PIN and gets the seed back.

#include "quorvel_crypto/src/bytes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <stdexcept>

namespace quorvel {

class Vault;

/// A key transfer that did not work, with the text to show the user and, for a picture that did not read, a plain
/// hint on what to change.
class KeyTransferFailure : public std::runtime_error {
public:
    explicit KeyTransferFailure(const QString &message, QString hint = {})
        : std::runtime_error(message.toStdString()), _message(message), _hint(std::move(hint))
    {
    }
    QString message() const { return _message; }
    QString hint() const { return _hint; }

private:
    QString _message;
    QString _hint;
};

/// One code on show: its PIN, its picture and when it lapses.
struct KeyTransferOffer {
    QString pin;        // six digits
    QByteArray picture; // 720 x 720 PNG
    QDateTime expiresAt;

    /// Time left until the expiry; zero once it has passed.
    std::chrono::milliseconds remaining(const QDateTime &now = QDateTime::currentDateTime()) const;
    bool isExpired(const QDateTime &now = QDateTime::currentDateTime()) const { return now > expiresAt; }
};

/// Six decimal digits, each uniform over 0..9: random bytes of 250 and above are drawn again rather than folded
/// in with a modulo, which would make the digits 0 to 5 more likely than 6 to 9.
QString drawPin();

class KeyTransfer {
public:
    static constexpr std::chrono::seconds kOfferLifetime{60};

    /// `lifetime` is how long each offer stays valid (tests shorten it).
    explicit KeyTransfer(Vault &vault, std::chrono::milliseconds lifetime = kOfferLifetime);

    /// A fresh PIN, the vault's seed encrypted under it and drawn as a code (on a worker), valid for the lifetime
    /// from the moment the picture is ready. StateError "The vault is locked." without a seed.
    QCoro::Task<KeyTransferOffer> createOffer();

    /// The seed held by the code in `picture`, opened with `pin`. KeyTransferFailure with the user's text for a
    /// picture without a code, a code of another kind or program, or a PIN that does not open it.
    QCoro::Task<crypto::SecretBytes> receive(QByteArray picture, QString pin);

private:
    Vault &_vault;
    std::chrono::milliseconds _lifetime;
};

} // namespace quorvel
