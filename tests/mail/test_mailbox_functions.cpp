// Threads, unread bookkeeping, search, previews and message ids.

#include "quorvel/client/services/mailbox_functions.h"

#include <QtTest>

using namespace quorvel;

namespace {

// One message in a compact form: "id" is the envelope id, "mid" the Message-ID ("" for none).
struct Msg {
    QString id;
    QString mid;
    // Left empty, it is not copied to the header at all, so the header keeps its default for a
    // message without a parent.
    QString inReplyTo;
    QStringList references;
    // Small numbers that serve only for ordering; 0 is the oldest value used here.
    qint64 date = 0;
    // Stands last with a default, so a row can leave it out and get an unseen message.
    bool seen = false;
};

MailEntry entryOf(const Msg &m, MailFolder folder = MailFolder::inbox)
{
    MailEntry e;
    e.envelope.id = m.id;
    e.envelope.folder = folder;
    e.envelope.flags.seen = m.seen;
    // An empty text means "no id", so the field is left untouched rather than set to an empty id.
    if (!m.mid.isEmpty()) {
        e.header.messageId = m.mid;
    }
    if (!m.inReplyTo.isEmpty()) {
        e.header.inReplyTo = m.inReplyTo;
    }
    e.header.references = m.references;
    e.header.date = m.date;
    return e;
}

// Keeps the given order and puts each message in the inbox, the default folder of entryOf().
QList<MailEntry> entriesOf(const QList<Msg> &messages)
{
    QList<MailEntry> out;
    for (const Msg &m : messages) {
        out.append(entryOf(m));
    }
    return out;
}

// Threads as "a,b|c": envelope ids oldest first inside a thread, threads newest first.
QString shapeOf(const QList<MailThread> &threads)
{
    QStringList out;
    for (const MailThread &thread : threads) {
        QStringList ids;
        for (const MailEntry &e : thread.messages) {
            ids.append(e.envelope.id);
        }
        out.append(ids.join(QLatin1Char(',')));
    }
    return out.join(QLatin1Char('|'));
}

// Keeps the order, so the checks built on it compare sequence as well as membership.
QStringList idsOf(const QList<MailEntry> &entries)
{
    QStringList ids;
    for (const MailEntry &e : entries) {
        ids.append(e.envelope.id);
    }
    return ids;
}

} // namespace

// Lets QTest store QList<Msg> in the data tables and fetch it again. The macro specializes a Qt
// template and so has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<Msg>)

class MailboxFunctionsTest : public QObject {
    Q_OBJECT

private slots:
    // Each row becomes one run of threads(). Several rows list their messages out of date order,
    // so the expected shape cannot come from the input order.
    void threads_data()
    {
        QTest::addColumn<QList<Msg>>("messages");
        QTest::addColumn<QString>("shape");

        // "c" names A and B in its references and "b" answers A, so all three meet at A; the dates
        // 1, 2 and 3 then give the order a, b, c.
        QTest::newRow("reply chain A B C") << QList<Msg>{{"c", "C", "", {"A", "B"}, 3},
                                                         {"b", "B", "A", {}, 2},
                                                         {"a", "A", "", {}, 1}}
                                           << "a,b,c";
        // A is named by both messages but is not in the list. They must still meet, at B, the
        // oldest ancestor that is held.
        QTest::newRow("missing ancestor roots at the oldest one held")
            << QList<Msg>{{"c", "C", "", {"A", "B"}, 3}, {"b", "B", "A", {}, 2}} << "b,c";
        // Each message names the other as its ancestor, so neither is a natural root; both must
        // still land in one thread, ordered by the dates 1 and 2.
        QTest::newRow("two-message cycle ends in one thread")
            << QList<Msg>{{"x", "X", "", {"Y"}, 1}, {"y", "Y", "", {"X"}, 2}} << "x,y";
        // A message that names itself must not be taken for its own parent. "s" comes first
        // because its date 5 is later than 4.
        QTest::newRow("self reference starts its own thread")
            << QList<Msg>{{"s", "S", "S", {"S"}, 5}, {"t", "T", "", {}, 4}} << "s|t";
        // P answers R, R answers Q and Q answers P. Climbing from parent to parent without noting
        // the visited ones would never end.
        QTest::newRow("three-message cycle does not loop")
            << QList<Msg>{{"p", "P", "R", {}, 1}, {"q", "Q", "P", {}, 2}, {"r", "R", "Q", {}, 3}} << "p,q,r";
        // If the missing id were used as a key, both messages would fall into one thread.
        QTest::newRow("no Message-ID: single threads keyed by envelope id")
            << QList<Msg>{{"e1", "", "", {}, 2}, {"e2", "", "", {}, 1}} << "e1|e2";
        QTest::newRow("unknown references start their own thread")
            << QList<Msg>{{"m", "M", "gone", {"gone-too"}, 1}} << "m";
        // A thread is placed by its newest message: "old" has date 0, but its reply has 10, so the
        // pair stands after 50 and before the lone message with 0.
        QTest::newRow("threads newest first; date 0 last")
            << QList<Msg>{{"old", "O", "", {}, 0}, {"mid", "M", "", {}, 50}, {"new", "N", "", {}, 90},
                          {"reply", "R", "O", {}, 10}, {"zero", "Z", "", {}, 0}}
            << "new|mid|old,reply|zero";
        // The empty text comes first in the list, so it has to be passed over for the search to
        // get to "A".
        QTest::newRow("empty texts in references are skipped")
            << QList<Msg>{{"a", "A", "", {}, 1}, {"b", "B", "A", {"", "A"}, 2}} << "a,b";
    }

