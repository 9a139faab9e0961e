// Renders the message screen's states to PNG files for review, wide (embedded) and narrow (stand-alone):
//   message-screenshots DIR
// Runs the development server in-process; nothing outside the machine is opened.

#include "quorvel/client/controllers/mailbox_controller.h"
#include "quorvel/client/services/mail_repository.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel/ui/components/conversation_pane.h"
#include "quorvel/ui/components/media_gallery.h"
#include "quorvel/ui/components/page_stack.h"
#include "quorvel/ui/components/sticky_mail_header.h"
#include "quorvel/ui/screens/message_screen.h"
#include "tests/message/message_support.h"
#include "tests/message/recording_launcher.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/test_device.h"
#include "vorn_ui/src/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QAbstractScrollArea>
#include <QPainter>
#include <QScrollBar>

using namespace quorvel;
using quorvel::test::runTask;
using quorvel::test::shownReader;
using quorvel::test::waitUntil;

namespace {

// Stores sample mails on an in-process server and grabs the widgets that show them into PNG files.
// Each sample takes the same path: deliver seals it into the inbox, entry reloads the inbox and
// finds it by subject, and shoot or shootConversation opens a screen and waits for it to settle
// before saving. One Rig serves the whole run, so mails pile up in one inbox and their subjects
// must stay distinct. The gallery at the end reuses the entry of the attachments sample.
const QString kAlice = QStringLiteral("alice@quorvel.test");

// Returns real PNG bytes, so that a picture attachment can be decoded. The circle scales with the
// size: at 1200 by 800 its centre is (840, 280) and its radius 120.
QByteArray picture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(0x7C6FF0));
    sky.setColorAt(1, QColor(0xF38FB6));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0x5CCBB4));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.35), size.height() * 0.15, size.height() * 0.15);
    painter.end();
    QByteArray bytes;
    // The buffer writes straight into `bytes`, which it does not own, so `bytes` has to be
    // declared first.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The order of the members matters, since each is initialised from those above it: the account
// needs the server, the device needs the server's URL and the folder's path, and `mailbox` points
// into the device. Destruction runs the other way, so the device is gone before its folder is
// removed.
struct Rig {
    test::DevServerFixture server;
    devserver::CreatedAccount alice = server.addAccount(kAlice);
    QTemporaryDir folder;
    test::Device device{server.apiBaseUrl(), folder.path(), std::make_shared<test::MemoryStoreState>()};
    MailboxController *mailbox = &device.mailbox;
    PageStack pages;

    Rig()
    {
        device.client.setToken(server.sessionToken(alice));
        runTask(device.database.init());
        runTask(device.vault.unlock(alice.seed, false));
    }

    /// `listed` adds to the header the list shows (sender name, date, Message-ID, References, preview).
    void deliver(const QByteArray &body, const QString &subject, const QJsonObject &auth,
                 const QJsonObject &listed = {})
    {
        // Dates are milliseconds since 1970 in UTC, kept as a double because JSON numbers are
        // doubles. The default is 4 March 2025, 09:41, the same moment as the Date line of the
        // first sample.
        QJsonObject header{{"from", "ada@example.org"}, {"fromName", "Ada Lovelace"}, {"to", QJsonArray{kAlice}},
                           {"subject", subject}, {"date", 1741081260000.0}, {"preview", subject}};
        // A key that is already present is replaced, a new one is added: the thread samples
        // override "date" and "preview" and add "messageId".
        for (auto it = listed.begin(); it != listed.end(); ++it) {
            header.insert(it.key(), it.value());
        }
        devserver::MessageRecord flags;
        // Read after the merge, so that an overridden date is also the time of receipt. The three
        // thread mails therefore arrive 3600000 ms, one hour, apart.
        flags.receivedAtMs = qint64(header.value("date").toDouble());
        flags.authResults = auth;
        // Header and body are passed separately and may differ: the second thread mail is listed
        // as from "Alice" although its raw From line names Ada.
        server.server().storeSealed(*server.server().store().accounts().byAddress(kAlice), "inbox", body, header, {},
                                    flags);
    }

