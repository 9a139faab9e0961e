#include "tests/crash/crash_journal.h"

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quorvel::crash {

namespace {

/// The highest action number in the journal's existing lines, or 0.
int lastNumber(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    int last = 0;
    while (!file.atEnd()) {
        const QList<QByteArray> words = file.readLine().trimmed().split(' ');
        bool ok = false;
        const int number = words.value(0).toInt(&ok);
        if (ok && number > last) {
            last = number;
        }
    }
    return last;
}

} // namespace

Journal::Journal(const QString &path) : _next(lastNumber(path) + 1)
{
    _fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (_fd < 0) {
        throw std::runtime_error("cannot open the journal " + path.toStdString());
    }
    // A line cut by the previous run's kill must not glue itself to this run's first line.
    append(QStringLiteral("# run"));
}

Journal::~Journal()
{
    if (_fd >= 0) {
        ::close(_fd);
    }
}

int Journal::intent(const QString &what)
{
    const int number = _next++;
    append(QStringLiteral("%1 %2").arg(number).arg(what));
    return number;
}

void Journal::accepted(int number)
{
    append(QStringLiteral("accepted %1").arg(number));
}

void Journal::failed(int number, const QString &reason)
{
    QString oneLine = reason;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    append(QStringLiteral("failed %1 %2").arg(number).arg(oneLine));
}

void Journal::note(const QString &text)
{
    append(QStringLiteral("# ") + text);
}

void Journal::append(const QString &line)
{
    // One write per line (with its leading newline, so a torn previous line stays alone), then fsync: the line
    // is on disk before the driver goes on to the action it announces.
    const QByteArray bytes = '\n' + line.toUtf8();
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(_fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("cannot write the journal");
        }
        written += n;
    }
    ::fsync(_fd);
}

} // namespace quorvel::crash
