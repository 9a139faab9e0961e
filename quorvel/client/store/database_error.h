#pragma once
// The failure every part of the local database raises when SQLite refuses: opening the file, a statement or a
// transaction. Beside the store's other errors (StateError before init) so that the tables, which never see the
// database class, raise the same type its callers catch.

#include <QString>

#include <stdexcept>

namespace quorvel {

/// An error reported by SQLite, with its own text.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace quorvel