    // Selects the inbox again on each call, so that mails delivered since the last one are in the
    // state. The whole subject has to match, so "Workshop plan" does not find its replies. An
    // unknown subject gives a default entry. The result is a copy and stays usable after later
    // selections.
    MailEntry entry(const QString &subject)
    {
        runTask(mailbox->select(MailFolder::inbox));
        for (const MailEntry &e : mailbox->state().entries) {
            if (e.header.subject == subject) {
                return e;
            }
        }
        return {};
    }
};

// Grabs the widget as it stands at this moment, so callers first wait for the state they want to
// show.
void save(QWidget &widget, const QString &path)
{
    widget.grab().save(path);
    qInfo("%s", qPrintable(path));
}

// Opens the entry afresh in both layouts and saves one picture for each, such as
// message-plain-wide.png and message-plain-narrow.png; `scroll` adds
// message-plain-scrolled-wide.png and its narrow twin. A message that fails to open is a state
// worth a picture too: there is no reader then, and the steps that need one are skipped.
void shoot(Rig &rig, const MailEntry &entry, const QString &dir, const QString &name, bool scroll = false)
{
    for (const bool wide : {true, false}) {
        MessageActions actions;
        actions.onReply = [](const ParsedMessage &, bool) {};
        actions.onForward = [](const ParsedMessage &) {};
        MessageScreen screen(*rig.mailbox, rig.pages, entry, wide, actions);
        screen.resize(wide ? QSize(760, 820) : QSize(400, 820));
        screen.show();
        // Ends on an error as well; waiting for a reader alone would not finish for the "error"
        // sample.
        waitUntil([&] { return test::openedOrFailed(screen); });
        StickyPlainMailReader *reader = shownReader(screen);
        if (reader) {
            waitUntil([&] { return reader->isPinned(); });
        }
        const QString suffix = wide ? QStringLiteral("wide") : QStringLiteral("narrow");
        save(screen, QStringLiteral("%1/message-%2-%3.png").arg(dir, name, suffix));
        if (scroll && reader) {
            // The scroll bar keeps the value within its range, so a message with less than 400 to
            // scroll stops at its end.
            reader->findChild<QAbstractScrollArea *>()->verticalScrollBar()->setValue(400);
            save(screen, QStringLiteral("%1/message-%2-scrolled-%3.png").arg(dir, name, suffix));
        }
    }
}

/// The conversation above the newest message, collapsed, then with its first message expanded.
void shootConversation(Rig &rig, const MailEntry &entry, const QString &dir)
{
    MessageScreen screen(*rig.mailbox, rig.pages, entry, true);
    screen.resize(760, 820);
    screen.show();
    // The reader is looked up on every poll because there is none until the message has opened.
    waitUntil([&] { return shownReader(screen) && shownReader(screen)->isPinned(); });
    save(screen, dir + "/message-conversation-wide.png");
    StickyPlainMailReader *reader = shownReader(screen);
    auto *pane = test::shownPart<ConversationPane>(screen, QStringLiteral("messageConversation"));
    // With no earlier messages there is nothing to expand, and only the collapsed picture is
    // written.
    if (pane == nullptr || pane->messages().isEmpty()) {
        return;
    }
    pane->messages().first()->setExpanded(true);
    waitUntil([&] { return !pane->messages().first()->shownText().isEmpty(); });
    // The reader may still be pinned from the collapsed layout, so isPinned alone proves nothing
    // here. A count above this one shows that it has measured again since the text appeared.
    const int measures = reader->measureCount();
    waitUntil([&] { return reader->measureCount() > measures && reader->isPinned(); });
    save(screen, dir + "/message-conversation-expanded-wide.png");
}

} // namespace