    void threads()
    {
        QFETCH(QList<Msg>, messages);
        QFETCH(QString, shape);
        const QList<MailThread> threads = buildThreads(entriesOf(messages));
        QCOMPARE(shapeOf(threads), shape);
        for (const MailThread &thread : threads) {
            // Holds for each thread in each row: latest is the last of the messages, which run
            // from oldest to newest.
            QCOMPARE(thread.latest, thread.messages.last());
        }
    }

    void threadUnreadCountsUnseenMessages()
    {
        // "b" and "c" both answer A, so there is one thread; "a" is seen, which leaves 2 of the 3
        // to count.
        const auto threads = buildThreads(entriesOf({{"a", "A", "", {}, 1, true}, {"b", "B", "A", {}, 2}, {"c", "C", "A", {}, 3}}));
        QCOMPARE(threads.size(), 1);
        QCOMPARE(threads[0].unreadCount, 2);
    }

    void unreadInThread_data()
    {
        QTest::addColumn<QList<Msg>>("messages");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("asDraft");
        QTest::addColumn<QStringList>("expected");

        // "other" is unseen too but has no link to the rest, so it must not turn up in any result,
        // even where the whole thread is seen.
        const QList<Msg> thread{{"a", "A", "", {}, 1}, {"b", "B", "A", {}, 2}, {"c", "C", "", {"A", "B"}, 3},
                                {"other", "O", "", {}, 4}};
        QTest::newRow("newest of three unseen") << thread << "c" << false << QStringList{"a", "b", "c"};
        // The same message as in the row before, but as a draft it stands alone and its unseen
        // relatives are left out.
        QTest::newRow("draft alone") << thread << "c" << true << QStringList{"c"};
        QList<Msg> someSeen = thread;
        // Only "c", the message to be opened, is seen now. The older two must still be reported,
        // so the function cannot stop early at a seen message.
        someSeen[2].seen = true;
        QTest::newRow("opened is seen, older two are not") << someSeen << "c" << false << QStringList{"a", "b"};
        QList<Msg> allSeen = someSeen;
        allSeen[0].seen = allSeen[1].seen = true;
        QTest::newRow("all seen gives nothing") << allSeen << "c" << false << QStringList{};
        QTest::newRow("seen draft gives nothing") << allSeen << "c" << true << QStringList{};
        // An entry that the list does not hold is still reported, by itself, when it is unseen.
        QTest::newRow("entry not in list, unseen") << thread << "stranger" << false << QStringList{"stranger"};
    }

