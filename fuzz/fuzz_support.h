#pragma once
// What every fuzz target shares: a Qt application object for the readers that need one, the seeds a target writes
// for itself ("--write-seeds=DIR": inputs only the target can make, such as boxes sealed to its fixed test keys),
// and a reader that splits one fuzz input into the pieces a target needs.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace quorvel::fuzz {

/// Creates the one QCoreApplication of the process (Qt's codecs, SQL drivers and timers want one).
void ensureApplication(int *argc, char ***argv);

/// When the command line holds "--write-seeds=DIR", calls `write(DIR)` and ends the process; otherwise returns.
void writeSeedsIfAsked(int argc, char **argv, const std::function<void(const QString &dir)> &write);
/// Writes `bytes` as DIR/NAME (DIR is created when missing).
void writeSeed(const QString &dir, const QString &name, QByteArrayView bytes);

/// Consumes a fuzz input from the front: single bytes, then whatever remains.
class InputReader {
public:
    explicit InputReader(QByteArrayView input) : _data(input.data()), _size(input.size()) {}
    /// The next byte, or 0 once the input is used up.
    std::uint8_t byte()
    {
        return _offset < _size ? std::uint8_t(_data[_offset++]) : 0;
    }
    /// Up to `count` next bytes (fewer at the end).
    QByteArrayView take(qsizetype count)
    {
        const qsizetype n = std::min(count, _size - _offset);
        const QByteArrayView out(_data + _offset, n);
        _offset += n;
        return out;
    }
    /// Everything not yet consumed.
    QByteArrayView rest() const { return QByteArrayView(_data + _offset, _size - _offset); }

private:
    const char *_data;
    qsizetype _size;
    qsizetype _offset = 0;
};

} // namespace quorvel::fuzz
