// MIME throughput: parsing a 25 MB message with one Base64 attachment, parsing 1000 small alternative messages,
// building a message with a 20 MB attachment.

#include "quorvel/services/mime_builder.h"
#include "quorvel/services/mime_parser.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

namespace {

using namespace quorvel;

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(7);
    rng.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QByteArray foldedBase64(const QByteArray &bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    out.reserve(encoded.size() + encoded.size() / 38);
    for (qsizetype at = 0; at < encoded.size(); at += 76) out += encoded.mid(at, 76) + "\r\n";
    return out;
}

const QByteArray &largeMessage()
{
    static const QByteArray message = [] {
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

QList<QByteArray> smallMessages()
{
    QList<QByteArray> out;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray n = QByteArray::number(i);
        out.append("From: =?utf-8?Q?Ren=C3=A9e_" + n + "?= <renee" + n + "@example.test>\r\n"
                   "To: \"Team " + n + "\" <team@example.test>, =?iso-8859-1?Q?Andr=E9?= <andre@example.test>\r\n"
                   "Subject: =?utf-8?B?w4RuZGVydW5nIG5y?= " + n + " =?utf-8?Q?f=C3=BCr_heute?=\r\n"
                   "Date: Wed, 5 Mar 2025 10:0" + QByteArray::number(i % 10) + ":00 +0000\r\n"
                   "Message-ID: <m" + n + "@example.test>\r\nReferences: <a" + n + "@x> <b" + n + "@x>\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/alternative; boundary=\"alt" + n + "\"\r\n\r\n"
                   "--alt" + n + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                   "Hallo Team,=0A=0Adie =C3=84nderung ist live. Sch=C3=B6ne Gr=C3=BC=C3=9Fe,=\r\n Ren=C3=A9e\r\n"
                   "--alt" + n + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                   foldedBase64("<html><body><p>Hallo Team,</p><p>die &Auml;nderung ist <a href=\"https://x.test/" + n +
                                "\">live</a>.</p><p>Sch\xc3\xb6ne Gr\xc3\xbc\xc3\x9f" "e, Ren\xc3\xa9" "e</p></body></html>") +
                   "--alt" + n + "--\r\n");
    }
    return out;
}

void BM_ParseLargeMessage(benchmark::State &state)
{
    const QByteArray &message = largeMessage();
    for (auto _ : state) {
        ParsedMessage parsed = parseMessage(message);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * message.size());
}
BENCHMARK(BM_ParseLargeMessage)->Unit(benchmark::kMillisecond);

void BM_ParseSmallMessages(benchmark::State &state)
{
    const QList<QByteArray> messages = smallMessages();
    qint64 bytes = 0;
    for (const QByteArray &m : messages) bytes += m.size();
    for (auto _ : state) {
        for (const QByteArray &m : messages) {
            ParsedMessage parsed = parseMessage(m);
            benchmark::DoNotOptimize(parsed);
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetLabel("1000 messages per iteration");
}
BENCHMARK(BM_ParseSmallMessages)->Unit(benchmark::kMillisecond);

void BM_BuildMessageWithLargeAttachment(benchmark::State &state)
{
    OutgoingMessage message;
    message.from = {QStringLiteral("Jörg Müller"), QStringLiteral("joerg@example.test")};
    message.to = {{QStringLiteral("Ann"), QStringLiteral("ann@example.test")}};
    message.subject = QStringLiteral("Die Datei");
    message.body = QStringLiteral("Hallo,\nhier ist die Datei.\n");
    message.attachments = {{QStringLiteral("data.bin"), QStringLiteral("application/octet-stream"), randomBytes(20 * 1024 * 1024)}};
    qint64 size = 0;
    for (auto _ : state) {
        const QByteArray built = buildMessage(message);
        size = built.size();
        benchmark::DoNotOptimize(built.data());
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_BuildMessageWithLargeAttachment)->Unit(benchmark::kMillisecond);

} // namespace
