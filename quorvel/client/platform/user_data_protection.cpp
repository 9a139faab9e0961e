/*
 * Binds bytes to the current Windows user through DPAPI, with both directions returning their
 * result through takeBlob. Elsewhere protecting hands the input back unchanged while unprotecting
 * yields nothing, so the two do not round-trip there.
 */
#include "quorvel/client/platform/user_data_protection.h"

#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincrypt.h>
#ifdef _MSC_VER
#pragma comment(lib, "crypt32.lib")
#endif
#endif

namespace quorvel {

#ifdef Q_OS_WIN

namespace {
QByteArray takeBlob(DATA_BLOB &blob)
{
    QByteArray out(reinterpret_cast<const char *>(blob.pbData), static_cast<qsizetype>(blob.cbData));
    // DPAPI allocated this buffer and the caller must free it; wiping comes first because after
    // unprotecting it holds the plain bytes.
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return out;
}
} // namespace

bool userDataProtectionAvailable()
{
    return true;
}

QByteArray protectForUser(const QByteArray &plain)
{
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE *>(const_cast<char *>(plain.data()))};
    DATA_BLOB out{};
    // With UI forbidden, a call that would need a prompt fails instead of blocking on one.
    if (!CryptProtectData(&in, L"quorvel", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        throw std::runtime_error("the system refused to protect the data for this user");
    }
    return takeBlob(out);
}

std::optional<QByteArray> unprotectForUser(const QByteArray &protectedBytes)
{
    DATA_BLOB in{static_cast<DWORD>(protectedBytes.size()),
                 reinterpret_cast<BYTE *>(const_cast<char *>(protectedBytes.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return std::nullopt;
    }
    return takeBlob(out);
}

#else

bool userDataProtectionAvailable()
{
    return false;
}

QByteArray protectForUser(const QByteArray &plain)
{
    return plain;
}

// Nothing, rather than the input, so unprotected bytes never pass for recovered ones.
std::optional<QByteArray> unprotectForUser(const QByteArray &)
{
    return std::nullopt;
}

#endif

} // namespace quorvel
