// The message screen as a user meets it, against the development server: what the header, the checks, the text
// and the format bar show, links, attachments, the actions, a message that cannot be opened, switching messages
// and the pinned subject header.

#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/client/platform/date_format.h"
#include "quorvel/client/services/mail_repository.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel/ui/components/conversation_pane.h"
#include "quorvel/ui/components/form_controls.h"
#include "quorvel/ui/components/media_gallery.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/components/sticky_mail_header.h"
#include "quorvel/ui/screens/message_screen.h"
#include "tests/message/message_support.h"
#include "tests/message/recording_launcher.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/test_device.h"
#include "vorn_ui/src/icon_button.h"
#include "vorn_ui/src/theme.h"

#include <QBuffer>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace quorvel;
using quorvel::test::runTask;
using quorvel::test::shownBody;
using quorvel::test::shownError;
using quorvel::test::shownPart;
using quorvel::test::shownReader;
using quorvel::test::shownText;
using quorvel::test::shownTiles;
using quorvel::test::waitUntil;
using Action = MessageScreen::Action;

namespace {

// Builds the expected date with the same formatter the screen's parts use, from a day and a time
// skeleton. The comparison then holds in whatever language and time zone the test runs.
QString messageDate(const QDateTime &when)
{
    return formatSkeleton(when, "yMMMd") + " " + formatSkeleton(when, "Hm");
}

const QString kAlice = QStringLiteral("alice@quorvel.test");
// The default verdicts for delivered mail, so that a test has to ask for a failed check
// explicitly.
const QJsonObject kPassed{{"spf", "pass"}, {"dkim", "pass"}, {"dmarc", "pass"}};

// Encodes a real picture in memory, so the gallery gets something it can decode. The colour makes
// two attachments differ in content.
QByteArray pngBytes(QColor colour)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

/// A message as a peer writes it: `headers` then a plain-text body.
QByteArray plainMail(const QString &headers, const QString &text)
{
    // `headers` must end with a line break, because the MIME headers are joined on directly. The
    // empty line after them ends the header block; text placed before it would be read as a
    // header.
    return (headers + QStringLiteral("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n") + text +
            QStringLiteral("\r\n"))
        .toUtf8();
}

// Both versions of one message, the plain part first and the HTML last, as multipart/alternative
// puts the preferred version at the end. The three values go in with a single arg call, so a "%1"
// inside the text or the HTML is not replaced in turn.
QByteArray htmlMail(const QString &subject, const QString &text, const QString &html)
{
    return QStringLiteral("From: Shop <news@shop.example>\r\nTo: alice@quorvel.test\r\nSubject: %1\r\n"
                          "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
                          "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n%2\r\n"
                          "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n%3\r\n--b1--\r\n")
        .arg(subject, text, html)
        .toUtf8();
}

/// The label of the switch between the formatted and the plain version; "" when the message has only text.
QString formatLabel(const QWidget &screen)
{
    // The button exists only for mail with an HTML part, so a missing button is an ordinary answer
    // here and not an error.
    const auto *button = shownPart<QAbstractButton>(screen, QStringLiteral("messageFormatButton"));
    return button ? button->text() : QString();
}

/// The details line of an attachment tile (size and type, or the work under way).
QString tileDetails(const AttachmentTile *tile)
{
    return tile->findChild<vorn::ui::VornText *>(QStringLiteral("attachmentDetails"))->text();
}

/// Where the last saved attachment went, as the line under the tiles says it; "" while that line is hidden.
QString savedNotice(const QWidget &screen)
{
    // isVisibleTo looks only at the widgets between the notice and the screen, so the answer does
    // not depend on whether the window itself is showing on the desktop.
    const auto *notice = shownPart<vorn::ui::VornText>(screen, QStringLiteral("attachmentSavedNotice"));
    return notice && notice->isVisibleTo(&screen) ? notice->text() : QString();
}

} // namespace

