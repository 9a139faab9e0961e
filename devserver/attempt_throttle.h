#pragma once
// Attempts counted per key (an account, an address, a peer): a few are free, then every further attempt must wait
// a delay that doubles with each one recorded. Clearing forgets a key, and so does leaving it alone long enough.
// Used for failed proofs (wrong codes, wrong passphrases) and for things strangers may create (sign-in channels).

#include <QHash>
#include <QString>

namespace quorvel::devserver {

class AttemptThrottle {
public:
    struct Policy {
        int freeAttempts = 5;
        qint64 firstDelayMs = 30'000;
        qint64 maxDelayMs = 60 * 60'000;
        qint64 forgetAfterMs = 60 * 60'000; // since the last attempt recorded
    };

    explicit AttemptThrottle(Policy policy) : _policy(policy) {}

    /// Milliseconds until `key` may try again; 0 when it may now.
    qint64 waitMs(const QString &key, qint64 nowMs) const;
    void record(const QString &key, qint64 nowMs);
    void clear(const QString &key) { _entries.remove(key); }

private:
    struct Entry {
        int count = 0;
        qint64 lastMs = 0;
    };
    void prune(qint64 nowMs);

    Policy _policy;
    QHash<QString, Entry> _entries;
};

/// Whole seconds, rounded up, for a Retry-After header.
inline qint64 retryAfterSeconds(qint64 waitMs)
{
    return (waitMs + 999) / 1000;
}

} // namespace quorvel::devserver
