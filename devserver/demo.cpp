/*
 * Fills a server with two accounts, their aliases and a sample mailbox for the first, and returns
 * the text that tells how to sign in. seedDemo looks up or creates the accounts and aliases on
 * every run, but writes the mail only while a stored setting is missing. Messages are described as
 * DemoMail or held as raw text, turned into bytes with a date in the past, and handed by
 * DemoWriter to DevServer::deliver, the same path submitted mail takes. The accounts have to exist
 * first, because mail and the uploaded file are stored under them.
 */
#include "devserver/demo.h"

#include "devserver/account_store.h"
#include "devserver/alias_store.h"
#include "devserver/delivery.h"
#include "devserver/demo_media.h"
#include "devserver/dev_server.h"
#include "devserver/totp.h"
#include "quorvel/mail_format/mime_builder.h"
#include "quorvel/mail_format/mime_parser.h"
#include "quorvel_crypto/src/bytes.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace quorvel::devserver {

namespace {

const QString kDemoAddress = QStringLiteral("demo@quorvel.test");
const QString kSamAddress = QStringLiteral("sam@quorvel.test");
// Marks a store whose mailbox has been filled. With another key, a store that already has the demo
// mail would get it a second time.
const QString kSeededKey = QStringLiteral("demo_mailbox_seeded");
// In milliseconds, like nowMs(): 72 * kHour is 259,200,000, three days.
constexpr qint64 kHour = 3600 * 1000;

// Objects at file level are constructed in the order they are written, so the address constants
// must stay above the ones that use them. The names of kAlex and kSam also become the display
// names of the accounts.
const MailAddress kAlex{QStringLiteral("Alex Morgan"), kDemoAddress};
const MailAddress kSam{QStringLiteral("Sam Rivera"), kSamAddress};
const MailAddress kPriya{QStringLiteral("Priya Natarajan"), QStringLiteral("priya@northwind.example")};
const MailAddress kJordan{QStringLiteral("Jordan Lee"), QStringLiteral("jordan@lee-legal.example")};

// The C locale keeps day and month names English on every system, and the time is converted to UTC
// to match the fixed offset: 0 gives "Thu, 01 Jan 1970 00:00:00 +0000".
QString rfc5322Date(qint64 ms)
{
    return QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
           + QStringLiteral(" +0000");
}

// Sets one header field of a built message (replacing it when present), so demo mail carries dates spread over
// days and Message-IDs that later messages of the thread refer to.
QByteArray setHeader(const QByteArray &raw, const QByteArray &name, const QByteArray &value)
{
    // The header block ends before the blank line, which goes back untouched together with the
    // body at the end. Without a blank line the whole input is treated as headers.
    qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0) {
        end = raw.size();
    }
    // Splitting at LF leaves a CR at the end of each line but the last, whose line break lies
    // beyond `end`.
    QList<QByteArray> lines = raw.left(end).split('\n');
    QList<QByteArray> kept;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The colon is part of the comparison, so "Date" does not match a longer field name that
        // begins the same way. Case is ignored.
        const bool match = lines[i].toLower().startsWith(name.toLower() + ':');
        if (match) {
            // Drop the field with its folded continuation lines.
            while (i + 1 < lines.size() && (lines[i + 1].startsWith(' ') || lines[i + 1].startsWith('\t'))) {
                ++i;
            }
            continue;
        }
        kept << lines[i];
    }
    // The new field brings its own CR because join only adds LF. Setting Date on "A: 1\r\nB:
    // 2\r\n\r\nx" gives "Date: v\r\nA: 1\r\nB: 2\r\n\r\nx".
    kept.prepend(name + ": " + value + '\r');
    return kept.join('\n') + raw.mid(end);
}

// Describes one message before it is built. seedMailbox fills it by position, so the order of the
// fields matters. `at` is used both for the Date field and as the time of receipt, and messageId
// is kept without angle brackets.
struct DemoMail {
    MailAddress from;
    QList<MailAddress> to;
    QString subject;
    QString body;
    qint64 at = 0;
    QString messageId;
    QString inReplyTo;
    QStringList references;
    QList<OutgoingAttachment> attachments;
    QList<LargeAttachmentRef> large;
};