    void unreadInThread()
    {
        QFETCH(QList<Msg>, messages);
        QFETCH(QString, opened);
        QFETCH(bool, asDraft);
        QFETCH(QStringList, expected);
        QList<MailEntry> entries = entriesOf(messages);
        // The draft flag goes on the listed entries as well as on the opened one, so the list and
        // the entry agree.
        for (MailEntry &e : entries) {
            e.envelope.flags.draft = asDraft;
        }
        const auto it = std::find_if(entries.cbegin(), entries.cend(),
                                     [&](const MailEntry &e) { return e.envelope.id == opened; });
        // When the id is not in the list, an unseen entry is made up with a Message-ID that none
        // of the rows use, so it has no relatives.
        MailEntry entry = it != entries.cend() ? *it : entryOf({opened, "Z", "", {}, 9});
        // Needed for the made-up entry, which entryOf() creates without the flag; an entry found
        // in the list has it already.
        entry.envelope.flags.draft = asDraft;
        QCOMPARE(idsOf(unreadMessagesInThread(entries, entry)), expected);
    }

    void earlierInConversation_data()
    {
        QTest::addColumn<QList<Msg>>("messages");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QStringList>("expected");

        // Listed out of date order on purpose: "a" before "b" in the result can then come only
        // from their dates 1 and 2.
        const QList<Msg> thread{{"c", "C", "", {"A", "B"}, 3}, {"other", "O", "", {}, 4}, {"a", "A", "", {}, 1},
                                {"b", "B", "A", {}, 2}};
        QTest::newRow("newest shows the two before it, oldest first") << thread << "c" << QStringList{"a", "b"};
        // "c" is in the same thread but newer than "b", so it is left out: the result ends before
        // the opened message.
        QTest::newRow("middle shows only the older one") << thread << "b" << QStringList{"a"};
        QTest::newRow("first of its thread shows none") << thread << "a" << QStringList{};
        QTest::newRow("message alone shows none") << thread << "other" << QStringList{};
        QTest::newRow("entry not in the list shows none") << thread << "stranger" << QStringList{};
    }

    void earlierInConversation()
    {
        QFETCH(QList<Msg>, messages);
        QFETCH(QString, opened);
        QFETCH(QStringList, expected);
        const QList<MailEntry> entries = entriesOf(messages);
        const auto it = std::find_if(entries.cbegin(), entries.cend(),
                                     [&](const MailEntry &e) { return e.envelope.id == opened; });
        const MailEntry entry = it != entries.cend() ? *it : entryOf({opened, "Z", "", {}, 9});
        QCOMPARE(idsOf(earlierInThread(entries, entry)), expected);
        // The same entry as a draft must give nothing, even in the rows where it gave earlier
        // messages a moment ago.
        MailEntry draft = entry;
        draft.envelope.flags.draft = true;
        QVERIFY(earlierInThread(entries, draft).isEmpty());
    }

    void folderUnread()
    {
        const QList<FolderCount> counts{{MailFolder::inbox, 10, 4}, {MailFolder::sent, 3, 0}};
        // The last argument is the new unread value, not a change to add: 4 with -3 gives 0, not
        // 1. A negative value is held at 0, and the total of 10 stays.
        QCOMPARE(withFolderUnread(counts, MailFolder::inbox, -3),
                 (QList<FolderCount>{{MailFolder::inbox, 10, 0}, {MailFolder::sent, 3, 0}}));
        // A folder without a count gets one at the end of the list, with a total of 0 and the
        // given unread number.
        QCOMPARE(withFolderUnread(counts, MailFolder::spam, 2),
                 (QList<FolderCount>{{MailFolder::inbox, 10, 4}, {MailFolder::sent, 3, 0}, {MailFolder::spam, 0, 2}}));
        QCOMPARE(counts.size(), 2); // the argument is untouched
    }

    // "total" and "unread" are the count to be checked; "held" is the number of entries in the
    // local list and "unseenHeld" the number of unseen ones among them.
    void reconcile_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("unread");
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("unseenHeld");
        QTest::addColumn<qint64>("expectedUnread");

