#pragma once
// A desktop notification service of our own on a private session bus: it records what the program asks to show
// and can play the user clicking a notification. Registered on a connection apart from the program's, as a real
// notification daemon is.

#include "tests/support/run_task.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>

namespace quorvel::test {

/// A session bus of the test program's own (dbus-daemon), stopped with this object.
class PrivateSessionBus {
public:
    ~PrivateSessionBus()
    {
        if (_daemon.state() != QProcess::NotRunning) {
            _daemon.terminate();
            _daemon.waitForFinished(5000);
        }
    }

    static QString daemonPath() { return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")); }

    /// Starts the daemon and points the program's session bus at it (call before anything of the program touches
    /// the bus). Returns its address, or nothing when it did not start.
    QByteArray start()
    {
        using namespace std::chrono_literals;
        _daemon.start(daemonPath(), {"--session", "--nofork", "--print-address=1"});
        waitUntil([&] { return _daemon.canReadLine() || _daemon.state() == QProcess::NotRunning; }, 10s);
        const QByteArray address = _daemon.readLine().trimmed();
        if (!address.isEmpty()) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        }
        return address;
    }

private:
    QProcess _daemon;
};

struct RecordedNotice {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    uint id = 0;
};

class RecordingNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    /// Connects to the bus at `address` and takes the service's name; false when the name is taken or the bus
    /// does not answer.
    bool start(const QString &address)
    {
        _bus = QDBusConnection::connectToBus(address, QStringLiteral("recording-notifications"));
        return _bus.isConnected() &&
               _bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
               _bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    const QList<RecordedNotice> &shown() const { return _shown; }
    /// What the user's click on notification `id` sends.
    void click(uint id) { emit ActionInvoked(id, QStringLiteral("default")); }

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(timeout)
        const uint id = replacesId != 0 ? replacesId : ++_lastId;
        _shown.append({appName, replacesId, icon, summary, body, actions, hints, id});
        return id;
    }
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

signals:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection _bus{QString()};
    QList<RecordedNotice> _shown;
    uint _lastId = 0;
};

} // namespace quorvel::test
