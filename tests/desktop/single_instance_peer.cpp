// A program that runs one instance per user as quorvel does, for the hand-over test: the first start prints
// "listening" and then one line per command line handed over ("received A|B"); a later start prints "handed over"
// and exits. The instance name is the first argument.

#include "quorvel/client/platform/single_instance.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        return 2;
    }
    QTextStream out(stdout);
    quorvel::SingleInstance instance(arguments.first());
    if (instance.handOverOrListen(arguments.mid(1))) {
        out << "handed over\n";
        return 0;
    }
    QObject::connect(&instance, &quorvel::SingleInstance::argumentsReceived, &app, [&out](const QStringList &got) {
        out << "received " << got.join(u'|') << '\n';
        out.flush();
    });
    out << "listening\n";
    out.flush();
    return app.exec();
}
