#pragma once
// The "folders" table of the local database: each folder's message and unread counts as the service last reported
// them. Every call runs on the database's thread with its connection, inside whatever transaction the caller opened.

#include "quorvel/client/models/mail_models.h"

#include <QLatin1StringView>
#include <QList>

class QSqlDatabase;

namespace quorvel {

class FoldersTable {
public:
    static constexpr QLatin1StringView kName{"folders"};
    static constexpr char kCreate[] =
        "CREATE TABLE folders (name TEXT PRIMARY KEY, total INTEGER NOT NULL, unread INTEGER NOT NULL)";

    /// One row per count, replacing earlier counts of those folders.
    static void save(const QSqlDatabase &db, const QList<FolderCount> &counts);
    static QList<FolderCount> counts(const QSqlDatabase &db);
};

} // namespace quorvel