        // With 100 of 120 messages held, the other 20 may be unread too, so the local 5 proves
        // nothing and 7 stays.
        QTest::newRow("local list does not cover the folder") << qint64(120) << qint64(7) << 100 << 5 << qint64(7);
        // A total of 80 is within the 100 held, so the local list knows better and 7 becomes 5.
        QTest::newRow("covered and different: corrected") << qint64(80) << qint64(7) << 100 << 5 << qint64(5);
        QTest::newRow("covered and equal: unchanged") << qint64(100) << qint64(5) << 100 << 5 << qint64(5);
        // Holding 0 of 0 messages also covers the folder, so the unread number 3 must fall to 0.
        QTest::newRow("empty folder with stale unread") << qint64(0) << qint64(3) << 0 << 0 << qint64(0);
    }

    void reconcile()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, unread);
        QFETCH(int, held);
        QFETCH(int, unseenHeld);
        QFETCH(qint64, expectedUnread);
        QList<MailEntry> entries;
        for (int i = 0; i < held; ++i) {
            // Entries below unseenHeld are unseen and the rest are seen: with 100 and 5, the
            // entries 0 to 4 are the unseen ones.
            entries.append(entryOf({QString::number(i), "", "", {}, i, i >= unseenHeld}));
        }
        // The inbox stands last and another folder first, so the checks below can tell the
        // corrected count from one that must not change.
        const QList<FolderCount> counts{{MailFolder::sent, 1, 1}, {MailFolder::inbox, total, unread}};
        const QList<FolderCount> result = reconcileFolderUnread(counts, MailFolder::inbox, entries);
        QCOMPARE(result.last().unread, expectedUnread);
        QCOMPARE(result.first(), counts.first());
        // Compares the whole list: it must equal the input exactly when the expected unread number
        // is the one that was given.
        QCOMPARE(result == counts, expectedUnread == unread);
    }

    // Unlike withFolderUnread(), which adds a count for an unknown folder, this one must not
    // invent any.
    void reconcileWithoutCountLeavesListAlone()
    {
        const QList<FolderCount> counts{{MailFolder::sent, 1, 1}};
        QCOMPARE(reconcileFolderUnread(counts, MailFolder::inbox, {}), counts);
    }

    // Marks may be added but not taken away: an entry that is already seen stays so whatever the
    // set of ids holds.
    void seenIsOneWay()
    {
        const QList<MailEntry> entries = entriesOf({{"a", "", "", {}, 1, true}, {"b", "", "", {}, 2}, {"c", "", "", {}, 3}});
        QCOMPARE(seenIdsOf(entries), (QSet<QString>{"a"}));

        // The star and the decrypt error are there to show that setting the seen mark leaves the
        // other fields as they were.
        MailEntry flagged = entries[1];
        flagged.envelope.flags.flagged = true;
        flagged.decryptError = QStringLiteral("not-decrypted");
        // "a" is seen already and stays equal, "b" becomes seen through the set, and "c" is not in
        // the set and stays unseen.
        const QList<MailEntry> kept = preserveSeenEntries({entries[0], flagged, entries[2]}, {"a", "b"});
        QCOMPARE(kept[0], entries[0]);
        QVERIFY(kept[1].envelope.flags.seen);
        QVERIFY(kept[1].envelope.flags.flagged);
        QCOMPARE(kept[1].decryptError, flagged.decryptError);
        QCOMPARE(kept[2], entries[2]);
        // With an empty set nothing changes, not even "a", which is seen without being named.
        QCOMPARE(preserveSeenEntries(entries, {}), entries);

        const QList<MailEnvelope> envelopes{entries[1].envelope, entries[2].envelope};
        const QList<MailEnvelope> seen = preserveSeenEnvelopes(envelopes, {"c"});
        QVERIFY(!seen[0].flags.seen);
        QVERIFY(seen[1].flags.seen);
    }

    // The texts these queries run against are filled in by search() below; the expected ids follow
    // the order of the list.
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");

        // Blanks alone leave no terms, and without terms nothing is filtered out.
        QTest::newRow("empty query keeps all") << "   " << QStringList{"1", "2", "3"};
        // Each word must be found, but not in the same field: "ada" is in the sender's name and
        // "REPORT" in the subject. Entry 2 has only the second word and drops out.
        QTest::newRow("two words across name and subject, any case") << "ada REPORT" << QStringList{"1"};
        QTest::newRow("one word alone") << "report" << QStringList{"1", "2"};
        QTest::newRow("recipient and cc addresses") << "carol@x.test" << QStringList{"3"};
        QTest::newRow("preview stands for the body") << "budget" << QStringList{"2"};
        QTest::newRow("tabs between terms") << "ada\t\tlovelace" << QStringList{"1"};
        QTest::newRow("no match") << "zebra" << QStringList{};
        // Both words are in the subject "Ärger über die Straße", each in another case; folding
        // only A to Z would miss "ÜBER".
        QTest::newRow("letters beyond ASCII in any case") << QStringLiteral("ärger ÜBER") << QStringList{"3"};
        // The name ends in "Lovelace" and the subject begins with "Quarterly", so joining the
        // fields with nothing between them would give a false match.
        QTest::newRow("a term never spans two fields") << "lovelacequarterly" << QStringList{};
    }

    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        // The entries have no Message-ID and no text yet; each field set below is there for one or
        // more of the query rows.
        QList<MailEntry> entries = entriesOf({{"1", "", "", {}, 0}, {"2", "", "", {}, 0}, {"3", "", "", {}, 0}});
        entries[0].header.fromName = QStringLiteral("Ada Lovelace");
        entries[0].header.subject = QStringLiteral("Quarterly Report");
        entries[1].header.from = QStringLiteral("bob@x.test");
        entries[1].header.subject = QStringLiteral("Report draft");
        entries[1].header.preview = QStringLiteral("The budget is attached");
        entries[2].header.to = QStringList{QStringLiteral("dave@x.test")};
        entries[2].header.cc = QStringList{QStringLiteral("Carol@X.test")};
        entries[2].header.subject = QStringLiteral("Ärger über die Straße");
        QCOMPARE(idsOf(searchEntries(entries, query)), expected);
    }

    void preview_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("240 stays whole") << QString(240, 'a') << QString(240, 'a');
        // The ellipsis comes on top of the 240 characters kept, so the result is 241 long, as long
        // as the text that was cut.
        QTest::newRow("241 is cut with an ellipsis") << QString(241, 'a') << QString(240, 'a') + QChar(0x2026);
        // A run of mixed white space counts as one space, and the ends are trimmed.
        QTest::newRow("line breaks and tabs become single spaces") << "  one\r\n\ttwo   three \n" << "one two three";
        // The text is 340 characters long. Cutting it first would keep the 100 spaces and only 140
        // letters, and add an ellipsis.
        QTest::newRow("collapsing happens before cutting") << QString(100, ' ') + QString(240, 'b') << QString(240, 'b');
        QTest::newRow("non-breaking space is white space") << QStringLiteral("a\u00a0\u00a0b") << "a b";
        QTest::newRow("empty") << "" << "";
    }

    void preview()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(previewOf(text), expected);
    }

    void messageIds()
    {
        const QString first = newMessageId();
        const QString second = newMessageId();
        // Anchored at both ends: exactly 24 hex digits, in lower case only.
        static const QRegularExpression form(QStringLiteral("^[0-9a-f]{24}$"));
        QVERIFY(form.match(first).hasMatch());
        QVERIFY(form.match(second).hasMatch());
        // The first eight digits carry the time in seconds.
        const qint64 stamped = first.left(8).toLongLong(nullptr, 16);
        // Eight hex digits hold 32 bits, so the clock is masked to the same width before
        // comparing. The 2 seconds allow for the clock moving on between making the id and this
        // check.
        QVERIFY(qAbs(stamped - (QDateTime::currentSecsSinceEpoch() & 0xffffffff)) <= 2);
        // Ids from different seconds differ already in the first eight digits; only within one
        // second must the other sixteen tell them apart.
        if (first.left(8) == second.left(8)) {
            QVERIFY(first.mid(8) != second.mid(8));
        }
    }
};

// These tests need only a QCoreApplication, so they run without a display.
QTEST_GUILESS_MAIN(MailboxFunctionsTest)
#include "test_mailbox_functions.moc"