// Builds the message with the MIME builder and then sets Date and Message-ID, so that both come
// from the DemoMail and not from the moment of building.
QByteArray build(const DemoMail &mail)
{
    OutgoingMessage message;
    message.from = mail.from;
    message.to = mail.to;
    message.subject = mail.subject;
    // A large file is announced twice: as a block in the text, and as an entry in largeAttachments
    // below. Its bytes are not part of the message.
    message.body = mail.large.isEmpty() ? mail.body : appendLargeAttachmentBlock(mail.body, mail.large);
    message.attachments = mail.attachments;
    message.largeAttachments = mail.large;
    if (!mail.inReplyTo.isEmpty()) {
        message.inReplyTo = mail.inReplyTo;
    }
    message.references = mail.references;
    QByteArray raw = buildMessage(message);
    raw = setHeader(raw, "Date", rfc5322Date(mail.at).toLatin1());
    // The brackets are added only here, so the same bare id can be used in inReplyTo and
    // references of later messages.
    return setHeader(raw, "Message-ID", "<" + mail.messageId.toLatin1() + ">");
}

// Made-up results for mail from outside: a clean set for ordinary senders and a failing one with a
// high score for the spam message. The IP addresses are from ranges reserved for documentation.
QJsonObject externalChecks(bool pass)
{
    if (pass) {
        return QJsonObject{{"spf", "pass"}, {"dkim", "pass"}, {"dmarc", "pass"}, {"spamScore", 0.4},
                           {"tls", true},   {"receivedFromIp", "198.51.100.23"}};
    }
    return QJsonObject{{"spf", "fail"}, {"dkim", "fail"}, {"dmarc", "fail"}, {"spamScore", 9.2},
                       {"tls", false},  {"receivedFromIp", "203.0.113.66"}};
}

// Written by hand in quoted-printable: "=3D" stands for "=", and "=" at the end of a line joins it
// to the next, so "ex=" and "tra" read as "extra". It has no Date field; seedMailbox adds one
// relative to the current time.
const char kDigestHtml[] =
    "From: Harbour Weekly <news@harbourweekly.example>\r\n"
    "To: demo@quorvel.test\r\n"
    "Subject: Your weekly digest: ferry timetable, market news\r\n"
    "Message-ID: <digest-0412@harbourweekly.example>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "<html><body style=3D\"font-family:sans-serif\">\r\n"
    "<img src=3D\"https://images.harbourweekly.example/banner.png\" alt=3D\"Harbour Weekly\" width=3D\"600\">\r\n"
    "<h1>This week on the harbour</h1>\r\n"
    "<p>The summer <a href=3D\"https://harbourweekly.example/ferry\">ferry timetable</a> starts on Monday, with an ex=\r\n"
    "tra crossing at 07:15.</p>\r\n"
    "<img src=3D\"https://images.harbourweekly.example/market.jpg\" alt=3D\"Market stalls\" width=3D\"300\">\r\n"
    "<p>The Saturday market moves to the old pier. <a href=3D\"https://harbourweekly.example/market\">See the map</a>.</p>\r\n"
    "<p><a href=3D\"https://harbourweekly.example/unsubscribe\">Unsubscribe</a></p>\r\n"
    "</body></html>\r\n";

// Plain text without a Date field, which seedMailbox adds as it does for the digest.
const char kSpam[] =
    "From: Prize Team <winner@prizes-claim.example>\r\n"
    "To: demo@quorvel.test\r\n"
    "Subject: Congratulations, you have won a holiday!\r\n"
    "Message-ID: <win-88231@prizes-claim.example>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "You have been selected! Confirm your bank details at http://prizes-claim.example/claim within 24 hours.\r\n";

// Writes messages into the mailbox of one account. It keeps references only, so the server and the
// account record must outlive it.
class DemoWriter {
public:
    DemoWriter(DevServer &server, const AccountRecord &owner) : _server(server), _owner(owner) {}

    // Parses the final bytes, so header and body come from the same message. The default checks
    // are those of outside mail; mail from a local sender has to pass localAuthResults() itself.
    // Three bools sit in this list, so check their order at each call: seen, flagged and, after
    // the checks, draft.
    void put(const QByteArray &raw, const QString &folder, qint64 at, bool seen, bool flagged = false,
             const QJsonObject &checks = externalChecks(true), bool draft = false)
    {
        MessageRecord flags;
        flags.receivedAtMs = at;
        flags.seen = seen;
        flags.flagged = flagged;
        flags.draft = draft;
        flags.authResults = checks;
        _server.deliver(_owner, raw, parseMessage(raw), folder, flags);
    }

private:
    DevServer &_server;
    const AccountRecord &_owner;
};

