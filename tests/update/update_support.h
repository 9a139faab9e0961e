#pragma once
// Shared by the update tests: archives of known bytes, releases as the client reads them from the site, and a
// launcher that records what would have been started.

#include "devserver/downloads_site.h"
#include "quorvel/client/models/app_update_models.h"
#include "quorvel/client/services/app_update_service.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <exception>
#include <stdexcept>

namespace quorvel::test {

/// Writes `size` pseudo-random bytes (the same for the same seed) to `path`, in blocks.
inline void writeRandomFile(const QString &path, qint64 size, quint32 seed = 7)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw std::runtime_error("cannot write the test archive");
    }
    QRandomGenerator random(seed);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 n = std::min<qint64>(left, block.size());
        random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        file.write(block.constData(), n);
        left -= n;
    }
}

/// The release as the client reads it from the site's manifest.
inline RemoteRelease clientRelease(const devserver::PublishedRelease &published)
{
    QJsonObject entry = published.toJson();
    const std::optional<RemoteRelease> release =
        RemoteRelease::fromJson(entry, *updatePlatformFromManifestKey(published.platform));
    if (!release) {
        throw std::runtime_error("the published release does not read back");
    }
    return *release;
}

/// What a launcher was asked to start.
struct LaunchRecord {
    QList<LaunchCommand> launches;
    bool succeed = true;

    DetachedLauncher launcher()
    {
        return [this](const QString &program, const QStringList &arguments) {
            launches << LaunchCommand{program, arguments};
            return succeed;
        };
    }
};

/// The exception `task` ends with; fails the test (by throwing) when it succeeds.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    try {
        runTask(std::move(task), timeout);
    } catch (const TaskTimeout &) {
        throw;
    } catch (...) {
        return std::current_exception();
    }
    throw std::runtime_error("the task succeeded where it should have failed");
}

/// The message of an UpdateFailure, or a text naming what else was raised.
inline QString updateFailureMessage(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UpdateFailure &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QStringLiteral("not an UpdateFailure: %1").arg(QString::fromUtf8(error.what()));
    }
}

/// The kind of an UpdateNetworkError, or none when something else was raised.
inline std::optional<UpdateNetworkError::Kind> networkErrorKind(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UpdateNetworkError &error) {
        return error.kind();
    } catch (...) {
        return std::nullopt;
    }
}

/// Runs `program` to its end (at most `timeoutMs`) and returns its exit code; -1 when it did not finish.
inline int runProgram(const QString &program, const QStringList &arguments, const QString &workingDir = {},
                      int timeoutMs = 30000)
{
    QProcess process;
    if (!workingDir.isEmpty()) {
        process.setWorkingDirectory(workingDir);
    }
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace quorvel::test
