/*
 * Turns flat lists of mail entries into threads, unread numbers and search hits, and builds the
 * sealed copy an account keeps of its own outgoing message. Thread questions share one path:
 * RootResolver maps an entry to the key of its thread's root, buildThreads groups and sorts by
 * that key, and the unread and earlier-message lookups pick one thread from the result. The list
 * functions leave their input untouched and return new lists, so a caller must store what comes
 * back. Nothing is kept between calls except one compiled white-space pattern, shared by search
 * and preview.
 */
#include "quorvel/client/services/mailbox_functions.h"

#include "quorvel/client/store/vault.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel_crypto/src/bytes.h"
#include "quorvel_crypto/src/message.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <vector>

namespace quorvel {

namespace {

// Falls back to the envelope id, so an entry without a message id still has a key of its own and
// does not merge with others that lack one.
QString threadKey(const MailEntry &entry)
{
    const auto &id = entry.header.messageId;
    return id && !id->isEmpty() ? *id : entry.envelope.id;
}

// Finds each entry's thread root once. References list the oldest ancestor first, so the first candidate that the
// list holds wins; a candidate whose key is still being resolved would close a cycle and is passed over.
class RootResolver {
public:
    explicit RootResolver(const QList<MailEntry> &entries) : _entries(entries)
    {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const auto &id = entries[i].header.messageId;
            if (id && !id->isEmpty()) {
                _index.insert(*id, i); // a later entry with the same id replaces the earlier one
            }
        }
    }

    // Climbs from parent to parent until an entry has no usable ancestor, and returns that entry's
    // key. Example: the list holds a, b (references a) and c (references x, a, b), but not x. For
    // c, x is not indexed, a is found and resolves to itself, so c's root is a.
    QString resolve(qsizetype position)
    {
        const MailEntry &entry = _entries[position];
        const QString key = threadKey(entry);
        // The memo is keyed by thread key, not position, so two copies of one message get the same
        // root and land in one thread.
        if (const auto found = _memo.constFind(key); found != _memo.cend()) {
            return *found;
        }
        const MessageHeader &header = entry.header;
        const bool answers = header.inReplyTo && !header.inReplyTo->isEmpty();
        if (header.references.isEmpty() && !answers) {
            _memo.insert(key, key); // most mail starts its own thread
            return key;
        }
        _resolving.insert(key);
        std::optional<QString> root;
        const auto follow = [&](const QString &candidate) {
            if (root || candidate.isEmpty()) {
                return;
            }
            const auto parent = _index.constFind(candidate);
            // An entry that lists itself as an ancestor is not its own parent.
            if (parent == _index.cend() || *parent == position) {
                return;
            }
            // Without this check two messages that name each other would recurse without end. With
            // it, resolving a goes to b, b passes a over and becomes its own root, and a then
            // takes b as its root too.
            if (_resolving.contains(threadKey(_entries[*parent]))) {
                return;
            }
            root = resolve(*parent);
        };
        for (const QString &candidate : header.references) {
            follow(candidate);
        }
        // In-Reply-To counts only when no reference led to a root, since follow does nothing once
        // root is set.
        if (answers) {
            follow(*header.inReplyTo);
        }
        _resolving.remove(key);
        // With no ancestor in the list, the entry is the root of its own thread.
        const QString found = root.value_or(key);
        _memo.insert(key, found);
        return found;
    }

private:
    // A reference, not a copy: the list must outlive the resolver and keep its order, because
    // _index stores positions in it.
    const QList<MailEntry> &_entries;
    QHash<QString, qsizetype> _index;
    QHash<QString, QString> _memo;
    QSet<QString> _resolving;
};

MailEntry seenCopy(const MailEntry &entry)
{
    MailEntry copy = entry;
    copy.envelope = entry.envelope.copyWith(entry.envelope.flags.copyWith(true));
    return copy;
}

// Compiled once, on first use. The Unicode option makes \s match spaces beyond ASCII, such as the
// no-break space.
const QRegularExpression &whiteSpaceRun()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

} // namespace

