/*
 * Plays random mail actions against the client one after another and journals each as an intent
 * before it starts and as accepted or failed once its outcome is known. The loop in run() draws an
 * action by weight and awaits it to its end before drawing the next. All draws come from one
 * seeded generator, so the course of a run depends on the seed and on what the mailbox shows at
 * each draw. Moves, stars and reads are judged by reading the device's database back. Actions that
 * find no fitting entry return without a journal line.
 */
#include "tests/crash/scripted_user.h"

#include "quorvel/client/services/attachment_files.h"
#include "quorvel/client/services/outgoing_draft.h"

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <exception>

namespace quorvel::crash {

namespace {

constexpr qsizetype kKiB = 1024;
constexpr qsizetype kMiB = 1024 * kKiB;

// Rethrowing is the way to get at the type behind an exception_ptr. The handlers are tried in
// order, and only the first one keeps the status code. The pointer must not be null, so callers
// test it first.
QString describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        return QStringLiteral("api %1 %2").arg(error.statusCode()).arg(error.message());
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// Looks at the prefix and suffix only: "att-x.bin" passes here, and attachmentContent() then finds
// no size in it and returns nothing.
bool isTestAttachment(const QString &name)
{
    return name.startsWith(QLatin1String("att-")) && name.endsWith(QLatin1String(".bin"));
}

} // namespace

QByteArray attachmentContent(const QString &name)
{
    if (!isTestAttachment(name)) {
        return {};
    }
    // Takes off ".bin", so the size is the part after the last dash. For "att-s7t3-1-20.bin" the
    // repeated line is "att-s7t3-1-20\n", 14 bytes; two of them make 28, cut to 20.
    const QString stem = name.chopped(4);
    bool ok = false;
    const qsizetype size = stem.section(QLatin1Char('-'), -1).toLongLong(&ok);
    if (!ok || size <= 0) {
        return {};
    }
    const QByteArray line = stem.toUtf8() + '\n';
    QByteArray content;
    // The loop stops at the first length that reaches the size, so it overshoots by less than one
    // line and this reservation covers it.
    content.reserve(size + line.size());
    while (content.size() < size) {
        content += line;
    }
    content.truncate(size);
    return content;
}

// The client and the journal are held by reference and must outlive this object. The seed is kept
// beside the generator because every token repeats it.
ScriptedUser::ScriptedUser(CrashClient &client, Journal &journal, QString address, QString savesDir, quint64 seed)
    : _client(client), _journal(journal), _address(std::move(address)), _savesDir(std::move(savesDir)), _seed(seed),
      _random(seed)
{
}

// Gives 0 to below - 1, both included. The distribution needs a range that is not empty, so
// `below` must be at least 1 and callers rule out empty lists first. How the distribution maps the
// generator's output is left to the standard library, so a seed repeats its draws only with the
// same one.
int ScriptedUser::pick(int below)
{
    return int(std::uniform_int_distribution<int>(0, below - 1)(_random));
}

// The letters keep the two numbers apart: seed 1 with count 12 gives "s1t12", seed 11 with count 2
// gives "s11t2". The count starts again with each object, so two objects need different seeds to
// have different tokens.
QString ScriptedUser::nextToken()
{
    return QStringLiteral("s%1t%2").arg(_seed).arg(++_tokens);
}

OutgoingAttachment ScriptedUser::makeAttachment(const QString &token, int k, qsizetype size)
{
    // The name comes first because the content is computed from it; the receiving side can rebuild
    // the expected bytes from the name alone.
    const QString name = QStringLiteral("att-%1-%2-%3.bin").arg(token).arg(k).arg(size);
    return OutgoingAttachment{name, QStringLiteral("application/octet-stream"), attachmentContent(name)};
}

// Entries that did not decrypt are left out before `fits` is asked. The result is a copy, so it
// stays usable across awaits while the listing changes.
std::optional<MailEntry> ScriptedUser::anyEntry(const std::function<bool(const MailEntry &)> &fits)
{
    QList<MailEntry> candidates;
    for (const MailEntry &entry : _client.services.mailbox.state().entries) {
        if (!entry.decryptError && fits(entry)) {
            candidates.append(entry);
        }
    }
    if (candidates.isEmpty()) {
        return std::nullopt;
    }
    return candidates.at(pick(int(candidates.size())));
}

QCoro::Task<void> ScriptedUser::run()
{
    struct Weighted {
        int weight;
        QCoro::Task<void> (ScriptedUser::*action)();
    };
    // The weights add up to 100 and so read as percentages, but the draw uses the computed total,
    // so they can be changed freely.
    const Weighted actions[] = {
        {28, &ScriptedUser::send},      {6, &ScriptedUser::saveDraft}, {16, &ScriptedUser::move},
        {12, &ScriptedUser::toggleFlag}, {10, &ScriptedUser::read},     {8, &ScriptedUser::refresh},
        {8, &ScriptedUser::showFolder},  {12, &ScriptedUser::saveAttachments},
    };
    int total = 0;
    for (const Weighted &w : actions) {
        total += w.weight;
    }
    while (_client.services.session.state().status == SessionStatus::signedIn) {
        int roll = pick(total);
        // Walks the table, taking each weight off the roll until it falls inside one. A roll of 40
        // becomes 12 after send and 6 after saveDraft, which is below 16, so move is played.
        for (const Weighted &w : actions) {
            if (roll < w.weight) {
                QCoro::Task<void> acting = (this->*w.action)();
                co_await acting;
                break;
            }
            roll -= w.weight;
        }
    }
    _journal.note(QStringLiteral("signed out, stopping"));
}

// Only items in the uploading or sending phase count; the rest of the queue does not hold the user
// up. The count is taken anew after each change signal. A limit of 1 waits until nothing is in
// flight, and a limit of 0 could never be met.
QCoro::Task<void> ScriptedUser::untilQueueBelow(int limit)
{
    OutgoingQueue &queue = _client.services.mailbox.outgoing();
    const auto inFlight = [&queue] {
        return std::count_if(queue.items().cbegin(), queue.items().cend(), [](const OutgoingItem &item) {
            return item.phase == OutgoingPhase::uploading || item.phase == OutgoingPhase::sending;
        });
    };
    while (inFlight() >= limit) {
        co_await qCoro(&queue, &OutgoingQueue::changed);
    }
}

// The id and the check are taken by value so that they live in the coroutine's frame: callers pass
// temporaries that are gone by the time the database answers. A message missing from the folder
// gives false, just as a failed check does.
QCoro::Task<bool> ScriptedUser::storedAs(QString id, MailFolder folder, std::function<bool(const MailEntry &)> check)
{
    QCoro::Task<QList<MailEntry>> reading = _client.database.entriesIn(folder);
    const QList<MailEntry> entries = co_await reading;
    co_return std::any_of(entries.cbegin(), entries.cend(),
                          [&](const MailEntry &entry) { return entry.envelope.id == id && check(entry); });
}

QCoro::Task<void> ScriptedUser::send()
{
    QCoro::Task<void> waiting = untilQueueBelow(3);
    co_await waiting;

    const QString token = nextToken();
    OutgoingDraft draft;
    draft.from = {QString(), _address};
    draft.to = {{QString(), _address}};
    draft.subject = QStringLiteral("crash %1").arg(token);
    draft.body = QStringLiteral("Written by the crash driver, token %1.\n").arg(token);
    // Below 10 the message gets one attachment of 1 MiB to just under 3 MiB, from 10 to 49 one or
    // two of 1 KiB to just under 65 KiB, and from 50 up none.
    const int shape = pick(100);
    int k = 0;
    if (shape < 10) {
        draft.attachments.append(makeAttachment(token, ++k, kMiB + pick(int(2 * kMiB))));
    } else if (shape < 50) {
        for (int n = 1 + pick(2); n > 0; --n) {
            draft.attachments.append(makeAttachment(token, ++k, kKiB + pick(int(64 * kKiB))));
        }
    }
    // A separate draw, so a message can carry inline attachments and a large file together. `k`
    // runs on across both kinds, which keeps the names within a message distinct.
    const bool large = pick(100) < 8;
    if (large) {
        draft.largeWork.append(OutgoingLargeWork{makeAttachment(token, ++k, kMiB + pick(int(kMiB))), {}, {}});
    }
    // Counts the inline attachments only; the large file shows in the journal as large=1.
    qsizetype bytes = 0;
    for (const OutgoingAttachment &attachment : std::as_const(draft.attachments)) {
        bytes += attachment.bytes.size();
    }
    // Written before the hand-over, so a kill during enqueue still leaves a trace. The sizes are
    // read here because the draft is moved away just after.
    const int number = _journal.intent(QStringLiteral("send %1 inline=%2 bytes=%3 large=%4")
                                           .arg(token)
                                           .arg(draft.attachments.size())
                                           .arg(bytes)
                                           .arg(large ? 1 : 0));
    // Handed over once the queue holds it and the device keeps it: the composer has closed by then.
    QCoro::Task<void> handing = _client.services.mailbox.outgoing().enqueue(std::move(draft));
    co_await handing;
    _journal.accepted(number);

    // Half the time the user waits for the message to leave, so kills fall both while mail goes out and between.
    QCoro::Task<void> settling = untilQueueBelow(pick(2) == 0 ? 1 : 3);
    co_await settling;
}

QCoro::Task<void> ScriptedUser::saveDraft()
{
    const QString token = nextToken();
    OutgoingDraft draft;
    draft.from = {QString(), _address};
    draft.to = {{QString(), _address}};
    draft.subject = QStringLiteral("draft %1").arg(token);
    draft.body = QStringLiteral("A draft of the crash driver, token %1.\n").arg(token);
    const int number = _journal.intent(QStringLiteral("draft %1").arg(token));
    // A save that throws is an outcome to record, not the end of the run: it is journalled as
    // failed and run() draws the next action.
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> saving = _client.services.repository.saveDraft(outgoingMessage(draft));
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _journal.failed(number, describe(failure));
    } else {
        _journal.accepted(number);
    }
}

