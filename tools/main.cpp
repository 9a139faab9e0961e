/*
 * Passes the arguments after the area's name to that area's run function and returns its status as
 * the exit status. No event loop runs, so a command must finish its work before it returns.
 */
#include "tools/commands.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>

#include <memory>

namespace {
int usage()
{
    QTextStream(stderr) << "usage: quorvel-tool mime parse FILE | html text [--json] FILE | code render HEX OUT.png | "
                           "code decode PICTURE\n";
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    // Pictures need the GUI image plugins; nothing is shown.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // The platform plugin is chosen in this constructor, so the variable must be set before it.
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        return usage();
    }
    const QString area = args.takeFirst();
    if (area == QLatin1String("mime")) return quorvel::tool::runMime(args);
    if (area == QLatin1String("html")) return quorvel::tool::runHtml(args);
    if (area == QLatin1String("code")) return quorvel::tool::runCode(args);
    return usage();
}