// The server and Alice's account live for the whole run, while each test gets a fresh device. Mail
// stays in her inbox from one test to the next, so every delivered message needs a subject of its
// own for entryFor to find the right one.
class MessageScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::DevServerFixture> _server;
    std::unique_ptr<devserver::CreatedAccount> _alice;
    // Not owned here. It is set once in initTestCase and shared by all tests, which is why init()
    // empties its lists.
    test::RecordingLauncher *_launcher = nullptr;

    // One device per test: its folder, database, vault, repository and mailbox.
    std::unique_ptr<QTemporaryDir> _folder;
    std::unique_ptr<test::Device> _device;
    // Points into the device above and is valid only from init() to cleanup(); it is cleared
    // before the device goes.
    MailboxController *_mailbox = nullptr;
    std::unique_ptr<PageStack> _pages;

    /// Stores a message in Alice's inbox; `header` is what the list shows (sender name, subject, date).
    /// `threading` adds to the listed header (its Message-ID, In-Reply-To, References, preview).
    void deliver(const QByteArray &body, const QString &subject, qint64 dateMs = 1741081260000,
                 const QJsonObject &auth = kPassed, const QString &fromName = QStringLiteral("Ada Listed"),
                 const QJsonObject &threading = {})
    {
        // This is the list's own description of the message, separate from the headers inside
        // `body`. The two may disagree on purpose: the listed sender is "Ada Listed", so a test
        // can tell which source the screen used.
        QJsonObject header{{"from", "ada@example.org"}, {"fromName", fromName},
                           {"to", QJsonArray{kAlice}}, {"subject", subject},
                           {"date", double(dateMs)}, {"preview", subject}};
        // Inserting replaces an existing key, so a "preview" given in `threading` takes the place
        // of the default one, which is the subject.
        for (auto it = threading.begin(); it != threading.end(); ++it) {
            header.insert(it.key(), it.value());
        }
        devserver::MessageRecord flags;
        flags.receivedAtMs = dateMs;
        flags.authResults = auth;
        const auto account = _server->server().store().accounts().byAddress(kAlice);
        // The message goes straight into the server's store instead of being sent, which lets the
        // test set the check results and the arrival time itself.
        _server->server().storeSealed(*account, QStringLiteral("inbox"), body, header, {}, flags);
    }

    // Returns a copy, so the entry stays usable when the mailbox changes folder or refreshes its
    // list. Call it after deliver(): selecting the inbox again also picks up mail that arrived
    // since the last time.
    MailEntry entryFor(const QString &subject)
    {
        runTask(_mailbox->select(MailFolder::inbox));
        for (const MailEntry &entry : _mailbox->state().entries) {
            if (entry.header.subject == subject) {
                return entry;
            }
        }
        // There is no entry to return, so the whole run stops here instead of going on with a
        // made-up one.
        qFatal("no message %s", qPrintable(subject));
    }

    // Shows the screen and waits until the message has either opened or failed, so a test for the
    // error page can use it as well. The caller owns the result, which as a local variable is
    // destroyed before cleanup() takes the pages and the device away.
    std::unique_ptr<MessageScreen> openScreen(const MailEntry &entry, bool embedded = true, MessageActions actions = {})
    {
        auto screen = std::make_unique<MessageScreen>(*_mailbox, *_pages, entry, embedded, std::move(actions));
        // A fixed size gives the same wrapping and scroll range in each test, and the screen has
        // to be shown before its layout and the header's measurements can settle.
        screen->resize(720, 900);
        screen->show();
        const bool settled = waitUntil([&] { return test::openedOrFailed(*screen); });
        if (!settled) {
            qWarning("the message did not open");
        }
        return screen;
    }

