// The pure rules under the message screen: the sticky header's geometry, links in the text and which may open,
// picture and video kinds, and the names and files attachments are saved under.

#include "quorvel/client/services/attachment_files.h"
#include "quorvel/client/services/link_hosts.h"
#include "quorvel/mail_format/mime_parser.h"
#include "quorvel/ui/components/file_kinds.h"
#include "quorvel/ui/components/mail_body_text.h"
#include "quorvel/ui/components/message_body.h"
#include "quorvel/ui/components/sticky_mail_header.h"
#include "vorn_ui/src/theme.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

using namespace quorvel;

using Spans = QList<BodySpan>;
// QTest carries each table cell in a QVariant, so a column of span lists or optional numbers needs
// its type known to the meta-type system.
Q_DECLARE_METATYPE(Spans)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {
// An empty second field marks a span without a link; that is the form the expected rows compare
// against.
BodySpan plain(const QString &text)
{
    return {text, QString()};
}
BodySpan link(const QString &text, const QString &to = {})
{
    return {text, to.isEmpty() ? text : to};
}

/// What a reader of `html` sees, and each link as "its text → its href".
std::pair<QString, QStringList> readAsShown(const QString &html)
{
    // The markup goes through Qt's own rich-text parser, so the tests compare what is displayed
    // and not how the tags were written. Escaped markup therefore comes back as the characters the
    // mail contained.
    QTextDocument document;
    document.setHtml(html);
    QStringList links;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A fragment is a run of text in one character format. A link drawn in a single format
        // gives one entry, while a change of format inside a link would split it into several.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isAnchor()) {
                links.append(fragment.text() + QStringLiteral(" → ") + fragment.charFormat().anchorHref());
            }
        }
    }
    return {document.toPlainText(), links};
}
} // namespace

