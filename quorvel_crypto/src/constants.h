#pragma once
// Sizes and derivation labels of the cryptography core.

#include <QtGlobal>

namespace quorvel::crypto {

inline constexpr qsizetype kAesKeyBytes = 32;
inline constexpr qsizetype kNonceBytes = 12;
inline constexpr qsizetype kTagBytes = 16;
inline constexpr qsizetype kMinAeadBlobBytes = kNonceBytes + kTagBytes; // 28
inline constexpr qsizetype kSaltBytes = 16;
inline constexpr qsizetype kHkdfBytes = 32;
inline constexpr qsizetype kArgonBytes = 32;
inline constexpr qsizetype kPinKeyBytes = 32;
inline constexpr qsizetype kSeedBytes = 32;
inline constexpr qsizetype kKeyBytes = 32;       // X25519 and Ed25519 private and public keys
inline constexpr qsizetype kSignatureBytes = 64;
inline constexpr qsizetype kMinSealedBytes = kKeyBytes + kMinAeadBlobBytes; // 60
inline constexpr qsizetype kSha256Bytes = 32;
// A file is hashed a block at a time, so the memory it takes stays at one block whatever the file's size.
inline constexpr qsizetype kHashBlockBytes = 1024 * 1024;

inline constexpr quint64 kArgonMemoryBytes = 64ull * 1024 * 1024; // 65536 KiB
inline constexpr quint64 kArgonIterations = 3;
inline constexpr int kPinIterations = 200000;

inline constexpr char kLabelAuth[] = "quorvel-auth-v1";
inline constexpr char kLabelWrap[] = "quorvel-wrap-v1";
inline constexpr char kLabelSeal[] = "quorvel-seal-v1";
inline constexpr char kLabelMail[] = "quorvel-mail-x25519-v1";
inline constexpr char kLabelSign[] = "quorvel-sign-ed25519-v1";
inline constexpr char kLabelVault[] = "quorvel-vault-v1";

inline constexpr char kDecryptionFailed[] = "decryption failed: wrong key or corrupted data";

} // namespace quorvel::crypto
