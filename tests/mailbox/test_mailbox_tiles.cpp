// What a thread row, a list date, the offline banner, an empty folder and the back gesture come to, from values.

#include "quorvel/client/services/mailbox_functions.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel/mail_format/preview_text.h"
#include "quorvel/ui/components/folder_rail.h"
#include "quorvel/ui/components/message_list.h"
#include "quorvel/ui/components/offline_banner.h"
#include "quorvel/ui/components/outgoing_list.h"
#include "quorvel/ui/components/thread_tile.h"
#include "quorvel/ui/screens/mailbox_screen.h"

#include <QtTest>

using namespace quorvel;

namespace {

// Checks the display rules of the mailbox from hand-made values, with no server, account or
// waiting. Most tests call one function or build one widget and compare the text or flags that
// come out. For thread rows, entry makes a message, threadOf wraps messages into a thread, and
// ThreadTile::of turns that into what the row shows. Dates are judged against this fixed moment
// instead of the clock, so the expected texts hold on any day.
const QDateTime kNow(QDate(2025, 3, 12), QTime(15, 0)); // a Wednesday

MailEntry entry(const QString &id, const QString &name, const QString &subject, bool seen, qint64 date)
{
    MailEntry e;
    e.envelope.id = id;
    e.envelope.flags.seen = seen;
    e.header.from = QStringLiteral("%1@example.org").arg(id);
    e.header.fromName = name;
    e.header.subject = subject;
    e.header.preview = QStringLiteral("Preview of %1").arg(subject);
    e.header.date = date;
    return e;
}

// Takes the last message as the latest without sorting, so callers pass them oldest first. The
// list must not be empty, because last() requires an element.
MailThread threadOf(QList<MailEntry> messages)
{
    MailThread thread;
    thread.messages = messages;
    thread.latest = messages.last();
    thread.unreadCount = std::count_if(messages.begin(), messages.end(), [](const MailEntry &e) {
        return !e.envelope.flags.seen;
    });
    return thread;
}

} // namespace

