/*
 * Reads this process's start time and resident memory from /proc and prints both beside an event
 * name. A file that cannot be read or lacks the wanted field gives -1, which report() prints like
 * any other number.
 */
#include "quorvel/ui/main/startup_probe.h"

#include <QFile>
#include <QTextStream>

#include <ctime>
#include <unistd.h>

namespace quorvel::startup {

bool probing()
{
    return qEnvironmentVariableIsSet("QUORVEL_STARTUP_PROBE");
}

double msSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces; start time is field 22.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The list starts at field 3, so field 22 sits at index 19 and 20 entries are needed.
    if (fields.size() < 20) {
        return -1;
    }
    // The start time counts clock ticks since boot: 50000 ticks at 100 per second are 500 s.
    // CLOCK_BOOTTIME below counts from boot too, suspend included, so the two can be subtracted.
    const double startSeconds = fields.at(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (double(now.tv_sec) + double(now.tv_nsec) / 1e9 - startSeconds) * 1000.0;
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

void report(const QString &event)
{
    QTextStream(stdout) << event << ' ' << qRound(msSinceProcessStart()) << " ms, " << residentKb() << " kB resident\n";
}

} // namespace quorvel::startup
