#include "devserver/attempt_throttle.h"

namespace quorvel::devserver {

namespace {
constexpr qsizetype kMaxKeys = 10'000; // keys may come from strangers: the table stays bounded
}

qint64 AttemptThrottle::waitMs(const QString &key, qint64 nowMs) const
{
    const auto it = _entries.constFind(key);
    if (it == _entries.cend() || nowMs - it->lastMs >= _policy.forgetAfterMs
        || it->count < _policy.freeAttempts) {
        return 0;
    }
    const int doublings = qMin(it->count - _policy.freeAttempts, 30);
    const qint64 delay = qMin(_policy.maxDelayMs, _policy.firstDelayMs << doublings);
    return qMax<qint64>(0, it->lastMs + delay - nowMs);
}

void AttemptThrottle::record(const QString &key, qint64 nowMs)
{
    Entry &entry = _entries[key];
    if (entry.count > 0 && nowMs - entry.lastMs >= _policy.forgetAfterMs) {
        entry.count = 0;
    }
    ++entry.count;
    entry.lastMs = nowMs;
    if (_entries.size() > kMaxKeys) {
        prune(nowMs);
    }
}

void AttemptThrottle::prune(qint64 nowMs)
{
    _entries.removeIf([&](const auto &item) { return nowMs - item.value().lastMs >= _policy.forgetAfterMs; });
    // Still full: keys that have not reached a delay go first, so the ones being held back stay held.
    if (_entries.size() > kMaxKeys) {
        _entries.removeIf([&](const auto &item) { return item.value().count < _policy.freeAttempts; });
    }
}

} // namespace quorvel::devserver
