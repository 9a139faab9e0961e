#pragma once
// After a kill: the program started again lets what it owes the service drain (the outgoing queue, the outbox and
// the recorded changes, carried by refreshes), then the harness is told what the service holds, read straight from
// its API and opened with the account's keys, independent of the device's own listings.

#include "tests/crash/crash_client.h"

#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace quorvel::crash {

/// What was still owed when the draining stopped.
struct Owed {
    qint64 outbox = 0;
    qint64 changes = 0;
    qint64 queued = 0; // items of the outgoing queue
    bool drained() const { return outbox == 0 && changes == 0 && queued == 0; }
};

/// What is owed now.
QCoro::Task<Owed> owedNow(CrashClient &client);

/// Refreshes until nothing is owed or `limit` has passed.
QCoro::Task<Owed> drain(CrashClient &client, std::chrono::milliseconds limit);

/// Every message of every folder on the service: {"messages": [{"id", "folder", "subject", "seen", "flagged"}]}.
/// A header that does not open has the subject "?".
QCoro::Task<QJsonObject> serviceReport(CrashClient &client);

} // namespace quorvel::crash
