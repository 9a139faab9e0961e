#pragma once
// Work that awaits must not touch its owner afterwards unless the owner is still there and still serves the same
// session. Taken before the first await, checked after each one.

#include <QObject>
#include <QPointer>

namespace quorvel {

/// `Owner` is a QObject with `quint64 generation() const`, bumped whenever work in flight must stop (sign-out).
template <typename Owner>
class Liveness {
public:
    explicit Liveness(Owner *owner) : _owner(owner), _generation(owner->generation()) {}

    /// The owner is alive and was not reset since this was taken.
    explicit operator bool() const { return _owner && _owner->generation() == _generation; }
    Owner *operator->() const { return _owner.data(); }

private:
    QPointer<Owner> _owner;
    quint64 _generation;
};

} // namespace quorvel
