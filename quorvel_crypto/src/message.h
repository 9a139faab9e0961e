#pragma once
// Encrypted messages: one random content key sealed to the recipient's mail key, encrypting a header and a body.
// All three are bound to the message id (their associated data), so a blob moved to another message fails to open.

#include "quorvel_crypto/src/bytes.h"
#include "quorvel_crypto/src/identity.h"

#include <QJsonObject>

#include <qcoro/qcorotask.h>

namespace quorvel::crypto {

struct EncryptedMessage {
    QByteArray sealedKey; // sealed box of the content key (92 bytes)
    QByteArray body;      // AEAD blob of the body bytes
    QByteArray header;    // AEAD blob of the header's UTF-8 JSON text
};

namespace blocking {
EncryptedMessage encryptMessage(QByteArrayView body, const QJsonObject &header, QByteArrayView recipientPublicKey,
                                const QString &messageId);
/// The same with the header's JSON text sealed exactly as given, so that its members keep the order it was written
/// in (a JSON object writes its keys sorted).
EncryptedMessage encryptMessage(QByteArrayView body, QByteArrayView headerJson, QByteArrayView recipientPublicKey,
                                const QString &messageId);
/// The 32-byte content key; the caller wipes it after use.
SecretBytes openContentKey(QByteArrayView sealedKey, QByteArrayView mailPrivateKey, const QString &messageId);
/// The same with the whole mail key pair, which skips recomputing the public key (the folder-sync path).
SecretBytes openContentKey(QByteArrayView sealedKey, const RawKeyPair &mailKeys, const QString &messageId);
/// FormatError when the blob does not open or its text is not a JSON object.
QJsonObject decryptHeader(QByteArrayView headerBlob, QByteArrayView contentKey, const QString &messageId);
QByteArray decryptBody(QByteArrayView bodyBlob, QByteArrayView contentKey, const QString &messageId);
} // namespace blocking

QCoro::Task<EncryptedMessage> encryptMessage(QByteArrayView body, const QJsonObject &header,
                                             QByteArrayView recipientPublicKey, const QString &messageId);
QCoro::Task<SecretBytes> openContentKey(QByteArrayView sealedKey, QByteArrayView mailPrivateKey,
                                        const QString &messageId);
QCoro::Task<QJsonObject> decryptHeader(QByteArrayView headerBlob, QByteArrayView contentKey, const QString &messageId);
QCoro::Task<QByteArray> decryptBody(QByteArrayView bodyBlob, QByteArrayView contentKey, const QString &messageId);

} // namespace quorvel::crypto
