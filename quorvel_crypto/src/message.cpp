/*
 * Encrypts a message under a fresh content key and seals that key to the recipient. To read one,
 * openContentKey() recovers the content key first, and decryptHeader() and decryptBody() then take
 * it independently, so a header can be shown without decrypting the body. The message id is
 * authenticated with all three blobs, so the same id must be given on both sides.
 */
#include "quorvel_crypto/src/message.h"

#include "quorvel_crypto/src/aead.h"
#include "quorvel_crypto/src/errors.h"
#include "quorvel_crypto/src/seal.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace quorvel::crypto {

namespace blocking {

EncryptedMessage encryptMessage(QByteArrayView body, const QJsonObject &header, QByteArrayView recipientPublicKey,
                                const QString &messageId)
{
    // Serialising here and passing bytes on leaves one place that encrypts; the QByteArray
    // argument selects the overload that takes ready JSON.
    return encryptMessage(body, QJsonDocument(header).toJson(QJsonDocument::Compact), recipientPublicKey, messageId);
}

EncryptedMessage encryptMessage(QByteArrayView body, QByteArrayView headerJson, QByteArrayView recipientPublicKey,
                                const QString &messageId)
{
    // Binding the id to every blob means that a header or body moved to another message fails to
    // decrypt, even under the right key.
    const QByteArray associatedData = messageId.toUtf8();
    const SecretBytes contentKey = generateKey();
    EncryptedMessage out;
    out.sealedKey = blocking::seal(contentKey, recipientPublicKey, associatedData);
    // The blocking:: prefix is needed: contentKey is a SecretBytes, so argument-dependent lookup
    // would also find the coroutine of the same name and parameters, making the call ambiguous.
    // Body and header share one key, so GCM requires a different nonce for each.
    out.body = blocking::aeadEncrypt(body, contentKey, associatedData);
    out.header = blocking::aeadEncrypt(headerJson, contentKey, associatedData);
    return out;
}

SecretBytes openContentKey(QByteArrayView sealedKey, QByteArrayView mailPrivateKey, const QString &messageId)
{
    return blocking::openSealed(sealedKey, mailPrivateKey, messageId.toUtf8());
}

SecretBytes openContentKey(QByteArrayView sealedKey, const RawKeyPair &mailKeys, const QString &messageId)
{
    // Takes the whole key pair, for callers that already hold the public key beside the private
    // one.
    return blocking::openSealed(sealedKey, mailKeys, messageId.toUtf8());
}

QJsonObject decryptHeader(QByteArrayView headerBlob, QByteArrayView contentKey, const QString &messageId)
{
    // Authentication comes first, so nothing is parsed unless the key, the id and the blob belong
    // together.
    const QByteArray plain = blocking::aeadDecrypt(headerBlob, contentKey, messageId.toUtf8());
    // Decoding through QString replaces malformed UTF-8 instead of refusing the whole header.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(plain).toUtf8(), &error);
    // Valid JSON that is not an object, such as [1,2], is refused as well; an empty object {} is
    // accepted.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw FormatError(QStringLiteral("message header is not a JSON object"));
    }
    return document.object();
}

QByteArray decryptBody(QByteArrayView bodyBlob, QByteArrayView contentKey, const QString &messageId)
{
    return blocking::aeadDecrypt(bodyBlob, contentKey, messageId.toUtf8());
}

} // namespace blocking

// The references stay valid because the work finishes before this coroutine could suspend. Moving
// it to a worker would require owned copies of the arguments.
QCoro::Task<EncryptedMessage> encryptMessage(QByteArrayView body, const QJsonObject &header,
                                             QByteArrayView recipientPublicKey, const QString &messageId)
{
    co_return blocking::encryptMessage(body, header, recipientPublicKey, messageId);
}

QCoro::Task<SecretBytes> openContentKey(QByteArrayView sealedKey, QByteArrayView mailPrivateKey,
                                        const QString &messageId)
{
    co_return blocking::openContentKey(sealedKey, mailPrivateKey, messageId);
}

QCoro::Task<QJsonObject> decryptHeader(QByteArrayView headerBlob, QByteArrayView contentKey, const QString &messageId)
{
    co_return blocking::decryptHeader(headerBlob, contentKey, messageId);
}

QCoro::Task<QByteArray> decryptBody(QByteArrayView bodyBlob, QByteArrayView contentKey, const QString &messageId)
{
    co_return blocking::decryptBody(bodyBlob, contentKey, messageId);
}

} // namespace quorvel::crypto