// Most tests are tables: the slot ending in _data fills the rows, and the slot of the same name
// runs once for each row, reading the columns by name with QFETCH. A column's name and type must
// therefore match in both slots.
class MessagePartsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. The subject heights depend on where text wraps, so the
    // fonts have to be loaded before anything is measured.
    void initTestCase() { vorn::ui::VornTheme::loadFonts(); }

    // The expected overlay is expanded + metadata - shrink, held between the compact height and
    // the full height. The metadata goes first and the subject shrinks only after it: with 40, 80
    // and 100, a shrink of 120 uses up the 100 and takes 20 from the subject, leaving 60. The
    // fraction is then (80 - 60) / (80 - 40) = 0.5.
    void overlayShrinksFromFullToCompact_data()
    {
        QTest::addColumn<double>("compact");
        QTest::addColumn<double>("expanded");
        QTest::addColumn<double>("metadata");
        QTest::addColumn<double>("shrink");
        QTest::addColumn<double>("overlay");
        QTest::addColumn<double>("subject");
        QTest::addColumn<double>("fraction");
        QTest::newRow("unscrolled") << 40.0 << 80.0 << 100.0 << 0.0 << 180.0 << 80.0 << 0.0;
        QTest::newRow("negative shrink counts as none") << 40.0 << 80.0 << 100.0 << -30.0 << 180.0 << 80.0 << 0.0;
        QTest::newRow("metadata half gone") << 40.0 << 80.0 << 100.0 << 50.0 << 130.0 << 80.0 << 0.0;
        QTest::newRow("metadata gone") << 40.0 << 80.0 << 100.0 << 100.0 << 80.0 << 80.0 << 0.0;
        QTest::newRow("subject half shrunk") << 40.0 << 80.0 << 100.0 << 120.0 << 60.0 << 60.0 << 0.5;
        QTest::newRow("pinned compact") << 40.0 << 80.0 << 100.0 << 500.0 << 40.0 << 40.0 << 1.0;
        // When the compact height is larger than the expanded one, the expanded height is the
        // floor: 80 - 10 would be 70, but the overlay stays at 80. There is no range left to
        // shrink through, so the fraction is 0 and not a division by zero or a negative number.
        QTest::newRow("compact above expanded") << 90.0 << 80.0 << 0.0 << 10.0 << 80.0 << 80.0 << 0.0;
        QTest::newRow("no metadata") << 40.0 << 80.0 << 0.0 << 20.0 << 60.0 << 60.0 << 0.5;
    }
    void overlayShrinksFromFullToCompact()
    {
        QFETCH(double, compact);
        QFETCH(double, expanded);
        QFETCH(double, metadata);
        QFETCH(double, shrink);
        QFETCH(double, overlay);
        QFETCH(double, subject);
        QFETCH(double, fraction);
        // The computed overlay, not the expected one, is handed to the two subject functions, in
        // the way the three depend on each other: the subject height and its fraction follow from
        // the overlay alone once the two subject sizes are known.
        const double o = mailStickyOverlayHeight(compact, expanded, metadata, shrink);
        QCOMPARE(o, overlay);
        QCOMPARE(mailStickySubjectHeight(compact, expanded, o), subject);
        QCOMPARE(mailStickySubjectShrink(compact, expanded, o), fraction);
    }

    void subjectBlockHeightCountsLinesAndMargins()
    {
        // Thirty repeats are far more than either form of the header has room for, so the results
        // below show the line limits and not the length of the text.
        const QString longSubject = QString(QStringLiteral("Quarterly numbers and a plan ")).repeated(30);
        // One full-size line is a 20 px font at 1.25, so 25, plus 24 for the margins: 49. The
        // compact form on the next line gives 16 * 1.25 + 20 = 40.
        QCOMPARE(mailSubjectBlockHeight(false, QStringLiteral("Hi"), 600), 20 * 1.25 + 24);
        QCOMPARE(mailSubjectBlockHeight(true, QStringLiteral("Hi"), 600), 16 * 1.25 + 20);
        // The full subject stops at six lines, 6 * 25 + 24 = 174, and the compact one at two, 2 *
        // 20 + 20 = 60. Without these limits a long subject would push the message off the screen.
        QCOMPARE(mailSubjectBlockHeight(false, longSubject, 600), 6 * 20 * 1.25 + 24);
        QCOMPARE(mailSubjectBlockHeight(true, longSubject, 600), 2 * 16 * 1.25 + 20);
        QCOMPARE(mailSubjectBlockHeight(false, longSubject, 40), 20 * 1.25 + 24); // no room: one line
        // The number of wrapped lines depends on the font, so this checks a lower bound of two
        // lines, 74, and then that the height is a whole number of 25 px lines.
        const double two = mailSubjectBlockHeight(false, QStringLiteral("Quarterly numbers and a plan"), 200);
        QVERIFY(two >= 2 * 20 * 1.25 + 24); // wraps, in whole line boxes
        QCOMPARE(std::fmod(two - 24, 20 * 1.25), 0.0);
    }

    // A new measure is due when no height is known, or when the width has moved by more than 0.5
    // in either direction. Exactly half a pixel, 600 to 600.5 or 599.5, does not count; 600 to 601
    // does.
    void measuresAgainOnlyPastHalfAPixel_data()
    {
        QTest::addColumn<std::optional<double>>("height");
        QTest::addColumn<std::optional<double>>("width");
        QTest::addColumn<double>("now");
        QTest::addColumn<bool>("measure");
        QTest::newRow("never measured") << std::optional<double>() << std::optional<double>() << 600.0 << true;
        QTest::newRow("same width") << std::optional(120.0) << std::optional(600.0) << 600.0 << false;
        QTest::newRow("half a pixel") << std::optional(120.0) << std::optional(600.0) << 600.5 << false;
        QTest::newRow("half a pixel narrower") << std::optional(120.0) << std::optional(600.0) << 599.5 << false;
        QTest::newRow("one pixel") << std::optional(120.0) << std::optional(600.0) << 601.0 << true;
        // A known height with no recorded width is kept, even at a very different width: with
        // nothing to compare against, no change can be found.
        QTest::newRow("height without width") << std::optional(120.0) << std::optional<double>() << 300.0 << false;
    }
    void measuresAgainOnlyPastHalfAPixel()
    {
        QFETCH(std::optional<double>, height);
        QFETCH(std::optional<double>, width);
        QFETCH(double, now);
        QFETCH(bool, measure);
        QCOMPARE(mailStickyNeedsMeasure(height, width, now), measure);
    }

    void bodyLinks_data()
    {
        // The primary link is the message's main address, handed to the splitter separately. It
        // becomes the target of the tracking phrase, which has no address of its own in the text.
        const QString primary = QStringLiteral("https://shop.example/track/1");
        // Taken from the constant the splitter itself uses, so the rows keep matching if the
        // phrase changes.
        const QString phrase = QString::fromUtf16(kTrackingPhrase);
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<Spans>("spans");
        QTest::newRow("no links") << "plain words" << primary << Spans{plain("plain words")};
        // An opening parenthesis ends an address, so "(more)" stays plain text and does not become
        // part of the target.
        QTest::newRow("ends at parenthesis")
            << "see https://a.example/x(more)" << QString()
            << Spans{plain("see "), link("https://a.example/x"), plain("(more)")};
        QTest::newRow("inside angle brackets")
            << "<https://a.example/p>" << QString() << Spans{plain("<"), link("https://a.example/p"), plain(">")};
        QTest::newRow("inside double quotes")
            << "\"http://a.example/q\" ok" << QString()
            << Spans{plain("\""), link("http://a.example/q"), plain("\" ok")};
        // The space and the line break are kept as text between or after the links; they belong to
        // neither address, yet they must not be lost.
        QTest::newRow("ends at white space")
            << "https://a.example/r https://b.example\nnext" << QString()
            << Spans{link("https://a.example/r"), plain(" "), link("https://b.example"), plain("\nnext")};
        // Text with other schemes is not cut up at all: it comes back as one plain span, the same
        // as ordinary words.
        QTest::newRow("other schemes stay plain") << "ftp://a.example javascript:x" << QString()
                                                  << Spans{plain("ftp://a.example javascript:x")};
        QTest::newRow("phrase twice") << (phrase + " and " + phrase + ".") << primary
                                      << Spans{link(phrase, primary), plain(" and "), link(phrase, primary), plain(".")};
        // With no primary link the phrase has nowhere to lead, so it stays part of the surrounding
        // plain span and no link with an empty target appears.
        QTest::newRow("phrase without a primary link") << ("Track: " + phrase) << QString()
                                                       << Spans{plain("Track: " + phrase)};
        QTest::newRow("phrase beside an address")
            << (phrase + " https://a.example") << primary
            << Spans{link(phrase, primary), plain(" "), link("https://a.example")};
        // Empty text gives an empty list, not a list holding one empty span.
        QTest::newRow("empty") << QString() << primary << Spans{};
    }
    void bodyLinks()
    {
        QFETCH(QString, text);
        QFETCH(QString, primary);
        QFETCH(Spans, spans);
        const Spans got = mailBodySpans(text, primary);
        QCOMPARE(got, spans);
        // The spans must cover the text completely and in order, brackets and white space
        // included. As `got` already equals `spans`, this also catches a table row whose spans do
        // not add up to its own text.
        QString joined;
        for (const BodySpan &s : got) {
            joined += s.text;
        }
        QCOMPARE(joined, text);
    }

    // Three outcomes are possible beside a link: nothing when the text already names the host it
    // opens, the host as a neutral label when the text names none or the name has an xn-- form,
    // and a warning when the text names a different host.
    void linkHosts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("beside"); // what the body shows after the link; "" for nothing
        QTest::newRow("text equals host") << "https://shop.example/track" << "https://shop.example/track" << "";
        QTest::newRow("text is the host with www") << "www.shop.example" << "https://shop.example/" << "";
        // Naming a domain and opening one of its sub-domains is not a mismatch. The next rows show
        // the limit: the target has to end with the named host, and merely starting with it or
        // containing part of it is not enough.
        QTest::newRow("link to a sub-domain of the named host") << "shop.example" << "https://mail.shop.example/x"
                                                                << "";
        QTest::newRow("text names another host") << "www.paypal.com" << "https://login-paypal.example.net/"
                                                 << "This link opens login-paypal.example.net";
        // The text has no scheme but still counts as naming a host. "paypal.com.evil.example"
        // begins with that name, yet it belongs to evil.example, so the comparison has to work
        // from the end of the host.
        QTest::newRow("named host as the start of another") << "paypal.com/login" << "https://paypal.com.evil.example/"
                                                            << "This link opens paypal.com.evil.example";
        // Everything before the @ is a user name, so the host is evil.example. Text and target are
        // identical here and the warning still appears, because a reader would take the front part
        // for the host.
        QTest::newRow("host hidden behind a user name") << "https://paypal.com@evil.example/"
                                                        << "https://paypal.com@evil.example/"
                                                        << "This link opens evil.example";
        QTest::newRow("text is not a URL") << "Track your parcel" << "https://track.example/p/1" << "track.example";
        // The text and the target agree, so this is a label and no warning. Both spellings are
        // shown: the readable one, and the xn-- form that is really looked up.
        QTest::newRow("punycode host in the text") << "https://xn--bcher-kva.example/"
                                                   << "https://xn--bcher-kva.example/"
                                                   << QString::fromUtf8("bücher.example · xn--bcher-kva.example");
        QTest::newRow("unicode host in the text") << QString::fromUtf8("https://bücher.example/")
                                                  << "https://xn--bcher-kva.example/"
                                                  << QString::fromUtf8("bücher.example · xn--bcher-kva.example");
        // The decoded name looks the same as the text although one letter comes from another
        // script. The warning adds the xn-- form because that is where the difference becomes
        // visible.
        QTest::newRow("look-alike script names another host")
            << "paypal.com" << "https://xn--pypal-4ve.com/"
            << QString::fromUtf8("This link opens pаypal.com (xn--pypal-4ve.com)");
        QTest::newRow("mail address has no host") << "write to us" << "mailto:help@shop.example" << "";
    }
    void linkHosts()
    {
        QFETCH(QString, text);
        QFETCH(QString, target);
        QFETCH(QString, beside);
        const LinkHost host = linkHostOf(text, target);
        // A warning takes precedence; the plain host label is considered only when there is none,
        // and an empty string stands for a link that needs no remark.
        const QString shown = !host.warning().isEmpty() ? host.warning()
                              : host.showsHost()        ? host.hostLabel()
                                                        : QString();
        QCOMPARE(shown, beside);
    }

    // Mail converted from HTML writes a link as its label followed by the address in angle
    // brackets. The host check needs the words the reader sees as the link, so it uses the label
    // before the bracket, and the address itself when there is no label.
    void linkTextIsItsLabelInConvertedMail_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("bare address") << "Visit https://a.example/x now" << "https://a.example/x";
        QTest::newRow("label before the address") << "Intro\nwww.bank.example <https://b.example/>"
                                                  << "www.bank.example";
        // Only the word next to the bracket is taken as the label here. With "Sign in at"
        // included, the text would no longer read as the name of a host.
        QTest::newRow("words before the label") << "Sign in at www.bank.example <https://b.example/>"
                                                << "www.bank.example";
        QTest::newRow("brackets without a label") << "<https://a.example/p>" << "https://a.example/p";
    }
    void linkTextIsItsLabelInConvertedMail()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        const Spans spans = mailBodySpans(text, QString());
        // Each row contains one link. It must be found before its distance from the start is used
        // as an index on the last line.
        const auto link = std::find_if(spans.cbegin(), spans.cend(), [](const BodySpan &s) { return s.isLink(); });
        QVERIFY(link != spans.cend());
        QCOMPARE(linkShownText(spans, link - spans.cbegin()), shown);
    }

    void bodyShowsTheTextWithNumberedLinks_data()
    {
        const QString primary = QStringLiteral("https://shop.example/t");
        const QString phrase = QString::fromUtf16(kTrackingPhrase);
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("read");       // what the reader sees
        QTest::addColumn<QStringList>("links");  // each link's text and href
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QStringList>("notes");
        // The text contains tags and an href, yet the reader must see these characters exactly and
        // the list of links must stay empty. That holds only if the text is escaped before it goes
        // into the HTML.
        const QString markup = QStringLiteral("<img src=x onerror=y> & <a href=\"file:///etc\">b</a>");
        QTest::newRow("markup in the text stays text") << markup << QString() << markup << QStringList()
                                                        << QStringList() << QStringList();
        // A carriage return with a line feed counts as one break, while either alone is also a
        // break: "a\r\nb\rc" becomes three lines, with no empty one between a and b.
        QTest::newRow("every line end breaks a line") << "a\r\nb\rc\n\nd" << QString() << "a\nb\nc\n\nd"
                                                      << QStringList() << QStringList() << QStringList();
        QTest::newRow("only white space") << " \r\n\t " << primary << "(This message has no text.)" << QStringList()
                                          << QStringList() << QStringList();
        // Each href is an index into linkTargets, so "1" means the second target. The address
        // itself never enters the markup as an href, and the click handler looks it up in the
        // list.
        QTest::newRow("links point at their number, not their address")
            << "https://a.example/x or https://b.example/y" << QString()
            << "https://a.example/x or https://b.example/y"
            << QStringList{"https://a.example/x → 0", "https://b.example/y → 1"}
            << QStringList{"https://a.example/x", "https://b.example/y"} << QStringList{"", ""};
        // The warning appears inside the brackets, right after the address, but outside the link:
        // the anchor's text is still the address alone.
        QTest::newRow("a label naming another host")
            << "Sign in: www.paypal.com <https://login-paypal.example.net/>" << QString()
            << QString::fromUtf8("Sign in: www.paypal.com <https://login-paypal.example.net/ ⚠ This link opens "
                                 "login-paypal.example.net>")
            << QStringList{"https://login-paypal.example.net/ → 0"}
            << QStringList{"https://login-paypal.example.net/"}
            << QStringList{"This link opens login-paypal.example.net"};
        QTest::newRow("the tracking phrase shows its host")
            << ("Track: " + phrase) << primary << ("Track: " + phrase + " (shop.example)")
            << QStringList{phrase + " → 0"} << QStringList{primary} << QStringList{"shop.example"};
    }
    void bodyShowsTheTextWithNumberedLinks()
    {
        QFETCH(QString, text);
        QFETCH(QString, primary);
        QFETCH(QString, read);
        QFETCH(QStringList, links);
        QFETCH(QStringList, targets);
        QFETCH(QStringList, notes);
        // The targets and the notes run in parallel, one entry for each link in reading order. A
        // link with nothing to say still has an empty note, as otherwise the notes after it would
        // belong to the wrong links.
        const MessageBodyPresentation body = presentMessageBody(text, primary);
        const auto [shown, anchors] = readAsShown(body.html);
        QCOMPARE(shown, read);
        QCOMPARE(anchors, links);
        QCOMPARE(body.linkTargets, targets);
        QCOMPARE(body.linkHostNotes, notes);
    }

    // Only http, https and mailto are let through. Any other scheme could start a program or open
    // a local file, and an address without a scheme names no handler at all.
    void onlyWebAndMailLinksOpen_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("openable");
        QTest::newRow("http") << "http://a.example/" << true;
        QTest::newRow("https upper case") << "HTTPS://a.example/x" << true;
        QTest::newRow("mailto") << "mailto:bo@a.example" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom handler") << "ms-settings:privacy" << false;
        QTest::newRow("relative") << "/path/only" << false;
    }
    void onlyWebAndMailLinksOpen()
    {
        QFETCH(QString, address);
        QFETCH(bool, openable);
        // QUrl turns the scheme into lower case while parsing, so "HTTPS" and "https" arrive at
        // the rule as the same scheme.
        QCOMPARE(isOpenableMailLink(QUrl(address, QUrl::StrictMode)), openable);
    }

    // Either the declared type or the file name is enough to decide the kind, without regard to
    // case. The name matters because senders often declare a picture as application/octet-stream.
    void mediaKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("video");
        QTest::newRow("png by type") << "scan" << "image/png" << true << false;
        QTest::newRow("HEIC by name") << "IMG_1.HEIC" << "application/octet-stream" << true << false;
        QTest::newRow("MP4 by name") << "clip.MP4" << "application/octet-stream" << false << true;
        QTest::newRow("video type upper case") << "clip" << "Video/WebM" << false << true;
        // The two questions are answered independently, so a file whose type says picture and
        // whose name says video is both. Callers that need a single kind have to choose an order.
        QTest::newRow("picture type, video name") << "clip.mov" << "image/png" << true << true;
        QTest::newRow("pdf") << "report.pdf" << "application/pdf" << false << false;
        // Only the last extension counts: "notes.png.txt" is a text file.
        QTest::newRow("name only looks like one") << "notes.png.txt" << "text/plain" << false << false;
    }
    void mediaKinds()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(bool, image);
        QFETCH(bool, video);
        QCOMPARE(isImageFile(name, type), image);
        QCOMPARE(isVideoFile(name, type), video);
        QCOMPARE(isMailMediaAttachment(MailAttachment{name, type, {}, {}}), image || video);
    }

    // Reserved characters become underscores, control characters disappear, and dots at the start
    // are dropped. If nothing remains the name is "attachment", so a save always has a name to
    // use.
    void savedNamesNeverNameAFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("slash and colon") << "a/b:c.pdf" << "a_b_c.pdf";
        QTest::newRow("every reserved character") << "\\/:*?\"<>|x" << "_________x";
        QTest::newRow("dot dot") << ".." << "attachment";
        QTest::newRow("empty") << "" << "attachment";
        QTest::newRow("hidden file") << ".bashrc" << "bashrc";
        // The slashes turn into underscores first, giving ".._.._etc_passwd"; then the leading
        // dots go and "_.._etc_passwd" is left. The dots in the middle do no harm once no
        // separator stands beside them.
        QTest::newRow("parent path") << "../../etc/passwd" << "_.._etc_passwd";
        // The literal is split after \x07 because the following "a" is also a hex digit and would
        // be read as part of the escape.
        QTest::newRow("control characters") << QString::fromUtf8("..\x07" "a\nb\x7f.txt") << "ab.txt";
        QTest::newRow("inner dots stay") << "v1.2.tar.gz" << "v1.2.tar.gz";
    }
    void savedNamesNeverNameAFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, cleaned);
        QCOMPARE(cleanAttachmentName(name), cleaned);
    }

    // What is in the folder before the save: "file:NAME" a file of the user's, "link:NAME" a link to a file
    // outside the folder, "dir:NAME" a folder.
    void savingNeverReplacesOrFollows_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("savedAs");
        QTest::newRow("free name") << "plan.pdf" << QStringList{} << "plan.pdf";
        QTest::newRow("existing file") << "plan.pdf" << QStringList{"file:plan.pdf"} << "plan (1).pdf";
        QTest::newRow("existing file and (1)")
            << "plan.pdf" << QStringList{"file:plan.pdf", "file:plan (1).pdf"} << "plan (2).pdf";
        QTest::newRow("planted link") << "plan.pdf" << QStringList{"link:plan.pdf"} << "plan (1).pdf";
        // "dangling" is not an item but a switch: the link is still made, but the file it points
        // at is removed first. QFile::exists answers false for such a link, so that check alone
        // would take the name as free.
        QTest::newRow("dangling link") << "plan.pdf" << QStringList{"link:plan.pdf", "dangling"} << "plan (1).pdf";
        QTest::newRow("a folder of that name") << "plan.pdf" << QStringList{"dir:plan.pdf"} << "plan (1).pdf";
        QTest::newRow("only dots") << "..." << QStringList{} << "attachment";
        QTest::newRow("only dots, taken") << ".." << QStringList{"file:attachment"} << "attachment (1)";
        QTest::newRow("no extension") << "README" << QStringList{"file:README"} << "README (1)";
        // The number goes in front of the last extension only, which keeps the file type:
        // "v1.2.tar (1).gz".
        QTest::newRow("inner dots keep the last extension")
            << "v1.2.tar.gz" << QStringList{"file:v1.2.tar.gz"} << "v1.2.tar (1).gz";
        // The name is cleaned before it is compared with the folder, so ".env" collides with an
        // existing "env" and not with a file called ".env".
        QTest::newRow("hidden file") << ".env" << QStringList{"file:env"} << "env (1)";
        QTest::newRow("path separators stay in the folder") << "../../evil.sh" << QStringList{} << "_.._evil.sh";
        QTest::newRow("backslashes") << "..\\..\\evil.bat" << QStringList{} << "_.._evil.bat";
    }
    void savingNeverReplacesOrFollows()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, present);
        QFETCH(QString, savedAs);
        // The target of the links lies inside the temporary directory but outside the save folder,
        // so a write that followed a link would show up there and is still deleted with the rest.
        QTemporaryDir root;
        const QString folder = root.path() + "/Documents";
        const QString outside = root.path() + "/outside.txt";
        QVERIFY(QDir().mkpath(folder));
        QFile outsideFile(outside);
        QVERIFY(outsideFile.open(QIODevice::WriteOnly));
        outsideFile.write("keep me");
        outsideFile.close();
        // The switch has to leave the list before the loops below, which read each entry as a kind
        // and a name and would take this one for a folder.
        const bool dangling = present.removeAll("dangling") > 0;
        if (dangling) {
            QFile::remove(outside);
        }
        for (const QString &item : present) {
            const QString kind = item.section(':', 0, 0);
            const QString path = folder + '/' + item.section(':', 1);
            if (kind == "file") {
                // The file object ends with this branch, which closes the file, so its content is
                // on disk before the save begins.
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("mine");
            } else if (kind == "link") {
                QVERIFY(QFile::link(outside, path));
            } else {
                QVERIFY(QDir().mkpath(path));
            }
        }

        const std::optional<QString> saved = saveNewFile(folder, name, "attached bytes");
        QVERIFY(saved);
        QCOMPARE(*saved, folder + '/' + savedAs);
        QFile written(*saved);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("attached bytes"));
        // The mask covers the permission bits of the group and of others; both must be empty, so
        // another account on the machine cannot read a saved attachment.
        QCOMPARE(written.permissions() & 0x0077, QFileDevice::Permissions()); // owner only
        // canonicalPath resolves links, so this proves where the file really lies. The folder is
        // resolved too, since the temporary directory may itself be reached through a link.
        QCOMPARE(QFileInfo(*saved).canonicalPath(), QFileInfo(folder).canonicalFilePath());
        // The reader is shown the folder's own name and the file name, not the full path.
        QCOMPARE(shownSaveLocation(*saved), "Documents/" + savedAs);

        // Whatever was there is as it was: the user's files, the link and what it points at.
        for (const QString &item : present) {
            const QString path = folder + '/' + item.section(':', 1);
            if (item.startsWith("file:")) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll(), QByteArray("mine"));
            } else if (item.startsWith("link:")) {
                QVERIFY(QFileInfo(path).isSymLink());
            }
        }
        if (dangling) {
            QVERIFY(!QFile::exists(outside)); // a dangling link is not followed to create its target
        } else {
            // Had the save written through the link, this file would now hold "attached bytes".
            QFile kept(outside);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("keep me"));
        }
    }

    void saveFailsWithoutAFolder()
    {
        QTemporaryDir root;
        // The folder is not created on demand: a save into a missing one gives an empty optional,
        // which the caller has to check before using the path.
        QVERIFY(!saveNewFile(root.path() + "/missing", "a.txt", "x"));
    }
};

// The test class is declared in this .cpp file, so the generated meta-object code has to be
// included after it.
QTEST_MAIN(MessagePartsTest)
#include "test_message_parts.moc"