/// Renders every state into `dir`.
void renderMessageScreenshots(const QString &dir)
{
    QDir().mkpath(dir);
    // Installed before any screen exists, so that a request to open something is recorded instead
    // of starting a program.
    test::RecordingLauncher::install();
    Rig rig;
    const QJsonObject passed{{"spf", "pass"}, {"dkim", "pass"}, {"dmarc", "pass"}};
    const QJsonObject failed{{"spf", "fail"}, {"dkim", "none"}, {"dmarc", "fail"}};

    rig.deliver(QStringLiteral(
                    "From: Ada Lovelace <ada@example.org>\r\nTo: Alice <alice@quorvel.test>, bo@example.org\r\n"
                    "Cc: Charles Babbage <charles@example.org>\r\nSubject: Notes on the analytical engine, part two\r\n"
                    "Date: Tue, 4 Mar 2025 09:41:00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                    "Dear Alice,\r\n\r\nThe engine weaves algebraic patterns just as the Jacquard loom weaves "
                    "flowers and leaves. The full notes are at https://notes.example.org/engine(draft) for now.\r\n\r\n"
                    "I would value your thoughts before Thursday.\r\n\r\nAda\r\n")
                    .toUtf8(),
                "Notes on the analytical engine, part two", passed);
    // entry compares with the subject given to deliver, not with the Subject line inside the raw
    // mail, so these two literals must be identical.
    shoot(rig, rig.entry("Notes on the analytical engine, part two"), dir, "plain", true);

    // Both alternatives carry accented letters and declare UTF-8, which is why the text is encoded
    // with toUtf8. Only the HTML part has the remote image.
    rig.deliver(QStringLiteral(
                    "From: Parcel Shop <news@shop.example>\r\nTo: alice@quorvel.test\r\nSubject: Your order is on its "
                    "way\r\nDate: Tue, 4 Mar 2025 08:15:00 +0000\r\nContent-Type: multipart/alternative; "
                    "boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nYour parcel left "
                    "our warehouse. Dinamikus rendeléskövetés\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                    "<p>Your parcel left our warehouse.</p><img src=\"https://img.shop.example/banner.png\">"
                    "<a href=\"https://shop.example/track/42\">Dinamikus rendeléskövetés</a>\r\n--b--\r\n")
                    .toUtf8(),
                "Your order is on its way", passed);
    shoot(rig, rig.entry("Your order is on its way"), dir, "html-remote-images");

    OutgoingMessage files;
    files.from = {QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.org")};
    files.to = {{QString(), kAlice}};
    files.subject = QStringLiteral("Photos and the plan");
    files.body = QStringLiteral("Two photos from the workshop and the plan as a PDF.");
    // The pictures are real, one landscape and one portrait; the PDF and the video are filler
    // bytes. The order counts: the gallery below keeps images and videos, so its items are
    // workshop.png, loom.mp4 and bench.png, at 0, 1 and 2.
    files.attachments = {{"workshop.png", "image/png", picture({1200, 800})},
                         {"Q3 plan: final.pdf", "application/pdf", QByteArray(48213, 'x')},
                         {"loom.mp4", "video/mp4", QByteArray(2048, 'v')},
                         {"bench.png", "image/png", picture({600, 900})}};
    rig.deliver(buildMessage(files), "Photos and the plan", passed);
    const MailEntry withFiles = rig.entry("Photos and the plan");
    shoot(rig, withFiles, dir, "attachments");

    // The one sample delivered with the failed check results. It has no Date line, so its date
    // comes from the default header.
    rig.deliver(QStringLiteral("From: \"IT Support\" <it-support@examp1e.net>\r\nTo: alice@quorvel.test\r\n"
                               "Subject: Urgent: confirm your password\r\nContent-Type: text/plain\r\n\r\n"
                               "Your mailbox will be closed today. Confirm your password at "
                               "http://examp1e.net/login\r\n")
                    .toUtf8(),
                "Urgent: confirm your password", failed);
    shoot(rig, rig.entry("Urgent: confirm your password"), dir, "failed-checks");

    // The checks pass here, which leaves the content to stand out: a sender name that is itself a
    // different address, a Reply-To elsewhere, a link text naming another host than its target,
    // and a punycode host.
    rig.deliver(QStringLiteral("From: \"billing@example.org\" <billing@examp1e.org>\r\nTo: alice@quorvel.test\r\n"
                               "Reply-To: pay@collect.example\r\nSubject: Your invoice is overdue\r\n"
                               "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                               "Your invoice is overdue. Sign in at www.example.org <https://login.examp1e.org/> "
                               "before noon.\r\n\r\nParcel status: Dinamikus rendeléskövetés\r\n"
                               "Our partner shop: https://xn--bcher-kva.example/offers\r\n")
                    .toUtf8(),
                "Your invoice is overdue", passed);
    shoot(rig, rig.entry("Your invoice is overdue"), dir, "phishing-links");

    // The three mails share these raw headers, including the subject. What ties them into a thread
    // is the listed data: the second names the first in "inReplyTo", the third names both in
    // "references".
    const QString thread = QStringLiteral("From: Ada Lovelace <ada@example.org>\r\nTo: alice@quorvel.test\r\n"
                                          "Subject: Workshop plan\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
    rig.deliver((thread + "Shall we meet on Thursday at ten?\r\nI will bring the loom cards.\r\n").toUtf8(),
                "Workshop plan", passed,
                {{"date", 1741000000000.0}, {"messageId", "plan-1@example.org"},
                 {"preview", "Shall we meet on Thursday at ten? I will bring the loom cards."}});
    rig.deliver((thread + "Thursday works. Charles joins after lunch.\r\n").toUtf8(), "Re: Workshop plan", passed,
                {{"date", 1741003600000.0}, {"fromName", "Alice"}, {"messageId", "plan-2@example.org"},
                 {"inReplyTo", "plan-1@example.org"}, {"preview", "Thursday works. Charles joins after lunch."}});
    rig.deliver((thread + "Perfect. The room is booked until four.\r\n").toUtf8(), "Re: Re: Workshop plan", passed,
                {{"date", 1741007200000.0}, {"messageId", "plan-3@example.org"},
                 {"references", QJsonArray{"plan-1@example.org", "plan-2@example.org"}},
                 {"preview", "Perfect. The room is booked until four."}});
    shootConversation(rig, rig.entry("Re: Re: Workshop plan"), dir);

    // Only the id differs from a mail that exists, so the screen has a normal entry to start from
    // but nothing to open under that id.
    MailEntry missing = withFiles;
    missing.envelope.id = QStringLiteral("0123456789abcdef01234567");
    shoot(rig, missing, dir, "error");

    // The gallery on the first picture, over a wide window.
    PageStack window;
    window.resize(900, 640);
    window.show();
    const OpenedMessage opened = runTask(rig.mailbox->open(withFiles));
    QList<MailGalleryItem> items;
    for (const MailAttachment &a : opened.parsed.attachments) {
        if (a.contentType.startsWith("image/") || a.contentType.startsWith("video/")) {
            items.append({a});
        }
    }
    // The 0 counts within `items`, not within the attachments of the mail.
    auto *gallery = openMailMediaGallery(window, 0, items);
    QApplication::processEvents();
    save(window, dir + "/message-gallery-image-wide.png");
    gallery->setCurrentIndex(1);
    // The clip is 2048 filler bytes, so playing it has to end in an error text. The cast holds
    // only while item 1 is a video; reordering the attachments above would break it.
    waitUntil([&] { return !static_cast<MailVideoPage *>(gallery->page(1))->errorText().isEmpty(); }, std::chrono::seconds(5));
    save(window, dir + "/message-gallery-video-error-wide.png");
    gallery->closeGallery();
}

int main(int argc, char **argv)
{
    // Set before the application and any media object exist, because Qt Multimedia reads it when
    // it loads its backend. A value chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    }
    QApplication app(argc, argv);
    vorn::ui::VornTheme::apply(app);
    test::isolateHome();
    renderMessageScreenshots(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots"));
    return 0;
}
