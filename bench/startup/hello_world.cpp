// The yardstick for the client's start-up: a Qt Widgets window with one label, built the same way, reporting its
// first frame like the client does.

#include "quorvel/ui/main/first_frame.h"
#include "quorvel/ui/main/startup_probe.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hello"));
    label.resize(1280, 800);
    label.show();
    quorvel::afterFirstFrame(&label, [] {
        quorvel::startup::report(QStringLiteral("first-frame"));
        QApplication::quit();
    });
    return app.exec();
}
