/*
 * Turns a hexadecimal payload into a PNG file, or reads a picture and prints the payload found in
 * it. runCode chooses by the first argument and the exact argument count; anything else ends in
 * the usage text. Decoded results go to standard output and complaints to standard error, so a
 * script can read the results alone.
 */
#include "tools/commands.h"

#include "quorvel/client/services/visual_code_worker.h"
#include "quorvel_crypto/src/errors.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace quorvel::tool {

namespace {

constexpr int kFound = 0;
constexpr int kNotFound = 1;
constexpr int kUnreadable = 2;

int usage()
{
    QTextStream(stderr) << "usage: quorvel-tool code render HEX OUT.png | code decode PICTURE\n";
    return kUnreadable;
}

int render(const QString &hex, const QString &outPath)
{
    QTextStream err(stderr);
    // Checked before the conversion because QByteArray::fromHex skips characters that are not hex
    // digits instead of failing. Digits must come in pairs, and \z, unlike $, also refuses a
    // trailing line break. Empty text matches and is left to the renderer.
    static const QRegularExpression hexDigits(QStringLiteral("\\A(?:[0-9a-fA-F]{2})*\\z"));
    if (!hexDigits.match(hex).hasMatch()) {
        err << "code render: the payload must be hexadecimal, two digits per byte\n";
        return kUnreadable;
    }
    QByteArray png;
    try {
        png = blocking::renderVisualCode(QByteArray::fromHex(hex.toLatin1()));
    } catch (const InvalidArgument &error) {
        err << "code render: " << error.message() << "\n";
        return kUnreadable;
    }
    QFile out(outPath);
    // QFile buffers its writes, so a full disk may show up only at the flush; without it the
    // command could report success for an incomplete file.
    if (!out.open(QIODevice::WriteOnly) || out.write(png) != png.size() || !out.flush()) {
        err << "code render: cannot write " << outPath << ": " << out.errorString() << "\n";
        return kUnreadable;
    }
    return kFound;
}

int decode(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "code decode: cannot read " << path << ": " << in.errorString() << "\n";
        return kUnreadable;
    }
    const VisualCodeReading reading = blocking::decodeVisualCodeDetailed(in.readAll());
    QTextStream out(stdout);
    out << (reading.payload ? QString::fromLatin1(reading.payload->toHex()) : QStringLiteral("nothing found")) << "\n"
        << reading.summary << "\n";
    if (reading.payload) {
        return kFound;
    }
    // A file that is no picture at all is unreadable input, not a picture without a code.
    return reading.summary.contains(QStringLiteral("Stage: no_image")) ? kUnreadable : kNotFound;
}

} // namespace

int runCode(const QStringList &args)
{
    if (args.size() == 3 && args[0] == QLatin1String("render")) {
        return render(args[1], args[2]);
    }
    if (args.size() == 2 && args[0] == QLatin1String("decode")) {
        return decode(args[1]);
    }
    return usage();
}

} // namespace quorvel::tool
