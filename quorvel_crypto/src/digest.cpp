/*
 * Computes SHA-256 by feeding OpenSSL one reused block at a time, with the file variant opening
 * the path and handing it to the stream variant. Failures come back as an empty optional, not an
 * exception.
 */
#include "quorvel_crypto/src/digest.h"

#include <QFile>
#include <QIODevice>

#include <openssl/evp.h>

#include <memory>

namespace quorvel::crypto {

std::optional<QByteArray> sha256(QIODevice &source)
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    QByteArray block(kHashBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = source.read(block.data(), block.size());
        if (read < 0) {
            return std::nullopt;
        }
        // Zero ends the loop, so a source that merely has nothing to give yet is treated as
        // finished. An empty source still yields a valid digest, that of no bytes.
        if (read == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), block.constData(), size_t(read)) != 1) {
            return std::nullopt;
        }
    }
    QByteArray digest(kSha256Bytes, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char *>(digest.data()), &length) != 1 ||
        qsizetype(length) != kSha256Bytes) {
        return std::nullopt;
    }
    return digest;
}

std::optional<QByteArray> sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return sha256(file);
}

} // namespace quorvel::crypto