// Messages run oldest first within a thread, while threads run newest first by their latest
// message. Example: a dated 10, its reply b dated 30 and an unrelated c dated 20 give [a, b] and
// then [c].
QList<MailThread> buildThreads(const QList<MailEntry> &entries)
{
    // Entries are grouped by position and copied once, into their thread: this runs at every keystroke of a search.
    RootResolver resolver(entries);
    QHash<QString, qsizetype> groupOf;
    groupOf.reserve(entries.size());
    std::vector<std::vector<qsizetype>> groups;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString root = resolver.resolve(i);
        auto group = groupOf.constFind(root);
        if (group == groupOf.cend()) {
            group = groupOf.insert(root, qsizetype(groups.size()));
            groups.emplace_back();
        }
        groups[std::size_t(*group)].push_back(i);
    }

    QList<MailThread> threads;
    threads.reserve(qsizetype(groups.size()));
    for (std::vector<qsizetype> &members : groups) {
        // The stable sort keeps messages with equal dates in list order, so the result does not
        // shift between calls.
        std::stable_sort(members.begin(), members.end(), [&](qsizetype a, qsizetype b) {
            return entries[a].header.date < entries[b].header.date;
        });
        MailThread thread;
        thread.messages.reserve(qsizetype(members.size()));
        for (const qsizetype member : members) {
            thread.messages.append(entries[member]);
            thread.unreadCount += entries[member].envelope.flags.seen ? 0 : 1;
        }
        // last() needs a non-empty list. That holds because a group is created only when a first
        // member is about to be put in it.
        thread.latest = thread.messages.last();
        threads.append(std::move(thread));
    }
    std::stable_sort(threads.begin(), threads.end(), [](const MailThread &a, const MailThread &b) {
        return a.latest.header.date > b.latest.header.date;
    });
    return threads;
}

namespace {

/// The first thread, in thread order, that holds a message with the entry's envelope id.
std::optional<MailThread> threadHolding(const QList<MailEntry> &entries, const MailEntry &entry)
{
    // Threads are rebuilt from the whole list on each call, so avoid calling this once per entry.
    for (const MailThread &thread : buildThreads(entries)) {
        const bool holds = std::any_of(thread.messages.cbegin(), thread.messages.cend(),
                                       [&](const MailEntry &e) { return e.envelope.id == entry.envelope.id; });
        if (holds) {
            return thread;
        }
    }
    return std::nullopt;
}

} // namespace

// A draft is judged alone, as is an entry the list does not hold: the result is then the entry
// itself if unread, otherwise empty. For the rest, the seen flags come from the copies in the
// list, not from the entry passed in.
QList<MailEntry> unreadMessagesInThread(const QList<MailEntry> &entries, const MailEntry &entry)
{
    const QList<MailEntry> alone = entry.envelope.flags.seen ? QList<MailEntry>{} : QList<MailEntry>{entry};
    if (entry.envelope.flags.draft) {
        return alone;
    }
    const std::optional<MailThread> thread = threadHolding(entries, entry);
    if (!thread) {
        return alone;
    }
    QList<MailEntry> unseen;
    for (const MailEntry &message : thread->messages) {
        if (!message.envelope.flags.seen) {
            unseen.append(message);
        }
    }
    return unseen;
}

// Relies on the oldest-first order within a thread: it collects until it meets the entry itself,
// leaving out drafts. A draft, or an entry not in the list, gives an empty result.
QList<MailEntry> earlierInThread(const QList<MailEntry> &entries, const MailEntry &entry)
{
    if (entry.envelope.flags.draft) {
        return {};
    }
    const std::optional<MailThread> thread = threadHolding(entries, entry);
    QList<MailEntry> earlier;
    if (!thread) {
        return earlier;
    }
    for (const MailEntry &message : thread->messages) {
        if (message.envelope.id == entry.envelope.id) {
            break;
        }
        if (!message.envelope.flags.draft) {
            earlier.append(message);
        }
    }
    return earlier;
}

// A negative number is stored as 0, so a caller may subtract without checking. A folder with no
// count yet gets a new one at the end.
QList<FolderCount> withFolderUnread(const QList<FolderCount> &counts, MailFolder folder, qint64 unread)
{
    const qint64 clamped = std::max<qint64>(0, unread);
    QList<FolderCount> out = counts;
    bool found = false;
    for (FolderCount &count : out) {
        if (count.folder == folder) {
            count.unread = clamped;
            found = true;
        }
    }
    if (!found) {
        out.append(FolderCount{folder, 0, clamped});
    }
    return out;
}

