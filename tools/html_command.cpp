// quorvel-tool html text FILE: the readable text of an HTML body.

#include "tools/commands.h"

#include "quorvel/services/html_text.h"
#include "quorvel/services/mime_parser.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace quorvel::tool {

int runHtml(const QStringList &args)
{
    if (args.size() != 2 || args[0] != QLatin1String("text")) {
        QTextStream(stderr) << "usage: quorvel-tool html text FILE (- reads standard input)\n";
        return 2;
    }
    QFile file(args[1]);
    const bool opened = args[1] == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
    const QByteArray bytes = opened ? file.readAll() : QByteArray();
    if (!opened || file.error() != QFileDevice::NoError) {
        QTextStream(stderr) << "html: cannot read " << args[1] << ": " << file.errorString() << "\n";
        return 2;
    }
    const QByteArray text = htmlToText(decodeText(bytes, QStringLiteral("utf-8"))).toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return 0;
}

} // namespace quorvel::tool
