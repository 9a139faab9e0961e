// quorvel-tool mime parse FILE: the parsed message as JSON.

#include "tools/commands.h"

#include "quorvel/mail_format/mime_parser.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

namespace quorvel::tool {

namespace {

QJsonArray addressesJson(const QList<MailAddress> &addresses)
{
    QJsonArray out;
    for (const MailAddress &a : addresses) out.append(QJsonObject{{"name", a.name}, {"address", a.address}});
    return out;
}

QJsonObject messageJson(const ParsedMessage &m)
{
    QJsonObject headers;
    // Each name maps to an array, even for a single value, so readers of the JSON handle one shape
    // only.
    for (auto it = m.headers.cbegin(); it != m.headers.cend(); ++it) headers.insert(it.key(), QJsonArray::fromStringList(it.value()));
    QJsonArray attachments;
    for (const MailAttachment &a : m.attachments) {
        // The content itself is not printed; its size and hash are enough to compare attachments.
        // A double holds whole numbers exactly up to 2^53, so the size loses nothing.
        attachments.append(QJsonObject{
            {"filename", a.filename},
            {"contentType", a.contentType},
            {"contentId", a.contentId},
            {"size", double(a.data.size())},
            {"sha256", QString::fromLatin1(QCryptographicHash::hash(a.data, QCryptographicHash::Sha256).toHex())}});
    }
    // Stays null when the message has no date, so the key is present either way.
    QJsonValue date = QJsonValue::Null;
    if (m.date) {
        const QDateTime utc = m.date->toUTC();
        // UTC keeps the output independent of the sender's offset: 12:30:05 at +02:00 prints as
        // 10:30:05Z. Milliseconds appear only when they are not zero, as in 10:30:05.250Z.
        date = utc.toString(utc.time().msec() ? Qt::ISODateWithMs : Qt::ISODate);
    }
    return QJsonObject{{"headers", headers},
                       {"from", addressesJson(m.from)},
                       {"to", addressesJson(m.to)},
                       {"cc", addressesJson(m.cc)},
                       {"replyTo", addressesJson(m.replyTo)},
                       {"subject", m.subject},
                       {"date", date},
                       {"messageId", m.messageId},
                       {"inReplyTo", m.inReplyTo},
                       {"references", QJsonArray::fromStringList(m.references)},
                       {"text", m.text},
                       {"html", m.html},
                       {"attachments", attachments}};
}

} // namespace

int runMime(const QStringList &args)
{
    if (args.size() != 2 || args[0] != QLatin1String("parse")) {
        QTextStream(stderr) << "usage: quorvel-tool mime parse FILE (- reads standard input)\n";
        return 2;
    }
    QFile file(args[1]);
    // A dash opens the already open stdin handle and the name given to QFile plays no part. A file
    // really named - can be reached as ./-.
    const bool opened = args[1] == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
    if (!opened) {
        QTextStream(stderr) << "mime: cannot read " << args[1] << ": " << file.errorString() << "\n";
        return 2;
    }
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own: it returns whatever it got before the error.
    // Without this check a message cut short would be parsed and printed as if it were whole.
    if (file.error() != QFileDevice::NoError) {
        QTextStream(stderr) << "mime: cannot read " << args[1] << ": " << file.errorString() << "\n";
        return 2;
    }
    const QByteArray json = QJsonDocument(messageJson(parseMessage(bytes))).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return 0;
}

} // namespace quorvel::tool
