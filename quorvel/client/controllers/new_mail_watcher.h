#pragma once
// Tells when new mail reaches the inbox through a refresh while the user is elsewhere, for the desktop
// notification. "New" means new to this device: messages the inbox already listed before the refresh began, and
// messages already read on another device, never count. The first refresh after start-up or sign-in only learns
// what is there: the user has just opened the program and sees the inbox.

#include "quorvel/client/models/mail_models.h"
#include "quorvel/client/platform/desktop_notifier.h"

#include <QObject>
#include <QSet>

#include <functional>

namespace quorvel {

class MailboxController;

/// The notification for `arrived` (newest first, not empty): one message shows its sender and subject, several
/// a count and their senders. Never any of the body. Clicking it opens the newest of them.
DesktopNotice newMailNotice(const QList<MailEntry> &arrived);

class NewMailWatcher : public QObject {
    Q_OBJECT
public:
    /// `windowActive` says whether the user is looking at the program; nothing is reported while it is.
    NewMailWatcher(MailboxController &mailbox, std::function<bool()> windowActive, QObject *parent = nullptr);

signals:
    /// Unread messages new to the device arrived in the inbox through a refresh; newest first.
    void arrived(const QList<MailEntry> &entries);

private:
    void follow();
    void learn(const QList<MailEntry> &entries);

    MailboxController &_mailbox;
    std::function<bool()> _windowActive;
    QSet<QString> _known;
    quint64 _generation;
    bool _wasRefreshing = false;
    bool _learnedFirstRefresh = false;
};

} // namespace quorvel
