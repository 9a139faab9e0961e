#pragma once
// The platform's check that the device's owner is present (biometrics or the system's own lock), asked before a
// browser is handed the key. Desktop Linux offers no such check to applications, so there the approval goes on
// without one: the layer says so plainly rather than pretend.

#include <QString>

#include <qcoro/qcorotask.h>

namespace quorvel {

class LocalAuthentication {
public:
    virtual ~LocalAuthentication() = default;

    /// True when the platform can ask the owner at all.
    virtual bool isAvailable() const = 0;
    /// Asks the owner, giving `reason`; true when they confirmed. Throws when asking failed.
    virtual QCoro::Task<bool> authenticate(QString reason) = 0;

    /// This platform's check (none on Linux).
    static LocalAuthentication &platform();
};

} // namespace quorvel
