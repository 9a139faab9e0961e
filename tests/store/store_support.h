#pragma once
// Shared pieces of the store tests: an in-memory platform store that can be told to fail, and a private home.

#include "quorvel/client/platform/platform_secure_store.h"
#include "quorvel_crypto/src/errors.h"

#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

#include <memory>

namespace quorvel::test {

/// Points HOME and XDG_DATA_HOME into a fresh temporary folder for the whole test process, so that nothing
/// reaches the developer's own files. Call before the application object exists.
inline QTemporaryDir &isolateHome()
{
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    return home;
}

/// A fresh temporary folder, on a memory file system where there is one. Every committed SQLite statement waits
/// for the disk to flush (about 35 ms on the shared build machines); in memory the database tests stay fast and
/// still run against real SQLite files.
inline std::unique_ptr<QTemporaryDir> scratchDir()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    if (shm.isDir() && shm.isWritable()) {
        auto dir = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/quorvel-test-XXXXXX"));
        if (dir->isValid()) {
            return dir;
        }
    }
    return std::make_unique<QTemporaryDir>();
}

/// What a MemoryStore holds and how it behaves; shared with the test so it can look inside after handing the
/// store over.
struct MemoryStoreState {
    QHash<QString, QString> entries;
    bool failing = false;        // every call raises, like a machine without a secret service
    bool readsNotFound = false;  // reads answer "not found", like a locked keyring
    bool yields = false;         // every call returns to the event loop first, as a real store does
    int calls = 0;
};

class MemoryStore final : public PlatformSecureStore {
public:
    explicit MemoryStore(std::shared_ptr<MemoryStoreState> state = std::make_shared<MemoryStoreState>())
        : _state(std::move(state))
    {
    }

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        co_await pause();
        check();
        if (_state->readsNotFound || !_state->entries.contains(key)) {
            co_return std::nullopt;
        }
        co_return _state->entries.value(key);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        co_await pause();
        check();
        _state->entries.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override
    {
        co_await pause();
        check();
        _state->entries.remove(key);
        co_return;
    }

private:
    QCoro::Task<void> pause()
    {
        if (_state->yields) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
    }
    void check()
    {
        ++_state->calls;
        if (_state->failing) {
            throw PlatformStoreError(QStringLiteral("no secret service"));
        }
    }

    std::shared_ptr<MemoryStoreState> _state;
};

/// The message of the StateError that `call` raises, or "" when it raises none.
template <typename Call>
QString stateErrorOf(Call call)
{
    try {
        call();
    } catch (const StateError &error) {
        return error.message();
    }
    return {};
}

} // namespace quorvel::test
