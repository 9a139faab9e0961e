/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL's EVP calls. A sealed blob is the nonce,
 * the ciphertext and the tag in one array; openBlob splits it again, and the detached variant
 * takes the three parts separately. Both decryption paths end in gcmOpen, which reports a bad tag
 * by returning false, and its callers turn that into a FormatError. Failures of OpenSSL itself are
 * thrown as runtime_error instead. The functions in `blocking` do the work, and the coroutines at
 * the end wrap them.
 */
#include "quorvel_crypto/src/aead.h"

#include "quorvel_crypto/src/constants.h"
#include "quorvel_crypto/src/errors.h"

#include <openssl/evp.h>

#include <memory>
#include <type_traits>

namespace quorvel::crypto {

namespace {

// Frees the context on every way out, including when libraryFailure throws halfway through.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char *u8(QByteArrayView bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.data());
}

[[noreturn]] void libraryFailure(const char *step)
{
    throw std::runtime_error(std::string("AES-GCM failed at ") + step);
}

// Decrypts `ciphertext` into `out` (ciphertext.size() bytes). Returns false when the tag does not verify.
bool gcmOpen(QByteArrayView ciphertext, QByteArrayView tag, QByteArrayView key, QByteArrayView nonce,
             QByteArrayView associatedData, unsigned char *out)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce passed in, because OpenSSL reads as many nonce bytes as the length set by then.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceBytes), nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1) {
        libraryFailure("decrypt init");
    }
    // A null output buffer marks the input as associated data, which is authenticated but not
    // decrypted. GCM needs it before any ciphertext.
    if (!associatedData.isEmpty()
        && EVP_DecryptUpdate(ctx.get(), nullptr, &length, u8(associatedData), int(associatedData.size())) != 1) {
        libraryFailure("associated data");
    }
    // This writes plaintext to `out` before the tag has been checked, so a caller must not use
    // `out` when the result is false.
    if (!ciphertext.isEmpty() && EVP_DecryptUpdate(ctx.get(), out, &length, u8(ciphertext), int(ciphertext.size())) != 1) {
        libraryFailure("decrypt");
    }
    // The expected tag has to be set before the final call, which compares against it. The
    // const_cast is there because the control call takes a plain void pointer.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagBytes), const_cast<char *>(tag.data())) != 1) {
        libraryFailure("set tag");
    }
    // GCM is a stream mode, so the final call adds no bytes; its result is the verdict on the tag.
    return EVP_DecryptFinal_ex(ctx.get(), out + ciphertext.size(), &length) == 1;
}

template <typename Out>
Out zeroBuffer(qsizetype size)
{
    // QByteArray has no constructor that takes a size alone, hence the separate branch.
    if constexpr (std::is_same_v<Out, QByteArray>) {
        return QByteArray(size, '\0');
    } else {
        return Out(size);
    }
}

template <typename Out>
Out openBlob(QByteArrayView blob, QByteArrayView key, QByteArrayView associatedData)
{
    requireSize(key, kAesKeyBytes, "AES key");
    // Checked before slicing, so that the nonce and tag views stay inside the blob. A blob of
    // exactly the minimum size has an empty ciphertext and is still verified by its tag.
    if (blob.size() < kMinAeadBlobBytes) {
        throw FormatError(QStringLiteral("ciphertext is too short to be valid"));
    }
    const auto nonce = blob.first(kNonceBytes);
    const auto tag = blob.last(kTagBytes);
    const auto ciphertext = blob.sliced(kNonceBytes, blob.size() - kMinAeadBlobBytes);
    Out out = zeroBuffer<Out>(ciphertext.size());
    if (!gcmOpen(ciphertext, tag, key, nonce, associatedData, reinterpret_cast<unsigned char *>(out.data()))) {
        // Clears the unverified plaintext that gcmOpen has already written.
        wipe(out);
        throw FormatError(QString::fromLatin1(kDecryptionFailed));
    }
    return out;
}

} // namespace

// OpenSSL gets keys and nonces as bare pointers without a length, so a short one would be read
// past its end. For example, 16 bytes where 32 are expected throws "AES key must be 32 bytes, got
// 16".
void requireSize(QByteArrayView bytes, qsizetype expected, const char *what)
{
    if (bytes.size() != expected) {
        throw InvalidArgument(
            QStringLiteral("%1 must be %2 bytes, got %3").arg(QLatin1String(what)).arg(expected).arg(bytes.size()));
    }
}

