#pragma once
// A user at the keyboard, scripted from a seed: sends mail to themselves (some with attachments inline, a few of
// them megabytes large, some with a large file sent as a link), saves drafts, moves messages between folders,
// stars them, opens them, refreshes, and saves received attachments into a folder. Every action is announced in
// the journal before it starts and marked accepted at the point a user would consider it done:
//   send     the composer closed: the message was handed to the outgoing queue
//   draft    the draft was saved (the service holds it)
//   move     the message stands in its new folder in the device's database
//   flag     the star stands in the device's database
//   read     the opened message reads as seen in the device's database
//   save     the attachments are written and the program said where
//   refresh  the refresh ended
//   folder   the folder is shown
// Every sent subject and attachment name carries a token unique to the run, so the harness can count them on the
// service. An attachment "att-<token>-<k>-<size>.bin" holds "att-<token>-<k>-<size>\n" repeated up to <size> bytes.

#include "tests/crash/crash_client.h"
#include "tests/crash/crash_journal.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <random>

namespace quorvel::crash {

/// The content of the test attachment called `name` ("att-...-<size>.bin"); empty for any other name.
QByteArray attachmentContent(const QString &name);

class ScriptedUser {
public:
    ScriptedUser(CrashClient &client, Journal &journal, QString address, QString savesDir, quint64 seed);

    /// Acts until the process is killed; returns only when the client can no longer be used.
    QCoro::Task<void> run();

private:
    QCoro::Task<void> send();
    QCoro::Task<void> saveDraft();
    QCoro::Task<void> move();
    QCoro::Task<void> toggleFlag();
    QCoro::Task<void> read();
    QCoro::Task<void> refresh();
    QCoro::Task<void> showFolder();
    QCoro::Task<void> saveAttachments();
    /// Returns once fewer than `limit` messages are being uploaded or submitted.
    QCoro::Task<void> untilQueueBelow(int limit);
    /// Whether the device's database holds the message `id` in `folder`, with `check` true of its entry.
    QCoro::Task<bool> storedAs(QString id, MailFolder folder, std::function<bool(const MailEntry &)> check);

    QString nextToken();
    OutgoingAttachment makeAttachment(const QString &token, int k, qsizetype size);
    int pick(int below);
    /// An entry of the shown folder picked at random, if the folder shows any.
    std::optional<MailEntry> anyEntry(const std::function<bool(const MailEntry &)> &fits);

    CrashClient &_client;
    Journal &_journal;
    QString _address;
    QString _savesDir;
    quint64 _seed;
    std::mt19937_64 _random;
    int _tokens = 0;
};

} // namespace quorvel::crash
