#pragma once
// Keeps every thread of a pool busy until released, so that work handed to it waits: what the interface shows
// meanwhile, and what the user does before the work starts, can be seen without racing it. Not for the global
// pool: painting hands it work and waits for it.

#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

namespace quorvel::test {

class PoolHold {
public:
    explicit PoolHold(QThreadPool &pool) : _threads(pool.maxThreadCount())
    {
        for (int i = 0; i < _threads; ++i) {
            pool.start([this] {
                _started.release();
                _gate.acquire();
            });
        }
        // Every thread is held only once each holder runs (work of an earlier test may still be finishing).
        if (!_started.tryAcquire(_threads, 10000)) {
            qFatal("the worker threads could not be held");
        }
    }
    ~PoolHold() { release(); }
    PoolHold(const PoolHold &) = delete;
    PoolHold &operator=(const PoolHold &) = delete;

    void release()
    {
        if (!_released) {
            _released = true;
            _gate.release(_threads);
        }
    }

private:
    QSemaphore _started;
    QSemaphore _gate;
    int _threads;
    bool _released = false;
};

} // namespace quorvel::test