QCoro::Task<void> ScriptedUser::move()
{
    MailboxController &mailbox = _client.services.mailbox;
    const MailFolder shown = mailbox.state().folder;
    const std::optional<MailEntry> entry = anyEntry([](const MailEntry &) { return true; });
    if (!entry || mailbox.state().showingOutgoing) {
        co_return;
    }
    // At most one of the three folders is the shown one, so at least two targets remain and the
    // pick below has something to choose from.
    QList<MailFolder> targets;
    for (const MailFolder folder : {MailFolder::inbox, MailFolder::archive, MailFolder::spam}) {
        if (folder != shown) {
            targets.append(folder);
        }
    }
    const MailFolder target = targets.at(pick(int(targets.size())));
    const QString id = entry->envelope.id;
    const int number = _journal.intent(QStringLiteral("move %1 %2").arg(id, target.wire()));
    // A QCoro task starts running when it is called, so the database may already hold the move
    // while the rest of the work goes on. The first look accepts it at that point; otherwise the
    // task is awaited to its end and a second look decides.
    QCoro::Task<void> moving = mailbox.move(*entry, target);
    const auto there = [](const MailEntry &) { return true; };
    QCoro::Task<bool> checking = storedAs(id, target, there);
    bool done = co_await checking;
    if (!done) {
        co_await moving;
        QCoro::Task<bool> again = storedAs(id, target, there);
        done = co_await again;
    }
    if (done) {
        _journal.accepted(number);
    } else {
        _journal.failed(number, QStringLiteral("not in its new folder"));
    }
}