// Corrects the unread number from the entries themselves, but only when they can cover the whole
// folder. Example: with total 3, unread 2 and three entries of which one is unseen, unread becomes
// 1. With total 250 and 100 entries the counts come back unchanged, as the other 150 may be
// unread.
QList<FolderCount> reconcileFolderUnread(const QList<FolderCount> &counts, MailFolder folder,
                                         const QList<MailEntry> &entries)
{
    // Searches from the back, so the last count wins if a folder appears twice.
    const auto last = std::find_if(counts.crbegin(), counts.crend(),
                                   [&](const FolderCount &count) { return count.folder == folder; });
    if (last == counts.crend() || entries.size() < last->total) {
        return counts;
    }
    const qint64 unseen = std::count_if(entries.cbegin(), entries.cend(),
                                        [](const MailEntry &e) { return !e.envelope.flags.seen; });
    return unseen == last->unread ? counts : withFolderUnread(counts, folder, unseen);
}

QSet<QString> seenIdsOf(const QList<MailEntry> &entries)
{
    QSet<QString> ids;
    for (const MailEntry &entry : entries) {
        if (entry.envelope.flags.seen) {
            ids.insert(entry.envelope.id);
        }
    }
    return ids;
}

// Works in one direction: an unseen entry whose id is in the set becomes seen, but a seen entry is
// never turned back to unseen. Order and length stay the same.
QList<MailEntry> preserveSeenEntries(const QList<MailEntry> &entries, const QSet<QString> &ids)
{
    if (ids.isEmpty()) {
        return entries;
    }
    QList<MailEntry> out;
    out.reserve(entries.size());
    for (const MailEntry &entry : entries) {
        out.append(!entry.envelope.flags.seen && ids.contains(entry.envelope.id) ? seenCopy(entry) : entry);
    }
    return out;
}

QList<MailEnvelope> preserveSeenEnvelopes(const QList<MailEnvelope> &envelopes, const QSet<QString> &ids)
{
    if (ids.isEmpty()) {
        return envelopes;
    }
    QList<MailEnvelope> out;
    out.reserve(envelopes.size());
    for (const MailEnvelope &envelope : envelopes) {
        out.append(!envelope.flags.seen && ids.contains(envelope.id) ? envelope.copyWith(envelope.flags.copyWith(true))
                                                                      : envelope);
    }
    return out;
}

namespace {

// Appends `part` lower-cased. Header text is mostly ASCII, which is lowered here character by character; anything
// else goes through QString's own lower-casing, which knows about surrogate pairs.
void appendLowered(QString &out, const QString &part)
{
    const auto *p = reinterpret_cast<const char16_t *>(part.utf16());
    const qsizetype n = part.size();
    qsizetype ascii = 0;
    while (ascii < n && p[ascii] < 0x80) {
        ++ascii;
    }
    if (ascii < n) {
        // One character outside ASCII sends the whole part this way. Appending suits it because
        // lower-casing can change the length.
        out += part.toLower();
        return;
    }
    const qsizetype at = out.size();
    out.resize(at + n);
    // The pointer must be taken after the resize, which may move the buffer.
    char16_t *o = reinterpret_cast<char16_t *>(out.data()) + at;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        // Upper and lower case ASCII letters lie 32 apart: 'A' is 65 and 'a' is 97.
        o[i] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    }
}

} // namespace

