#pragma once
// The platform's user-bound protection for data kept in ordinary files (DPAPI on Windows). Where the platform
// offers none, data is kept as it is and only the file's owner-only permissions protect it.

#include <QByteArray>

#include <optional>

namespace quorvel {

/// Whether this platform can protect data for the current user.
bool userDataProtectionAvailable();

/// `plain` protected for the current user; unchanged where no protection is available.
/// Raises std::runtime_error when the platform refuses.
QByteArray protectForUser(const QByteArray &plain);

/// The plain bytes of what protectForUser produced, or nothing when they cannot be recovered (or when the platform
/// has no protection to lift).
std::optional<QByteArray> unprotectForUser(const QByteArray &protectedBytes);

} // namespace quorvel