QCoro::Task<void> ScriptedUser::toggleFlag()
{
    MailboxController &mailbox = _client.services.mailbox;
    const std::optional<MailEntry> entry = anyEntry([](const MailEntry &) { return true; });
    if (!entry || mailbox.state().showingOutgoing) {
        co_return;
    }
    // The wanted state is fixed before the call, as the opposite of what the entry shows: an
    // unstarred message is journalled with 1 and must then be found starred. The lookup stays in
    // the entry's own folder.
    const bool flagged = !entry->envelope.flags.flagged;
    const QString id = entry->envelope.id;
    const int number = _journal.intent(QStringLiteral("flag %1 %2").arg(id).arg(flagged ? 1 : 0));
    QCoro::Task<void> flagging = mailbox.toggleFlag(*entry);
    const auto starred = [flagged](const MailEntry &held) { return held.envelope.flags.flagged == flagged; };
    QCoro::Task<bool> checking = storedAs(id, entry->envelope.folder, starred);
    bool done = co_await checking;
    if (!done) {
        co_await flagging;
        QCoro::Task<bool> again = storedAs(id, entry->envelope.folder, starred);
        done = co_await again;
    }
    if (done) {
        _journal.accepted(number);
    } else {
        _journal.failed(number, QStringLiteral("flag not stored"));
    }
}

