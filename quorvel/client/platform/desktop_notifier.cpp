/*
 * Shows notices through the session bus's notification service and reports when the user opens
 * one. show sends the call without blocking; the reply brings the id, under which the notice's key
 * is remembered. A later action signal carries only that id, so the key is looked up and emitted
 * with activated. The last id is also sent with the next notice, which replaces the one on screen.
 */
#include "quorvel/client/platform/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace quorvel {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
constexpr int kServerTimeout = -1; // the desktop's own time-out

} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onClosed(uint, uint)));
}

void DesktopNotifier::show(const DesktopNotice &notice)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("quorvel")},
                            {QStringLiteral("category"), QStringLiteral("email.arrived")}};
    // Notify takes its arguments by position: the id after the application name is the
    // notification to replace, with 0 asking for a new one. Actions come as pairs of identifier
    // and label.
    call << QString::fromLatin1(kAppName) << _lastId << QString::fromLatin1(kIconName) << notice.summary
         << notice.body << QStringList{kDefaultAction, QStringLiteral("Open")} << hints << kServerTimeout;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The key is copied into the lambda because the notice may be gone when the reply arrives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key = notice.key](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            return; // no notification service on this desktop: nothing to show
        }
        // Remove before insert: a replacement may return the same id, say 7, and the opposite
        // order would delete the key just stored.
        _keys.remove(_lastId);
        _lastId = reply.value();
        _keys.insert(_lastId, key);
    });
}

void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    Q_UNUSED(action) // "default" or our one "Open" button: both open the mail
    const auto found = _keys.constFind(id);
    if (found != _keys.cend()) {
        emit activated(*found);
    }
}

void DesktopNotifier::onClosed(uint id, uint reason)
{
    Q_UNUSED(reason)
    _keys.remove(id);
    // Back to 0, so the next notice opens afresh instead of naming a closed one.
    if (id == _lastId) {
        _lastId = 0;
    }
}

} // namespace quorvel
