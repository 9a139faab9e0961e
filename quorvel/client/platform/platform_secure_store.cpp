#include "quorvel/client/platform/platform_secure_store.h"

#include <QFileInfo>

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace quorvel {

namespace {

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

template <typename JobType>
using JobPtr = std::unique_ptr<JobType, DeleteLater>;

template <typename JobType>
JobPtr<JobType> makeJob(const QString &service, const QString &key)
{
    JobPtr<JobType> job(new JobType(service));
    // Owned here: the job must outlive the await that reads its result.
    job->setAutoDelete(false);
    job->setKey(key);
    return job;
}

// Without a session bus the Secret Service cannot answer, and reaching for one makes D-Bus start a bus of its own
// (X11 autolaunch): tens of milliseconds at every start, for a bus that holds no keyring. Such a store fails at
// once instead, and the program's own fallback serves.
void requireSessionBus()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"))) {
        return;
    }
    throw PlatformStoreError(QStringLiteral("no session bus: the Secret Service cannot be reached"));
#endif
}

// Starts the job and waits for its one finished() signal. The signal is connected before the start so that a
// backend which answers at once (no session bus) is not missed.
QCoro::Task<void> run(QKeychain::Job &job)
{
    requireSessionBus();
    auto finished = qCoro(&job, &QKeychain::Job::finished);
    job.start();
    co_await std::move(finished);
}

[[noreturn]] void fail(const QKeychain::Job &job)
{
    const QString detail = job.errorString();
    throw PlatformStoreError(detail.isEmpty() ? QStringLiteral("platform secure store error %1").arg(job.error())
                                              : detail);
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : _service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(_service, key);
    co_await run(*job);
    if (job->error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError) {
        fail(*job);
    }
    co_return job->textData();
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(_service, key);
    job->setTextData(value);
    co_await run(*job);
    if (job->error() != QKeychain::NoError) {
        fail(*job);
    }
}

QCoro::Task<void> KeychainSecureStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(_service, key);
    co_await run(*job);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        fail(*job);
    }
}

} // namespace quorvel