// The tests share no state, so they can run singly and in any order; the ones ending in _data
// supply the rows for the test of the same name.
class MailboxTilesTest : public QObject {
    Q_OBJECT

private slots:
    // Expected texts such as "Mar 5" and "Tue" depend on the locale, so it is fixed before any
    // test runs.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // The rows sit close to the points where the format changes: same day, within a week, same
    // year, earlier year.
    void listDateByDistance_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("shown");
        QTest::newRow("same day: the time") << QDateTime(QDate(2025, 3, 12), QTime(9, 41)) << "09:41";
        QTest::newRow("yesterday: the weekday") << QDateTime(QDate(2025, 3, 11), QTime(20, 0)) << "Tue";
        // March 6 at 16:00 is six calendar days back but only 5 days and 23 hours before the fixed
        // moment, and still shows the weekday.
        QTest::newRow("six whole days: the weekday") << QDateTime(QDate(2025, 3, 6), QTime(16, 0)) << "Thu";
        // A week back the weekday would be the same as today's and mislead, so the date takes
        // over. March 5 at 14:00 is 7 days and 1 hour before.
        QTest::newRow("seven days: month and day") << QDateTime(QDate(2025, 3, 5), QTime(14, 0)) << "Mar 5";
        QTest::newRow("eight days, same year") << QDateTime(QDate(2025, 3, 4), QTime(9, 41)) << "Mar 4";
        // Only 72 days back, but the year differs, so the year is written out.
        QTest::newRow("last year: the full date") << QDateTime(QDate(2024, 12, 30), QTime(9, 0)) << "Dec 30, 2024";
        // A date in the future, 18 hours ahead here, is treated by its distance as well and does
        // not fall through to a full date.
        QTest::newRow("tomorrow: within the week") << QDateTime(QDate(2025, 3, 13), QTime(9, 0)) << "Thu";
    }

    void listDateByDistance()
    {
        QFETCH(QDateTime, date);
        QFETCH(QString, shown);
        QCOMPARE(listDate(date, kNow), shown);
    }

    // Builds three rows that between them cover the plain case, each fallback text and the
    // warning.
    void threadTileContent()
    {
        // One hour before the fixed moment. The messages of the longer thread are 1 ms apart, just
        // enough to put them in order.
        const qint64 t = kNow.addSecs(-3600).toMSecsSinceEpoch();
        // One unread message: the dot and bold text, but no count badge.
        ThreadTile single = ThreadTile::of(threadOf({entry("a", "ada", "Hello", false, t)}), {}, kNow);
        QVERIFY(single.unread);
        QVERIFY(!single.hasCountBadge());
        // The name is given as "ada", so this also shows that the initial is put in upper case.
        QCOMPARE(single.initial, QStringLiteral("A"));
        QCOMPARE(single.detail, QStringLiteral("Preview of Hello"));
        QVERIFY(!single.detailIsWarning);
        QCOMPARE(single.starLabel, QStringLiteral("Star"));
        QVERIFY(single.attachments.isEmpty());

        // Three messages, all seen, the latest selected and starred: badge 3, no dot.
        MailEntry latest = entry("c", "Cy", "", true, t + 2);
        latest.envelope.flags.flagged = true;
        // Cleared by hand, because entry writes "Preview of " even for an empty subject and the
        // fallback would not be reached.
        latest.header.preview.clear();
        // Two default entries are enough, since the line gives just their number.
        latest.header.attachments = {AttachmentInfo{}, AttachmentInfo{}};
        const ThreadTile three = ThreadTile::of(
            threadOf({entry("a", "Ada", "x", true, t), entry("b", "Bo", "x", true, t + 1), latest}), "c", kNow);
        QVERIFY(!three.unread);
        // The row counts as selected because the id passed in, "c", is that of its latest message.
        QVERIFY(three.selected);
        QCOMPARE(three.count, 3);
        QVERIFY(three.hasCountBadge());
        QCOMPARE(three.subject, QStringLiteral("(no subject)"));
        QCOMPARE(three.detail, QStringLiteral("No preview"));
        QCOMPARE(three.attachments, QStringLiteral("2 attachments"));
        QCOMPARE(three.starLabel, QStringLiteral("Remove star"));

        // A message this key cannot open shows the warning in place of its preview.
        MailEntry broken = entry("d", "", "", false, t);
        // The row shows a fixed sentence for any such error and not this string, which is why the
        // text checked below differs.
        broken.decryptError = QStringLiteral("not-decrypted");
        broken.header.attachments = {AttachmentInfo{}};
        const ThreadTile warned = ThreadTile::of(threadOf({broken}), {}, kNow);
        QCOMPARE(warned.detail, QStringLiteral("This message could not be opened with this key."));
        QVERIFY(warned.detailIsWarning);
        QCOMPARE(warned.attachments, QStringLiteral("1 attachment"));
        // The single row has no attachments and the warned one has one, so the extra line must
        // make it taller.
        QVERIFY(warned.height() > single.height()); // the attachment line
    }

    // The preview as a sender's service makes it (the body flattened and cut at 240), holding the large-file note.
    void previewLeavesOutTheLargeFileNote_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("shown");
        const QString words = QStringLiteral("word ").repeated(40).trimmed(); // 199 characters
        // Flattening turns the line break into a space, and the note for both files has to vanish
        // completely.
        QTest::newRow("short text, the whole note in the preview") << "See the files.\nThanks" << 2
                                                                   << "See the files. Thanks";
        // The 199 characters leave at most 41 of the 240 for the note, so it is cut off early and
        // must be recognised from its beginning alone.
        QTest::newRow("long text, the note cut inside its heading") << words << 1 << words;
        QTest::newRow("only the note") << "" << 1 << "No preview";
        // With no files there is no note, so a row of dashes typed by the sender must not be
        // mistaken for the start of one.
        QTest::newRow("a rule in the text itself stays") << "Meet at 10 --- bring the plan" << 0
                                                         << "Meet at 10 --- bring the plan";
        // A download address is removed even where no note exists, and the gap closes to a single
        // space.
        QTest::newRow("a download address in the text") << "Get it at https://files.quorvel.test/d/AbC-12_x today" << 0
                                                        << "Get it at today";
    }
    // Follows the path of a received message: the note is appended to the body, the result is
    // flattened and cut, and the tile has to remove what remains of the note.
    void previewLeavesOutTheLargeFileNote()
    {
        QFETCH(QString, body);
        QFETCH(int, files);
        QFETCH(QString, shown);
        // One made-up file per count, named from the index: the first is "film 0.mov" with token
        // "tok0".
        QList<LargeAttachmentRef> refs;
        for (int i = 0; i < files; ++i) {
            refs.append({QStringLiteral("tok%1").arg(i), QStringLiteral("film %1.mov").arg(i), 80'000'000,
                         QStringLiteral("https://files.quorvel.test/d/tok%1").arg(i), QStringLiteral("video/quicktime")});
        }
        MailEntry e = entry("a", "ada", "Files", false, 1000);
        e.header.preview = previewOf(appendLargeAttachmentBlock(body, refs));
        QCOMPARE(ThreadTile::of(threadOf({e}), {}, kNow).detail, shown);
        // The message's own copy, made on this device, never holds the note in the first place.
        if (files > 0) {
            // Here the note is stripped before the preview is cut. An empty body then gives an
            // empty string, since "No preview" is wording the tile adds, hence the separate case.
            QCOMPARE(previewOf(stripLargeAttachmentNoise(appendLargeAttachmentBlock(body, refs))),
                     body.isEmpty() ? QString() : shown);
        }
    }

    // The initial is the first character after trimming, in upper case, and a question mark if
    // nothing is left.
    void avatar()
    {
        QCOMPARE(avatarInitial(QStringLiteral("  émile ")), QStringLiteral("É"));
        QCOMPARE(avatarInitial(QStringLiteral("   ")), QStringLiteral("?"));
        // This emoji takes two UTF-16 units, so taking a single QChar would cut it in half.
        QCOMPARE(avatarInitial(QStringLiteral("😀 smile")), QStringLiteral("😀"));
        // Stable: the same name always gets the same tint, whatever the surrounding spaces; all five are used.
        QCOMPARE(avatarTint(QStringLiteral("Ada")), avatarTint(QStringLiteral(" Ada ")));
        // Collects the tints of 50 names. Each must lie from 0 to 4, and all five must turn up, so
        // a function that favours a few values fails.
        QSet<int> tints;
        for (int i = 0; i < 50; ++i) {
            const int tint = avatarTint(QStringLiteral("person %1").arg(i));
            QVERIFY(tint >= 0 && tint < 5);
            tints.insert(tint);
        }
        QCOMPARE(tints.size(), 5);
    }

    // Covers zero, one and several, because the wording changes at each. The casts are needed: Qt
    // Test requires the value's type to match the qint64 column exactly.
    void offlineBanner_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing waiting") << qint64(0) << "Offline. Showing mail stored on this device.";
        QTest::newRow("one message") << qint64(1) << "Offline. 1 message will send when you are back.";
        QTest::newRow("two messages") << qint64(2) << "Offline. 2 messages will send when you are back.";
    }

    void offlineBanner()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(OfflineBanner(count).text(), text);
    }

    // The texts depend on the folder unless a search is active; then the search text wins,
    // whichever folder is open.
    void emptyFolders()
    {
        QCOMPARE(emptyFolderText(MailFolder::inbox, false).title, QStringLiteral("Your inbox is clear"));
        QCOMPARE(emptyFolderText(MailFolder::trash, false).line,
                 QStringLiteral("Deleted messages wait here before they are gone for good."));
        // A search that found nothing says so in every folder.
        for (const MailFolder folder : MailFolder::all()) {
            QCOMPARE(emptyFolderText(folder, true).title, QStringLiteral("Nothing matched"));
        }
    }

    // Fixes the order of precedence: an open drawer, then an open message, then a return to the
    // inbox, and otherwise nothing. The first row sets every flag, so it passes only if the drawer
    // is tested first.
    void backAction_data()
    {
        QTest::addColumn<bool>("drawer");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<int>("folder");
        QTest::addColumn<MailboxBackAction>("action");
        QTest::newRow("drawer open wins") << true << true << true << int(MailFolder::sent)
                                          << MailboxBackAction::closeDrawer;
        QTest::newRow("a message is open") << false << true << false << int(MailFolder::inbox)
                                           << MailboxBackAction::closeMessage;
        QTest::newRow("inbox stays") << false << false << false << int(MailFolder::inbox) << MailboxBackAction::stay;
        QTest::newRow("another folder") << false << false << false << int(MailFolder::sent)
                                        << MailboxBackAction::showInbox;
        // The folder is already the inbox, but the outgoing list covers it, so going back still
        // has something to do.
        QTest::newRow("outgoing view over the inbox") << false << false << true << int(MailFolder::inbox)
                                                      << MailboxBackAction::showInbox;
    }

    void backAction()
    {
        QFETCH(bool, drawer);
        QFETCH(bool, selected);
        QFETCH(bool, outgoing);
        QFETCH(int, folder);
        QFETCH(MailboxBackAction, action);
        // The folder travels through the table as an int and is turned back into its enum value
        // here.
        QCOMPARE(mailboxBackAction(drawer, selected, outgoing, MailFolder::Value(folder)), action);
    }

    // Feeds one state object to the rail three times, changing a few fields between calls. What
    // was set earlier stays in force, so the sent folder is still the current one in the last
    // step.
    void railBadgesAndQuota()
    {
        FolderRail rail;
        FolderRailState state;
        state.folder = MailFolder::sent;
        // The inbox appears twice on purpose, with 3 and 9 as last number: the badge shows that
        // number from the first match and does not add them up.
        state.counts = {FolderCount{MailFolder::inbox, 10, 3}, FolderCount{MailFolder::inbox, 10, 9},
                        FolderCount{MailFolder::spam, 4, 0}};
        state.outgoingCount = 2;
        rail.setState(state);
        QCOMPARE(rail.folderTile(MailFolder::inbox)->badge(), 3); // the first count of the folder
        // A folder missing from the counts has a badge of 0.
        QCOMPARE(rail.folderTile(MailFolder::drafts)->badge(), 0);
        QCOMPARE(rail.outgoingTile()->badge(), 2);
        QVERIFY(rail.folderTile(MailFolder::sent)->isSelected());
        QVERIFY(!rail.outgoingTile()->isSelected());
        // The rail itself is never shown, so isVisible would be false for each child. isVisibleTo
        // asks whether the block would appear if the rail did.
        QVERIFY(!rail.quotaBlock()->isVisibleTo(&rail));
        QCOMPARE(rail.settingsTile()->title(), QStringLiteral("Settings"));

        state.quota = QuotaUsage{0, 0};
        rail.setState(state);
        QVERIFY(!rail.quotaBlock()->isVisibleTo(&rail)); // a total of 0 is no quota

        // Units are steps of 1024: 1536 / 1024 gives 1.5 KB, and 10240 / 1024 gives 10 KB, written
        // without a decimal.
        state.quota = QuotaUsage{1536, 10240};
        state.showingOutgoing = true;
        state.account = Account{QStringLiteral("1"), QStringLiteral("ada@quorvel.test"), QString()};
        rail.setState(state);
        QCOMPARE(rail.quotaLine(), QStringLiteral("1.5 KB of 10 KB used"));
        QVERIFY(rail.outgoingTile()->isSelected());
        // The folder is still sent, but the outgoing view takes over the highlight, so the two
        // tiles are never marked together.
        QVERIFY(!rail.folderTile(MailFolder::sent)->isSelected());
        QCOMPARE(rail.settingsTile()->title(), QStringLiteral("Settings")); // an empty display name
        QCOMPARE(rail.settingsTile()->subtitle(), QStringLiteral("ada@quorvel.test"));
    }

    // One item is moved through the phases. Its error stays unset until the end, so the failed
    // phase is seen first with the general text and then with the error's own words.
    void outgoingStatusByPhase()
    {
        OutgoingItem item;
        item.phase = OutgoingPhase::uploading;
        QCOMPARE(outgoingStatus(item), QStringLiteral("Uploading attachments…"));
        item.phase = OutgoingPhase::queued;
        QCOMPARE(outgoingStatus(item), QStringLiteral("Waiting for a connection"));
        item.phase = OutgoingPhase::failed;
        QCOMPARE(outgoingStatus(item), QStringLiteral("Could not send"));
        item.error = QStringLiteral("Too large.");
        QCOMPARE(outgoingStatus(item), QStringLiteral("Too large."));
        // Built from the failed item: it offers a retry and has no progress bar, and the bar's
        // accessor returns null in that case.
        const OutgoingTile tile(item);
        QVERIFY(tile.retryButton() != nullptr);
        QVERIFY(tile.progressBar() == nullptr);
    }
};

// The QApplication made here is needed even without a window, because the rail, banner and
// outgoing tile are widgets.
QTEST_MAIN(MailboxTilesTest)
#include "test_mailbox_tiles.moc"
