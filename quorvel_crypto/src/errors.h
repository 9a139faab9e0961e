#pragma once
// The program's kinds of failure. Messages are the texts shown to users or developers unchanged.

#include <QString>

#include <stdexcept>

namespace quorvel {

/// A programming error: wrong sizes, malformed PIN, empty passphrase.
class InvalidArgument : public std::invalid_argument {
public:
    explicit InvalidArgument(const QString &message) : std::invalid_argument(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

/// Undecodable or unauthenticated data.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

/// A service used before it is ready.
class StateError : public std::logic_error {
public:
    explicit StateError(const QString &message) : std::logic_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace quorvel