QCoro::Task<void> ScriptedUser::read()
{
    MailboxController &mailbox = _client.services.mailbox;
    // Only unseen messages are taken, since one already seen would pass the check below whatever
    // opening it did.
    const std::optional<MailEntry> entry = anyEntry([](const MailEntry &e) { return !e.envelope.flags.seen; });
    if (!entry || mailbox.state().showingOutgoing) {
        co_return;
    }
    const QString id = entry->envelope.id;
    const int number = _journal.intent(QStringLiteral("read %1").arg(id));
    std::exception_ptr failure;
    try {
        QCoro::Task<OpenedMessage> opening = mailbox.open(*entry);
        co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _journal.failed(number, describe(failure));
        co_return;
    }
    // Opening has been awaited to its end by now, so a single look at the database decides.
    QCoro::Task<bool> checking = storedAs(id, entry->envelope.folder, [](const MailEntry &e) { return e.envelope.flags.seen; });
    if (co_await checking) {
        _journal.accepted(number);
    } else {
        _journal.failed(number, QStringLiteral("seen not stored"));
    }
}

QCoro::Task<void> ScriptedUser::refresh()
{
    const int number = _journal.intent(QStringLiteral("refresh"));
    QCoro::Task<void> refreshing = _client.services.mailbox.refresh();
    co_await refreshing;
    _journal.accepted(number);
}

QCoro::Task<void> ScriptedUser::showFolder()
{
    // The inbox stands twice and is drawn half the time. The folder chosen also decides which
    // entries later actions can pick from.
    const MailFolder folders[] = {MailFolder::inbox, MailFolder::inbox, MailFolder::archive, MailFolder::spam};
    const MailFolder folder = folders[pick(4)];
    const int number = _journal.intent(QStringLiteral("folder %1").arg(folder.wire()));
    QCoro::Task<void> selecting = _client.services.mailbox.select(folder);
    co_await selecting;
    _journal.accepted(number);
}

QCoro::Task<void> ScriptedUser::saveAttachments()
{
    const std::optional<MailEntry> entry = anyEntry([](const MailEntry &e) {
        return e.envelope.attachmentCount > 0 || !e.header.attachments.isEmpty();
    });
    if (!entry) {
        co_return;
    }
    const int number = _journal.intent(QStringLiteral("save %1").arg(entry->envelope.id));
    // Filled inside the try and used after it. Once the failure branch has returned, it holds a
    // value.
    std::optional<OpenedMessage> opened;
    std::exception_ptr failure;
    try {
        QCoro::Task<OpenedMessage> opening = _client.services.repository.open(*entry);
        opened = co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _journal.failed(number, describe(failure));
        co_return;
    }
    int saved = 0;
    for (const MailAttachment &attachment : std::as_const(opened->parsed.attachments)) {
        if (!isTestAttachment(attachment.filename)) {
            continue;
        }
        // The expected bytes are rebuilt from the name. A mismatch is noted and that file is not
        // saved, but the others still are and the action can end as accepted, so the note is what
        // carries the mismatch.
        if (attachment.data != attachmentContent(attachment.filename)) {
            _journal.note(QStringLiteral("bad %1 received %2 with other bytes").arg(number).arg(attachment.filename));
            continue;
        }
        // A write that fails ends the action as failed; files saved before it stay in the folder.
        if (!saveNewFile(_savesDir, attachment.filename, attachment.data)) {
            _journal.failed(number, QStringLiteral("could not save %1").arg(attachment.filename));
            co_return;
        }
        ++saved;
    }
    _journal.accepted(number);
}

} // namespace quorvel::crash