// Runs inside the transaction that seedDemo opens. Everything is written for the demo account, its
// sent mail and drafts included; Sam's account only becomes the owner of the uploaded file.
void seedMailbox(DevServer &server, const AccountRecord &demo, const AccountRecord &sam)
{
    // Read once, so the distances between messages are exact and their order does not depend on
    // how long seeding takes.
    const qint64 now = server.nowMs();
    DemoWriter write(server, demo);
    const QString domain = QStringLiteral("quorvel.test");

    // A thread with a reply from this account and an unread answer.
    DemoMail ask{kSam, {kAlex}, QStringLiteral("Lunch on Friday?"),
                 QStringLiteral("Are you free for lunch on Friday? The new place on Harbour Street does a great "
                                "ramen.\n\nSam"),
                 now - 72 * kHour, QStringLiteral("lunch-1@") + domain, {}, {}, {}, {}};
    DemoMail reply{kAlex, {kSam}, QStringLiteral("Re: Lunch on Friday?"),
                   QStringLiteral("Friday works. 12:30?\n\nAlex"), now - 70 * kHour, QStringLiteral("lunch-2@") + domain,
                   ask.messageId, {ask.messageId}, {}, {}};
    // References lists the whole chain, oldest first, and In-Reply-To names only the direct
    // parent. This is what ties the three messages into one thread.
    DemoMail answer{kSam, {kAlex}, QStringLiteral("Re: Lunch on Friday?"),
                    QStringLiteral("12:30 is perfect. I'll book a table for two.\n\nSam"), now - 48 * kHour,
                    QStringLiteral("lunch-3@") + domain, reply.messageId, {ask.messageId, reply.messageId}, {}, {}};
    write.put(build(ask), "inbox", ask.at, true, false, localAuthResults());
    write.put(build(reply), "sent", reply.at, true, false, localAuthResults());
    write.put(build(answer), "inbox", answer.at, false, false, localAuthResults());

    DemoMail photos{kPriya, {kAlex}, QStringLiteral("Site photos from Tuesday"),
                    QStringLiteral("Hi Alex,\n\nHere are the two photos from the site visit: the sketch of the "
                                   "slope and the view from the north corner, and a short clip of the harbour."
                                   "\n\nPriya"),
                    now - 26 * kHour, QStringLiteral("photos-77@northwind.example"), {}, {},
                    {{QStringLiteral("slope-sketch.png"), QStringLiteral("image/png"), demoPng()},
                     {QStringLiteral("north-corner.jpg"), QStringLiteral("image/jpeg"), demoJpegWithExif()},
                     {QStringLiteral("harbour-clip.webm"), QStringLiteral("video/webm"), demoWebm()}},
                    {}};
    // Unread and flagged, with the default checks because the sender is outside this server.
    write.put(build(photos), "inbox", photos.at, false, true);

    DemoMail contract{kJordan, {kAlex}, QStringLiteral("Contract for review"),
                      QStringLiteral("Alex,\n\nAttached is the contract with the changes we discussed. Page 3 has the "
                                     "new delivery dates.\n\nBest,\nJordan"),
                      now - 120 * kHour, QStringLiteral("contract-5@lee-legal.example"), {}, {},
                      {{QStringLiteral("Contract v3.pdf"), QStringLiteral("application/pdf"),
                        demoPdf(QStringLiteral("Service contract, version 3"))}},
                      {}};
    write.put(build(contract), "inbox", contract.at, true);

    // The same offset is given twice, for the Date field and for the time of receipt; change both
    // together.
    write.put(setHeader(QByteArray(kDigestHtml), "Date", rfc5322Date(now - 4 * kHour).toLatin1()), "inbox",
              now - 4 * kHour, false);

    // A file too large for mail, uploaded by Sam and sent as a download link.
    LargeAttachmentRecord upload;
    // 24 random bytes become 48 hex digits. The token is the last part of the download link.
    upload.token = crypto::toHex(crypto::randomBytes(24));
    upload.accountId = sam.id;
    upload.filename = QStringLiteral("Launch design files.pdf");
    upload.contentType = QStringLiteral("application/pdf");
    // 3 MiB is the padding alone, 3,145,728 bytes. The file is somewhat larger, so its size is
    // taken from the finished bytes.
    const QByteArray designFiles = demoPdf(QStringLiteral("Launch design files"), 3 * 1024 * 1024);
    upload.sizeBytes = designFiles.size();
    upload.createdAtMs = now - 6 * kHour;
    server.keepLargeAttachment(upload, designFiles);
    // The link is written into the message text, so it keeps the base URL the server had when the
    // mailbox was seeded.
    const LargeAttachmentRef ref{upload.token, upload.filename, upload.sizeBytes,
                                 server.baseUrl().toString() + QStringLiteral("/d/") + upload.token, upload.contentType};
    DemoMail design{kSam, {kAlex}, QStringLiteral("Design files for the launch"),
                    QStringLiteral("The design files are too big for mail, so here is a link.\n\nSam"),
                    now - 6 * kHour, QStringLiteral("design-9@") + domain, {}, {}, {}, {ref}};
    write.put(build(design), "inbox", design.at, false, false, localAuthResults());

    // Addressed to the team alias, which both accounts have, but put writes straight into the demo
    // mailbox without looking up recipients, so Sam gets no copy.
    DemoMail offsite{kSam, {{QStringLiteral("Team"), QStringLiteral("team@quorvel.test")}},
                     QStringLiteral("Team offsite agenda"),
                     QStringLiteral("Morning: roadmap. Afternoon: boat trip if the weather holds.\n\nSam"),
                     now - 30 * kHour, QStringLiteral("offsite-2@") + domain, {}, {}, {}, {}};
    write.put(build(offsite), "inbox", offsite.at, true, false, localAuthResults());

    // The folder and the failing checks are set separately; nothing here derives one from the
    // other.
    write.put(setHeader(QByteArray(kSpam), "Date", rfc5322Date(now - 10 * kHour).toLatin1()), "spam",
              now - 10 * kHour, false, false, externalChecks(false));

    DemoMail numbers{kAlex, {kJordan}, QStringLiteral("Quarterly numbers"),
                     QStringLiteral("Jordan,\n\nThe quarterly numbers are in; revenue is up 4%.\n\nAlex"),
                     now - 96 * kHour, QStringLiteral("numbers-1@") + domain, {}, {}, {}, {}};
    write.put(build(numbers), "sent", numbers.at, true, false, localAuthResults());

    DemoMail ideas{kAlex, {kSam}, QStringLiteral("Ideas for the newsletter"),
                   QStringLiteral("- ferry timetable\n- the market move\n- "), now - 2 * kHour,
                   QStringLiteral("draft-1@") + domain, {}, {}, {}, {}};
    DemoMail contractReply{kAlex, {kJordan}, QStringLiteral("Re: Contract for review"),
                           QStringLiteral("Jordan,\n\nPage 3 looks good. One question about"), now - kHour,
                           QStringLiteral("draft-2@") + domain, {}, {}, {}, {}};
    // The last argument marks the message as a draft. The folder name alone does not do that.
    write.put(build(ideas), "drafts", ideas.at, true, false, localAuthResults(), true);
    write.put(build(contractReply), "drafts", contractReply.at, true, false, localAuthResults(), true);
}

