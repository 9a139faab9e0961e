// quorvel-tool html text [--json] FILE: the readable text of an HTML body; with --json also the links the message
// screen offers and whether the HTML refers to images on other servers.

#include "tools/commands.h"

#include "quorvel/mail_format/html_text.h"
#include "quorvel/mail_format/mime_parser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

namespace quorvel::tool {

int runHtml(const QStringList &args)
{
    const bool json = args.size() == 3 && args[1] == QLatin1String("--json");
    if (args.size() != (json ? 3 : 2) || args[0] != QLatin1String("text")) {
        QTextStream(stderr) << "usage: quorvel-tool html text [--json] FILE (- reads standard input)\n";
        return 2;
    }
    const QString path = args.last();
    QFile file(path);
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
    const QByteArray bytes = opened ? file.readAll() : QByteArray();
    if (!opened || file.error() != QFileDevice::NoError) {
        QTextStream(stderr) << "html: cannot read " << path << ": " << file.errorString() << "\n";
        return 2;
    }
    const QString html = decodeText(bytes, QStringLiteral("utf-8"));
    const QString text = htmlToText(html);
    QByteArray out;
    if (json) {
        out = QJsonDocument(QJsonObject{{"text", text},
                                        {"displayUrls", QJsonArray::fromStringList(extractDisplayUrls(html, text))},
                                        {"remoteImages", htmlHasRemoteImages(html)}})
                  .toJson(QJsonDocument::Indented);
    } else {
        out = text.toUtf8() + '\n';
    }
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}

} // namespace quorvel::tool
