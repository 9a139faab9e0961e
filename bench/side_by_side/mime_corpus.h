/*
 * Builds mail messages in memory, the same bytes on every run, so that timings from different runs
 * can be compared. Content goes through one of two encoders, folded Base64 or quoted-printable,
 * and is then joined with literal headers and boundaries; the oversized shapes mostly repeat one
 * short piece up to a target size. The large message is built once and shared by reference, while
 * the other messages are built anew on each call, so a caller should make them before its clock
 * starts.
 */
#pragma once
// The messages the MIME benchmarks parse: one large message with a 19 MB Base64 attachment, 1000 realistic small
// multipart/alternative messages (about 6 KB each), and five hostile 5 MB shapes.

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

namespace quorvel::bench::mime_corpus {

// The fixed seed makes the content repeatable. The size must be a multiple of 4, because whole
// 32-bit words are filled and the buffer starts uninitialized: 19 * 1024 * 1024 bytes are
// 4,980,736 words.
inline QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(7);
    rng.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Every line ends in CRLF, the last one too, so a caller can put a boundary line straight after
// the result. 58 bytes encode to 80 characters and give lines of 76 and 4; empty input gives empty
// output.
inline QByteArray foldedBase64(const QByteArray &bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    // Two line-end bytes per 76 characters are one per 38. A short last line can need up to two
    // bytes more, and the append then grows the buffer.
    out.reserve(encoded.size() + encoded.size() / 38);
    for (qsizetype at = 0; at < encoded.size(); at += 76) out += encoded.mid(at, 76) + "\r\n";
    return out;
}

// Lines of at most 76 characters, "=XX" for every byte outside printable ASCII, soft breaks between.
inline QByteArray quotedPrintable(const QByteArray &text)
{
    QByteArray out;
    qsizetype column = 0;
    for (const char c : text) {
        if (c == '\n') {
            out += "\r\n";
            column = 0;
            continue;
        }
        // Plain char may be signed, which would make a byte such as 0xC3 negative and spoil both
        // the range test and the hex digits.
        const auto b = uchar(c);
        const QByteArray piece = (b < 0x20 || b > 0x7E || b == '=')
                                     ? "=" + QByteArray::number(b, 16).toUpper().rightJustified(2, '0')
                                     : QByteArray(1, c);
        // The limit is 75 to leave room for the "=" of a soft break. At column 74 an escape such
        // as "=C3" would reach 77, so it moves whole to the next line; an escape is never split.
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out;
}

inline const QByteArray &largeMessage()
{
    static const QByteArray message = [] {
        // White space between two neighbouring encoded words is dropped when they are decoded, so
        // the space before "und" has to come from the underscore inside the second word.
        return "From: =?utf-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@example.test>\r\n"
               "To: \"Doe, Ann\" <ann@example.test>, bob@example.test\r\n"
               "Subject: =?utf-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?= =?utf-8?Q?_und_mehr?=\r\n"
               "Date: Tue, 4 Mar 2025 09:41:00 +0100\r\nMessage-ID: <big@example.test>\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"=_big\"\r\n\r\n"
               "--=_big\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
               "Hallo,=0D=0Ahier ist die Datei f=C3=BCr dich. Gr=C3=BC=C3=9Fe=\r\n aus K=C3=B6ln.\r\n"
               "--=_big\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment; filename=\"=?utf-8?Q?D=C3=A4ten.bin?=\"\r\n\r\n" +
               foldedBase64(randomBytes(19 * 1024 * 1024)) + "--=_big--\r\n";
    }();
    return message;
}

// What a team's everyday mail looks like: a few folded address headers, a plain part in quoted-printable and an
// HTML part in Base64, about 6 KB in all.
inline QList<QByteArray> smallMessages()
{
    QList<QByteArray> out;
    // The literals are split after some escapes because a hex escape takes in every hex digit that
    // follows: without the break, the "f" after \xbc would become part of the number.
    const QByteArray paragraph =
        "die \xc3\x84nderung am Build ist seit heute Morgen live. Bitte pr\xc3\xbc" "ft eure Zweige gegen den neuen "
        "Stand und meldet R\xc3\xbc" "ckfragen bis Freitag; danach r\xc3\xa4umen wir die alten Umgebungen ab. ";
    for (int i = 0; i < 1000; ++i) {
        const QByteArray n = QByteArray::number(i);
        QByteArray plain = "Hallo Team,\n\n";
        QByteArray html = "<html><head><meta charset=\"utf-8\"><style>p{margin:0 0 1em}</style></head><body>"
                          "<p>Hallo Team,</p>";
        for (int p = 0; p < 6; ++p) {
            plain += paragraph + "\n\n";
            html += "<p>" + paragraph + "<a href=\"https://x.test/change/" + n + "/" + QByteArray::number(p) +
                    "\">Details</a></p>";
        }
        plain += "Sch\xc3\xb6ne Gr\xc3\xbc\xc3\x9f" "e,\nRen\xc3\xa9" "e\n";
        html += "<p>Sch\xc3\xb6ne Gr\xc3\xbc\xc3\x9f" "e,<br>Ren\xc3\xa9" "e</p></body></html>";
        // The quoted comma in "Doe, Ann" must not split an address, so To holds four. The minute
        // uses i % 10 to stay at two digits: message 17 is dated 10:07.
        out.append("Return-Path: <renee" + n + "@example.test>\r\n"
                   "Received: from mail.example.test (mail.example.test [192.0.2.1])\r\n\tby mx.example.test with ESMTPS id " + n +
                   "\r\n\tfor <team@example.test>; Wed, 5 Mar 2025 10:00:00 +0000\r\n"
                   "From: =?utf-8?Q?Ren=C3=A9e_" + n + "?= <renee" + n + "@example.test>\r\n"
                   "To: \"Team " + n + "\" <team@example.test>, =?iso-8859-1?Q?Andr=E9?= <andre@example.test>,\r\n"
                   " \"Doe, Ann\" <ann@example.test>, bob@example.test\r\n"
                   "Cc: carol@example.test\r\n"
                   "Subject: =?utf-8?B?w4RuZGVydW5nIG5y?= " + n + " =?utf-8?Q?f=C3=BCr_heute?=\r\n"
                   "Date: Wed, 5 Mar 2025 10:0" + QByteArray::number(i % 10) + ":00 +0000\r\n"
                   "Message-ID: <m" + n + "@example.test>\r\nIn-Reply-To: <b" + n + "@x>\r\n"
                   "References: <a" + n + "@x>\r\n <b" + n + "@x>\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/alternative; boundary=\"alt" + n + "\"\r\n\r\n"
                   "--alt" + n + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
                   quotedPrintable(plain) + "\r\n"
                   "--alt" + n + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                   foldedBase64(html) + "--alt" + n + "--\r\n");
    }
    return out;
}

constexpr qsizetype kHostileSize = 5 * 1024 * 1024;

// Rounds down to whole pieces, so the result never exceeds the size; the piece must not be empty,
// as its length is the divisor.
inline QByteArray repeatTo(const QByteArray &piece, qsizetype size)
{
    return piece.repeated(size / piece.size());
}

/// A plain body of one 5 MB line.
inline QByteArray oneLongLine()
{
    return "From: a@example.test\r\nSubject: long\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           repeatTo("abcdefghij", kHostileSize) + "\r\n";
}

/// A subject of 220 000 encoded words, folded.
inline QByteArray manyEncodedWords()
{
    // The space that ends each piece makes the next line a continuation, which keeps the whole run
    // inside one Subject field.
    return "From: a@example.test\r\nSubject: " + repeatTo("=?utf-8?Q?caf=C3=A9?=\r\n ", 220000 * 23) +
           "end\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
}

/// Multiparts nested inside each other, each level with its own boundary, down to one text leaf.
inline QByteArray deepNesting(qsizetype size = kHostileSize)
{
    QByteArray head;
    QByteArray tail;
    // Openers are appended and closers prepended, so the innermost level closes first: after two
    // levels the head opens b0, b1 and the tail closes b1, b0. At the default size this gives
    // about 71,000 levels.
    for (int level = 0; head.size() + tail.size() < size; ++level) {
        const QByteArray boundary = "b" + QByteArray::number(level);
        head += "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary + "\r\n";
        tail.prepend("\r\n--" + boundary + "--\r\n");
    }
    return "Subject: deep\r\n" + head + "Content-Type: text/plain\r\n\r\ninnermost" + tail;
}

/// 120 000 small parts in one multipart.
inline QByteArray manyTinyParts()
{
    // The piece is 36 bytes long, so the product yields exactly 120,000 parts.
    return "Subject: parts\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" +
           repeatTo("--b\r\nContent-Type: text/plain\r\n\r\nx\r\n", 120000 * 36) + "--b--\r\n";
}

/// A To header of 140 000 addresses, folded one per line.
inline QByteArray manyAddresses()
{
    QByteArray to;
    to.reserve(kHostileSize);
    for (int i = 0; i < 140000; ++i) {
        const QByteArray n = QByteArray::number(i);
        // The separator goes before each address but the first, so no comma trails; its final
        // space marks the next line as folded.
        to += (i ? ",\r\n " : "") + ("\"Ann " + n + "\" <ann" + n + "@example.test>");
    }
    return "From: a@example.test\r\nTo: " + to + "\r\nSubject: many\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
}

} // namespace quorvel::bench::mime_corpus