// An existing account is returned as it is: name, passphrase and two-factor choice only take
// effect when the account is created.
AccountRecord ensureAccount(DevServer &server, const QString &address, const QString &name, bool totp,
                            const QString &passphrase)
{
    if (auto existing = server.store().accounts().byAddress(address)) {
        return *existing;
    }
    NewAccount account;
    account.address = address;
    account.displayName = name;
    account.passphrase = passphrase;
    account.totp = totp;
    server.addAccount(account);
    // Read back from the store because callers need the stored record, with its id and its
    // two-factor secret.
    return *server.store().accounts().byAddress(address);
}

// Looks only at the local part. An alias that already exists keeps its kind, whatever `team` says.
void ensureAlias(DevServer &server, const AccountRecord &account, const QString &localPart, bool team)
{
    for (const AliasRecord &alias : server.store().aliases().ofAccount(account.id)) {
        if (alias.localPart == localPart) {
            return;
        }
    }
    server.addAlias(account.address, localPart, team);
}

} // namespace

QString seedDemo(DevServer &server, const QString &passphrase)
{
    const AccountRecord demo = ensureAccount(server, kDemoAddress, kAlex.name, false, passphrase);
    const AccountRecord sam = ensureAccount(server, kSamAddress, kSam.name, true, passphrase);
    ensureAlias(server, demo, QStringLiteral("hello"), false);
    ensureAlias(server, demo, QStringLiteral("shop"), false);
    ensureAlias(server, demo, QStringLiteral("team"), true);
    // The same local part as for the demo account, so the team address is shared by both.
    ensureAlias(server, sam, QStringLiteral("team"), true);

    // Any stored value counts as seeded, so demo mail that was deleted does not come back on the
    // next run.
    if (server.store().setting(kSeededKey).isNull()) {
        ServerStore::Transaction transaction(server.store());
        seedMailbox(server, demo, sam);
        // Set in the same transaction as the messages, so the mark and the mailbox are committed
        // together.
        server.store().setSetting(kSeededKey, "1");
        transaction.commit();
    }

    // All values go into a single arg() call, which replaces the markers in one pass; with chained
    // calls a "%2" inside the passphrase would be replaced too.
    return QStringLiteral("Demo accounts, passphrase \"%1\":\n"
                          "  %2  (%3)\n"
                          "  %4  (%5, two-factor secret %6)\n"
                          "  authenticator URI: %7\n")
        .arg(passphrase, demo.address, demo.displayName, sam.address, sam.displayName, base32Encode(sam.totpSecret),
             otpauthUri(QStringLiteral("Quorvel"), sam.address, sam.totpSecret));
}

} // namespace quorvel::devserver
