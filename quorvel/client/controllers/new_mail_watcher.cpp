/*
 * Watches the mailbox state for unread inbox messages brought in by a refresh, and words the
 * notice for such a list. Every change signal runs follow(), which finds a refresh's start and end
 * by comparing the refreshing flag with its last value. Ids listed at the start join a known set,
 * and the list at the end is checked against it.
 */
#include "quorvel/client/controllers/new_mail_watcher.h"

#include "quorvel/client/controllers/mailbox_controller.h"

namespace quorvel {

namespace {

constexpr qsizetype kSendersNamed = 3;

QString sendersLine(const QList<MailEntry> &arrived)
{
    QStringList senders;
    for (const MailEntry &entry : arrived) {
        const QString sender = entry.displayFrom();
        if (!senders.contains(sender)) {
            senders.append(sender);
        }
    }
    if (senders.size() <= kSendersNamed) {
        return senders.join(QStringLiteral(", "));
    }
    // Counts distinct senders, not messages: five senders give the first three names and " and 2
    // others".
    const qsizetype others = senders.size() - kSendersNamed;
    return senders.mid(0, kSendersNamed).join(QStringLiteral(", ")) +
           (others == 1 ? QStringLiteral(" and 1 other") : QStringLiteral(" and %1 others").arg(others));
}

} // namespace

// The list must not be empty, since first() is taken before the size is looked at.
DesktopNotice newMailNotice(const QList<MailEntry> &arrived)
{
    // The body may be read as markup by the notification service: what senders wrote is escaped.
    const MailEntry &newest = arrived.first();
    if (arrived.size() == 1) {
        const QString subject =
            newest.header.subject.isEmpty() ? QStringLiteral("(no subject)") : newest.header.subject;
        return {.summary = newest.displayFrom(), .body = subject.toHtmlEscaped(), .key = newest.envelope.id};
    }
    return {.summary = QStringLiteral("%1 new messages").arg(arrived.size()),
            .body = sendersLine(arrived).toHtmlEscaped(),
            .key = newest.envelope.id};
}

NewMailWatcher::NewMailWatcher(MailboxController &mailbox, std::function<bool()> windowActive, QObject *parent)
    : QObject(parent), _mailbox(mailbox), _windowActive(std::move(windowActive)), _generation(mailbox.generation())
{
    connect(&_mailbox, &MailboxController::changed, this, &NewMailWatcher::follow);
    // Takes in the present state, so a refresh already running is noticed when it ends.
    follow();
}

void NewMailWatcher::learn(const QList<MailEntry> &entries)
{
    for (const MailEntry &entry : entries) {
        _known.insert(entry.envelope.id);
    }
}

void NewMailWatcher::follow()
{
    const MailboxState &state = _mailbox.state();
    if (_mailbox.generation() != _generation) { // signed out: the next account starts from nothing
        _generation = _mailbox.generation();
        _known.clear();
        _wasRefreshing = false;
        _learnedFirstRefresh = false;
    }
    const bool refreshBegan = state.refreshing && !_wasRefreshing;
    const bool refreshEnded = !state.refreshing && _wasRefreshing;
    // Updated before the early returns, so a refresh that ends while another folder shows is not
    // taken for one ending later.
    _wasRefreshing = state.refreshing;
    if (state.showingOutgoing || state.folder != MailFolder::inbox || state.loading) {
        return;
    }
    if (state.refreshing) {
        if (refreshBegan) {
            learn(state.entries); // what the device held when the refresh began
        }
        return; // the list changes step by step while it runs; it is judged when the refresh ends
    }
    QList<MailEntry> fresh;
    if (refreshEnded && _learnedFirstRefresh) {
        for (const MailEntry &entry : state.entries) {
            if (!_known.contains(entry.envelope.id) && !entry.envelope.flags.seen) {
                fresh.append(entry);
            }
        }
    }
    // Learned only after the comparison, or nothing would ever be fresh. Mail that arrives while
    // the window is active is learned too, so it is not reported later.
    learn(state.entries);
    if (refreshEnded) {
        _learnedFirstRefresh = true;
    }
    if (!fresh.isEmpty() && !_windowActive()) {
        emit arrived(fresh);
    }
}

} // namespace quorvel