QList<MailEntry> searchEntries(const QList<MailEntry> &entries, const QString &query)
{
    // The comparison below is case-sensitive, so the query is lowered here just as appendLowered
    // lowers the fields. A blank query returns the full list.
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty()) {
        return entries;
    }
    // Each term must occur somewhere, though not in the same field or in this order: "ann report"
    // finds a message from Ann with "Report" in its subject.
    const QStringList terms = needle.split(whiteSpaceRun(), Qt::SkipEmptyParts);
    QList<MailEntry> out;
    // One buffer for every entry's text: the search runs at each keystroke over the whole list. Terms hold no
    // white space, so joining the fields with a space never makes a match that no field holds.
    QString haystack;
    haystack.reserve(1024);
    for (const MailEntry &entry : entries) {
        const MessageHeader &h = entry.header;
        // Empties the text but keeps the reserved storage for the next entry.
        haystack.resize(0);
        const auto add = [&](const QString &part) {
            if (!haystack.isEmpty()) {
                haystack += QLatin1Char(' ');
            }
            appendLowered(haystack, part);
        };
        add(h.from);
        add(h.fromName.value_or(QString()));
        add(h.subject);
        add(h.preview);
        for (const QString &address : h.to) {
            add(address);
        }
        for (const QString &address : h.cc) {
            add(address);
        }
        const bool all = std::all_of(terms.cbegin(), terms.cend(),
                                     [&](const QString &term) { return QStringView(haystack).contains(term); });
        if (all) {
            out.append(entry);
        }
    }
    return out;
}

// Line breaks and runs of spaces become one space, so "Hi\n\n there" gives "Hi there". A cut text
// is one character longer than kPreviewLength, because the ellipsis is added after the cut.
QString previewOf(const QString &text)
{
    QString collapsed = text;
    collapsed.replace(whiteSpaceRun(), QStringLiteral(" "));
    collapsed = collapsed.trimmed();
    if (collapsed.size() <= kPreviewLength) {
        return collapsed;
    }
    return collapsed.left(kPreviewLength) + QChar(0x2026);
}

// Twelve random bytes whose first four are overwritten with the time in seconds, highest byte
// first, which leaves eight random ones. Ids from different seconds therefore sort by age as text:
// second 1700000000 starts with the digits 6553F100.
QString newMessageId()
{
    QByteArray bytes = crypto::randomBytes(12);
    const auto seconds = quint32(QDateTime::currentSecsSinceEpoch() & 0xffffffff);
    bytes[0] = char(seconds >> 24);
    bytes[1] = char(seconds >> 16);
    bytes[2] = char(seconds >> 8);
    bytes[3] = char(seconds);
    return crypto::toHex(bytes);
}

// Arguments are taken by value so the coroutine owns them, except the vault, which must outlive
// the task. Nothing here is awaited, so the sealing runs on the thread that runs the coroutine.
QCoro::Task<SealedForSelf> sealForSelf(const Vault &vault, QList<OutgoingAttachment> attachments, MailAddress from,
                                       QByteArray raw, QString subject, QString body, QList<MailAddress> recipients,
                                       std::optional<QString> inReplyTo, QStringList references)
{
    // Only the public key is needed: the copy is sealed to the account itself.
    const QByteArray publicKey = vault.identity().mailKeys.publicKey;
    const QString id = newMessageId();

    MessageHeader header;
    header.from = from.address;
    // An empty name is left unset, not stored as an empty string.
    if (!from.name.isEmpty()) {
        header.fromName = from.name;
    }
    // The header takes the addresses only, so recipients' display names are not kept in it.
    for (const MailAddress &recipient : std::as_const(recipients)) {
        header.to.append(recipient.address);
    }
    header.subject = subject;
    // Milliseconds, unlike the seconds in the id. Thread sorting compares this date.
    header.date = QDateTime::currentMSecsSinceEpoch();
    header.preview = previewOf(stripLargeAttachmentNoise(body)); // the list shows the words, not the file links
    for (const OutgoingAttachment &attachment : std::as_const(attachments)) {
        // Only name, size and type go into the header, which keeps the file contents out of it.
        header.attachments.append(AttachmentInfo{attachment.filename, attachment.bytes.size(), attachment.mimeType});
    }
    header.inReplyTo = inReplyTo;
    header.references = references;

    // The id given to the encryption must be the one returned below, so do not generate a second
    // one.
    const crypto::EncryptedMessage sealed =
        crypto::blocking::encryptMessage(raw, header.toJsonText(), publicKey, id);
    // The first three encoded values are the sealed parts, and the last is the message as it was
    // passed in, not sealed.
    co_return SealedForSelf{id, crypto::toBase64(sealed.sealedKey), crypto::toBase64(sealed.header),
                            crypto::toBase64(sealed.body), crypto::toBase64(raw)};
}

} // namespace quorvel