private slots:
    void initTestCase()
    {
        test::isolateHome();
        vorn::ui::VornTheme::loadFonts();
        // Records the addresses and files the client would hand to the desktop. The tests read
        // these lists, and no browser or viewer starts.
        _launcher = &test::RecordingLauncher::install();
        _server = std::make_unique<test::DevServerFixture>();
        _alice = std::make_unique<devserver::CreatedAccount>(_server->addAccount(kAlice));
    }

    // Each device begins with an empty folder and an empty key store, so a message opened for the
    // first time in a test has to come from the server.
    void init()
    {
        _folder = std::make_unique<QTemporaryDir>();
        _device = std::make_unique<test::Device>(_server->apiBaseUrl(), _folder->path(),
                                                 std::make_shared<test::MemoryStoreState>());
        // The token comes before anything that talks to the service. The database is then set up
        // and the vault unlocked with the account's seed, so the mailbox is ready to open sealed
        // mail when the test starts.
        _device->client.setToken(_server->sessionToken(*_alice));
        runTask(_device->database.init());
        runTask(_device->vault.unlock(_alice->seed, false));
        _mailbox = &_device->mailbox;
        _pages = std::make_unique<PageStack>();
        _launcher->urls.clear();
        _launcher->files.clear();
    }

    void cleanup()
    {
        // A refresh still uses the mailbox and its database, so it has to end before the device is
        // taken apart.
        QVERIFY(waitUntil([this] { return !_mailbox->state().refreshing; }));
        // Work still in flight (seen flags written in the background) ends quietly with the device.
        _pages.reset();
        _mailbox = nullptr;
        // The device goes before its folder, because its database lives in that folder.
        _device.reset();
        _folder.reset();
    }

    void showsTheOpenedMessage()
    {
        // The names here differ from the listed "Ada Listed", so the checks below show that the
        // message's own headers win over the list whenever they are present.
        deliver(plainMail("From: Ada Lovelace <ada@example.org>\r\nTo: Bo <bo@example.org>, carl@example.org\r\n"
                          "Cc: Dee <dee@example.org>\r\nSubject: Engines\r\nDate: Tue, 4 Mar 2025 09:41:00 +0000\r\n",
                          "The analytical engine weaves algebraic patterns."),
                "Engines");
        const MailEntry entry = entryFor("Engines");
        QList<std::pair<QString, bool>> replies;
        MessageActions actions;
        // Keeps the subject and the reply-to-all flag of each call, so one list shows which
        // message was answered, in which way and how often.
        actions.onReply = [&](const ParsedMessage &parsed, bool all) { replies.append({parsed.subject, all}); };
        auto screen = openScreen(entry, true, actions);
        QVERIFY(shownReader(*screen));
        QCOMPARE(shownReader(*screen)->header()->subject(), QStringLiteral("Engines"));
        QCOMPARE(shownText(*screen, "messageSender"), QStringLiteral("Ada Lovelace"));
        QCOMPARE(shownText(*screen, "messageSenderAddress"), QStringLiteral("ada@example.org"));
        QCOMPARE(shownText(*screen, "messageRecipients"), QStringLiteral("To Bo, carl@example.org · Cc Dee"));
        // 1741081260 is 4 March 2025, 09:41:00 UTC, the same moment as the Date header above.
        QCOMPARE(shownText(*screen, "messageDate"), messageDate(QDateTime::fromSecsSinceEpoch(1741081260)));
        QCOMPARE(shownText(*screen, "authSummaryText"),
                 QStringLiteral("The sender's domain confirmed this message. SPF, DKIM and DMARC all passed."));
        QCOMPARE(shownBody(*screen)->presentation().shownText,
                 QStringLiteral("The analytical engine weaves algebraic patterns."));
        QVERIFY(shownText(*screen, "phishingLineText").isEmpty()); // a known sender on its own domain
        QVERIFY(!shownPart(*screen, "messageConversation"));
        QVERIFY(!shownPart(*screen, "messageFormatButton"));
        QVERIFY(!shownPart(*screen, "messageFormattedNote"));
        QVERIFY(!shownPart(*screen, "messageStoredChip")); // the body came from the service

        // Reply and reply to all are given; forward is not (no composer for it yet).
        QVERIFY(screen->actionButton(Action::reply)->isEnabled());
        // A button is enabled only when its handler was given. This test sets onReply, which
        // serves both reply buttons, and nothing for forward.
        QVERIFY(!screen->actionButton(Action::forward)->isEnabled());
        QTest::mouseClick(screen->actionButton(Action::replyAll), Qt::LeftButton);
        // The extra parentheses stop the macro from splitting the braced list at its commas.
        QCOMPARE(replies, (QList<std::pair<QString, bool>>{{"Engines", true}}));

        // Opened again, the body comes from this device.
        auto again = openScreen(entry);
        QVERIFY(shownPart(*again, "messageStoredChip"));
        QVERIFY(!again->actionButton(Action::reply)->isEnabled());
    }

    void headerAndTextFallbacks_data()
    {
        QTest::addColumn<QString>("headers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("recipients");
        QTest::addColumn<QString>("body");
        const QString date = QStringLiteral("Date: Tue, 4 Mar 2025 09:41:00 +0000\r\n");
        // Without a From header the listed name is shown, but the address line stays empty: the
        // listed address is not put in its place.
        QTest::newRow("no From: the listed sender")
            << ("To: bo@example.org\r\n" + date) << "hello" << "Ada Listed" << "" << "To bo@example.org" << "hello";
        // With no name the address moves up to the sender's place, and the second line is left
        // empty so that it does not appear twice.
        QTest::newRow("From without a name: the address, once")
            << ("From: ada@example.org\r\nTo: bo@example.org\r\n" + date) << "hello" << "ada@example.org" << ""
            << "To bo@example.org" << "hello";
        QTest::newRow("no To and no Cc")
            << ("From: Ada <ada@example.org>\r\n" + date) << "hello" << "Ada" << "ada@example.org" << "To " << "hello";
        QTest::newRow("only white space")
            << ("From: Ada <ada@example.org>\r\nTo: bo@example.org\r\n" + date) << "  \r\n\t \r\n" << "Ada"
            << "ada@example.org" << "To bo@example.org" << "(This message has no text.)";
    }
    void headerAndTextFallbacks()
    {
        QFETCH(QString, headers);
        QFETCH(QString, text);
        QFETCH(QString, sender);
        QFETCH(QString, address);
        QFETCH(QString, recipients);
        QFETCH(QString, body);
        // The row's name doubles as the subject. It is different for each row, so the mail left in
        // the inbox by earlier rows is not mistaken for this one.
        const QString subject = QString::fromLatin1(QTest::currentDataTag());
        deliver(plainMail(headers + "Subject: " + subject + "\r\n", text), subject);
        auto screen = openScreen(entryFor(subject));
        QCOMPARE(shownText(*screen, "messageSender"), sender);
        QCOMPARE(shownText(*screen, "messageSenderAddress"), address);
        QCOMPARE(shownText(*screen, "messageRecipients"), recipients);
        QCOMPARE(shownBody(*screen)->presentation().shownText, body);
        QVERIFY(shownBody(*screen)->presentation().linkTargets.isEmpty());
    }

    void missingDateAndSubjectAndFailedChecks()
    {
        // A date other than deliver()'s default, so that the check below can only pass if the
        // screen took the time from the list.
        const qint64 listed = 1700000000000;
        deliver(plainMail("From: Ada <ada@example.org>\r\nTo: bo@example.org\r\n", "no date here"), "undated",
                listed, QJsonObject{{"spf", "fail"}, {"dkim", "pass"}, {"dmarc", "none"}});
        auto screen = openScreen(entryFor("undated"));
        // The two fallbacks differ: a missing date is taken from the list, but a missing subject
        // is shown as "(no subject)" even though the list calls this message "undated".
        QCOMPARE(shownReader(*screen)->header()->subject(), QStringLiteral("(no subject)"));
        QCOMPARE(shownText(*screen, "messageDate"), messageDate(QDateTime::fromMSecsSinceEpoch(listed)));
        // A single verdict other than "pass" is enough to replace the reassuring sentence, and all
        // three results are then spelled out, including the one that passed.
        QCOMPARE(shownText(*screen, "authSummaryText"),
                 QStringLiteral("Sender checks: SPF fail, DKIM pass, DMARC none. Treat requests in this message with "
                                "suspicion."));
    }

    void formatBarOnlyChangesItsLabels_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("notice");
        QTest::newRow("no remote images") << "<p>Hello <b>there</b></p>" << "Formatted mail runs without scripts.";
        // An image address on another host is what changes the notice; the first row, with no such
        // image, gets the sentence about scripts.
        QTest::newRow("remote images")
            << "<p>Hello</p><img src=\"https://track.example/p.gif\">"
            << QString::fromUtf8("Images from other sites stay off until you load them — they can tell the sender "
                                 "you opened this.");
    }
    void formatBarOnlyChangesItsLabels()
    {
        QFETCH(QString, html);
        QFETCH(QString, notice);
        const QString subject = QString::fromLatin1(QTest::currentDataTag());
        deliver(htmlMail(subject, "Hello there", html), subject);
        auto screen = openScreen(entryFor(subject));
        QVERIFY(shownPart(*screen, "messageFormattedNote"));
        auto *button = shownPart<QAbstractButton>(*screen, "messageFormatButton");
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Show plain text"));
        QCOMPARE(shownText(*screen, "messageFormatNotice"), notice);
        // One click changes the button's label and the notice together. The label names the
        // version a further click would bring, so after switching to plain text it offers the
        // formatted one.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->text(), QStringLiteral("Show formatted"));
        QCOMPARE(shownText(*screen, "messageFormatNotice"), QStringLiteral("Plain text."));
        // The shown text comes from the text/plain part, not from the HTML, whose words differ in
        // the row with the remote image.
        QCOMPARE(shownBody(*screen)->presentation().shownText, QStringLiteral("Hello there"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->text(), QStringLiteral("Show plain text"));
    }

    void linksOpenOnlyWebAndMailAddresses()
    {
        const QString phrase = QStringLiteral("Dinamikus rendeléskövetés");
        // The plain text has no address: the primary link comes from the HTML, and it is a local file.
        deliver(htmlMail("tracking", phrase + " is ready", "<a href=\"file:///etc/passwd\">" + phrase + "</a>"),
                "tracking");
        auto local = openScreen(entryFor("tracking"));
        // The file address is still listed as the link's target; it is refused only at the click.
        // A caller reading linkTargets must therefore not open an entry without the same check.
        QCOMPARE(shownBody(*local)->presentation().linkTargets, QStringList{"file:///etc/passwd"});
        // The signal carries the href, which is the link's number, and the screen finds the
        // address under that number.
        emit shownBody(*local)->linkActivated(QStringLiteral("0")); // as a click on the link does
        QVERIFY(_launcher->urls.isEmpty());

        deliver(htmlMail("web", "Track: " + phrase + " or https://shop.example/t?id=7 (today)",
                         "<a href=\"https://shop.example/t?id=7\">" + phrase + "</a>"),
                "web");
        auto web = openScreen(entryFor("web"));
        MessageBody *body = shownBody(*web);
        // The first target belongs to the phrase and comes from the HTML; the second is the
        // address in the text, which ends at the space before "(today)". They are equal here but
        // were found in two different ways.
        QCOMPARE(body->presentation().linkTargets,
                 (QStringList{"https://shop.example/t?id=7", "https://shop.example/t?id=7"}));
        emit body->linkActivated(QStringLiteral("1")); // as a click on the second link does
        emit body->linkActivated(QStringLiteral("0"));
        QCOMPARE(_launcher->urls,
                 (QList<QUrl>{QUrl("https://shop.example/t?id=7"), QUrl("https://shop.example/t?id=7")}));
        // Making links clickable must not take away the reader's ability to select and copy the
        // text.
        QVERIFY(body->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    void linksShowWhereTheyGo()
    {
        const QString phrase = QStringLiteral("Dinamikus rendeléskövetés");
        // This HTML part has no link, so the first address in the plain text serves as the primary
        // one. The tracking phrase therefore leads to login-paypal.example.net, the third target
        // below.
        deliver(htmlMail("hosts",
                         "Sign in: www.paypal.com <https://login-paypal.example.net/> or "
                         "https://xn--bcher-kva.example/shop and " + phrase + " and https://shop.example/x",
                         "<p>hi</p>"),
                "hosts");
        auto screen = openScreen(entryFor("hosts"));
        MessageBody *body = shownBody(*screen);
        QCOMPARE(body->presentation().linkTargets,
                 (QStringList{"https://login-paypal.example.net/", "https://xn--bcher-kva.example/shop",
                              "https://login-paypal.example.net/", "https://shop.example/x"}));
        // Four links, four kinds of note: a warning where the label names another host, both
        // spellings of an xn-- host, the bare host for a phrase that names none, and nothing where
        // the text already shows where it goes.
        QCOMPARE(body->presentation().linkHostNotes,
                 (QStringList{"This link opens login-paypal.example.net",
                              QString::fromUtf8("bücher.example · xn--bcher-kva.example"),
                              "login-paypal.example.net", ""}));
        // The notes are also part of the markup on screen, not merely a list kept beside it.
        QVERIFY(body->text().contains("This link opens login-paypal.example.net"));
    }

    void bodyLinesFollowTheTextLineHeight()
    {
        deliver(plainMail("From: Ada <ada@example.org>\r\nTo: bo@example.org\r\n", "one\ntwo\nthree\nfour\nfive"),
                "lines");
        auto screen = openScreen(entryFor("lines"));
        QLabel *body = shownBody(*screen);
        // The label has no usable size until the layout has run, so the measurement waits for it.
        QVERIFY(waitUntil([&] { return body->isVisible() && body->height() > 0; }));
        // Size 14.5 at line height 1.55 is a 22.5 px line box; 31 px lines were the font's own line scaled by 155 %.
        const double pitch = body->heightForWidth(body->width()) / 5.0;
        QVERIFY2(pitch > 21 && pitch < 25, qPrintable(QString::number(pitch)));
    }

    void phishingSignalsShowOneCalmLine()
    {
        // The device already holds mail from example.org.
        deliver(plainMail("From: Ada <ada@example.org>\r\nTo: alice@quorvel.test\r\n", "hello"), "known");
        // Three signals in one message: the domain has the digit 1 in place of an l, the sender's
        // name contains another address, and replies go to a third domain. Each adds a sentence to
        // the same line, in that order.
        deliver(plainMail("From: \"ada@example.org\" <ada@examp1e.org>\r\nReply-To: collect@drop.example\r\n"
                          "To: alice@quorvel.test\r\n",
                          "Please pay the attached invoice."),
                "invoice");
        auto screen = openScreen(entryFor("invoice"));
        QCOMPARE(shownText(*screen, "phishingLineText"),
                 QStringLiteral("The sender's domain examp1e.org looks like example.org, which you write with. "
                                "The sender's name shows ada@example.org, but the message comes from "
                                "ada@examp1e.org. Replies go to drop.example, not to examp1e.org."));
        // A hint, never a block: the message is shown and can be answered.
        QCOMPARE(shownBody(*screen)->presentation().shownText, QStringLiteral("Please pay the attached invoice."));
    }

    void conversationShowsEarlierMessagesCollapsed()
    {
        const qint64 at = 1741081260000;
        const QString head = QStringLiteral("From: Ada <ada@example.org>\r\nTo: alice@quorvel.test\r\n");
        // The three messages are tied together by their listed ids: b answers a through inReplyTo,
        // and c names both in its references. The dates are a minute apart, which fixes the order
        // in the conversation.
        deliver(plainMail(head, "First idea.\nSecond line."), "Plan", at, kPassed, "Ada",
                {{"messageId", "a@x"}, {"preview", "First idea. Second line."}});
        deliver(plainMail(head, "Sounds good."), "Re: Plan", at + 60000, kPassed, "Bo",
                {{"messageId", "b@x"}, {"inReplyTo", "a@x"}, {"preview", "Sounds good."}});
        deliver(plainMail(head, "Then it is settled."), "Re: Re: Plan", at + 120000, kPassed, "Ada",
                {{"messageId", "c@x"}, {"references", QJsonArray{"a@x", "b@x"}}});
        auto screen = openScreen(entryFor("Re: Re: Plan"));
        QCOMPARE(shownBody(*screen)->presentation().shownText,
                 QStringLiteral("Then it is settled.")); // the opened message, in full

        // Above it, the two earlier ones, oldest first, one line each.
        auto *pane = shownPart<ConversationPane>(*screen, "messageConversation");
        QVERIFY(pane);
        // Two and not three: the opened message is shown in full below and is left out of the
        // pane.
        QCOMPARE(pane->messages().size(), 2);
        ConversationLine *first = pane->messages()[0]->line();
        ConversationLine *second = pane->messages()[1]->line();
        QCOMPARE(first->sender(), QStringLiteral("Ada"));
        // The line comes from the listed preview, so earlier messages can be shown without opening
        // their bodies. The body has a line break where the preview has a space, which tells the
        // two apart.
        QCOMPARE(first->firstLine(), QStringLiteral("First idea. Second line."));
        QCOMPARE(first->date(), formatSkeleton(QDateTime::fromMSecsSinceEpoch(at), "MMMd") + " " +
                                    formatSkeleton(QDateTime::fromMSecsSinceEpoch(at), "Hm"));
        QCOMPARE(second->sender(), QStringLiteral("Bo"));
        for (ConversationMessage *message : pane->messages()) {
            QVERIFY(!message->isExpanded());
            QVERIFY(message->line()->isFirstLineShown());
            // No text yet: the body is fetched when the message is expanded.
            QVERIFY(message->shownText().isEmpty());
        }

        // A click expands the first to its whole text; the header grows to hold it.
        StickyPlainMailReader *reader = shownReader(*screen);
        // The height is known once the header is pinned, so the collapsed value is read only after
        // that. Read too early it could be the fallback 0, and the later "has grown" check would
        // prove nothing.
        QVERIFY(waitUntil([&] { return reader->isPinned(); }));
        const double collapsed = reader->measuredMetadataHeight().value_or(0);
        QTest::mouseClick(first, Qt::LeftButton);
        // Expanding opens the body in the background, so its text arrives a little after the
        // click.
        QVERIFY(waitUntil([&] { return !pane->messages()[0]->shownText().isEmpty(); }));
        QCOMPARE(pane->messages()[0]->shownText().split(u'\n'), (QStringList{"First idea.", "Second line."}));
        QVERIFY(!first->isFirstLineShown());
        QVERIFY(!pane->messages()[1]->isExpanded());
        // The extra lines change the height of the metadata, so the header has to be measured
        // again and pinned again. Both conditions are awaited together, since the header may still
        // be pinned with the old height just after the click.
        QVERIFY(waitUntil([&] {
            return reader->isPinned() && reader->measuredMetadataHeight().value_or(0) > collapsed;
        }));

        // The keyboard does the same: Space expands the second, Enter folds the first again.
        QTest::keyClick(second, Qt::Key_Space);
        QVERIFY(waitUntil([&] { return pane->messages()[1]->shownText() == QStringLiteral("Sounds good."); }));
        // Folding needs no fetch and takes effect at once, so nothing is awaited. The second
        // message stays open, as each one keeps its own state.
        QTest::keyClick(first, Qt::Key_Return);
        QVERIFY(!pane->messages()[0]->isExpanded());
        QVERIFY(first->isFirstLineShown());
        QVERIFY(pane->messages()[1]->isExpanded());
    }

    void attachmentsOpenTheGalleryOrTheDesktop()
    {
        OutgoingMessage message;
        message.from = {QStringLiteral("Ada"), QStringLiteral("ada@example.org")};
        message.to = {{QString(), kAlice}};
        message.subject = QStringLiteral("files");
        message.body = QStringLiteral("Three files.");
        // The PDF stands between the two pictures, so its place among the tiles and the pictures'
        // places in the gallery differ. Its name contains a slash and a colon, which the save
        // turns into underscores.
        message.attachments = {{QStringLiteral("first.png"), QStringLiteral("image/png"), pngBytes(Qt::red)},
                               {QStringLiteral("q3/plan:v2.pdf"), QStringLiteral("application/pdf"), "%PDF-1.4 x"},
                               {QStringLiteral("second.png"), QStringLiteral("image/png"), pngBytes(Qt::blue)}};
        deliver(buildMessage(message), "files");
        auto screen = openScreen(entryFor("files"));
        const QList<AttachmentTile *> tiles = shownTiles(*screen);
        QCOMPARE(tiles.size(), 3);

        // Removes copies left by an earlier run; otherwise the first save would already be
        // numbered and the names expected below would not match.
        QFile::remove(documentsDir() + "/q3_plan_v2.pdf");
        QFile::remove(documentsDir() + "/q3_plan_v2 (1).pdf");
        // The busy state is checked right after the click, before the event loop runs again, and
        // the launcher's list is still empty then. The file is opened only after it has been
        // saved.
        QTest::mouseClick(tiles.at(1), Qt::LeftButton);
        // The row shows the work before it is done…
        QVERIFY(tiles.at(1)->isBusy());
        QCOMPARE(tileDetails(tiles.at(1)), QStringLiteral("Saving and opening…"));
        QVERIFY(_launcher->files.isEmpty());
        // …then the file is written, opened, and the notice says where it went.
        QVERIFY(waitUntil([&] { return !tiles.at(1)->isBusy(); }));
        const QString saved = documentsDir() + "/q3_plan_v2.pdf";
        QCOMPARE(_launcher->files, QStringList{saved});
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("%PDF-1.4 x"));
        QCOMPARE(savedNotice(*screen), QStringLiteral("Saved to Documents/q3_plan_v2.pdf"));
        // Once the work is done the tile returns to its size and type; "%PDF-1.4 x" is ten bytes.
        QCOMPARE(tileDetails(tiles.at(1)), QStringLiteral("10 B · application/pdf"));

        // A second save keeps the first file.
        QTest::mouseClick(tiles.at(1), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return _launcher->files.size() == 2; }));
        QCOMPARE(_launcher->files.last(), documentsDir() + "/q3_plan_v2 (1).pdf");
        QCOMPARE(savedNotice(*screen), QStringLiteral("Saved to Documents/q3_plan_v2 (1).pdf"));
        QTest::mouseClick(shownPart<QAbstractButton>(*screen, "attachmentShowFolder"), Qt::LeftButton);
        // The button opens the folder that holds the file, not the file, and it goes to the
        // launcher as an address. The list has this one entry because saved files are recorded
        // separately.
        QCOMPARE(_launcher->urls, QList<QUrl>{QUrl::fromLocalFile(QDir(documentsDir()).absolutePath())});

        // The picture is tile 2 but gallery item 1, because the gallery holds only the two
        // pictures and skips the PDF. The click has to translate one index into the other.
        QTest::mouseClick(tiles.at(2), Qt::LeftButton);
        auto *gallery = qobject_cast<MailMediaGalleryScreen *>(_pages->top());
        QVERIFY(gallery);
        QCOMPARE(gallery->count(), 2);
        QCOMPARE(gallery->currentIndex(), 1);
        QCOMPARE(gallery->shownTitle(), QStringLiteral("second.png"));
        gallery->closeGallery();
        // Closing takes the gallery off the page stack. The message screen was never on that
        // stack, so nothing is left.
        QCOMPARE(_pages->depth(), 0);
    }

    void aMessageThatCannotBeOpened()
    {
        deliver(plainMail("From: Ada <ada@example.org>\r\n", "x"), "vanishing");
        MailEntry entry = entryFor("vanishing");
        // The rest of the entry stays valid, so the list shows a normal message whose body cannot
        // be found in either place.
        entry.envelope.id = QStringLiteral("0123456789abcdef01234567"); // not on the service, not on this device
        MessageActions actions;
        // A reply handler is given on purpose: the reply button is disabled below because nothing
        // was opened, not because the handler is missing.
        actions.onReply = [](const ParsedMessage &, bool) {};
        auto screen = openScreen(entry, true, actions);
        const QString error = shownError(*screen);
        QVERIFY(error.startsWith("This message could not be opened on this device.\n\n"));
        // The fixed opening is 50 characters long with its two line breaks, so a size above 52
        // means that a reason follows it.
        QVERIFY(error.size() > 52);
        QVERIFY(!screen->actionButton(Action::reply)->isEnabled());
        // Archiving and deleting work on the listed entry and need no opened body, so a message
        // that cannot be read can still be cleared away.
        QVERIFY(screen->actionButton(Action::archive)->isEnabled());
        QVERIFY(screen->actionButton(Action::remove)->isEnabled());
    }

    void actionsCloseTheScreen()
    {
        deliver(plainMail("From: Ada <ada@example.org>\r\n", "one"), "to archive");
        deliver(plainMail("From: Ada <ada@example.org>\r\n", "two"), "to delete");
        int closes = 0;
        MessageActions actions;
        actions.onClose = [&] { ++closes; };
        // An embedded screen reports its end through the onClose handler, while one opened as a
        // page, further down, emits closeRequested. Both do so after the message has been moved.
        auto embedded = openScreen(entryFor("to archive"), true, actions);
        QTest::mouseClick(embedded->actionButton(Action::archive), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return closes == 1; }));
        runTask(_mailbox->select(MailFolder::archive));
        // Exactly one, because no other test here archives a message; the same holds for the trash
        // below. A new test that moves mail would change these counts.
        QCOMPARE(_mailbox->state().entries.size(), 1);

        auto page = openScreen(entryFor("to delete"), false);
        QSignalSpy left(page.get(), &MessageScreen::closeRequested);
        QTest::mouseClick(page->actionButton(Action::remove), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return left.size() == 1; }));
        runTask(_mailbox->select(MailFolder::trash));
        QCOMPARE(_mailbox->state().entries.size(), 1);
    }

    void anotherMessageResetsTheScreen()
    {
        deliver(htmlMail("first", "one", "<p>one</p>"), "first");
        deliver(htmlMail("second", "two", "<p>two</p>"), "second");
        const MailEntry first = entryFor("first");
        const MailEntry second = entryFor("second");

        // A screen closed while its message opens drops the result.
        auto gone = std::make_unique<MessageScreen>(*_mailbox, *_pages, first, true);
        gone.reset();

        auto screen = openScreen(first);
        StickyPlainMailReader *reader = shownReader(*screen);
        // Switches away from the default first, so there is a state that setEntry can visibly keep
        // or reset.
        QTest::mouseClick(shownPart<QAbstractButton>(*screen, "messageFormatButton"), Qt::LeftButton);
        QCOMPARE(formatLabel(*screen), QStringLiteral("Show formatted"));
        screen->setEntry(first); // the same message keeps everything
        QCOMPARE(formatLabel(*screen), QStringLiteral("Show formatted"));
        // The very same reader widget, so the message was neither opened nor built again and the
        // reader keeps their place.
        QCOMPARE(shownReader(*screen), reader);

        screen->setEntry(second);
        // The old reader goes at once, before the new message has opened, so the old text is not
        // shown under another entry. From here on `reader` must not be used.
        QVERIFY(!shownReader(*screen));
        QVERIFY(waitUntil([&] { return shownReader(*screen) != nullptr; }));
        QCOMPARE(shownBody(*screen)->presentation().shownText, QStringLiteral("two"));
        // The choice of plain text belonged to the first message; the second one starts with its
        // formatted version.
        QCOMPARE(formatLabel(*screen), QStringLiteral("Show plain text"));
    }

    void theSubjectHeaderPinsAndMeasuresAgainOnAWidthChange()
    {
        // Two hundred lines are far taller than the 900 px screen, which leaves enough scroll
        // range to shrink the header completely.
        deliver(plainMail("From: Ada <ada@example.org>\r\nTo: bo@example.org\r\nSubject: Long read\r\n",
                          QStringLiteral("A line of text.\n").repeated(200)),
                "Long read");
        auto screen = openScreen(entryFor("Long read"));
        StickyPlainMailReader *reader = shownReader(*screen);
        QVERIFY(waitUntil([&] { return reader->isPinned(); }));
        // Taken once the header is pinned, as the starting point for the two resizes below. Being
        // pinned also means the metadata height on the next line has a value.
        const int measured = reader->measureCount();
        const double metadata = *reader->measuredMetadataHeight();
        QVERIFY(metadata > 0);
        // The width is the viewport's and not the screen's, because that is the room the subject
        // has for wrapping.
        const double expanded = mailSubjectBlockHeight(false, "Long read", reader->scrollArea()->viewport()->width());
        // Widget heights are whole pixels, so the sum is rounded up; rounding down could cut off
        // the last row of the metadata.
        QCOMPARE(reader->header()->height(), int(std::ceil(expanded + metadata)));

        // Scrolling shrinks the header to the compact subject bar.
        reader->scrollArea()->verticalScrollBar()->setValue(2000);
        const double compact = mailSubjectBlockHeight(true, "Long read", reader->scrollArea()->viewport()->width());
        QCOMPARE(reader->header()->height(), int(std::ceil(compact)));
        QCOMPARE(reader->header()->shrinkFraction(), 1.0);

        const int before = reader->scrollArea()->viewport()->height();
        // Wrapping depends on the width alone, so a change of height must leave the measured
        // values as they are. The wait makes sure the resize has reached the viewport before the
        // count is read.
        screen->resize(screen->width(), screen->height() + 40); // taller only: still pinned, no new measure
        QVERIFY(waitUntil([&] { return reader->scrollArea()->viewport()->height() == before + 40; }));
        QCOMPARE(reader->measureCount(), measured);
        QVERIFY(reader->isPinned());

        // One pixel is more than the half pixel that is tolerated, so this is the smallest
        // whole-pixel change that makes the header measure again.
        screen->resize(screen->width() + 1, screen->height()); // one pixel wider: one frame unpinned
        // Waiting for exactly one more measure shows that the change causes a single new one and
        // not a loop, in which measuring would alter the layout and so ask for another measure.
        QVERIFY(waitUntil([&] { return reader->measureCount() == measured + 1; }));
        QVERIFY(waitUntil([&] { return reader->isPinned(); }));
        // The stored width must be the new one; with the old one, the next check would again find
        // a difference and measure once more.
        QCOMPARE(*reader->measuredWidth(), double(reader->scrollArea()->viewport()->width()));
    }
};

QTEST_MAIN(MessageScreenTest)
#include "test_message_screen.moc"
