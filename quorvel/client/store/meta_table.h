#pragma once
// The "meta" table of the local database: key-value text for the store's own use. Files have held it since the
// schema's first version; nothing reads or writes it yet, and clearing the store empties it with the rest.

#include <QLatin1StringView>

namespace quorvel {

class MetaTable {
public:
    static constexpr QLatin1StringView kName{"meta"};
    static constexpr char kCreate[] = "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)";
};

} // namespace quorvel