SecretBytes generateKey()
{
    return randomSecret(kAesKeyBytes);
}

namespace blocking {

// The caller picks the nonce and must never use the same one twice with the same key, which would
// break GCM's secrecy and authentication.
QByteArray aeadEncryptWithNonce(QByteArrayView plaintext, QByteArrayView key, QByteArrayView nonce,
                                QByteArrayView associatedData)
{
    requireSize(key, kAesKeyBytes, "AES key");
    requireSize(nonce, kNonceBytes, "nonce");
    // Can stay uninitialized because the nonce, ciphertext and tag together fill it. With 100
    // bytes of plaintext the tag starts at kNonceBytes + 100.
    QByteArray out(kNonceBytes + plaintext.size() + kTagBytes, Qt::Uninitialized);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());
    std::copy(nonce.begin(), nonce.end(), out.begin());

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceBytes), nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1) {
        libraryFailure("encrypt init");
    }
    if (!associatedData.isEmpty()
        && EVP_EncryptUpdate(ctx.get(), nullptr, &length, u8(associatedData), int(associatedData.size())) != 1) {
        libraryFailure("associated data");
    }
    if (!plaintext.isEmpty()
        && EVP_EncryptUpdate(ctx.get(), dst + kNonceBytes, &length, u8(plaintext), int(plaintext.size())) != 1) {
        libraryFailure("encrypt");
    }
    // The tag exists only after the final call has succeeded, so it is fetched second.
    if (EVP_EncryptFinal_ex(ctx.get(), dst + kNonceBytes + plaintext.size(), &length) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagBytes), dst + kNonceBytes + plaintext.size()) != 1) {
        libraryFailure("finish");
    }
    return out;
}

QByteArray aeadEncrypt(QByteArrayView plaintext, QByteArrayView key, QByteArrayView associatedData)
{
    requireSize(key, kAesKeyBytes, "AES key");
    // Draws a fresh random nonce for each message. It needs no separate storage, since it travels
    // at the front of the blob.
    return blocking::aeadEncryptWithNonce(plaintext, key, randomBytes(kNonceBytes), associatedData);
}

QByteArray aeadDecrypt(QByteArrayView blob, QByteArrayView key, QByteArrayView associatedData)
{
    return openBlob<QByteArray>(blob, key, associatedData);
}

SecretBytes aeadDecryptSecret(QByteArrayView blob, QByteArrayView key, QByteArrayView associatedData)
{
    return openBlob<SecretBytes>(blob, key, associatedData);
}

SecretBytes aeadDecryptDetached(QByteArrayView ciphertext, QByteArrayView tag, QByteArrayView key, QByteArrayView nonce)
{
    requireSize(key, kAesKeyBytes, "AES key");
    requireSize(nonce, kNonceBytes, "nonce");
    // A tag of the wrong size counts as bad data, with the same error as a failed check, while a
    // wrong key or nonce size is an invalid argument.
    if (tag.size() != kTagBytes) {
        throw FormatError(QString::fromLatin1(kDecryptionFailed));
    }
    SecretBytes out(ciphertext.size());
    if (!gcmOpen(ciphertext, tag, key, nonce, {}, out.data())) {
        throw FormatError(QString::fromLatin1(kDecryptionFailed));
    }
    return out;
}

} // namespace blocking

// These coroutines never suspend, and a QCoro task starts at once, so the work runs on the calling
// thread before the call returns. Exceptions are kept in the task and surface when it is awaited.
QCoro::Task<QByteArray> aeadEncryptWithNonce(QByteArrayView plaintext, QByteArrayView key, QByteArrayView nonce,
                                             QByteArrayView associatedData)
{
    co_return blocking::aeadEncryptWithNonce(plaintext, key, nonce, associatedData);
}

QCoro::Task<QByteArray> aeadEncrypt(QByteArrayView plaintext, QByteArrayView key, QByteArrayView associatedData)
{
    co_return blocking::aeadEncrypt(plaintext, key, associatedData);
}

QCoro::Task<QByteArray> aeadDecrypt(QByteArrayView blob, QByteArrayView key, QByteArrayView associatedData)
{
    co_return blocking::aeadDecrypt(blob, key, associatedData);
}

QCoro::Task<SecretBytes> aeadDecryptDetached(QByteArrayView ciphertext, QByteArrayView tag, QByteArrayView key,
                                             QByteArrayView nonce)
{
    co_return blocking::aeadDecryptDetached(ciphertext, tag, key, nonce);
}

} // namespace quorvel::crypto
