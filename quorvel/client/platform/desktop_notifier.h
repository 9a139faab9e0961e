#pragma once
// Desktop notifications over the freedesktop notification service on the session D-Bus
// (org.freedesktop.Notifications). Without a session bus or a notification service nothing is shown and nothing
// fails. Each notification the program shows replaces its previous one, so a second batch of new mail never
// stacks a second bubble; clicking it reports the key it was shown with.

#include <QHash>
#include <QObject>
#include <QString>

namespace quorvel {

/// One notification as the desktop shows it.
struct DesktopNotice {
    QString summary;
    QString body;
    QString key; // handed back by `activated` when the user clicks the notification

    bool operator==(const DesktopNotice &) const = default;
};

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject *parent = nullptr);

    /// Asks the notification service to show `notice` in place of the previous one. Returns at once; a missing
    /// service is no failure.
    void show(const DesktopNotice &notice);

    /// The name the desktop shows with the notifications, and the icon's name in the icon theme.
    static constexpr const char *kAppName = "Quorvel";
    static constexpr const char *kIconName = "quorvel";

signals:
    /// The user clicked a notification this program showed.
    void activated(const QString &key);

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    uint _lastId = 0;
    QHash<uint, QString> _keys; // shown notifications still open, by the service's id
};

} // namespace quorvel
